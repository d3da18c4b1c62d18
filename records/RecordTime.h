#pragma once

#include <QDateTime>
#include <QString>

namespace records {

// A run record's time: "2026-12-11T03:50:27.123+01:00", local time to the
// millisecond with its offset from UTC, as the record file and the
// database's readers show it.
QString timeText(const QDateTime &time);

} // namespace records
