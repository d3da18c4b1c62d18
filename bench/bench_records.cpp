// A run's record in the factory's database against the same record
// appended to a JSON Lines file, in one run: what the database adds to the
// end of every run (a connection, its login, one insert, the commit) over
// the file (its open, one write, the sync). And the spool's flush: 10 000
// records kept while the database was away, sent in one go as the next run
// sends them.
//
// The server is a PostgreSQL of the benchmark's own on 127.0.0.1 (the
// tests' PostgresServer), with the password a factory's would take
// (scram-sha-256).

#include "bench/BenchSetup.h"
#include "platform/AppendFile.h"
#include "records/RecordDelivery.h"
#include "records/RecordSpool.h"
#include "records/RunDatabase.h"
#include "tests/support/PostgresServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

namespace {

constexpr int kRecordRounds = 10;
constexpr int kRecordsPerRound = 20;
constexpr int kSpooled = 10000;
// The database may cost a run's end some milliseconds: the file's sync is
// a fraction of one, the run itself seconds.
constexpr double kRecordGoal = 50.0;
constexpr double kFlushGoal = 1000.0;

// A record as a calibrated update writes it, every key set.
QJsonObject record()
{
    const QString now =
        QDateTime::currentDateTime().toOffsetFromUtc(3600).toString(Qt::ISODateWithMs);
    return QJsonObject{
        {"runId", QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {"started", now},
        {"ended", now},
        {"host", "station4"},
        {"pid", 4711},
        {"version", "1.4.7.2"},
        {"run", "calibrated-update"},
        {"device", "200000001"},
        {"generation", "Vemo2"},
        {"serial", "200000001"},
        {"path", "1-1.2"},
        {"firmwareBefore", "2.10"},
        {"firmwareAfter", "2.11"},
        {"firmwareAnswer", "Vemo2 firmware V2.11"},
        {"serialWritten", QJsonValue::Null},
        {"firmwareFile", "vemo2.bin"},
        {"imagePath", "/srv/line/vemo2.bin"},
        {"imageSize", 5000},
        {"imageSha256", "9f2c5a1b3c4d9f2c5a1b3c4d9f2c5a1b3c4d9f2c5a1b3c4d9f2c5a1b3c4d9f2c"},
        {"bytesTaken", 5000},
        {"deviation", "+0.00123"},
        {"calibrationDate", "11.12.2026"},
        {"certificate", "/srv/line/certificates/Certificate-200000001-20261211-035102.pdf"},
        {"status", 0},
        {"reason", "done"},
    };
}

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_records: %s\n", qPrintable(why));
    std::exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QTemporaryDir scratch;
    const QString folder = bench::scratchFolder(scratch);

    if (const QString why = PostgresServer::unavailableReason(); !why.isEmpty())
        fail(why);
    PostgresServer server;
    if (const QString failed = server.start(); !failed.isEmpty())
        fail(failed);
    qputenv("PGPASSFILE", QFile::encodeName(server.pgpassFile()));
    QString error;
    if (!server.createDatabase(QStringLiteral("bench"), &error))
        fail(error);
    const QString uri = server.uri(QStringLiteral("bench"));
    {
        // The tables are made once, by the first run ever.
        records::RunDatabase first(uri);
        if (!first.open(&error))
            fail(error);
    }

    // Rounds of each, taking turns, so that both see the same machine.
    const QString file = folder + QStringLiteral("/records.jsonl");
    qint64 databaseNs = 0;
    qint64 fileNs = 0;
    QElapsedTimer clock;
    for (int round = 0; round < kRecordRounds; ++round) {
        clock.start();
        for (int i = 0; i < kRecordsPerRound; ++i) {
            records::RunDatabase database(uri);
            if (!database.open(&error))
                fail(error);
            const records::RunDatabase::Result stored = database.store(record());
            if (stored.outcome != records::RunDatabase::Outcome::Stored)
                fail(stored.reason);
        }
        databaseNs += clock.nsecsElapsed();
        clock.start();
        for (int i = 0; i < kRecordsPerRound; ++i) {
            platform::AppendFile out;
            if (!out.open(file, &error) ||
                !out.append(QJsonDocument(record()).toJson(QJsonDocument::Compact) + '\n', &error))
                fail(error);
        }
        fileNs += clock.nsecsElapsed();
    }
    const int records = kRecordRounds * kRecordsPerRound;
    const double databaseMs = double(databaseNs) / 1e6 / records;
    const double fileMs = double(fileNs) / 1e6 / records;
    std::printf("a record into the database (connect, log in, insert, commit): %.2f ms\n",
                databaseMs);
    std::printf("a record appended to a JSON Lines file (open, write, sync): %.3f ms\n", fileMs);
    std::printf("record into the database against the file: ratio %.1f (goal <= %.0f)\n",
                databaseMs / fileMs, kRecordGoal);

    // The spool of a station whose database was away for a shift.
    const QString spoolPath = folder + QStringLiteral("/state/record-spool.jsonl");
    const records::RecordSpool spool(spoolPath);
    if (!spool.append(uri, record(), QStringLiteral("connection refused"), &error))
        fail(error);
    {
        QFile lines(spoolPath);
        if (!lines.open(QIODevice::Append))
            fail(lines.errorString());
        QByteArray bytes;
        for (int i = 1; i < kSpooled; ++i) {
            const QJsonObject entry{{"database", uri},
                                    {"reason", "connection refused"},
                                    {"spooled", "2026-12-11T03:51:02.601+01:00"},
                                    {"record", record()}};
            bytes += QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
        }
        if (lines.write(bytes) != bytes.size())
            fail(lines.errorString());
    }
    records::RecordSpool::FlushResult result;
    clock.start();
    if (!spool.flush(uri, &records::RecordDelivery::send, records::RecordSpool::WhenBusy::Wait,
                     &result, &error))
        fail(error);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (result.sent != kSpooled)
        fail(QStringLiteral("%1 of %2 sent, %3 kept: %4")
                 .arg(result.sent)
                 .arg(kSpooled)
                 .arg(result.kept)
                 .arg(result.keptReason));
    std::printf("spool flush: %.0f records/s (goal >= %.0f; %d records in %.2f s)\n",
                kSpooled / seconds, kFlushGoal, kSpooled, seconds);
    return 0;
}
