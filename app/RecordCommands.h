#pragma once

#include "app/ProgramOptions.h"

// The commands that read the run records rather than run anything: a
// device's history (--history) and the spool sent on (--record-flush).
// Neither needs a display or a device.
namespace RecordCommands {

// The --record database's address as libpq reads it: an error line
// ("vemotool: bad value for --record: ..."), or empty when it parses (or
// none is given). Loads libpq when a database is given.
QString databaseProblem(const ProgramOptions &options);

// --history[=SERIAL]: the runs on standard output, oldest first; 0, or 2
// for a source that is no record file, 1 for one that could not be read or
// a list that did not get out whole.
int history(const ProgramOptions &options);

// --record-flush: sends the spool and says how far it got on standard
// output ("record flush: 12 sent, 0 kept"); 0 when the spool keeps nothing
// for the databases flushed, else 1.
int flush(const ProgramOptions &options);

} // namespace RecordCommands
