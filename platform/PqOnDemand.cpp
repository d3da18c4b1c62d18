// libpq's functions the record database calls, for a program that does not
// link libpq: each loads the library at its first call (see OnDemandLibrary)
// and hands on. Without the library they fail as libpq fails: no
// connection, no result, and PQerrorMessage says why the library is not
// there.

#include "platform/OnDemandLibrary.h"

#include <libpq-fe.h>

namespace {

platform::OnDemandLibrary &libpq()
{
    static platform::OnDemandLibrary library("pq", 5);
    return library;
}

template <class Function> Function *resolved(const char *name)
{
    return reinterpret_cast<Function *>(libpq().resolve(name));
}

// What libpq's text functions answer when the library is missing: the
// reason, or for those that never fail, nothing.
char *failureText()
{
    return const_cast<char *>(libpq().failure());
}

char kEmpty[] = "";

} // namespace

extern "C" {

PGconn *PQconnectdbParams(const char *const *keywords, const char *const *values, int expand_dbname)
{
    static auto *const function = resolved<decltype(PQconnectdbParams)>("PQconnectdbParams");
    return function ? function(keywords, values, expand_dbname) : nullptr;
}

void PQfinish(PGconn *conn)
{
    static auto *const function = resolved<decltype(PQfinish)>("PQfinish");
    if (function)
        function(conn);
}

PQconninfoOption *PQconninfoParse(const char *conninfo, char **errmsg)
{
    static auto *const function = resolved<decltype(PQconninfoParse)>("PQconninfoParse");
    if (function)
        return function(conninfo, errmsg);
    // libpq's own answer when it cannot say more (out of memory).
    if (errmsg)
        *errmsg = nullptr;
    return nullptr;
}

void PQconninfoFree(PQconninfoOption *connOptions)
{
    static auto *const function = resolved<decltype(PQconninfoFree)>("PQconninfoFree");
    if (function)
        function(connOptions);
}

ConnStatusType PQstatus(const PGconn *conn)
{
    static auto *const function = resolved<decltype(PQstatus)>("PQstatus");
    return function ? function(conn) : CONNECTION_BAD;
}

PGTransactionStatusType PQtransactionStatus(const PGconn *conn)
{
    static auto *const function = resolved<decltype(PQtransactionStatus)>("PQtransactionStatus");
    return function ? function(conn) : PQTRANS_UNKNOWN;
}

char *PQerrorMessage(const PGconn *conn)
{
    static auto *const function = resolved<decltype(PQerrorMessage)>("PQerrorMessage");
    return function ? function(conn) : failureText();
}

PQnoticeProcessor PQsetNoticeProcessor(PGconn *conn, PQnoticeProcessor proc, void *arg)
{
    static auto *const function = resolved<decltype(PQsetNoticeProcessor)>("PQsetNoticeProcessor");
    return function ? function(conn, proc, arg) : nullptr;
}

PGresult *PQexec(PGconn *conn, const char *query)
{
    static auto *const function = resolved<decltype(PQexec)>("PQexec");
    return function ? function(conn, query) : nullptr;
}

PGresult *PQexecParams(PGconn *conn, const char *command, int nParams, const Oid *paramTypes,
                       const char *const *paramValues, const int *paramLengths,
                       const int *paramFormats, int resultFormat)
{
    static auto *const function = resolved<decltype(PQexecParams)>("PQexecParams");
    return function ? function(conn, command, nParams, paramTypes, paramValues, paramLengths,
                               paramFormats, resultFormat)
                    : nullptr;
}

PGresult *PQprepare(PGconn *conn, const char *stmtName, const char *query, int nParams,
                    const Oid *paramTypes)
{
    static auto *const function = resolved<decltype(PQprepare)>("PQprepare");
    return function ? function(conn, stmtName, query, nParams, paramTypes) : nullptr;
}

PGresult *PQexecPrepared(PGconn *conn, const char *stmtName, int nParams,
                         const char *const *paramValues, const int *paramLengths,
                         const int *paramFormats, int resultFormat)
{
    static auto *const function = resolved<decltype(PQexecPrepared)>("PQexecPrepared");
    return function ? function(conn, stmtName, nParams, paramValues, paramLengths, paramFormats,
                               resultFormat)
                    : nullptr;
}

ExecStatusType PQresultStatus(const PGresult *res)
{
    static auto *const function = resolved<decltype(PQresultStatus)>("PQresultStatus");
    return function ? function(res) : PGRES_FATAL_ERROR;
}

char *PQresultErrorMessage(const PGresult *res)
{
    static auto *const function = resolved<decltype(PQresultErrorMessage)>("PQresultErrorMessage");
    return function ? function(res) : failureText();
}

char *PQresultErrorField(const PGresult *res, int fieldcode)
{
    static auto *const function = resolved<decltype(PQresultErrorField)>("PQresultErrorField");
    return function ? function(res, fieldcode) : nullptr;
}

int PQntuples(const PGresult *res)
{
    static auto *const function = resolved<decltype(PQntuples)>("PQntuples");
    return function ? function(res) : 0;
}

char *PQcmdTuples(PGresult *res)
{
    static auto *const function = resolved<decltype(PQcmdTuples)>("PQcmdTuples");
    return function ? function(res) : kEmpty;
}

char *PQcmdStatus(PGresult *res)
{
    static auto *const function = resolved<decltype(PQcmdStatus)>("PQcmdStatus");
    return function ? function(res) : kEmpty;
}

char *PQgetvalue(const PGresult *res, int tup_num, int field_num)
{
    static auto *const function = resolved<decltype(PQgetvalue)>("PQgetvalue");
    return function ? function(res, tup_num, field_num) : nullptr;
}

int PQgetisnull(const PGresult *res, int tup_num, int field_num)
{
    static auto *const function = resolved<decltype(PQgetisnull)>("PQgetisnull");
    return function ? function(res, tup_num, field_num) : 1;
}

void PQclear(PGresult *res)
{
    static auto *const function = resolved<decltype(PQclear)>("PQclear");
    if (function)
        function(res);
}

void PQfreemem(void *ptr)
{
    static auto *const function = resolved<decltype(PQfreemem)>("PQfreemem");
    if (function)
        function(ptr);
}

} // extern "C"
