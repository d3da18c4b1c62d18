#pragma once

#include <QString>

namespace platform {

// An exclusive advisory lock on a file (created when missing), held while
// the object lives. The system lets it go when the process ends, however it
// ends: a killed holder never blocks the next one. Processes that share a
// file (the spool of run records) take it around what must not interleave.
class FileLock
{
public:
    enum class Wait
    {
        Yes, // until the holder lets go
        No,  // held() is false at once when another holds it
    };

    FileLock(const QString &path, Wait wait);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool held() const { return m_held; }
    // Why the lock could not be taken; empty when another holds it (or it
    // is held).
    QString error() const { return m_error; }

private:
    int m_fd = -1;
    bool m_held = false;
    QString m_error;
};

} // namespace platform
