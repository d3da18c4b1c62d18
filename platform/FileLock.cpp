#include "platform/FileLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

FileLock::FileLock(const QString &path, Wait wait)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_error = QStringLiteral("cannot open '%1': %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    int done;
    do {
        done = ::flock(m_fd, LOCK_EX | (wait == Wait::No ? LOCK_NB : 0));
    } while (done != 0 && errno == EINTR);
    if (done == 0)
        m_held = true;
    else if (errno != EWOULDBLOCK)
        m_error = QStringLiteral("cannot lock '%1': %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace platform
