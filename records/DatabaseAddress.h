#pragma once

#include <QString>

namespace records {

// Where --record sends a run's record: a JSON Lines file, or a factory's
// PostgreSQL database named by a libpq connection URI
// ("postgresql://USER@HOST[:PORT]/DB", "postgres://..."). The password never
// travels on a command line, where every user of the host can read it: libpq
// takes it from ~/.pgpass or PGPASSFILE.
class DatabaseAddress
{
public:
    // The value names a database (by its scheme), not a file.
    static bool isDatabase(const QString &value);
    // Why the database's address cannot be used, or empty: a password in it.
    static QString problem(const QString &uri);
};

} // namespace records
