// The run database against a real PostgreSQL server of the test's own: the
// tables made once however many open at once, records as the program writes
// them stored and read back unchanged, a run stored once, refusals kept to
// the record refused, a database this program must not write, connections
// that fail, and a server that goes away and comes back.

#include "app/ProgramOptions.h"
#include "app/RunRecord.h"
#include "dialogue/RunFacts.h"
#include "records/RecordDelivery.h"
#include "records/RecordSpool.h"
#include "records/RecordTime.h"
#include "records/RunDatabase.h"
#include "tests/support/PostgresServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <memory>
#include <vector>

using records::RunDatabase;
using Outcome = RunDatabase::Outcome;

Q_DECLARE_METATYPE(RunDatabase::Outcome)

namespace {

const QString kHost = QStringLiteral("station4");

// A record as the program writes it (RunRecord), with a run id: a
// calibrated update with --verify that learnt every fact, ended at ended.
QJsonObject programRecord(const QString &serial, const QDateTime &ended)
{
    ProgramOptions options;
    options.programArguments = {QStringLiteral("vemotool"), QStringLiteral("vemo2.bin"),
                                QStringLiteral("/CALIBRATE")};
    options.device = serial;
    const RunRecord run(options);
    dialogue::RunFacts facts;
    usbio::DeviceDescription description;
    description.release = 0x0210;
    description.serialNumber = serial;
    description.busPath = QStringLiteral("1-1.2");
    facts.noteDevice(QStringLiteral("Vemo2"), description);
    facts.noteImage(QStringLiteral("/srv/line/vemo2.bin"), QByteArray(5000, '\x5a'));
    facts.noteTransferStarted();
    facts.noteBytesTaken(5000);
    facts.noteFirmwareAfter(0x0211);
    facts.noteFirmwareAnswer(QStringLiteral("Vemo2 firmware V2.11"));
    facts.noteCalibration(QStringLiteral("+0.3 ppm"), QStringLiteral("26-12-11"));
    facts.noteCertificateFile(QStringLiteral("/srv/line/certificates/%1.pdf").arg(serial));
    // Quotes, a backslash and more than ASCII: values go as parameters.
    const QString reason =
        QStringLiteral("done: \"%1\" O'Brien\\ Kalibrierung \u00fcber 5 \u00b5s").arg(serial);
    QJsonObject record = run.fields(facts, 0, reason, ended);
    record.insert(QStringLiteral("host"), kHost);
    record.insert(QStringLiteral("runId"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    return record;
}

QJsonObject programRecord(const QString &serial)
{
    return programRecord(serial, QDateTime::currentDateTime());
}

QJsonObject with(QJsonObject record, const QJsonObject &changes)
{
    for (auto change = changes.begin(); change != changes.end(); ++change)
        record.insert(change.key(), change.value());
    return record;
}

QString json(const QList<QJsonObject> &runs)
{
    QJsonArray array;
    for (const QJsonObject &run : runs)
        array.append(run);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

QString outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Stored:
        return QStringLiteral("Stored");
    case Outcome::AlreadyStored:
        return QStringLiteral("AlreadyStored");
    case Outcome::Refused:
        return QStringLiteral("Refused");
    case Outcome::Unreachable:
        return QStringLiteral("Unreachable");
    }
    return QString();
}

QString describe(const QList<RunDatabase::Result> &results)
{
    QStringList lines;
    for (const RunDatabase::Result &result : results)
        lines << outcomeName(result.outcome) + QStringLiteral(": ") + result.reason;
    return lines.join(QLatin1Char('\n'));
}

bool libpqMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libpq.so");
}

// PGPASSFILE for as long as it lives.
class PasswordFile
{
public:
    explicit PasswordFile(const QString &path)
        : m_before(qgetenv("PGPASSFILE")), m_had(qEnvironmentVariableIsSet("PGPASSFILE"))
    {
        qputenv("PGPASSFILE", QFile::encodeName(path));
    }
    ~PasswordFile()
    {
        if (m_had)
            qputenv("PGPASSFILE", m_before);
        else
            qunsetenv("PGPASSFILE");
    }

private:
    QByteArray m_before;
    bool m_had;
};

// Triggers of the tests: one record the server cannot take now (a
// serialization failure), one whose insert ends its own session.
const QString kRefuseSerial =
    QStringLiteral("ALTER TABLE vemo_runs ADD CONSTRAINT serial_known CHECK (serial <> 'REFUSE')");
const QString kTroubleTriggers = QStringLiteral(
    "CREATE FUNCTION vemo_trouble() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "IF NEW.serial = 'RETRY' THEN "
    "RAISE EXCEPTION 'could not serialize' USING ERRCODE = 'serialization_failure'; END IF; "
    "IF NEW.serial = 'CUT' THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
    "RETURN NEW; END $$; "
    "CREATE TRIGGER vemo_trouble BEFORE INSERT ON vemo_runs "
    "FOR EACH ROW EXECUTE FUNCTION vemo_trouble()");

} // namespace

class TestRunDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void libpqIsLoadedAtTheFirstOpen();
    void concurrentOpensCreateTheTablesOnce();
    void recordReadBackAsWritten_data();
    void recordReadBackAsWritten();
    void runStoredOnce();
    void refusedRecord_data();
    void refusedRecord();
    void storeAllKeepsEachRecordToItself_data();
    void storeAllKeepsEachRecordToItself();
    void databaseNotForThisProgram_data();
    void databaseNotForThisProgram();
    void connectionFails_data();
    void connectionFails();
    void serverGoesAwayAndComesBack();
    void spoolFlushKeepsWhatALostConnectionTookBack();
    void historyOldestFirst();
    void lastRuns_data();
    void lastRuns();

private:
    // A new database of the server, its URI.
    QString freshDatabase();
    QString database(const QString &uri) const { return uri.section(QLatin1Char('/'), -1); }
    // Runs statement in the database of uri; the rows.
    QString sql(const QString &uri, const QString &statement);

    std::unique_ptr<PostgresServer> m_server;
    bool m_libpqMappedAtStart = false;
    int m_databases = 0;
    QString m_lastRunsUri;
};

void TestRunDatabase::initTestCase()
{
    m_libpqMappedAtStart = libpqMapped();
    if (const QString why = PostgresServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_server = std::make_unique<PostgresServer>();
    if (const QString failed = m_server->start(); !failed.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the test's PostgreSQL server did not start: ") + failed));
    qputenv("PGPASSFILE", QFile::encodeName(m_server->pgpassFile()));
}

void TestRunDatabase::init()
{
    // A case that stopped the server and failed before starting it again
    // leaves the others a server all the same.
    if (!m_server->isRunning())
        QCOMPARE(m_server->start(), QString());
}

QString TestRunDatabase::freshDatabase()
{
    const QString name = QStringLiteral("runs_%1").arg(++m_databases);
    QString error;
    if (!m_server->createDatabase(name, &error))
        qWarning("%s", qPrintable(error));
    return m_server->uri(name);
}

QString TestRunDatabase::sql(const QString &uri, const QString &statement)
{
    QString output;
    QString error;
    if (!m_server->sql(database(uri), statement, &output, &error))
        return QStringLiteral("failed: ") + error;
    return output;
}

void TestRunDatabase::libpqIsLoadedAtTheFirstOpen()
{
    // Nothing links libpq: a program that writes no records to a database
    // never loads it.
    QVERIFY(!m_libpqMappedAtStart);
    RunDatabase runs(freshDatabase());
    QString error;
    QVERIFY2(runs.open(&error), qPrintable(error));
    QVERIFY(libpqMapped());
}

void TestRunDatabase::concurrentOpensCreateTheTablesOnce()
{
    const QString uri = freshDatabase();
    constexpr int kOpeners = 16;
    struct Opener
    {
        bool opened = false;
        QString error;
        RunDatabase::Result stored;
    };
    std::vector<Opener> openers(kOpeners);
    QSemaphore ready;
    QSemaphore go;
    std::vector<std::unique_ptr<QThread>> threads;
    for (Opener &opener : openers) {
        threads.emplace_back(QThread::create([&] {
            RunDatabase runs(uri);
            ready.release();
            go.acquire(); // all connect together
            opener.opened = runs.open(&opener.error);
            if (opener.opened)
                opener.stored = runs.store(programRecord(QStringLiteral("200000001")));
        }));
        threads.back()->start();
    }
    QVERIFY(ready.tryAcquire(kOpeners, 120000));
    go.release(kOpeners);
    for (const auto &thread : threads)
        QVERIFY(thread->wait(QDeadlineTimer(300000)));

    for (const Opener &opener : openers) {
        QVERIFY2(opener.opened, qPrintable(opener.error));
        QCOMPARE(opener.stored.outcome, Outcome::Stored);
    }
    QCOMPARE(sql(uri, QStringLiteral("SELECT version FROM vemo_schema")), QStringLiteral("1"));
    QCOMPARE(sql(uri, QStringLiteral("SELECT count(*) FROM vemo_runs")), QString::number(kOpeners));
}

void TestRunDatabase::recordReadBackAsWritten_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QJsonObject>("readBack");

    // No one run writes a serial and a firmware file; the table takes both.
    const QJsonObject full = with(programRecord(QStringLiteral("200000001")),
                                  {{QStringLiteral("serialWritten"), "200000001"}});
    for (auto value = full.begin(); value != full.end(); ++value)
        QVERIFY2(!value->isNull(), qPrintable(value.key()));
    QTest::newRow("every key set") << full << full;

    // A run without a production command line that found no device.
    ProgramOptions options;
    options.programArguments = {QStringLiteral("vemotool")};
    const QJsonObject bare =
        with(RunRecord(options).fields(dialogue::RunFacts(), 4, "no device",
                                       QDateTime::currentDateTime()),
             {{QStringLiteral("host"), kHost},
              {QStringLiteral("runId"), QUuid::createUuid().toString(QUuid::WithoutBraces)}});
    QVERIFY(bare.value(QStringLiteral("serial")).isNull());
    QVERIFY(bare.value(QStringLiteral("bytesTaken")).isNull());
    QTest::newRow("what the run did not learn: null") << bare << bare;

    // A station in another time zone: the same instants, said in this
    // one's local time.
    const QString started = QStringLiteral("2026-12-11T03:50:27.123+05:30");
    const QString ended = QStringLiteral("2026-07-01T23:59:59.999-08:00");
    const QJsonObject elsewhere =
        with(full, {{QStringLiteral("started"), started}, {QStringLiteral("ended"), ended}});
    QTest::newRow("times written with another offset")
        << elsewhere
        << with(full, {{QStringLiteral("started"),
                        records::timeText(QDateTime::fromString(started, Qt::ISODateWithMs))},
                       {QStringLiteral("ended"),
                        records::timeText(QDateTime::fromString(ended, Qt::ISODateWithMs))}});
}

void TestRunDatabase::recordReadBackAsWritten()
{
    QFETCH(QJsonObject, record);
    QFETCH(QJsonObject, readBack);

    RunDatabase runs(freshDatabase());
    QString error;
    QVERIFY2(runs.open(&error), qPrintable(error));
    const RunDatabase::Result stored = runs.store(record);
    QVERIFY2(stored.outcome == Outcome::Stored, qPrintable(stored.reason));

    QList<QJsonObject> found;
    QVERIFY2(runs.lastRuns(kHost, 10, &found, &error), qPrintable(error));
    QCOMPARE(json(found), json({readBack}));
    const QString serial = record.value(QStringLiteral("serial")).toString();
    if (!serial.isEmpty()) {
        QVERIFY2(runs.history(serial, &found, &error), qPrintable(error));
        QCOMPARE(json(found), json({readBack}));
    }
}

void TestRunDatabase::runStoredOnce()
{
    const QString uri = freshDatabase();
    RunDatabase runs(uri);
    QString error;
    QVERIFY2(runs.open(&error), qPrintable(error));
    const QJsonObject first = programRecord(QStringLiteral("200000001"));
    const QJsonObject again = with(first, {{QStringLiteral("reason"), "sent again"}});

    QCOMPARE(runs.store(first).outcome, Outcome::Stored);
    QCOMPARE(runs.store(again).outcome, Outcome::AlreadyStored);
    const QList<RunDatabase::Result> batch = runs.storeAll({again, first});
    QVERIFY2(batch.size() == 2 && batch.at(0).outcome == Outcome::AlreadyStored &&
                 batch.at(1).outcome == Outcome::AlreadyStored,
             qPrintable(describe(batch)));
    // Twice in one batch: the second finds the first.
    const QJsonObject other = programRecord(QStringLiteral("200000002"));
    const QList<RunDatabase::Result> twice = runs.storeAll({other, other});
    QVERIFY2(twice.size() == 2 && twice.at(0).outcome == Outcome::Stored &&
                 twice.at(1).outcome == Outcome::AlreadyStored,
             qPrintable(describe(twice)));

    QCOMPARE(sql(uri, QStringLiteral("SELECT serial, reason FROM vemo_runs ORDER BY serial")),
             QStringLiteral("200000001|%1\n200000002|%2")
                 .arg(first.value(QStringLiteral("reason")).toString(),
                      other.value(QStringLiteral("reason")).toString()));
}

void TestRunDatabase::refusedRecord_data()
{
    QTest::addColumn<QString>("change");      // to the table, after open()
    QTest::addColumn<QJsonObject>("changes"); // to the record
    QTest::addColumn<QString>("reasonHas");

    QTest::newRow("a number too large for its column")
        << QString() << QJsonObject{{QStringLiteral("pid"), 99999999999.0}} << "out of range";
    QTest::newRow("a time that is none")
        << QString() << QJsonObject{{QStringLiteral("started"), "yesterday at noon"}}
        << "invalid input syntax";
    QTest::newRow("no run id") << QString() << QJsonObject{{QStringLiteral("runId"), QJsonValue()}}
                               << "run_id";
    QTest::newRow("a number given as text")
        << QString() << QJsonObject{{QStringLiteral("status"), "0"}}
        << "\"status\" is not a number";
    QTest::newRow("text given as a number")
        << QString() << QJsonObject{{QStringLiteral("serial"), 200000001}}
        << "\"serial\" is not text";
    QTest::newRow("a check the table added")
        << kRefuseSerial << QJsonObject{{QStringLiteral("serial"), "REFUSE"}} << "serial_known";
    QTest::newRow("a column dropped since open")
        << QStringLiteral("ALTER TABLE vemo_runs DROP COLUMN certificate") << QJsonObject()
        << "certificate";
}

void TestRunDatabase::refusedRecord()
{
    QFETCH(QString, change);
    QFETCH(QJsonObject, changes);
    QFETCH(QString, reasonHas);

    const QString uri = freshDatabase();
    RunDatabase runs(uri);
    QString error;
    QVERIFY2(runs.open(&error), qPrintable(error));
    if (!change.isEmpty())
        QCOMPARE(sql(uri, change), QString());

    const RunDatabase::Result result =
        runs.store(with(programRecord(QStringLiteral("200000001")), changes));
    QVERIFY2(result.outcome == Outcome::Refused, qPrintable(describe({result})));
    QVERIFY2(result.reason.contains(reasonHas), qPrintable(result.reason));
    QVERIFY(runs.isOpen());
    QCOMPARE(sql(uri, QStringLiteral("SELECT count(*) FROM vemo_runs")), QStringLiteral("0"));
}

void TestRunDatabase::storeAllKeepsEachRecordToItself_data()
{
    QTest::addColumn<QString>("change"); // to the table, after open()
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QList<Outcome>>("outcomes");
    QTest::addColumn<QString>("reasonHas"); // of each record not stored
    QTest::addColumn<QStringList>("committed");

    QTest::newRow("all taken") << QString() << QStringList{"A", "B", "C"}
                               << QList<Outcome>{Outcome::Stored, Outcome::Stored, Outcome::Stored}
                               << QString() << QStringList{"A", "B", "C"};
    QTest::newRow("one refused among good ones")
        << kRefuseSerial << QStringList{"A", "REFUSE", "C"}
        << QList<Outcome>{Outcome::Stored, Outcome::Refused, Outcome::Stored} << "serial_known"
        << QStringList{"A", "C"};
    QTest::newRow("refused first and last")
        << kRefuseSerial << QStringList{"REFUSE", "B", "REFUSE"}
        << QList<Outcome>{Outcome::Refused, Outcome::Stored, Outcome::Refused} << "serial_known"
        << QStringList{"B"};
    // A server that cannot take one record now: that one is sent again
    // later, the others are in.
    QTest::newRow("one the server cannot take now")
        << kTroubleTriggers << QStringList{"A", "RETRY", "C"}
        << QList<Outcome>{Outcome::Stored, Outcome::Unreachable, Outcome::Stored}
        << "could not serialize" << QStringList{"A", "C"};
    // The session ends in the middle: nothing was committed, all are sent
    // again, also the one stored before.
    QTest::newRow("connection lost in the middle")
        << kTroubleTriggers << QStringList{"A", "CUT", "C"}
        << QList<Outcome>{Outcome::Unreachable, Outcome::Unreachable, Outcome::Unreachable}
        << "terminat" << QStringList();
}

void TestRunDatabase::storeAllKeepsEachRecordToItself()
{
    QFETCH(QString, change);
    QFETCH(QStringList, serials);
    QFETCH(QList<Outcome>, outcomes);
    QFETCH(QString, reasonHas);
    QFETCH(QStringList, committed);

    const QString uri = freshDatabase();
    RunDatabase runs(uri);
    QString error;
    QVERIFY2(runs.open(&error), qPrintable(error));
    if (!change.isEmpty())
        QCOMPARE(sql(uri, change), QString());

    QList<QJsonObject> batch;
    for (const QString &serial : serials)
        batch << programRecord(serial);
    const QList<RunDatabase::Result> results = runs.storeAll(batch);
    QCOMPARE(results.size(), outcomes.size());
    for (int i = 0; i < results.size(); ++i) {
        QVERIFY2(results.at(i).outcome == outcomes.at(i), qPrintable(describe(results)));
        if (outcomes.at(i) != Outcome::Stored)
            QVERIFY2(results.at(i).reason.contains(reasonHas, Qt::CaseInsensitive),
                     qPrintable(describe(results)));
    }
    QCOMPARE(sql(uri, QStringLiteral("SELECT string_agg(serial, ',' ORDER BY serial) "
                                     "FROM vemo_runs")),
             committed.join(QLatin1Char(',')));
}

void TestRunDatabase::databaseNotForThisProgram_data()
{
    QTest::addColumn<bool>("openedBefore"); // the tables made by an open first
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reasonHas");

    QTest::newRow("a newer schema")
        << true << QStringLiteral("UPDATE vemo_schema SET version = 2")
        << "the database's record schema is version 2; this program writes version 1";
    QTest::newRow("a column missing")
        << true << QStringLiteral("ALTER TABLE vemo_runs DROP COLUMN firmware_answer")
        << "firmware_answer";
    QTest::newRow("run ids not unique")
        << true << QStringLiteral("ALTER TABLE vemo_runs DROP CONSTRAINT vemo_runs_pkey")
        << "ON CONFLICT";
    QTest::newRow("no version") << true << QStringLiteral("DELETE FROM vemo_schema")
                                << "holds no version";
    QTest::newRow("a vemo_runs of someone else's")
        << false << QStringLiteral("CREATE TABLE vemo_runs (run_id text, note text)")
        << "does not fit";
}

void TestRunDatabase::databaseNotForThisProgram()
{
    QFETCH(bool, openedBefore);
    QFETCH(QString, change);
    QFETCH(QString, reasonHas);

    const QString uri = freshDatabase();
    QString error;
    if (openedBefore)
        QVERIFY2(RunDatabase(uri).open(&error), qPrintable(error));
    QCOMPARE(sql(uri, change), QString());
    const QString schemaBefore =
        sql(uri, QStringLiteral("SELECT to_regclass('vemo_schema') IS NOT NULL"));

    RunDatabase runs(uri);
    QVERIFY(!runs.open(&error));
    QVERIFY2(error.contains(reasonHas), qPrintable(error));
    QVERIFY(!runs.unreachable());
    QVERIFY(!runs.isOpen());
    // Refusing leaves the database as it was.
    QCOMPARE(sql(uri, QStringLiteral("SELECT to_regclass('vemo_schema') IS NOT NULL")),
             schemaBefore);
}

void TestRunDatabase::connectionFails_data()
{
    QTest::addColumn<QString>("uri"); // %1: the server's port
    QTest::addColumn<QByteArray>("pgpass");
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QString>("reasonHas");

    const QByteArray wrong = "*:*:*:vemo:not-the-password\n";
    QTest::newRow("wrong password") << "postgresql://vemo@127.0.0.1:%1/postgres" << wrong << true
                                    << "password authentication failed";
    QTest::newRow("no password") << "postgresql://vemo@127.0.0.1:%1/postgres" << QByteArray()
                                 << true << "no password supplied";
    QTest::newRow("nothing listens")
        << "postgresql://vemo@127.0.0.1:1/postgres" << QByteArray() << true << "Connection refused";
    QTest::newRow("not a connection string")
        << "host=127.0.0.1 port" << QByteArray() << false << "not a PostgreSQL connection URI";
}

void TestRunDatabase::connectionFails()
{
    QFETCH(QString, uri);
    QFETCH(QByteArray, pgpass);
    QFETCH(bool, unreachable);
    QFETCH(QString, reasonHas);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString passwords = dir.filePath(QStringLiteral("pgpass"));
    QFile file(passwords);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(pgpass) == pgpass.size());
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const PasswordFile scoped(passwords);

    RunDatabase runs(uri.contains(QLatin1String("%1")) ? uri.arg(m_server->port()) : uri);
    QString error;
    QVERIFY(!runs.open(&error));
    QVERIFY2(error.contains(reasonHas), qPrintable(error));
    QCOMPARE(runs.unreachable(), unreachable);
    QCOMPARE(runs.store(programRecord(QStringLiteral("200000001"))).outcome, Outcome::Unreachable);
}

