#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace records {

// A device's runs (--history=SERIAL), or the last runs of this host
// (--history), read from a record file or the factory's database, oldest
// first; as a line each or as one JSON array. Both sources give the same
// records the same way: their times in this host's local time.
class RunHistory
{
public:
    // How many runs --history without a serial number shows.
    static constexpr int LastRunsOfHost = 20;

    struct Query
    {
        QString serial; // a device's runs; empty: the last runs of host
        QString host;
    };

    // The runs the query asks for in a JSON Lines record file. Lines that
    // are no record are left out, each said in notes ("line 7 is no
    // record"). False with the reason when the file cannot be read.
    static bool fromFile(const QString &path, const Query &query, QList<QJsonObject> *runs,
                         QStringList *notes, QString *error);
    // The runs the query asks for, from a database and the records of
    // this host kept in the spool for it (each marked "spooled" with the
    // reason), oldest first.
    static bool fromDatabase(const QString &database, const QString &spool, const Query &query,
                             QList<QJsonObject> *runs, QStringList *notes, QString *error);

    // Oldest first, the record's times in local time; of a host's runs the
    // last LastRunsOfHost.
    static QList<QJsonObject> arranged(QList<QJsonObject> runs, const Query &query);

    // A line per run: when it started, the host, the kind of run, the
    // device, its firmware before and after, the image, the status and the
    // reason; "-" where the run did not learn it.
    static QString text(const QList<QJsonObject> &runs);
    static QByteArray json(const QList<QJsonObject> &runs);
};

} // namespace records
