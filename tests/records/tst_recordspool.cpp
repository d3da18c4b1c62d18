// The spool of records a database did not take, over a stand-in for the
// database: what is sent, what stays and why, a flush that did not end,
// and runs that spool while another flushes.

#include "records/RecordSpool.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>

using records::RecordSpool;

namespace {

const QString FactoryA = QStringLiteral("postgresql://line@db-a/factory");
const QString FactoryB = QStringLiteral("postgresql://line@db-b/factory");

QJsonObject record(const QString &runId, const QString &serial = QStringLiteral("200000001"))
{
    return QJsonObject{{QStringLiteral("runId"), runId},
                       {QStringLiteral("serial"), serial},
                       {QStringLiteral("status"), 0}};
}

QString runIdOf(const QJsonObject &record)
{
    return record.value(QStringLiteral("runId")).toString();
}

// A database that takes every record but those it refuses, and counts
// each run id it was sent.
struct FakeDatabase
{
    QSet<QString> refused;
    bool away = false;
    QStringList sent;                   // every run id sent, in order
    QSet<QString> stored;               // what it holds
    std::function<void()> whileSending; // what happens meanwhile

    RecordSpool::Sender sender()
    {
        return [this](const QString &, const QList<QJsonObject> &records) {
            if (whileSending)
                whileSending();
            QList<RecordSpool::Delivery> deliveries;
            for (const QJsonObject &one : records) {
                const QString id = runIdOf(one);
                sent << id;
                if (away) {
                    deliveries.append({false, QStringLiteral("connection refused")});
                } else if (refused.contains(id)) {
                    deliveries.append({false, QStringLiteral("column \"serial\" is missing")});
                } else {
                    stored.insert(id);
                    deliveries.append({true, QString()});
                }
            }
            return deliveries;
        };
    }
};

QStringList idsIn(const RecordSpool &spool, const QString &database = QString())
{
    QList<RecordSpool::Entry> entries;
    QString error;
    if (!spool.entries(database, &entries, &error))
        qWarning("entries: %s", qPrintable(error));
    QStringList ids;
    for (const RecordSpool::Entry &entry : std::as_const(entries))
        ids << runIdOf(entry.record);
    return ids;
}

} // namespace