void TestRunDatabase::serverGoesAwayAndComesBack()
{
    const QString uri = freshDatabase();
    RunDatabase runs(uri);
    QString error;
    QVERIFY2(runs.open(&error), qPrintable(error));
    const QJsonObject before = programRecord(QStringLiteral("200000001"));
    QCOMPARE(runs.store(before).outcome, Outcome::Stored);

    QCOMPARE(m_server->stop(), QString());
    const RunDatabase::Result lost = runs.store(programRecord(QStringLiteral("200000002")));
    QVERIFY2(lost.outcome == Outcome::Unreachable, qPrintable(describe({lost})));
    const QList<RunDatabase::Result> batch = runs.storeAll(
        {programRecord(QStringLiteral("200000003")), programRecord(QStringLiteral("200000004"))});
    QVERIFY2(batch.size() == 2 && batch.at(0).outcome == Outcome::Unreachable &&
                 batch.at(1).outcome == Outcome::Unreachable,
             qPrintable(describe(batch)));
    QList<QJsonObject> found;
    QVERIFY(!runs.history(QStringLiteral("200000001"), &found, &error));

    RunDatabase meanwhile(uri);
    QVERIFY(!meanwhile.open(&error));
    QVERIFY(meanwhile.unreachable());
    QVERIFY2(error.contains(QLatin1String("Connection refused")), qPrintable(error));

    QCOMPARE(m_server->start(), QString());
    QVERIFY2(runs.open(&error), qPrintable(error));
    QVERIFY2(runs.history(QStringLiteral("200000001"), &found, &error), qPrintable(error));
    QCOMPARE(json(found), json({before}));
    QCOMPARE(runs.store(programRecord(QStringLiteral("200000002"))).outcome, Outcome::Stored);
}

