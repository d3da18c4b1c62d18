#include "app/RunRecord.h"

#include "app/RunEvents.h"
#include "dialogue/DeviceText.h"
#include "dialogue/ProductionCommandLine.h"
#include "records/RecordDelivery.h"
#include "records/RecordTime.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUuid>

#include <optional>

namespace {

using dialogue::ProductionCommandLine;

template <typename T> QJsonValue orNull(const std::optional<T> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString runKind(const ProductionCommandLine &line)
{
    switch (line.run) {
    case ProductionCommandLine::Run::None:
        return QStringLiteral("none");
    case ProductionCommandLine::Run::Serial:
        return QStringLiteral("serial");
    case ProductionCommandLine::Run::Update:
        break;
    }
    return line.calibrate ? QStringLiteral("calibrated-update") : QStringLiteral("update");
}

} // namespace

RunRecord::RunRecord(const ProgramOptions &options)
    : m_path(options.recordFile), m_database(options.recordDatabase),
      m_runId(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_started(QDateTime::currentDateTime()), m_host(QSysInfo::machineHostName()),
      m_arguments(options.programArguments.mid(1)), m_device(options.device)
{}

bool RunRecord::open(QString *error)
{
    return m_file.open(m_path, error);
}

RunRecord::~RunRecord()
{
    finishFlushingSpool();
}

void RunRecord::startFlushingSpool(std::function<void(const QString &)> say)
{
    if (!toDatabase() || m_flush.joinable())
        return;
    m_flush = std::thread([this, say = std::move(say)] {
        if (const QString note = flushSpool(); !note.isEmpty())
            say(note);
    });
}

void RunRecord::finishFlushingSpool()
{
    // The run's watchdog may end the run from its thread while the loop's
    // end waits here too: one of them joins.
    const std::lock_guard<std::mutex> lock(m_flushJoin);
    if (m_flush.joinable())
        m_flush.join();
}

QString RunRecord::flushSpool() const
{
    if (!toDatabase())
        return QString();
    const records::RecordDelivery delivery(m_database, records::RecordSpool());
    records::RecordSpool::FlushResult result;
    QString error;
    if (!delivery.flushSpool(records::RecordSpool::WhenBusy::Skip, &result, &error))
        return QStringLiteral("The spool of run records could not be sent: ") + error;
    if (result.kept == 0)
        return QString();
    return QStringLiteral("%1 run record(s) stay in the spool: %2")
        .arg(result.kept)
        .arg(result.keptReason);
}

QJsonObject RunRecord::fields(const dialogue::RunFacts &facts, int status, const QString &reason,
                              const QDateTime &ended, Facts known) const
{
    const ProductionCommandLine run = ProductionCommandLine::parse(m_arguments);
    const bool update = run.run == ProductionCommandLine::Run::Update;

    QJsonObject record;
    record.insert(QStringLiteral("runId"), m_runId);
    record.insert(QStringLiteral("started"), records::timeText(m_started));
    record.insert(QStringLiteral("ended"), records::timeText(ended));
    record.insert(QStringLiteral("host"), orNull(m_host));
    record.insert(QStringLiteral("pid"), qint64(QCoreApplication::applicationPid()));
    record.insert(QStringLiteral("version"), QStringLiteral(VEMO_VERSION));
    record.insert(QStringLiteral("run"), runKind(run));
    record.insert(QStringLiteral("device"), orNull(m_device));
    record.insert(QStringLiteral("generation"), orNull(facts.generation()));
    record.insert(QStringLiteral("serial"), orNull(facts.serialNumber()));
    record.insert(QStringLiteral("path"), orNull(facts.busPath()));
    record.insert(QStringLiteral("firmwareBefore"), orNull(facts.firmwareBefore()));
    record.insert(QStringLiteral("firmwareAfter"), orNull(facts.firmwareAfter()));
    record.insert(QStringLiteral("firmwareAnswer"), orNull(facts.firmwareAnswer()));
    record.insert(QStringLiteral("serialWritten"),
                  run.run == ProductionCommandLine::Run::Serial
                      ? QJsonValue(dialogue::DeviceText::decode(run.serialNumber))
                      : QJsonValue(QJsonValue::Null));
    record.insert(QStringLiteral("firmwareFile"),
                  update ? QJsonValue(run.firmwareFile) : QJsonValue(QJsonValue::Null));
    record.insert(QStringLiteral("imagePath"), orNull(facts.imagePath()));
    record.insert(QStringLiteral("imageSize"), orNull(facts.imageSize()));
    record.insert(QStringLiteral("imageSha256"), orNull(facts.imageSha256()));
    // An update that never started its transfer gave the device nothing;
    // one still running when the run ended took an unknown part.
    QJsonValue taken = orNull(facts.bytesTaken());
    if (taken.isNull() && update && known == Facts::Known && !facts.transferStarted())
        taken = 0;
    record.insert(QStringLiteral("bytesTaken"), taken);
    record.insert(QStringLiteral("deviation"), orNull(facts.deviation()));
    record.insert(QStringLiteral("calibrationDate"), orNull(facts.calibrationDate()));
    record.insert(QStringLiteral("certificate"), orNull(facts.certificateFile()));
    record.insert(QStringLiteral("status"), status);
    record.insert(QStringLiteral("reason"), reason);
    return record;
}

bool RunRecord::write(const dialogue::RunFacts &facts, int status, const QString &reason,
                      QString *error, Facts known)
{
    if (!takesTheEnd() || m_written.exchange(true))
        return true;
    const QJsonObject values = fields(facts, status, reason, QDateTime::currentDateTime(), known);
    const QByteArray record = QJsonDocument(values).toJson(QJsonDocument::Compact) + '\n';
    bool written = true;
    QString failure;
    if (wanted()) {
        if (!m_file.isOpen()) {
            failure = QStringLiteral("'%1' is not open").arg(m_path);
            written = false;
        } else {
            written = m_file.append(record, &failure);
        }
    }
    // A database that is away keeps a done run done: the record waits in
    // the spool. Only a record neither could take is lost.
    if (toDatabase()) {
        // The records of earlier runs go first.
        finishFlushingSpool();
        const records::RecordDelivery delivery(m_database, records::RecordSpool());
        const records::RecordDelivery::Outcome outcome = delivery.deliver(values);
        if (outcome.kind == records::RecordDelivery::Outcome::Kind::Spooled) {
            m_spooled = outcome.reason;
        } else if (outcome.kind == records::RecordDelivery::Outcome::Kind::Lost && written) {
            failure = outcome.reason;
            written = false;
        }
    }
    // The record is on the disk before a reader of the stream hears of it.
    if (m_events)
        m_events->ended(record, failure, m_spooled);
    if (!written)
        *error = failure;
    return written;
}