class TestRecordSpool : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_spool = m_dir.filePath(QStringLiteral("state/vemotool/record-spool.jsonl"));
        QFile::remove(m_spool);
        QFile::remove(m_spool + QStringLiteral(".sending"));
    }

    void defaultPathIsTheStateFolder()
    {
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", "/srv/state");
        QCOMPARE(RecordSpool::defaultPath(),
                 QStringLiteral("/srv/state/vemotool/record-spool.jsonl"));
        // A relative XDG_STATE_HOME is no state folder: the default stands.
        qputenv("XDG_STATE_HOME", "state");
        QCOMPARE(RecordSpool::defaultPath(),
                 QDir::homePath() + QStringLiteral("/.local/state/vemotool/record-spool.jsonl"));
        qputenv("XDG_STATE_HOME", saved);
    }

    // What was sent is gone, what was refused stays with the database's
    // reason, and the other database's records wait for it.
    void flushSendsAndKeepsWhatWasRefused()
    {
        const RecordSpool spool(m_spool);
        QString error;
        for (const char *id : {"r1", "r2", "r3"})
            QVERIFY2(spool.append(FactoryA, record(QLatin1String(id)),
                                  QStringLiteral("connection refused"), &error),
                     qPrintable(error));
        QVERIFY(spool.append(FactoryB, record(QStringLiteral("b1")), QStringLiteral("time-out"),
                             &error));

        FakeDatabase database;
        database.refused.insert(QStringLiteral("r2"));
        RecordSpool::FlushResult result;
        QVERIFY2(
            spool.flush(FactoryA, database.sender(), RecordSpool::WhenBusy::Skip, &result, &error),
            qPrintable(error));
        QCOMPARE(result.sent, 2);
        QCOMPARE(result.kept, 1);
        QCOMPARE(result.keptReason, QStringLiteral("column \"serial\" is missing"));
        QCOMPARE(database.sent, QStringList({"r1", "r2", "r3"}));

        QList<RecordSpool::Entry> entries;
        QVERIFY(spool.entries(QString(), &entries, &error));
        QCOMPARE(entries.size(), 2);
        QSet<QString> kept;
        for (const RecordSpool::Entry &entry : std::as_const(entries)) {
            kept.insert(runIdOf(entry.record));
            if (entry.database == FactoryA)
                QCOMPARE(entry.reason, QStringLiteral("column \"serial\" is missing"));
            else
                QCOMPARE(entry.reason, QStringLiteral("time-out"));
            QCOMPARE(entry.record.value(QStringLiteral("serial")).toString(),
                     QStringLiteral("200000001"));
        }
        QCOMPARE(kept, QSet<QString>({"r2", "b1"}));
        QVERIFY(!QFile::exists(m_spool + QStringLiteral(".sending")));

        // Every database at once: b1 goes, r2 is refused again.
        database.sent.clear();
        QVERIFY(spool.flush(QString(), database.sender(), RecordSpool::WhenBusy::Skip, &result,
                            &error));
        QCOMPARE(result.sent, 1);
        QCOMPARE(result.kept, 1);
        QCOMPARE(idsIn(spool), QStringList{"r2"});
    }

    // A database that is away takes nothing, and nothing is lost.
    void unreachableDatabaseKeepsEverything()
    {
        const RecordSpool spool(m_spool);
        QString error;
        QVERIFY(
            spool.append(FactoryA, record(QStringLiteral("r1")), QStringLiteral("first"), &error));
        QVERIFY(
            spool.append(FactoryA, record(QStringLiteral("r2")), QStringLiteral("first"), &error));
        FakeDatabase database;
        database.away = true;
        RecordSpool::FlushResult result;
        QVERIFY(
            spool.flush(FactoryA, database.sender(), RecordSpool::WhenBusy::Skip, &result, &error));
        QCOMPARE(result.sent, 0);
        QCOMPARE(result.kept, 2);
        QCOMPARE(result.keptReason, QStringLiteral("connection refused"));
        QCOMPARE(idsIn(spool, FactoryA), QStringList({"r1", "r2"}));

        database.away = false;
        QVERIFY(
            spool.flush(FactoryA, database.sender(), RecordSpool::WhenBusy::Skip, &result, &error));
        QCOMPARE(result.sent, 2);
        QVERIFY(idsIn(spool).isEmpty());
        QCOMPARE(database.stored, QSet<QString>({"r1", "r2"}));
    }

    // A flush killed after it moved the spool aside left the ".sending"
    // file: the next one sends it first, and a record in it and in the
    // spool both goes once.
    void flushThatDidNotEndIsSentFirst()
    {
        const RecordSpool spool(m_spool);
        QString error;
        QVERIFY(
            spool.append(FactoryA, record(QStringLiteral("old")), QStringLiteral("away"), &error));
        QVERIFY(spool.append(FactoryA, record(QStringLiteral("twice")), QStringLiteral("away"),
                             &error));
        QVERIFY(QFile::rename(m_spool, m_spool + QStringLiteral(".sending")));
        QVERIFY(spool.append(FactoryA, record(QStringLiteral("twice")), QStringLiteral("away"),
                             &error));
        QVERIFY(
            spool.append(FactoryA, record(QStringLiteral("new")), QStringLiteral("away"), &error));
        // Read back before the flush, the history shows each run once.
        QCOMPARE(idsIn(spool, FactoryA), QStringList({"old", "twice", "new"}));

        FakeDatabase database;
        RecordSpool::FlushResult result;
        QVERIFY(
            spool.flush(FactoryA, database.sender(), RecordSpool::WhenBusy::Skip, &result, &error));
        QCOMPARE(database.sent.first(), QStringLiteral("old"));
        QCOMPARE(database.stored, QSet<QString>({"old", "twice", "new"}));
        QVERIFY(idsIn(spool).isEmpty());
        QVERIFY(!QFile::exists(m_spool + QStringLiteral(".sending")));
    }

    // A line a full disk cut short is no record; it is never dropped.
    void lineThatIsNoRecordStays()
    {
        const RecordSpool spool(m_spool);
        QString error;
        QVERIFY(
            spool.append(FactoryA, record(QStringLiteral("r1")), QStringLiteral("away"), &error));
        QFile file(m_spool);
        QVERIFY(file.open(QIODevice::Append));
        file.write("{\"database\":\"postgresql://line@db-a/fac\n");
        file.close();
        FakeDatabase database;
        RecordSpool::FlushResult result;
        QVERIFY(
            spool.flush(FactoryA, database.sender(), RecordSpool::WhenBusy::Skip, &result, &error));
        QCOMPARE(result.sent, 1);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{\"database\":\"postgresql://line@db-a/fac\n"));
    }

    // Runs spool while a flush sends: what they spool stays for the next
    // flush, and a flush that another holds is left to it.
    void runsSpoolWhileAFlushSends()
    {
        const RecordSpool spool(m_spool);
        QString error;
        QVERIFY(
            spool.append(FactoryA, record(QStringLiteral("r1")), QStringLiteral("away"), &error));
        FakeDatabase database;
        bool busySeen = false;
        database.whileSending = [&] {
            QString appendError;
            QVERIFY(spool.append(FactoryA, record(QStringLiteral("during")), QStringLiteral("away"),
                                 &appendError));
            RecordSpool::FlushResult other;
            FakeDatabase second;
            QVERIFY(spool.flush(FactoryA, second.sender(), RecordSpool::WhenBusy::Skip, &other,
                                &appendError));
            busySeen = other.busy;
            QVERIFY(second.sent.isEmpty());
            database.whileSending = nullptr;
        };
        RecordSpool::FlushResult result;
        QVERIFY(
            spool.flush(FactoryA, database.sender(), RecordSpool::WhenBusy::Skip, &result, &error));
        QVERIFY(busySeen);
        QCOMPARE(result.sent, 1);
        QCOMPARE(idsIn(spool), QStringList{"during"});
    }

    // Many writers and flushes at once: every record reaches the database
    // exactly once, or is still in the spool.
    void concurrentAppendsAndFlushesLoseNothing()
    {
        constexpr int Writers = 6;
        constexpr int EachWrites = 60;
        const RecordSpool spool(m_spool);
        FakeDatabase database;
        std::atomic<int> writing{Writers};
        std::atomic<int> failures{0};
        QList<QThread *> threads;
        for (int w = 0; w < Writers; ++w) {
            threads << QThread::create([&, w] {
                for (int i = 0; i < EachWrites; ++i) {
                    QString error;
                    if (!spool.append(FactoryA, record(QStringLiteral("w%1-%2").arg(w).arg(i)),
                                      QStringLiteral("away"), &error))
                        ++failures;
                }
                --writing;
            });
            threads.last()->start();
        }
        QString error;
        RecordSpool::FlushResult result;
        int sent = 0;
        do {
            QVERIFY2(spool.flush(FactoryA, database.sender(), RecordSpool::WhenBusy::Wait, &result,
                                 &error),
                     qPrintable(error));
            sent += result.sent;
        } while (writing > 0);
        QVERIFY(
            spool.flush(FactoryA, database.sender(), RecordSpool::WhenBusy::Wait, &result, &error));
        sent += result.sent;
        for (QThread *thread : std::as_const(threads)) {
            QVERIFY(thread->wait());
            delete thread;
        }
        QCOMPARE(failures.load(), 0);
        QCOMPARE(sent, Writers * EachWrites);
        QCOMPARE(database.sent.size(), Writers * EachWrites);
        QCOMPARE(database.stored.size(), Writers * EachWrites);
        QVERIFY(idsIn(spool).isEmpty());
    }

    void spoolThatCannotBeWrittenSaysWhy()
    {
        // A file where the state folder should be.
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const RecordSpool spool(blocker + QStringLiteral("/vemotool/record-spool.jsonl"));
        QString error;
        QVERIFY(
            !spool.append(FactoryA, record(QStringLiteral("r1")), QStringLiteral("away"), &error));
        QVERIFY2(error.contains(blocker), qPrintable(error));
    }

private:
    QTemporaryDir m_dir;
    QString m_spool;
};

VEMO_TEST_MAIN(TestRecordSpool)
#include "tst_recordspool.moc"