// The spool sent in batches, each its own transaction: a connection lost in
// the second takes back that batch only, the rest waits, and the next flush
// sends what is left, each record once.
void TestRunDatabase::spoolFlushKeepsWhatALostConnectionTookBack()
{
    const QString uri = freshDatabase();
    {
        RunDatabase tables(uri);
        QString error;
        QVERIFY2(tables.open(&error), qPrintable(error));
    }
    QCOMPARE(sql(uri, kTroubleTriggers), QString());
    const QTemporaryDir folder;
    const records::RecordSpool spool(folder.filePath(QStringLiteral("record-spool.jsonl")));
    constexpr qsizetype Batch = records::RecordDelivery::BatchSize;
    const qsizetype total = 2 * Batch + Batch / 2;
    QString error;
    for (qsizetype i = 0; i < total; ++i) {
        const QString serial =
            i == Batch + 10 ? QStringLiteral("CUT") : QStringLiteral("200000001");
        QVERIFY2(spool.append(uri, programRecord(serial), QStringLiteral("away"), &error),
                 qPrintable(error));
    }

    records::RecordSpool::FlushResult result;
    QVERIFY2(spool.flush(uri, &records::RecordDelivery::send, records::RecordSpool::WhenBusy::Wait,
                         &result, &error),
             qPrintable(error));
    QCOMPARE(qsizetype(result.sent), Batch);
    QCOMPARE(qsizetype(result.kept), total - Batch);
    QCOMPARE(sql(uri, QStringLiteral("SELECT count(*) FROM vemo_runs")), QString::number(Batch));

    QCOMPARE(sql(uri, QStringLiteral("DROP TRIGGER vemo_trouble ON vemo_runs")), QString());
    QVERIFY2(spool.flush(uri, &records::RecordDelivery::send, records::RecordSpool::WhenBusy::Wait,
                         &result, &error),
             qPrintable(error));
    QCOMPARE(qsizetype(result.sent), total - Batch);
    QCOMPARE(result.kept, 0);
    QCOMPARE(sql(uri, QStringLiteral("SELECT count(*), count(DISTINCT run_id) FROM vemo_runs")),
             QStringLiteral("%1|%1").arg(total));
}

