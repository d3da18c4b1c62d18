#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// What the program itself writes on its standard streams, outside a run's
// log: answers (--help, a list, a history) and its own error lines.
namespace ProgramOutput {

// text and a line break, in one write, flushed.
void printLine(std::FILE *stream, const QString &text);

// A line of the program's own on standard error: one line, whatever the
// values it names hold (control characters escaped), in one write, so that
// a line said from another thread never splits another.
void printErrorLine(const QString &line);

// Writes bytes whole and flushes them; false with the system's reason when
// any of them did not get out (a full disk, a closed stream or pipe).
bool printText(std::FILE *stream, const QByteArray &bytes, QString *error);

} // namespace ProgramOutput
