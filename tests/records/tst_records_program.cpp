// The program's records in a real PostgreSQL server: production runs (on
// the simulated bus) with --record=postgresql://..., read back from outside
// with SQL and with --history; the server stopped while a station runs, a
// wrong password, a table that does not take the records; the spool that
// keeps them and the next run or --record-flush that sends them.

#include "tests/support/PostgresServer.h"
#include "tests/support/SimDevices.h"
#include "tests/support/TestBytes.h"
#include "tests/support/ToolProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestRecordsProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void endingsLandAsRows_data();
    void endingsLandAsRows();
    void sixteenAtOnceAreSixteenRows();
    void serverStoppedDuringAStation();
    void recordsTheDatabaseDoesNotTakeAreSpooled_data();
    void recordsTheDatabaseDoesNotTakeAreSpooled();
    void programDoesNotLinkLibpq();
    void addressLibpqCannotReadIsABadCommandLine();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // A fresh database of the server's, named after the test function.
    QString freshDatabase();
    // A sim file of the test's, named name, with the devices.
    QString simFile(const QString &name, const QString &devices);
    // The environment of every child: the spool in the test's folder and
    // the server's password file (or another).
    ToolProcess::Setup setup(const QString &pgpass = QString()) const;
    ToolProcess::Result run(const QStringList &arguments, const QString &pgpass = QString()) const;
    // The rows' run ids and statuses: "runId|status", one a line; none
    // before the table is made.
    QStringList rows(const QString &database, const QString &where = QStringLiteral("true"));
    // The spool's lines, as objects.
    QList<QJsonObject> spooled() const;

    std::unique_ptr<PostgresServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_databases = 0;
};

namespace {

QJsonArray jsonArray(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).array();
}

} // namespace

