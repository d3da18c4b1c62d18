#include "files/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace files {

QString RegularFile::notRegularReason()
{
    return QStringLiteral("not a regular file (a device, FIFO or socket)");
}

QString RegularFile::tooLargeReason(qint64 limit, qint64 size)
{
    return QStringLiteral("larger than %1 (%2 bytes)").arg(sizeText(limit)).arg(size);
}

QString RegularFile::sizeText(qint64 bytes)
{
    constexpr qint64 KiB = 1024;
    constexpr qint64 MiB = 1024 * KiB;
    if (bytes >= MiB && bytes % MiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / MiB);
    if (bytes >= KiB && bytes % KiB == 0)
        return QStringLiteral("%1 KiB").arg(bytes / KiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

RegularFile::Kind RegularFile::kindOf(const QString &path)
{
    // Qt's resources live in the program, not on the disk.
    if (path.startsWith(QLatin1Char(':'))) {
        const QFileInfo resource(path);
        return resource.isDir() ? Kind::Folder : resource.isFile() ? Kind::Regular : Kind::Missing;
    }
    // One stat(), which opens nothing (a FIFO cannot block). QFileInfo asks
    // each question with a look of its own (access() for exists(), stat()
    // for the type), so a file that came or went between two of them, such
    // as a lock file of another program, looked like neither a file nor
    // missing.
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::path(path.toStdU16String()), error);
    switch (status.type()) {
    case std::filesystem::file_type::regular:
        return Kind::Regular;
    case std::filesystem::file_type::directory:
        return Kind::Folder;
    case std::filesystem::file_type::none:
    case std::filesystem::file_type::not_found:
        return Kind::Missing;
    default:
        return Kind::Other;
    }
}

QString RegularFile::checkForReading(const QString &path, qint64 limit, Problem *problem)
{
    auto found = [problem](Problem kind, const QString &why) {
        if (problem)
            *problem = kind;
        return why;
    };
    switch (kindOf(path)) {
    case Kind::Missing:
        return found(Problem::Missing, QStringLiteral("no such file"));
    case Kind::Folder:
        return found(Problem::NotRegular, QStringLiteral("a folder, not a file"));
    case Kind::Other:
        return found(Problem::NotRegular, notRegularReason());
    case Kind::Regular:
        break;
    }
    // A file removed since reads as empty here; its open says it is gone.
    const qint64 size = QFileInfo(path).size();
    if (size > limit)
        return found(Problem::TooLarge, tooLargeReason(limit, size));
    return found(Problem::None, QString());
}

QString RegularFile::checkForWriting(const QString &path)
{
    switch (kindOf(path)) {
    case Kind::Missing:
    case Kind::Regular:
        return QString();
    case Kind::Folder:
        return QStringLiteral("a folder, not a file");
    case Kind::Other:
        break;
    }
    return notRegularReason();
}

bool RegularFile::read(const QString &path, qint64 limit, QByteArray *content, QString *error,
                       Problem *problem)
{
    auto fail = [error, problem](Problem kind, const QString &why) {
        if (error)
            *error = why;
        if (problem)
            *problem = kind;
        return false;
    };
    Problem looked = Problem::None;
    if (const QString why = checkForReading(path, limit, &looked); !why.isEmpty())
        return fail(looked, why);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(Problem::OpenFailed, file.errorString());
    // Replaced by a pipe or a device between the look and the open.
    if (file.isSequential())
        return fail(Problem::NotRegular, notRegularReason());
    // Read to its end, never past the bound: a file that grows meanwhile
    // (or lies about its size) stops at limit + 1 bytes.
    QByteArray bytes;
    bytes.reserve(qsizetype(qMin(file.size(), limit) + 1));
    char buffer[64 * 1024];
    for (;;) {
        const qint64 want = qMin<qint64>(sizeof buffer, limit + 1 - bytes.size());
        const qint64 got = file.read(buffer, want);
        if (got < 0)
            return fail(Problem::ReadFailed, file.errorString());
        if (got == 0)
            break;
        bytes.append(buffer, qsizetype(got));
        if (bytes.size() > limit)
            return fail(Problem::TooLarge,
                        tooLargeReason(limit, qMax(file.size(), qint64(bytes.size()))));
    }
    *content = std::move(bytes);
    if (problem)
        *problem = Problem::None;
    return true;
}

} // namespace files
