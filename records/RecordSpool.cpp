#include "records/RecordSpool.h"

#include "platform/AppendFile.h"
#include "platform/FileLock.h"
#include "records/RecordTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QSet>

namespace records {

namespace {

QString appendLockPath(const QString &spool)
{
    return spool + QStringLiteral(".lock");
}

QString flushLockPath(const QString &spool)
{
    return spool + QStringLiteral(".flush-lock");
}

QString sendingPath(const QString &spool)
{
    return spool + QStringLiteral(".sending");
}

QByteArray entryLine(const RecordSpool::Entry &entry)
{
    QJsonObject line;
    line.insert(QStringLiteral("database"), entry.database);
    line.insert(QStringLiteral("reason"), entry.reason);
    line.insert(QStringLiteral("spooled"), entry.spooled);
    line.insert(QStringLiteral("record"), entry.record);
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

// One line of a spool file: an entry, or nothing for a line that is none
// (a line a full disk cut short), which is kept as it is.
bool parseEntry(const QByteArray &line, RecordSpool::Entry *entry)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    if (!object.value(QStringLiteral("database")).isString() ||
        !object.value(QStringLiteral("record")).isObject())
        return false;
    entry->database = object.value(QStringLiteral("database")).toString();
    entry->reason = object.value(QStringLiteral("reason")).toString();
    entry->spooled = object.value(QStringLiteral("spooled")).toString();
    entry->record = object.value(QStringLiteral("record")).toObject();
    return true;
}

// Whether entry is the first of its run among those seen (a record without
// a run id always is): a flush that did not end may have left a run's
// record twice.
bool firstOfItsRun(const RecordSpool::Entry &entry, QSet<QString> *seen)
{
    const QString runId = entry.record.value(QStringLiteral("runId")).toString();
    if (runId.isEmpty())
        return true;
    if (seen->contains(runId))
        return false;
    seen->insert(runId);
    return true;
}

// The lines of a spool file; a missing file has none.
bool readLines(const QString &path, QList<QByteArray> *lines, QString *error)
{
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray all = file.readAll();
    for (const QByteArray &line : all.split('\n')) {
        if (!line.trimmed().isEmpty())
            lines->append(line);
    }
    return true;
}

} // namespace

QString RecordSpool::defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG_STATE_HOME counts only as an absolute path.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vemotool/record-spool.jsonl");
}

RecordSpool::RecordSpool(const QString &path) : m_path(path) {}

bool RecordSpool::appendLines(const QByteArray &lines, QString *error) const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot make the folder '%1'").arg(folder);
        return false;
    }
    // Held across the open: a flush moving the spool aside waits for it, so
    // the lines never go into a file that is already being sent.
    const platform::FileLock lock(appendLockPath(m_path), platform::FileLock::Wait::Yes);
    if (!lock.held()) {
        *error = lock.error();
        return false;
    }
    platform::AppendFile file;
    return file.open(m_path, error) && file.append(lines, error);
}

bool RecordSpool::append(const QString &database, const QJsonObject &record, const QString &reason,
                         QString *error) const
{
    const Entry entry{database, reason, timeText(QDateTime::currentDateTime()), record};
    return appendLines(entryLine(entry), error);
}

bool RecordSpool::entries(const QString &database, QList<Entry> *out, QString *error) const
{
    // Taken under the append lock: the spool is not being moved aside then.
    QList<QByteArray> lines;
    if (!QFileInfo::exists(QFileInfo(m_path).absolutePath()))
        return true;
    {
        const platform::FileLock lock(appendLockPath(m_path), platform::FileLock::Wait::Yes);
        if (!lock.held()) {
            *error = lock.error();
            return false;
        }
        if (!readLines(sendingPath(m_path), &lines, error) || !readLines(m_path, &lines, error))
            return false;
    }
    QSet<QString> seen;
    for (const QByteArray &line : std::as_const(lines)) {
        Entry entry;
        if (!parseEntry(line, &entry) || (!database.isEmpty() && entry.database != database))
            continue;
        if (firstOfItsRun(entry, &seen))
            out->append(entry);
    }
    return true;
}

bool RecordSpool::sendBatch(const QString &batch, const QString &database, const Sender &send,
                            FlushResult *result, QString *error) const
{
    QList<QByteArray> lines;
    if (!readLines(batch, &lines, error))
        return false;

    // The records to send, a list per database in the spool's order; a run
    // id spooled twice (a flush that did not end) goes once.
    QList<QString> order;
    QHash<QString, QList<Entry>> byDatabase;
    QSet<QString> seen;
    QByteArray keep;
    for (const QByteArray &line : std::as_const(lines)) {
        Entry entry;
        if (!parseEntry(line, &entry) || (!database.isEmpty() && entry.database != database)) {
            keep += line + '\n';
            continue;
        }
        if (!firstOfItsRun(entry, &seen))
            continue;
        if (!byDatabase.contains(entry.database))
            order.append(entry.database);
        byDatabase[entry.database].append(entry);
    }

    for (const QString &target : std::as_const(order)) {
        const QList<Entry> &entries = byDatabase.value(target);
        QList<QJsonObject> records;
        for (const Entry &entry : entries)
            records.append(entry.record);
        const QList<Delivery> deliveries = send(target, records);
        for (int i = 0; i < entries.size(); ++i) {
            const Delivery delivery =
                deliveries.value(i, Delivery{false, QStringLiteral("not sent")});
            if (delivery.taken) {
                ++result->sent;
                continue;
            }
            Entry kept = entries.at(i);
            kept.reason = delivery.reason;
            keep += entryLine(kept);
            if (result->kept++ == 0)
                result->keptReason = delivery.reason;
        }
    }

    // What did not go is back in the spool before the batch is gone.
    if (!keep.isEmpty() && !appendLines(keep, error))
        return false;
    if (!QFile::remove(batch)) {
        *error = QStringLiteral("cannot remove '%1'").arg(batch);
        return false;
    }
    return true;
}

bool RecordSpool::flush(const QString &database, const Sender &send, WhenBusy whenBusy,
                        FlushResult *result, QString *error) const
{
    *result = FlushResult();
    if (!QFile::exists(m_path) && !QFile::exists(sendingPath(m_path)))
        return true;
    const platform::FileLock flushing(flushLockPath(m_path), whenBusy == WhenBusy::Wait
                                                                 ? platform::FileLock::Wait::Yes
                                                                 : platform::FileLock::Wait::No);
    if (!flushing.held()) {
        if (!flushing.error().isEmpty()) {
            *error = flushing.error();
            return false;
        }
        result->busy = true;
        return true;
    }
    const QString batch = sendingPath(m_path);
    // What a flush that did not end left goes first.
    if (QFile::exists(batch) && !sendBatch(batch, database, send, result, error))
        return false;
    {
        const platform::FileLock lock(appendLockPath(m_path), platform::FileLock::Wait::Yes);
        if (!lock.held()) {
            *error = lock.error();
            return false;
        }
        if (!QFile::exists(m_path))
            return true;
        QFile spool(m_path);
        if (!spool.rename(batch)) {
            *error = QStringLiteral("cannot move '%1' aside: %2").arg(m_path, spool.errorString());
            return false;
        }
    }
    return sendBatch(batch, database, send, result, error);
}

} // namespace records
