# A PostgreSQL server of the test's own, for the record database's tests:
# they link this and vemo_records.
add_library(vemo_postgres_server STATIC
    ${CMAKE_CURRENT_LIST_DIR}/PostgresServer.h ${CMAKE_CURRENT_LIST_DIR}/PostgresServer.cpp
)
vemo_headers(vemo_postgres_server)
target_link_libraries(vemo_postgres_server PUBLIC Qt6::Core PRIVATE vemo_free_port)