void TestRunDatabase::historyOldestFirst()
{
    RunDatabase runs(freshDatabase());
    QString error;
    QVERIFY2(runs.open(&error), qPrintable(error));
    const QDateTime now = QDateTime::currentDateTime();
    const QJsonObject early = programRecord(QStringLiteral("200000001"), now.addSecs(-7200));
    const QJsonObject middle = programRecord(QStringLiteral("200000001"), now.addSecs(-3600));
    const QJsonObject late = programRecord(QStringLiteral("200000001"), now);
    const QJsonObject other = programRecord(QStringLiteral("200000009"), now);
    // started follows ended here: a run's record is made when it ends.
    QList<QJsonObject> stored;
    for (QJsonObject record : {late, early, other, middle}) {
        record.insert(QStringLiteral("started"), record.value(QStringLiteral("ended")));
        stored << record;
    }
    for (const RunDatabase::Result &result : runs.storeAll(stored))
        QCOMPARE(result.outcome, Outcome::Stored);

    QList<QJsonObject> found;
    QVERIFY2(runs.history(QStringLiteral("200000001"), &found, &error), qPrintable(error));
    QCOMPARE(json(found), json({stored.at(1), stored.at(3), stored.at(0)}));
    QVERIFY2(runs.history(QStringLiteral("nobody"), &found, &error), qPrintable(error));
    QVERIFY(found.isEmpty());
}

