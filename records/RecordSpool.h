#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

namespace records {

// The records a database did not take: kept in a JSON Lines file in the
// user's state folder until a later run (or --record-flush) sends them.
// Each line is one record with the database it is meant for, when it was
// spooled and why ({"database":"postgresql://...","reason":"...",
// "spooled":"...","record":{...}}); a record the database refuses stays
// with the database's reason. Nothing in the spool is ever dropped unsent.
//
// Appends are one write, synced (as a record file's), under a lock the
// flush shares: several runs of a station spool at once while one of them
// flushes. A flush moves the spool aside to a ".sending" file, sends it,
// puts back what did not go and only then removes the file; a flush that
// did not end (a killed process) leaves that file for the next one, which
// sends it first. A record that is sent twice that way is one row: the
// database keeps each run id once.
class RecordSpool
{
public:
    // $XDG_STATE_HOME/vemotool/record-spool.jsonl, else
    // ~/.local/state/vemotool/record-spool.jsonl.
    static QString defaultPath();

    explicit RecordSpool(const QString &path = defaultPath());

    QString path() const { return m_path; }

    // One record kept for the database, and why. False with the reason
    // when it could not be written whole.
    bool append(const QString &database, const QJsonObject &record, const QString &reason,
                QString *error) const;

    struct Entry
    {
        QString database;
        QString reason;
        QString spooled; // when, as the record's times are written
        QJsonObject record;
    };
    // What the spool holds for database (empty: for all), oldest first,
    // the part a flush is sending too. False with the reason when the
    // spool cannot be read; a missing spool is an empty one.
    bool entries(const QString &database, QList<Entry> *out, QString *error) const;

    // What a database did with one record sent to it.
    struct Delivery
    {
        bool taken = false; // stored, now or before
        QString reason;     // why not
    };
    // Sends records to one database, a delivery for each, in order.
    using Sender =
        std::function<QList<Delivery>(const QString &database, const QList<QJsonObject> &records)>;

    struct FlushResult
    {
        bool busy = false; // another process is flushing: nothing was done
        int sent = 0;
        int kept = 0;       // still in the spool (for the databases flushed)
        QString keptReason; // the first kept record's reason
    };
    // Whether a flush waits for another process's flush to end, or leaves
    // the spool to it (a run, which must not wait).
    enum class WhenBusy
    {
        Wait,
        Skip,
    };
    // Sends what the spool holds for database (empty: for every database
    // in it). False with the reason when the spool could not be read or
    // written; nothing is lost then either.
    bool flush(const QString &database, const Sender &send, WhenBusy whenBusy, FlushResult *result,
               QString *error) const;

private:
    bool sendBatch(const QString &batch, const QString &database, const Sender &send,
                   FlushResult *result, QString *error) const;
    bool appendLines(const QByteArray &lines, QString *error) const;

    QString m_path;
};

} // namespace records
