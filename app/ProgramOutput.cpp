#include "app/ProgramOutput.h"

#include "platform/TerminalText.h"

#include <cerrno>
#include <cstring>

namespace ProgramOutput {

void printLine(std::FILE *stream, const QString &text)
{
    QByteArray bytes = text.toLocal8Bit();
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void printErrorLine(const QString &line)
{
    printLine(stderr, platform::TerminalText::escaped(line));
}

bool printText(std::FILE *stream, const QByteArray &bytes, QString *error)
{
    errno = 0;
    const size_t written =
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    if (written == size_t(bytes.size()) && std::fflush(stream) == 0 && !std::ferror(stream))
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno != 0 ? errno : EIO));
    return false;
}

} // namespace ProgramOutput
