#include "records/RecordDelivery.h"

#include "records/RunDatabase.h"

namespace records {

RecordDelivery::RecordDelivery(const QString &database, const RecordSpool &spool)
    : m_database(database), m_spool(spool)
{}

RecordDelivery::Outcome RecordDelivery::deliver(const QJsonObject &record) const
{
    QString reason;
    RunDatabase database(m_database);
    if (database.open(&reason)) {
        const RunDatabase::Result result = database.store(record);
        if (result.outcome == RunDatabase::Outcome::Stored ||
            result.outcome == RunDatabase::Outcome::AlreadyStored)
            return {Outcome::Kind::Stored, QString()};
        reason = result.reason;
    }
    QString error;
    if (!m_spool.append(m_database, record, reason, &error))
        return {Outcome::Kind::Lost,
                QStringLiteral("%1; the spool took nothing either: %2").arg(reason, error)};
    return {Outcome::Kind::Spooled, reason};
}

bool RecordDelivery::flushSpool(RecordSpool::WhenBusy whenBusy, RecordSpool::FlushResult *result,
                                QString *error) const
{
    return m_spool.flush(m_database, &RecordDelivery::send, whenBusy, result, error);
}

QList<RecordSpool::Delivery> RecordDelivery::send(const QString &database,
                                                  const QList<QJsonObject> &records)
{
    QList<RecordSpool::Delivery> deliveries;
    RunDatabase connection(database);
    QString reason;
    if (!connection.open(&reason)) {
        for (qsizetype i = 0; i < records.size(); ++i)
            deliveries.append({false, reason});
        return deliveries;
    }
    // A transaction per batch: what a lost connection takes back is one
    // batch, and no transaction holds more savepoints than the server keeps
    // at hand.
    bool lost = false;
    for (qsizetype first = 0; first < records.size(); first += BatchSize) {
        const QList<QJsonObject> batch = records.mid(first, BatchSize);
        if (lost) {
            for (qsizetype i = 0; i < batch.size(); ++i)
                deliveries.append({false, reason});
            continue;
        }
        for (const RunDatabase::Result &result : connection.storeAll(batch)) {
            const bool taken = result.outcome == RunDatabase::Outcome::Stored ||
                               result.outcome == RunDatabase::Outcome::AlreadyStored;
            deliveries.append({taken, result.reason});
            if (result.outcome == RunDatabase::Outcome::Unreachable && !lost) {
                lost = !connection.isOpen();
                reason = result.reason;
            }
        }
    }
    return deliveries;
}

} // namespace records
