#pragma once

#include "app/ProgramOptions.h"
#include "dialogue/RunFacts.h"
#include "platform/AppendFile.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class RunEvents;

// The record of one run (--record=FILE): when the run ends, however it
// ends, one JSON object on one line is appended to FILE. It says when the
// run started and ended, on which host and with which version of the
// program, what it ran, on which device (its generation, serial number and
// bus path, its firmware before and, with --verify, after), with which
// image (path, size, SHA-256) and how much of it the device took, the
// calibration reply and the certificate file of a /CALIBRATE run, and the
// exit status with the reason the run's last line gives. What the run did
// not learn is null.
//
// The file is opened when the program starts, before any device is looked
// at, and shared by every instance of a production station: each record is
// one write on the file opened for appending, then synced
// (platform::AppendFile), so records of instances ending at once neither
// mix nor get lost.
//
// With --record=postgresql://... the record also (or instead) becomes a row
// of the factory's database, keyed by the run id the program makes; one the
// database does not take is kept in the spool, which the next run sends
// first (records::RecordDelivery). A spooled record does not fail the run:
// its last line says it was spooled.
class RunRecord
{
public:
    // The run starts now.
    explicit RunRecord(const ProgramOptions &options);
    // Waits for the spool's flush.
    ~RunRecord();
    RunRecord(const RunRecord &) = delete;
    RunRecord &operator=(const RunRecord &) = delete;

    // --record=FILE was given.
    bool wanted() const { return !m_path.isEmpty(); }
    // --record=postgresql://... was given.
    bool toDatabase() const { return !m_database.isEmpty(); }
    // Opens the file; false with the reason.
    bool open(QString *error);
    // Starts sending the records the spool keeps for the database, beside
    // the run, so that a database that does not answer does not hold up
    // its start; the run's own record waits for it at the end, and goes
    // after them. say hears, from that thread, a line on what is still
    // kept. Never fails the run.
    void startFlushingSpool(std::function<void(const QString &)> say);

    // What is known of the run's facts: all it noted, or (a run ended from
    // outside its loop, or whose window an exception took) nothing: then
    // not even that no transfer started.
    enum class Facts
    {
        Known,
        Lost,
    };

    // The record of the run, ended at ended: the fields its line and its
    // row are made of.
    QJsonObject fields(const dialogue::RunFacts &facts, int status, const QString &reason,
                       const QDateTime &ended, Facts known = Facts::Known) const;
    // Appends the record, once: only the first call of a run writes (from
    // any thread: the run's watchdog ends a blocked run with it). True when
    // there is nothing to write or it was written whole; else false with
    // the reason.
    bool write(const dialogue::RunFacts &facts, int status, const QString &reason, QString *error,
               Facts known = Facts::Known);
    // Why the record went into the spool rather than the database (the
    // run's last line says so), or empty.
    QString spooled() const { return m_spooled; }

    // The run's id: a UUID, the record's key in the database.
    QString runId() const { return m_runId; }

    // The run's event stream (--events): its end event carries the record,
    // said as the record is written (after it), also without a record file.
    void setEvents(RunEvents *events) { m_events = events; }
    RunEvents *events() const { return m_events; }
    // Someone takes the run's end: the record file or the event stream.
    bool takesTheEnd() const { return wanted() || toDatabase() || m_events; }

private:
    // The records the spool kept for the database before this run: a line
    // on what is still kept, or empty.
    QString flushSpool() const;
    void finishFlushingSpool();

    QString m_path;
    QString m_database;
    QString m_runId;
    QString m_spooled;
    QDateTime m_started;
    QString m_host;
    QStringList m_arguments; // after the program path
    QString m_device;
    platform::AppendFile m_file;
    std::atomic<bool> m_written{false};
    RunEvents *m_events = nullptr;
    std::thread m_flush;
    std::mutex m_flushJoin;
};
