#include "app/RecordCommands.h"

#include "app/ProgramOutput.h"
#include "platform/TerminalText.h"
#include "records/RecordDelivery.h"
#include "records/RecordSpool.h"
#include "records/RunDatabase.h"
#include "records/RunHistory.h"

#include <QSysInfo>

namespace {

using ProgramOutput::printErrorLine;

// The history's lines: one per run, each kept on its line whatever a
// device or a reason put in its values.
QByteArray historyLines(const QList<QJsonObject> &runs)
{
    QByteArray lines;
    for (const QString &line : records::RunHistory::text(runs).split(QLatin1Char('\n'))) {
        if (!line.isEmpty())
            lines += platform::TerminalText::escaped(line).toLocal8Bit() + '\n';
    }
    return lines;
}

} // namespace

namespace RecordCommands {

QString databaseProblem(const ProgramOptions &options)
{
    QString why;
    if (options.recordDatabase.isEmpty() ||
        records::RunDatabase::checkUri(options.recordDatabase, &why))
        return QString();
    return platform::TerminalText::escaped(QStringLiteral("vemotool: bad value for --record: ") +
                                           why);
}

int history(const ProgramOptions &options)
{
    const records::RunHistory::Query query{options.historySerial, QSysInfo::machineHostName()};
    QList<QJsonObject> runs;
    QStringList notes;
    QString error;
    if (!options.recordFile.isEmpty()) {
        if (!records::RunHistory::fromFile(options.recordFile, query, &runs, &notes, &error)) {
            printErrorLine(QStringLiteral("vemotool: bad value for --record: ") + error);
            return ProgramOptions::ErrorExitCode;
        }
    } else if (!records::RunHistory::fromDatabase(options.recordDatabase,
                                                  records::RecordSpool::defaultPath(), query, &runs,
                                                  &notes, &error)) {
        printErrorLine(QStringLiteral("vemotool: the runs could not be read from the database: ") +
                       error);
        return ProgramOptions::RunFailedExitCode;
    }
    for (const QString &note : std::as_const(notes))
        printErrorLine(QStringLiteral("vemotool: ") + note);
    // A history that did not get out whole is no history: a script must not
    // take a part for all.
    if (!ProgramOutput::printText(
            stdout, options.json ? records::RunHistory::json(runs) : historyLines(runs), &error)) {
        printErrorLine(QStringLiteral("vemotool: the history could not be written whole: ") +
                       error);
        return ProgramOptions::RunFailedExitCode;
    }
    return 0;
}

int flush(const ProgramOptions &options)
{
    const records::RecordDelivery delivery(options.recordDatabase, records::RecordSpool());
    records::RecordSpool::FlushResult result;
    QString error;
    if (!delivery.flushSpool(records::RecordSpool::WhenBusy::Wait, &result, &error)) {
        printErrorLine(QStringLiteral("vemotool: the spool could not be sent: ") + error);
        return ProgramOptions::RunFailedExitCode;
    }
    QString line =
        QStringLiteral("record flush: %1 sent, %2 kept").arg(result.sent).arg(result.kept);
    if (result.kept > 0)
        line += QStringLiteral(" (%1)").arg(result.keptReason);
    if (!ProgramOutput::printText(
            stdout, platform::TerminalText::escaped(line).toLocal8Bit() + '\n', &error))
        return ProgramOptions::RunFailedExitCode;
    return result.kept == 0 ? 0 : ProgramOptions::RunFailedExitCode;
}

} // namespace RecordCommands