void TestRunDatabase::lastRuns_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("minutes"); // the runs' starts, oldest first

    // station4 started runs at minutes 0..4, station5 at 10.
    QTest::newRow("the last three") << kHost << 3 << QList<int>{2, 3, 4};
    QTest::newRow("more than there are") << kHost << 10 << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("the newest") << kHost << 1 << QList<int>{4};
    QTest::newRow("none") << kHost << 0 << QList<int>();
    QTest::newRow("another host") << QStringLiteral("station5") << 10 << QList<int>{10};
    QTest::newRow("a host with no runs") << QStringLiteral("station6") << 10 << QList<int>();
}

void TestRunDatabase::lastRuns()
{
    QFETCH(QString, host);
    QFETCH(int, count);
    QFETCH(QList<int>, minutes);

    const QDateTime origin(QDate(2026, 12, 10), QTime(15, 0, 0, 250));
    auto startedAt = [&](int minute) { return records::timeText(origin.addSecs(60 * minute)); };
    if (m_lastRunsUri.isEmpty()) {
        const QString uri = freshDatabase();
        RunDatabase runs(uri);
        QString error;
        QVERIFY2(runs.open(&error), qPrintable(error));
        QList<QJsonObject> records;
        for (const int minute : {3, 0, 4, 10, 1, 2}) {
            const QString station = minute == 10 ? QStringLiteral("station5") : kHost;
            records << with(programRecord(QStringLiteral("20000000%1").arg(minute % 10)),
                            {{QStringLiteral("host"), station},
                             {QStringLiteral("started"), startedAt(minute)}});
        }
        for (const RunDatabase::Result &result : runs.storeAll(records))
            QCOMPARE(result.outcome, Outcome::Stored);
        m_lastRunsUri = uri;
    }

    RunDatabase runs(m_lastRunsUri);
    QString error;
    QVERIFY2(runs.open(&error), qPrintable(error));
    QList<QJsonObject> found;
    QVERIFY2(runs.lastRuns(host, count, &found, &error), qPrintable(error));
    QStringList starts;
    for (const QJsonObject &run : found) {
        QCOMPARE(run.value(QStringLiteral("host")).toString(), host);
        starts << run.value(QStringLiteral("started")).toString();
    }
    QStringList expected;
    for (const int minute : minutes)
        expected << startedAt(minute);
    QCOMPARE(starts, expected);
}

QTEST_GUILESS_MAIN(TestRunDatabase)
#include "tst_rundatabase.moc"