void TestRecordsProgram::initTestCase()
{
    if (const QString why = PostgresServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_server = std::make_unique<PostgresServer>();
    if (const QString failed = m_server->start(); !failed.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the test's PostgreSQL server did not start: ") + failed));
}

void TestRecordsProgram::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QFile image(path(QStringLiteral("vemo2.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(testBytes(5000, 3));
    image.close();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("certificates")));
    if (!m_server->isRunning())
        QVERIFY2(m_server->start().isEmpty(), qPrintable(m_server->log()));
}

QString TestRecordsProgram::freshDatabase()
{
    const QString name = QStringLiteral("runs_%1").arg(++m_databases);
    QString error;
    if (!m_server->createDatabase(name, &error))
        qWarning("%s", qPrintable(error));
    return m_server->uri(name);
}

QString TestRecordsProgram::simFile(const QString &name, const QString &devices)
{
    return writeSimFile(path(name), devices);
}

ToolProcess::Setup TestRecordsProgram::setup(const QString &pgpass) const
{
    ToolProcess::Setup setup = ToolProcess::inFolder(m_dir->path());
    setup.extra.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
    setup.extra.insert(QStringLiteral("PGPASSFILE"),
                       pgpass.isEmpty() ? m_server->pgpassFile() : pgpass);
    return setup;
}

ToolProcess::Result TestRecordsProgram::run(const QStringList &arguments,
                                            const QString &pgpass) const
{
    return ToolProcess::run(arguments, setup(pgpass));
}

QStringList TestRecordsProgram::rows(const QString &database, const QString &where)
{
    QString output;
    QString error;
    const QString name = database.section(QLatin1Char('/'), -1);
    if (!m_server->sql(name,
                       QStringLiteral("SELECT run_id, status FROM vemo_runs WHERE %1 "
                                      "ORDER BY started")
                           .arg(where),
                       &output, &error)) {
        // No run has made the table yet.
        if (error.contains(QLatin1String("relation \"vemo_runs\" does not exist")))
            return {};
        qWarning("%s", qPrintable(error));
        return {QStringLiteral("error: ") + error};
    }
    return output.isEmpty() ? QStringList() : output.split(QLatin1Char('\n'));
}

QList<QJsonObject> TestRecordsProgram::spooled() const
{
    QFile file(path(QStringLiteral("state/vemotool/record-spool.jsonl")));
    QList<QJsonObject> entries;
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            entries << QJsonDocument::fromJson(line).object();
    }
    return entries;
}

// Each kind of end, with a record file and the database at once: the row
// holds what the file's line holds, and --history reads the same from both.
void TestRecordsProgram::endingsLandAsRows_data()
{
    QTest::addColumn<QString>("more"); // the device's further fields
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");

    QTest::newRow("verified update done") << QString() << QStringList{"--verify", "vemo2.bin"} << 0;
    QTest::newRow("calibrated update done")
        << QStringLiteral(R"(, "deviation": "+0.00123")")
        << QStringList{"--print-to=certificates", "vemo2.bin", "/CALIBRATE"} << 0;
    QTest::newRow("serial run done") << QString() << QStringList{"/SERIALAB1234567"} << 0;
    QTest::newRow("no calibration reply")
        << QStringLiteral(R"(, "answers": { "ABGL?": "" })")
        << QStringList{"--print-to=certificates", "vemo2.bin", "/CALIBRATE"} << 1;
    QTest::newRow("time-out") << QStringLiteral(R"(, "answers": { "DEVNR?": "" })")
                              << QStringList{"--timeout=2", "/SERIALAB1234567"} << 3;
    QTest::newRow("another version came back")
        << QString() << QStringList{"--expect-version=2.12", "vemo2.bin"} << 5;
    QTest::newRow("device absent")
        << QString() << QStringList{"--device=900000009", "vemo2.bin"} << 4;
    QTest::newRow("file not found") << QString() << QStringList{"missing.bin"} << 2;
    QTest::newRow("bad input before the window")
        << QString() << QStringList{"--capture=/nonexistent/folder/usb.pcap", "vemo2.bin"} << 2;
}

void TestRecordsProgram::endingsLandAsRows()
{
    QFETCH(QString, more);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);

    const QString database = freshDatabase();
    const QString sim =
        simFile(QStringLiteral("line.json"),
                quickVemo2(QStringLiteral("line"), QStringLiteral("000000001"), more));
    const ToolProcess::Result ended =
        run(QStringList{"--batch", "--sim=" + sim, "--registry=" + path("registry.json"),
                        "--record=runs.jsonl", "--record=" + database} +
            arguments);
    QVERIFY2(ended.status() == status, ended.err.constData());
    QVERIFY2(!ended.lastErrorLine().contains(QLatin1String("spooled")), ended.err.constData());
    QVERIFY(spooled().isEmpty());

    // One row, with the run's id and status.
    QFile file(path(QStringLiteral("runs.jsonl")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
    QCOMPARE(rows(database),
             QStringList{QStringLiteral("%1|%2").arg(line.value("runId").toString()).arg(status)});

    // Read back, the file and the database give the same record.
    const ToolProcess::Result fromFile =
        run({"--history", "--json", "--record=" + path(QStringLiteral("runs.jsonl"))});
    const ToolProcess::Result fromDatabase = run({"--history", "--json", "--record=" + database});
    QVERIFY2(fromFile.status() == 0, fromFile.err.constData());
    QVERIFY2(fromDatabase.status() == 0, fromDatabase.err.constData());
    const QJsonArray filed = jsonArray(fromFile.out);
    QCOMPARE(filed.size(), 1);
    QCOMPARE(filed.first().toObject().value("runId"), line.value("runId"));
    QCOMPARE(jsonArray(fromDatabase.out), filed);

    // And as lines, by the device's serial number where the run learnt it.
    const QString serial = line.value("serial").toString();
    if (!serial.isEmpty()) {
        const ToolProcess::Result byFile =
            run({"--history=" + serial, "--record=" + path(QStringLiteral("runs.jsonl"))});
        const ToolProcess::Result byDatabase = run({"--history=" + serial, "--record=" + database});
        QVERIFY2(!byFile.out.isEmpty(), byFile.err.constData());
        QCOMPARE(byDatabase.out, byFile.out);
        QVERIFY2(byFile.out.endsWith(QStringLiteral(" %1 %2\n")
                                         .arg(status)
                                         .arg(line.value("reason").toString())
                                         .toUtf8()),
                 byFile.out.constData());
    }
}

// Sixteen runs that end together into a database none of them has seen:
// the table is made once, and each run is its row.
void TestRecordsProgram::sixteenAtOnceAreSixteenRows()
{
    constexpr int Runs = 16;
    const QString database = freshDatabase();
    std::vector<std::unique_ptr<ToolProcess>> children;
    for (int i = 1; i <= Runs; ++i) {
        const QString sim =
            simFile(QStringLiteral("line-%1.json").arg(i),
                    quickVemo2(QStringLiteral("line"), QStringLiteral("00000000%1").arg(i % 10)));
        ToolProcess::Setup quiet = setup();
        quiet.discardOutput = true;
        quiet.errorFile = path(QStringLiteral("run-%1.err").arg(i));
        children.push_back(std::make_unique<ToolProcess>());
        children.back()->start(quiet,
                               {"--batch", "--sim=" + sim,
                                "--registry=" + path(QStringLiteral("registry-%1.json").arg(i)),
                                "--record=" + database,
                                QStringLiteral("/SERIALAB%1").arg(i, 7, 10, QLatin1Char('0'))});
    }
    for (int i = 0; i < Runs; ++i) {
        const ToolProcess::Result ended = children.at(size_t(i))->finish();
        QFile err(path(QStringLiteral("run-%1.err").arg(i + 1)));
        QVERIFY(err.open(QIODevice::ReadOnly));
        QVERIFY2(ended.status() == 0, err.readAll().constData());
    }
    QString output;
    QString error;
    const QString name = database.section(QLatin1Char('/'), -1);
    QVERIFY2(m_server->sql(name,
                           QStringLiteral("SELECT count(*), count(DISTINCT run_id), "
                                          "count(DISTINCT serial_written) FROM vemo_runs "
                                          "WHERE status = 0 AND reason = 'done'"),
                           &output, &error),
             qPrintable(error));
    QCOMPARE(output, QStringLiteral("16|16|16"));
    QVERIFY2(
        m_server->sql(name, QStringLiteral("SELECT count(*) FROM vemo_schema"), &output, &error),
        qPrintable(error));
    QCOMPARE(output, QStringLiteral("1"));
    QVERIFY(spooled().isEmpty());
}

// The server goes away while a station runs: the runs that were done stay
// done, their records wait in the spool, and once the server is back the
// next run sends them, each once; a flush after it sends nothing more.
void TestRecordsProgram::serverStoppedDuringAStation()
{
    const QString database = freshDatabase();
    // The first device is quick; the others wait in their loaders long
    // enough for the server to be stopped after the first record landed.
    const QString slow = QStringLiteral(R"(, "eraseDelayMs": 15000)");
    const QString sim =
        simFile(QStringLiteral("station.json"),
                QStringList{quickVemo2(QStringLiteral("1-1.1"), QStringLiteral("200000001")),
                            quickVemo2(QStringLiteral("1-1.2"), QStringLiteral("200000002"), slow),
                            quickVemo2(QStringLiteral("1-1.3"), QStringLiteral("200000003"), slow)}
                    .join(QLatin1Char(',')));
    ToolProcess station;
    station.start(setup(), {"--station", "--batch", "--sim=" + sim, "--image=Vemo2=vemo2.bin",
                            "--record=" + database});
    QTRY_VERIFY_WITH_TIMEOUT(rows(database).size() == 1, 60000);
    QVERIFY2(m_server->stop().isEmpty(), qPrintable(m_server->log()));

    const ToolProcess::Result ended = station.finish();
    QVERIFY2(ended.status() == 0, ended.out.constData());
    // The runs whose records were spooled say so, and were done.
    const QString out = QString::fromUtf8(ended.out);
    QCOMPARE(out.count(QStringLiteral("0 done; record spooled: ")), 2);
    QVERIFY2(out.contains(QLatin1String("station: 3 done, 0 failed")), qPrintable(out));

    // Every run is in the station's file, and its record in the spool or
    // the database, once.
    const QList<QJsonObject> kept = spooled();
    QCOMPARE(kept.size(), 2);
    QSet<QString> runIds;
    for (const QJsonObject &entry : kept) {
        QCOMPARE(entry.value("database").toString(), database);
        QVERIFY(!entry.value("reason").toString().isEmpty());
        runIds.insert(entry.value("record").toObject().value("runId").toString());
    }

    // Back again: the next run sends the spool first.
    QVERIFY2(m_server->start().isEmpty(), qPrintable(m_server->log()));
    const ToolProcess::Result next = run({"--batch", "--usb=sim", "--record=" + database});
    QVERIFY2(next.status() == 0, next.err.constData());
    QVERIFY(spooled().isEmpty());
    const QStringList stored = rows(database);
    QCOMPARE(stored.size(), 4);
    for (const QString &row : stored) {
        QVERIFY2(row.endsWith(QLatin1String("|0")), qPrintable(row));
        runIds.insert(row.section(QLatin1Char('|'), 0, 0));
    }
    QCOMPARE(runIds.size(), 4);

    // A flush finds nothing left, and nothing is stored twice.
    const ToolProcess::Result flush = run({"--record-flush", "--record=" + database});
    QCOMPARE(flush.status(), 0);
    QCOMPARE(flush.out, QByteArray("record flush: 0 sent, 0 kept\n"));
    QCOMPARE(rows(database).size(), 4);
}

// A database that cannot be logged in to, and a table that does not take
// the record: a done run stays done, says its record was spooled and why,
// and the record stays in the spool until the database takes it.
void TestRecordsProgram::recordsTheDatabaseDoesNotTakeAreSpooled_data()
{
    QTest::addColumn<QString>("breakIt"); // wrong-password, or SQL run on the database
    QTest::addColumn<QString>("why");     // in the reason
    QTest::addColumn<QString>("mendIt");  // SQL that lets the record in again

    QTest::newRow("wrong password") << "wrong-password"
                                    << "password authentication failed" << QString();
    QTest::newRow("a table of another layout")
        << "CREATE TABLE vemo_runs (run_id text PRIMARY KEY, started timestamptz)"
        << "vemo_runs"
        << "DROP TABLE vemo_runs";
}

void TestRecordsProgram::recordsTheDatabaseDoesNotTakeAreSpooled()
{
    QFETCH(QString, breakIt);
    QFETCH(QString, why);
    QFETCH(QString, mendIt);

    const QString database = freshDatabase();
    const QString name = database.section(QLatin1Char('/'), -1);
    QString pgpass;
    QString error;
    QString output;
    if (breakIt == QLatin1String("wrong-password")) {
        pgpass = path(QStringLiteral("wrong.pgpass"));
        QFile file(pgpass);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral("*:*:*:%1:not-the-password\n").arg(PostgresServer::User).toUtf8());
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    } else {
        QVERIFY2(m_server->sql(name, breakIt, &output, &error), qPrintable(error));
    }

    const QString sim = simFile(QStringLiteral("line.json"),
                                quickVemo2(QStringLiteral("line"), QStringLiteral("000000001")));
    const ToolProcess::Result ended =
        run({"--batch", "--sim=" + sim, "--registry=" + path("registry.json"),
             "--record=" + database, "/SERIALAB1234567"},
            pgpass);
    QVERIFY2(ended.status() == 0, ended.err.constData());
    QVERIFY2(ended.lastErrorLine().startsWith(QLatin1String("run ended: 0 done; record spooled: ")),
             ended.err.constData());
    QVERIFY2(ended.lastErrorLine().contains(why), ended.err.constData());
    const QList<QJsonObject> kept = spooled();
    QCOMPARE(kept.size(), 1);
    QVERIFY2(kept.first().value("reason").toString().contains(why),
             qPrintable(kept.first().value("reason").toString()));
    const QString runId = kept.first().value("record").toObject().value("runId").toString();

    // Still not taken: the flush keeps it and says why.
    const ToolProcess::Result refused = run({"--record-flush", "--record=" + database}, pgpass);
    QCOMPARE(refused.status(), 1);
    QVERIFY2(refused.out.startsWith("record flush: 0 sent, 1 kept ("), refused.out.constData());
    QVERIFY2(refused.out.contains(why.toUtf8()), refused.out.constData());
    QCOMPARE(spooled().size(), 1);

    if (mendIt.isEmpty()) {
        // With the right password the history reads the database, and
        // shows the run from this host's spool.
        const ToolProcess::Result history = run({"--history=000000001", "--record=" + database});
        QVERIFY2(history.status() == 0, history.err.constData());
        QVERIFY2(history.out.contains(" serial Vemo2 000000001 ") &&
                     history.out.contains(" 0 done (spooled: "),
                 history.out.constData());
    } else {
        QVERIFY2(m_server->sql(name, mendIt, &output, &error), qPrintable(error));
    }

    // Mended: the flush sends it, once.
    const ToolProcess::Result sent = run({"--record-flush", "--record=" + database});
    QVERIFY2(sent.status() == 0, sent.out.constData());
    QCOMPARE(sent.out, QByteArray("record flush: 1 sent, 0 kept\n"));
    QVERIFY(spooled().isEmpty());
    QCOMPARE(rows(database), QStringList{runId + QStringLiteral("|0")});
}

// libpq (and the dozens of libraries it pulls in) is loaded by the runs
// whose records go to a database, when they first need it; it is not among
// the libraries every start loads.
void TestRecordsProgram::programDoesNotLinkLibpq()
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), ToolProcess::vemotool()});
    if (!readelf.waitForFinished(60000) || readelf.exitCode() != 0)
        QSKIP("readelf (binutils) could not read the program");
    const QByteArray dynamic = readelf.readAllStandardOutput();
    QVERIFY2(dynamic.contains("(NEEDED)"), dynamic.constData());
    QVERIFY2(!dynamic.contains("[libpq.so"), dynamic.constData());
}

void TestRecordsProgram::addressLibpqCannotReadIsABadCommandLine()
{
    for (const QStringList &arguments :
         {QStringList{"--batch", "--usb=sim"}, QStringList{"--history"},
          QStringList{"--record-flush"},
          QStringList{"--station", "--batch", "--image=Vemo2=vemo2.bin"}}) {
        const ToolProcess::Result ended = run(
            arguments + QStringList{"--record=postgresql://line@db.line/factory?nosuchoption=1"});
        QVERIFY2(ended.status() == 2, ended.err.constData());
        QVERIFY2(ended.lastErrorLine().startsWith(
                     QLatin1String("vemotool: bad value for --record: not a PostgreSQL "
                                   "connection URI: ")) &&
                     ended.lastErrorLine().contains(QLatin1String("nosuchoption")),
                 ended.err.constData());
        QVERIFY(spooled().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestRecordsProgram)
#include "tst_records_program.moc"
