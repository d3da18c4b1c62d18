#include "records/RunDatabase.h"

#include "records/RecordTime.h"

#include <QDateTime>
#include <QJsonValue>
#include <QStringList>
#include <QVariant>

#include <libpq-fe.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace records {

namespace {

// How a record's value is written and read back.
enum class Kind
{
    Text,   // a JSON string
    Number, // a JSON integer
    Time,   // a JSON string in the record's time format, a timestamptz column
};

struct Column
{
    const char *key;        // the record's key
    const char *name;       // the column of vemo_runs
    const char *definition; // its type (and constraint) in CREATE TABLE
    Kind kind;
};

// The one list of the record's keys and their columns: the table is created,
// written and read from it, in this order.
const Column kColumns[] = {
    {"runId", "run_id", "text PRIMARY KEY", Kind::Text},
    {"started", "started", "timestamptz", Kind::Time},
    {"ended", "ended", "timestamptz", Kind::Time},
    {"host", "host", "text", Kind::Text},
    {"pid", "pid", "integer", Kind::Number},
    {"version", "version", "text", Kind::Text},
    {"run", "run", "text", Kind::Text},
    {"device", "device", "text", Kind::Text},
    {"generation", "generation", "text", Kind::Text},
    {"serial", "serial", "text", Kind::Text},
    {"path", "path", "text", Kind::Text},
    {"firmwareBefore", "firmware_before", "text", Kind::Text},
    {"firmwareAfter", "firmware_after", "text", Kind::Text},
    {"firmwareAnswer", "firmware_answer", "text", Kind::Text},
    {"serialWritten", "serial_written", "text", Kind::Text},
    {"firmwareFile", "firmware_file", "text", Kind::Text},
    {"imagePath", "image_path", "text", Kind::Text},
    {"imageSize", "image_size", "bigint", Kind::Number},
    {"imageSha256", "image_sha256", "text", Kind::Text},
    {"bytesTaken", "bytes_taken", "bigint", Kind::Number},
    {"deviation", "deviation", "text", Kind::Text},
    {"calibrationDate", "calibration_date", "text", Kind::Text},
    {"certificate", "certificate", "text", Kind::Text},
    {"status", "status", "integer", Kind::Number},
    {"reason", "reason", "text", Kind::Text},
};
constexpr int kColumnCount = int(sizeof kColumns / sizeof kColumns[0]);

// Every program that creates or changes the tables holds this lock
// (pg_advisory_xact_lock) in the transaction that does it.
constexpr const char *kSchemaLock = "SELECT pg_advisory_xact_lock(1986358639)"; // "vemo"
constexpr const char *kStoreStatement = "vemo_store_run";
constexpr const char *kSavepoint = "vemo_record";
constexpr const char *kDefaultConnectTimeout = "10"; // seconds

QByteArray columnNames()
{
    QByteArray names;
    for (const Column &column : kColumns)
        names += (names.isEmpty() ? "" : ", ") + QByteArray(column.name);
    return names;
}

QByteArray createRunsTable()
{
    QByteArray columns;
    for (const Column &column : kColumns)
        columns += QByteArray(column.name) + ' ' + column.definition + ", ";
    return "CREATE TABLE IF NOT EXISTS vemo_runs (" + columns +
           "stored timestamptz NOT NULL DEFAULT now())";
}

QByteArray insertRun()
{
    QByteArray values;
    for (int i = 1; i <= kColumnCount; ++i)
        values += (i == 1 ? "$" : ", $") + QByteArray::number(i);
    return "INSERT INTO vemo_runs (" + columnNames() + ") VALUES (" + values +
           ") ON CONFLICT (run_id) DO NOTHING";
}

QByteArray explainInsert()
{
    QByteArray nulls;
    for (int i = 0; i < kColumnCount; ++i)
        nulls += i == 0 ? "NULL" : ", NULL";
    return QByteArray("EXPLAIN EXECUTE ") + kStoreStatement + "(" + nulls + ")";
}

// The columns as the readers parse them: times as milliseconds since the
// epoch, whatever the session's time zone.
QByteArray selectRuns()
{
    QByteArray list;
    for (const Column &column : kColumns) {
        const QByteArray name(column.name);
        list += list.isEmpty() ? "" : ", ";
        list += column.kind == Kind::Time
                    ? "round(extract(epoch from " + name + ") * 1000)::bigint AS " + name
                    : name;
    }
    return "SELECT " + list;
}

struct ReplyClear
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using Reply = std::unique_ptr<PGresult, ReplyClear>;

bool succeeded(const Reply &reply)
{
    const ExecStatusType status = PQresultStatus(reply.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// libpq's messages end in a line break and may run over several lines (a
// hint on the second); a reason is one line, its parts kept apart.
QString oneLine(const char *message)
{
    QStringList parts;
    for (const QString &line : QString::fromUtf8(message).split(QLatin1Char('\n'))) {
        const QString part = line.simplified();
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QLatin1String("; "));
}

// SQLSTATE classes of a statement the server could not carry out now but
// may later: a connection exception (08), a transaction rolled back for a
// conflict (40), resources (53), an operator's intervention such as a
// shutdown (57), a system error (58), a lock not available, a read-only
// server (a standby).
bool isTransient(const QByteArray &state)
{
    const QByteArray kind = state.left(2);
    return kind == "08" || kind == "40" || kind == "53" || kind == "57" || kind == "58" ||
           state == "55P03" || state == "25006";
}

// Why a statement failed, and whether it is worth trying again later (the
// connection is gone, or the server could not take it now) rather than a
// refusal of what was sent.
struct Failure
{
    bool unreachable = false;
    QString reason;
};

Failure failureOf(PGconn *connection, const Reply &reply)
{
    Failure failure;
    const char *state = reply ? PQresultErrorField(reply.get(), PG_DIAG_SQLSTATE) : nullptr;
    failure.unreachable = !reply || !state || PQstatus(connection) == CONNECTION_BAD ||
                          isTransient(QByteArray(state));
    // The server's message without its detail, which for a refused row is
    // the whole row again.
    const char *primary =
        reply ? PQresultErrorField(reply.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    failure.reason = oneLine(primary ? primary
                             : reply ? PQresultErrorMessage(reply.get())
                                     : nullptr);
    if (failure.reason.isEmpty())
        failure.reason = oneLine(PQerrorMessage(connection));
    return failure;
}

Reply execute(PGconn *connection, const char *statement)
{
    return Reply(PQexec(connection, statement));
}

// The text parameter a value is sent as; false with why this program does
// not send it (the server decides everything else).
bool parameterOf(const Column &column, const QJsonValue &value, QByteArray *text, bool *null,
                 QString *refusal)
{
    *null = value.isNull() || value.isUndefined();
    if (*null)
        return true;
    const QString key = QString::fromLatin1(column.key);
    if (column.kind == Kind::Number) {
        if (!value.isDouble()) {
            *refusal = QStringLiteral("\"%1\" is not a number").arg(key);
            return false;
        }
        const QVariant number = value.toVariant();
        const double real = value.toDouble();
        // An integer stays exact; anything else goes as written, for the
        // server to refuse (or take, when it is a whole number after all).
        if (number.typeId() == QMetaType::LongLong)
            *text = QByteArray::number(number.toLongLong());
        else if (std::trunc(real) == real && std::fabs(real) < 9.0e15)
            *text = QByteArray::number(qint64(real));
        else
            *text = QByteArray::number(real, 'g', 17);
        return true;
    }
    if (!value.isString()) {
        *refusal = QStringLiteral("\"%1\" is not text").arg(key);
        return false;
    }
    const QString string = value.toString();
    // libpq sends text parameters as C strings: a NUL would cut the value
    // short without a word.
    if (string.contains(QChar(0))) {
        *refusal = QStringLiteral("\"%1\" holds a NUL character").arg(key);
        return false;
    }
    *text = string.toUtf8();
    return true;
}

QJsonValue valueOf(const Column &column, const PGresult *reply, int row, int field)
{
    if (PQgetisnull(reply, row, field))
        return QJsonValue(QJsonValue::Null);
    const char *text = PQgetvalue(reply, row, field);
    switch (column.kind) {
    case Kind::Text:
        return QString::fromUtf8(text);
    case Kind::Number:
        return QByteArray(text).toLongLong();
    case Kind::Time:
        return timeText(QDateTime::fromMSecsSinceEpoch(QByteArray(text).toLongLong()));
    }
    return QJsonValue(QJsonValue::Null);
}

void ignoreNotice(void *, const char *) {}

} // namespace

RunDatabase::RunDatabase(const QString &uri) : m_uri(uri) {}

RunDatabase::~RunDatabase()
{
    close();
}

void RunDatabase::close()
{
    if (m_connection)
        PQfinish(m_connection);
    m_connection = nullptr;
}

bool RunDatabase::isOpen() const
{
    return m_connection && PQstatus(m_connection) == CONNECTION_OK;
}

bool RunDatabase::checkUri(const QString &uri, QString *error)
{
    char *message = nullptr;
    PQconninfoOption *options = PQconninfoParse(uri.toUtf8().constData(), &message);
    if (options) {
        PQconninfoFree(options);
        return true;
    }
    if (message) {
        *error = QStringLiteral("not a PostgreSQL connection URI: %1").arg(oneLine(message));
        PQfreemem(message);
    } else {
        *error = QStringLiteral("libpq.so.5 could not be loaded: %1")
                     .arg(oneLine(PQerrorMessage(nullptr)));
    }
    return false;
}

bool RunDatabase::open(QString *error)
{
    close();
    m_unreachable = false;

    const QByteArray uri = m_uri.toUtf8();
    char *message = nullptr;
    PQconninfoOption *options = PQconninfoParse(uri.constData(), &message);
    if (!options) {
        m_unreachable = !message; // no libpq here: perhaps on the next station
        checkUri(m_uri, error);
        PQfreemem(message);
        return false;
    }
    bool timeoutGiven = qEnvironmentVariableIsSet("PGCONNECT_TIMEOUT");
    for (const PQconninfoOption *option = options; option->keyword; ++option) {
        if (qstrcmp(option->keyword, "connect_timeout") == 0 && option->val)
            timeoutGiven = true;
    }
    PQconninfoFree(options);

    // Keywords are taken in order, a later one over an earlier: the URI
    // (expanded from dbname) may set its own time-out, never the encoding
    // the parameters are sent in.
    std::vector<const char *> keywords;
    std::vector<const char *> values;
    if (!timeoutGiven) {
        keywords.push_back("connect_timeout");
        values.push_back(kDefaultConnectTimeout);
    }
    for (const auto &[keyword, value] :
         {std::pair<const char *, const char *>{"dbname", uri.constData()},
          {"client_encoding", "UTF8"},
          {"fallback_application_name", "vemotool"}}) {
        keywords.push_back(keyword);
        values.push_back(value);
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    m_connection = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!m_connection) {
        m_unreachable = true;
        *error = QStringLiteral("libpq.so.5 could not be loaded: %1")
                     .arg(oneLine(PQerrorMessage(nullptr)));
        return false;
    }
    if (PQstatus(m_connection) != CONNECTION_OK) {
        m_unreachable = true;
        *error = QStringLiteral("cannot connect: %1").arg(oneLine(PQerrorMessage(m_connection)));
        close();
        return false;
    }
    // "relation already exists, skipping" and the like are no news.
    PQsetNoticeProcessor(m_connection, ignoreNotice, nullptr);

    if (!settleSchema(error)) {
        close();
        return false;
    }
    // Prepared, and planned once without running: the plan finds what the
    // parse does not (no unique index on run_id for ON CONFLICT).
    Reply prepared(
        PQprepare(m_connection, kStoreStatement, insertRun().constData(), kColumnCount, nullptr));
    if (succeeded(prepared))
        prepared = execute(m_connection, explainInsert().constData());
    if (!succeeded(prepared)) {
        const Failure failure = failureOf(m_connection, prepared);
        m_unreachable = failure.unreachable;
        *error = QStringLiteral("the table vemo_runs does not take this program's records: %1")
                     .arg(failure.reason);
        close();
        return false;
    }
    return true;
}

bool RunDatabase::settleSchema(QString *error)
{
    // Ends the transaction (when the connection still stands) and says why.
    auto fail = [&](const QString &reason, bool unreachable) {
        if (PQstatus(m_connection) == CONNECTION_OK)
            execute(m_connection, "ROLLBACK");
        m_unreachable = unreachable;
        *error = reason;
        return false;
    };
    // A statement that must succeed: false (and the transaction ended)
    // when it does not.
    Reply reply;
    auto step = [&](const QByteArray &statement) {
        reply = execute(m_connection, statement.constData());
        if (succeeded(reply))
            return true;
        const Failure failure = failureOf(m_connection, reply);
        return fail(QStringLiteral("cannot set up the record tables: %1").arg(failure.reason),
                    failure.unreachable);
    };

    // Read committed: once the lock is ours, the next statement sees the
    // tables another process committed while we waited.
    if (!step("BEGIN ISOLATION LEVEL READ COMMITTED") ||
        !step("SELECT to_regclass('vemo_schema') IS NULL"))
        return false;
    // The table as this program reads it: every column there.
    auto fits = [&] {
        reply = execute(m_connection, (selectRuns() + " FROM vemo_runs LIMIT 0").constData());
        if (succeeded(reply))
            return true;
        const Failure failure = failureOf(m_connection, reply);
        return fail(
            QStringLiteral("the table vemo_runs does not fit this program: %1").arg(failure.reason),
            failure.unreachable);
    };
    if (qstrcmp(PQgetvalue(reply.get(), 0, 0), "t") == 0) {
        if (!step(kSchemaLock) ||
            !step("CREATE TABLE IF NOT EXISTS vemo_schema (version integer NOT NULL)") ||
            !step("SELECT count(*) FROM vemo_schema"))
            return false;
        if (qstrcmp(PQgetvalue(reply.get(), 0, 0), "0") == 0) {
            if (!step(createRunsTable()) || !fits() ||
                !step("CREATE INDEX IF NOT EXISTS vemo_runs_serial ON vemo_runs (serial)") ||
                !step("CREATE INDEX IF NOT EXISTS vemo_runs_host_started "
                      "ON vemo_runs (host, started)") ||
                !step("INSERT INTO vemo_schema (version) VALUES (" +
                      QByteArray::number(SchemaVersion) + ")"))
                return false;
        }
    }

    if (!step("SELECT max(version) FROM vemo_schema"))
        return false;
    if (PQgetisnull(reply.get(), 0, 0))
        return fail(QStringLiteral("the database's table vemo_schema holds no version"), false);
    const int version = QByteArray(PQgetvalue(reply.get(), 0, 0)).toInt();
    if (version != SchemaVersion)
        return fail(QStringLiteral("the database's record schema is version %1; this program "
                                   "writes version %2")
                        .arg(version)
                        .arg(SchemaVersion),
                    false);

    return fits() && step("COMMIT");
}

RunDatabase::Result RunDatabase::insert(const QJsonObject &record)
{
    QByteArray texts[kColumnCount];
    const char *parameters[kColumnCount];
    for (int i = 0; i < kColumnCount; ++i) {
        const Column &column = kColumns[i];
        bool null = false;
        QString refusal;
        if (!parameterOf(column, record.value(QLatin1String(column.key)), &texts[i], &null,
                         &refusal))
            return {Outcome::Refused, refusal};
        parameters[i] = null ? nullptr : texts[i].constData();
    }
    const Reply reply(PQexecPrepared(m_connection, kStoreStatement, kColumnCount, parameters,
                                     nullptr, nullptr, 0));
    if (PQresultStatus(reply.get()) == PGRES_COMMAND_OK)
        return {qstrcmp(PQcmdTuples(reply.get()), "1") == 0 ? Outcome::Stored
                                                            : Outcome::AlreadyStored,
                QString()};
    const Failure failure = failureOf(m_connection, reply);
    return {failure.unreachable ? Outcome::Unreachable : Outcome::Refused, failure.reason};
}

RunDatabase::Result RunDatabase::store(const QJsonObject &record)
{
    if (!isOpen())
        return {Outcome::Unreachable, QStringLiteral("not connected to the database")};
    // Outside a transaction the insert commits itself.
    return insert(record);
}

QList<RunDatabase::Result> RunDatabase::storeAll(const QList<QJsonObject> &records)
{
    QList<Result> results;
    results.reserve(records.size());
    if (records.isEmpty())
        return results;

    QString lost;
    if (!isOpen()) {
        lost = QStringLiteral("not connected to the database");
    } else if (const Reply begun = execute(m_connection, "BEGIN"); !succeeded(begun)) {
        lost = failureOf(m_connection, begun).reason;
    }

    // The savepoint before a record; after a refusal, the rollback to it
    // leaves it in place for the next one.
    const QByteArray establish = QByteArray("SAVEPOINT ") + kSavepoint;
    const QByteArray renew = QByteArray("RELEASE SAVEPOINT ") + kSavepoint + "; " + establish;
    const QByteArray rollBack = QByteArray("ROLLBACK TO SAVEPOINT ") + kSavepoint;
    bool savepointHeld = false;
    bool savepointClean = false;
    for (const QJsonObject &record : records) {
        if (!lost.isEmpty()) {
            results << Result{Outcome::Unreachable, lost};
            continue;
        }
        if (!savepointClean) {
            const Reply set =
                execute(m_connection, (savepointHeld ? renew : establish).constData());
            if (!succeeded(set)) {
                lost = failureOf(m_connection, set).reason;
                results << Result{Outcome::Unreachable, lost};
                continue;
            }
            savepointHeld = savepointClean = true;
        }
        const Result result = insert(record);
        results << result;
        if (result.outcome == Outcome::Stored || result.outcome == Outcome::AlreadyStored) {
            savepointClean = false;
        } else if (PQstatus(m_connection) != CONNECTION_OK) {
            lost = result.reason;
        } else if (const Reply undone = execute(m_connection, rollBack.constData());
                   !succeeded(undone)) {
            lost = failureOf(m_connection, undone).reason;
        }
    }

    if (lost.isEmpty()) {
        const Reply committed = execute(m_connection, "COMMIT");
        // A failed COMMIT answers with the state of a rollback.
        if (!succeeded(committed))
            lost = failureOf(m_connection, committed).reason;
        else if (qstrcmp(PQcmdStatus(committed.get()), "COMMIT") != 0)
            lost = QStringLiteral("the transaction was rolled back");
    } else if (PQstatus(m_connection) == CONNECTION_OK) {
        execute(m_connection, "ROLLBACK");
    }
    if (!lost.isEmpty()) {
        // A run id already there may have come from this very transaction.
        for (Result &result : results) {
            if (result.outcome == Outcome::Stored || result.outcome == Outcome::AlreadyStored)
                result = {Outcome::Unreachable, lost};
        }
    }
    return results;
}

bool RunDatabase::select(const char *query, const QList<QByteArray> &parameters,
                         QList<QJsonObject> *runs, QString *error)
{
    runs->clear();
    if (!isOpen()) {
        *error = QStringLiteral("not connected to the database");
        return false;
    }
    std::vector<const char *> values;
    for (const QByteArray &parameter : parameters)
        values.push_back(parameter.constData());
    const Reply reply(PQexecParams(m_connection, query, int(values.size()), nullptr, values.data(),
                                   nullptr, nullptr, 0));
    if (PQresultStatus(reply.get()) != PGRES_TUPLES_OK) {
        const Failure failure = failureOf(m_connection, reply);
        *error = QStringLiteral("cannot read the runs: %1").arg(failure.reason);
        return false;
    }
    const int rows = PQntuples(reply.get());
    runs->reserve(rows);
    for (int row = 0; row < rows; ++row) {
        QJsonObject entry;
        for (int i = 0; i < kColumnCount; ++i)
            entry.insert(QLatin1String(kColumns[i].key), valueOf(kColumns[i], reply.get(), row, i));
        runs->append(entry);
    }
    return true;
}

bool RunDatabase::history(const QString &serial, QList<QJsonObject> *runs, QString *error)
{
    static const QByteArray query =
        selectRuns() + " FROM vemo_runs WHERE serial = $1 ORDER BY started, stored, run_id";
    return select(query.constData(), {serial.toUtf8()}, runs, error);
}

bool RunDatabase::lastRuns(const QString &host, int count, QList<QJsonObject> *runs, QString *error)
{
    // The newest count, then turned round.
    static const QByteArray query =
        selectRuns() + " FROM (SELECT * FROM vemo_runs WHERE host = $1"
                       " ORDER BY started DESC, stored DESC, run_id DESC LIMIT $2) AS last"
                       " ORDER BY started, stored, run_id";
    return select(query.constData(), {host.toUtf8(), QByteArray::number(qMax(count, 0))}, runs,
                  error);
}

} // namespace records
