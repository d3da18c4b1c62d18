#pragma once

#include "records/RecordSpool.h"

#include <QJsonObject>
#include <QString>

namespace records {

// A run's record on its way to the factory's database: stored there, or
// kept in the spool when the database cannot be reached or does not take
// it. A record is never lost for a database that is away, and a run that
// was done stays done.
class RecordDelivery
{
public:
    RecordDelivery(const QString &database, const RecordSpool &spool);

    struct Outcome
    {
        enum class Kind
        {
            Stored,  // in the database (now, or it was there already)
            Spooled, // kept in the spool, for the reason
            Lost,    // neither: the reason says why the spool took nothing
        };
        Kind kind = Kind::Lost;
        QString reason;
    };
    Outcome deliver(const QJsonObject &record) const;

    // Sends what the spool holds for this database (empty: for each
    // database its records), each record once.
    bool flushSpool(RecordSpool::WhenBusy whenBusy, RecordSpool::FlushResult *result,
                    QString *error) const;

    // The spool's sender: one database connection per call, the records in
    // transactions of BatchSize, a savepoint each.
    static constexpr qsizetype BatchSize = 1000;
    static QList<RecordSpool::Delivery> send(const QString &database,
                                             const QList<QJsonObject> &records);

private:
    QString m_database;
    RecordSpool m_spool;
};

} // namespace records
