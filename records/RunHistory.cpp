#include "records/RunHistory.h"

#include "records/RecordSpool.h"
#include "records/RecordTime.h"
#include "records/RunDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace records {

namespace {

QDateTime timeOf(const QJsonObject &run, const char *key)
{
    return QDateTime::fromString(run.value(QLatin1String(key)).toString(), Qt::ISODateWithMs);
}

bool asked(const QJsonObject &run, const RunHistory::Query &query)
{
    if (!query.serial.isEmpty())
        return run.value(QStringLiteral("serial")).toString() == query.serial;
    return run.value(QStringLiteral("host")).toString() == query.host;
}

// A value of a record as a word of its line: "-" when not known.
QString word(const QJsonObject &run, const char *key)
{
    const QJsonValue value = run.value(QLatin1String(key));
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toInteger());
    return QStringLiteral("-");
}

} // namespace

bool RunHistory::fromFile(const QString &path, const Query &query, QList<QJsonObject> *runs,
                          QStringList *notes, QString *error)
{
    QFile file(path);
    if (!QFileInfo(path).isFile()) {
        *error = QFileInfo::exists(path) ? QStringLiteral("'%1' is not a regular file").arg(path)
                                         : QStringLiteral("'%1' does not exist").arg(path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
        return false;
    }
    int number = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        ++number;
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject() || !document.object().contains(QStringLiteral("started"))) {
            notes->append(
                QStringLiteral("'%1' line %2 is no record; left out").arg(path).arg(number));
            continue;
        }
        if (asked(document.object(), query))
            runs->append(document.object());
    }
    *runs = arranged(*runs, query);
    return true;
}

bool RunHistory::fromDatabase(const QString &database, const QString &spool, const Query &query,
                              QList<QJsonObject> *runs, QStringList *notes, QString *error)
{
    RunDatabase connection(database);
    if (!connection.open(error))
        return false;
    QList<QJsonObject> found;
    const bool read = query.serial.isEmpty()
                          ? connection.lastRuns(query.host, LastRunsOfHost, &found, error)
                          : connection.history(query.serial, &found, error);
    if (!read)
        return false;

    // What this host has not sent yet belongs to the history too.
    QSet<QString> stored;
    for (const QJsonObject &run : std::as_const(found))
        stored.insert(run.value(QStringLiteral("runId")).toString());
    QList<RecordSpool::Entry> kept;
    QString spoolError;
    if (!RecordSpool(spool).entries(database, &kept, &spoolError))
        notes->append(QStringLiteral("the spool could not be read: %1").arg(spoolError));
    for (const RecordSpool::Entry &entry : std::as_const(kept)) {
        if (!asked(entry.record, query) ||
            stored.contains(entry.record.value(QStringLiteral("runId")).toString()))
            continue;
        QJsonObject run = entry.record;
        run.insert(QStringLiteral("spooled"), entry.reason);
        found.append(run);
    }
    *runs = arranged(found, query);
    return true;
}

QList<QJsonObject> RunHistory::arranged(QList<QJsonObject> runs, const Query &query)
{
    for (QJsonObject &run : runs) {
        for (const char *key : {"started", "ended"}) {
            const QDateTime time = timeOf(run, key);
            if (time.isValid())
                run.insert(QLatin1String(key), timeText(time));
        }
    }
    std::stable_sort(runs.begin(), runs.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return timeOf(a, "started") < timeOf(b, "started");
    });
    if (query.serial.isEmpty() && runs.size() > LastRunsOfHost)
        runs = runs.mid(runs.size() - LastRunsOfHost);
    return runs;
}

QString RunHistory::text(const QList<QJsonObject> &runs)
{
    QString out;
    for (const QJsonObject &run : runs) {
        QString image = word(run, "imagePath");
        if (image == QLatin1String("-"))
            image = word(run, "firmwareFile");
        else
            image = QFileInfo(image).fileName();
        const QString sha = word(run, "imageSha256").left(12);
        QStringList words{word(run, "started"),
                          word(run, "host"),
                          word(run, "run"),
                          word(run, "generation"),
                          word(run, "serial"),
                          word(run, "firmwareBefore") + QStringLiteral("->") +
                              word(run, "firmwareAfter"),
                          image,
                          sha,
                          word(run, "status"),
                          word(run, "reason")};
        if (run.contains(QStringLiteral("spooled")))
            words << QStringLiteral("(spooled: %1)").arg(word(run, "spooled"));
        out += words.join(QLatin1Char(' ')) + QLatin1Char('\n');
    }
    return out;
}

QByteArray RunHistory::json(const QList<QJsonObject> &runs)
{
    QJsonArray array;
    for (const QJsonObject &run : runs)
        array.append(run);
    return QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace records
