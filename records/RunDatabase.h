#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

struct pg_conn;

namespace records {

// The factory's PostgreSQL database as the shared store of run records
// (--record=postgresql://...): one connection, the table vemo_runs with one
// column per record key, and the version of that layout in vemo_schema (see
// docs/run-database.md). libpq is loaded at the first open, not with the
// program; the password comes from ~/.pgpass or PGPASSFILE, as libpq finds
// it.
//
// Storing is idempotent: a record is keyed by its runId, and a record
// stored again (a spool sent again after a commit whose answer was lost)
// changes nothing.
//
// One object per thread; open() again after a lost connection reconnects.
class RunDatabase
{
public:
    // The layout of the tables this program writes and reads.
    static constexpr int SchemaVersion = 1;

    enum class Outcome
    {
        Stored,        // committed
        AlreadyStored, // a record with its runId was there; nothing changed
        Refused,       // the database (or this program) will not take it as it is
        Unreachable,   // not stored for now: the connection was lost, or the
                       // server could not take it now; send it again later
    };
    struct Result
    {
        Outcome outcome = Outcome::Unreachable;
        QString reason; // empty when stored
    };

    // uri: a libpq connection URI or key=value string.
    explicit RunDatabase(const QString &uri);
    ~RunDatabase();
    RunDatabase(const RunDatabase &) = delete;
    RunDatabase &operator=(const RunDatabase &) = delete;

    // Whether libpq reads uri as a connection string; false with libpq's
    // reason (also when libpq cannot be loaded).
    static bool checkUri(const QString &uri, QString *error);

    // Connects (within 10 s unless the URI sets connect_timeout), creates
    // the tables when they are missing (one process at a time, however many
    // start together) and checks that they are the layout this program
    // writes. False with the reason; unreachable() then tells a connection
    // that failed (refused, timed out, authentication, no libpq) from a
    // database that refuses this program's records (a newer layout, a table
    // that does not fit, a URI that does not parse).
    bool open(QString *error);
    bool unreachable() const { return m_unreachable; }
    bool isOpen() const;

    // One record, the JSON object the record file holds plus "runId" (a
    // UUID the program made). Keys the table has no column for are not
    // stored; missing keys are stored as NULL.
    Result store(const QJsonObject &record);
    // Many records in one transaction, each in a savepoint of its own so
    // that one refused does not keep out the others: one result per record,
    // in order. When the connection is lost or the commit fails, every
    // record this call had stored is Unreachable.
    QList<Result> storeAll(const QList<QJsonObject> &records);

    // The runs of a serial number, oldest first.
    bool history(const QString &serial, QList<QJsonObject> *runs, QString *error);
    // The last count runs of a host, oldest first.
    bool lastRuns(const QString &host, int count, QList<QJsonObject> *runs, QString *error);

private:
    void close();
    // Creates the tables when missing and checks them; false with the
    // reason, m_unreachable set when the connection failed meanwhile.
    bool settleSchema(QString *error);
    // The record, inserted by the prepared statement, in whatever
    // transaction is open.
    Result insert(const QJsonObject &record);
    bool select(const char *query, const QList<QByteArray> &parameters, QList<QJsonObject> *runs,
                QString *error);

    QString m_uri;
    pg_conn *m_connection = nullptr;
    bool m_unreachable = false;
};

} // namespace records
