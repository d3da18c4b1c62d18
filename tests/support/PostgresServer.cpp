#include "tests/support/PostgresServer.h"
#include "tests/support/FreePort.h"

#include <QCollator>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

const QString PostgresServer::User = QStringLiteral("vemo");

namespace {

// Generous bounds: a loaded machine running the sanitized suite is slow.
constexpr int kStartTimeoutMs = 90000;
constexpr int kToolTimeoutMs = 120000;
constexpr int kStopTimeoutMs = 60000;
constexpr int kPollMs = 100;

bool isRoot()
{
    return ::geteuid() == 0;
}

// The folder of the newest installed server (Debian keeps each major
// version in /usr/lib/postgresql/N/bin), else the one on PATH; empty when
// none has what a test needs.
QString serverBinFolder()
{
    const QStringList tools{QStringLiteral("initdb"), QStringLiteral("postgres"),
                            QStringLiteral("pg_isready"), QStringLiteral("psql")};
    auto hasTools = [&](const QString &folder) {
        for (const QString &tool : tools) {
            if (!QFileInfo(folder + QLatin1Char('/') + tool).isExecutable())
                return false;
        }
        return true;
    };
    QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(),
              [&](const QString &a, const QString &b) { return numeric.compare(a, b) > 0; });
    for (const QString &version : versions) {
        const QString folder = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        if (hasTools(folder))
            return folder;
    }
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    if (!initdb.isEmpty() && hasTools(QFileInfo(initdb).path()))
        return QFileInfo(initdb).path();
    return QString();
}

// The account a server started by root runs as.
struct Account
{
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

Account serverAccount()
{
    for (const char *name : {"postgres", "nobody"}) {
        if (const passwd *entry = ::getpwnam(name))
            return {QLatin1String(name), entry->pw_uid, entry->pw_gid};
    }
    return {};
}

QString setprivPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("setpriv"));
}

// Root's temporary folder may be one the server's account cannot reach;
// /tmp it can.
QString temporaryTemplate()
{
    return isRoot() ? QStringLiteral("/tmp/vemo-postgres-XXXXXX")
                    : QDir::tempPath() + QStringLiteral("/vemo-postgres-XXXXXX");
}

// What the server's tools get: no PG* setting of whoever runs the suite.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("PG")))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return environment;
}

bool writeFile(const QString &path, const QByteArray &text, QFile::Permissions permissions,
               QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate)
{
    QFile file(path);
    if (!file.open(mode))
        return false;
    return file.write(text) == text.size() && file.setPermissions(permissions);
}

} // namespace

PostgresServer::PostgresServer() : m_dir(temporaryTemplate())
{
    // The server ends with the test, even when the test is killed (setpriv
    // keeps the signal across its change of account).
    m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGQUIT); });
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setProcessEnvironment(cleanEnvironment());
}

PostgresServer::~PostgresServer()
{
    stop();
}

QString PostgresServer::unavailableReason()
{
    if (serverBinFolder().isEmpty())
        return QStringLiteral("no PostgreSQL server with initdb, postgres, pg_isready and psql "
                              "(package postgresql)");
    if (isRoot()) {
        if (serverAccount().name.isEmpty())
            return QStringLiteral("running as root and no account 'postgres' or 'nobody' to run "
                                  "the server as");
        if (setprivPath().isEmpty())
            return QStringLiteral("running as root and no setpriv to run the server as another "
                                  "account (package util-linux)");
    }
    return QString();
}

QStringList PostgresServer::asServer(const QString &program, const QStringList &arguments) const
{
    const QString tool = m_binFolder + QLatin1Char('/') + program;
    if (!isRoot())
        return QStringList{tool} + arguments;
    const Account account = serverAccount();
    return QStringList{setprivPath(),
                       QStringLiteral("--reuid=%1").arg(account.uid),
                       QStringLiteral("--regid=%1").arg(account.gid),
                       QStringLiteral("--clear-groups"),
                       QStringLiteral("--pdeathsig"),
                       QStringLiteral("keep"),
                       QStringLiteral("--"),
                       tool} +
           arguments;
}

QString PostgresServer::runAsServer(const QString &program, const QStringList &arguments)
{
    const QStringList command = asServer(program, arguments);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(cleanEnvironment());
    process.setWorkingDirectory(m_dir.path());
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
        return QStringLiteral("%1 did not finish: %2\n%3")
            .arg(program, process.errorString(), QString::fromLocal8Bit(process.readAll()));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 failed (%2): %3")
            .arg(program)
            .arg(process.exitCode())
            .arg(QString::fromLocal8Bit(process.readAll()));
    return QString();
}

QString PostgresServer::initialize()
{
    m_binFolder = serverBinFolder();
    m_port = freeLoopbackPort();
    if (m_port == 0)
        return QStringLiteral("no free loopback port");
    m_password = QString::number(QRandomGenerator::system()->generate64(), 16) +
                 QString::number(QRandomGenerator::system()->generate64(), 16);

    const QString socketFolder = path(QStringLiteral("socket"));
    const QString passwordFile = path(QStringLiteral("password"));
    if (!QDir().mkpath(socketFolder) ||
        !writeFile(passwordFile, m_password.toUtf8() + '\n', QFile::ReadOwner | QFile::WriteOwner))
        return QStringLiteral("cannot write into %1").arg(m_dir.path());
    if (isRoot()) {
        // The folder becomes the server's; root reaches it all the same.
        const Account account = serverAccount();
        for (const QString &owned : {m_dir.path(), socketFolder, passwordFile}) {
            if (::chown(QFile::encodeName(owned).constData(), account.uid, account.gid) != 0)
                return QStringLiteral("cannot hand %1 to %2").arg(owned, account.name);
        }
    }

    const QString data = path(QStringLiteral("data"));
    const QString made =
        runAsServer(QStringLiteral("initdb"),
                    {QStringLiteral("--pgdata=") + data, QStringLiteral("--username=") + User,
                     QStringLiteral("--auth=scram-sha-256"),
                     QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("--encoding=UTF8"),
                     QStringLiteral("--locale=C"), QStringLiteral("--no-sync")});
    QFile::remove(passwordFile);
    if (!made.isEmpty())
        return made;

    // Fast rather than durable: the cluster lives as long as the test.
    const QByteArray settings = QStringLiteral("\n# %1\n"
                                               "listen_addresses = '127.0.0.1'\n"
                                               "port = %2\n"
                                               "unix_socket_directories = '%3'\n"
                                               "fsync = off\n"
                                               "synchronous_commit = off\n"
                                               "full_page_writes = off\n"
                                               "shared_buffers = 16MB\n"
                                               "max_connections = 50\n")
                                    .arg(QStringLiteral("a test's own server"))
                                    .arg(m_port)
                                    .arg(socketFolder)
                                    .toUtf8();
    if (!writeFile(data + QStringLiteral("/postgresql.conf"), settings,
                   QFile::ReadOwner | QFile::WriteOwner, QIODevice::Append))
        return QStringLiteral("cannot add to %1/postgresql.conf").arg(data);

    const QByteArray pgpass = "*:*:*:" + User.toUtf8() + ':' + m_password.toUtf8() + '\n';
    if (!writeFile(pgpassFile(), pgpass, QFile::ReadOwner | QFile::WriteOwner))
        return QStringLiteral("cannot write %1").arg(pgpassFile());
    m_initialized = true;
    return QString();
}

bool PostgresServer::serverAnswers(QString *status) const
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.setProcessEnvironment(cleanEnvironment());
    probe.start(m_binFolder + QStringLiteral("/pg_isready"),
                {QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=%1").arg(m_port),
                 QStringLiteral("--dbname=postgres"), QStringLiteral("--timeout=5")});
    if (!probe.waitForFinished(kToolTimeoutMs)) {
        probe.kill();
        probe.waitForFinished(kStopTimeoutMs);
        *status = QStringLiteral("pg_isready did not finish");
        return false;
    }
    *status = QString::fromLocal8Bit(probe.readAll()).trimmed();
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

QString PostgresServer::start()
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
    if (isRunning())
        return QString();
    if (!m_initialized) {
        const QString made = initialize();
        if (!made.isEmpty())
            return made;
    }

    const QStringList command =
        asServer(QStringLiteral("postgres"), {QStringLiteral("-D"), path(QStringLiteral("data"))});
    m_server.setWorkingDirectory(m_dir.path());
    m_server.setStandardOutputFile(path(QStringLiteral("server.log")), QIODevice::Append);
    m_server.start(command.first(), command.mid(1));
    if (!m_server.waitForStarted(kStartTimeoutMs))
        return QStringLiteral("postgres did not start: %1").arg(m_server.errorString());

    const QDeadlineTimer deadline(kStartTimeoutMs);
    QString status;
    while (!serverAnswers(&status)) {
        // Waiting for the server's end doubles as the pause between probes.
        if (m_server.waitForFinished(kPollMs) || m_server.state() == QProcess::NotRunning)
            return QStringLiteral("postgres ended at once (%1)\n%2")
                .arg(m_server.exitCode())
                .arg(log());
        if (deadline.hasExpired()) {
            stop();
            return QStringLiteral("postgres does not take connections on port %1: %2\n%3")
                .arg(m_port)
                .arg(status, log());
        }
    }
    return QString();
}

QString PostgresServer::stop()
{
    if (!isRunning())
        return QString();
    // SIGINT: a fast shutdown, which ends the clients' sessions at once.
    ::kill(pid_t(m_server.processId()), SIGINT);
    if (m_server.waitForFinished(kStopTimeoutMs))
        return QString();
    ::kill(pid_t(m_server.processId()), SIGQUIT);
    if (!m_server.waitForFinished(kStopTimeoutMs)) {
        m_server.kill();
        m_server.waitForFinished(kStopTimeoutMs);
    }
    return QStringLiteral("postgres did not stop within %1 s of SIGINT\n%2")
        .arg(kStopTimeoutMs / 1000)
        .arg(log());
}

QString PostgresServer::uri(const QString &database) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(User).arg(m_port).arg(database);
}

QString PostgresServer::pgpassFile() const
{
    return path(QStringLiteral("pgpass"));
}

bool PostgresServer::createDatabase(const QString &name, QString *error)
{
    static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    if (!plain.match(name).hasMatch()) {
        *error = QStringLiteral("not a plain database name: '%1'").arg(name);
        return false;
    }
    QString output;
    return sql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + name, &output,
               error);
}

bool PostgresServer::sql(const QString &database, const QString &statement, QString *output,
                         QString *error)
{
    QProcessEnvironment environment = cleanEnvironment();
    environment.insert(QStringLiteral("PGPASSFILE"), pgpassFile());
    environment.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("30"));
    QProcess psql;
    psql.setProcessEnvironment(environment);
    psql.start(m_binFolder + QStringLiteral("/psql"),
               {QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"),
                QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=%1").arg(m_port),
                QStringLiteral("--username=") + User, QStringLiteral("--dbname=") + database,
                QStringLiteral("--command=") + statement});
    if (!psql.waitForFinished(kToolTimeoutMs)) {
        psql.kill();
        psql.waitForFinished(kStopTimeoutMs);
        *error = QStringLiteral("psql did not finish: %1").arg(psql.errorString());
        return false;
    }
    QString rows = QString::fromUtf8(psql.readAllStandardOutput());
    if (rows.endsWith(QLatin1Char('\n')))
        rows.chop(1);
    *output = rows;
    if (psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0) {
        *error = QStringLiteral("psql: %1")
                     .arg(QString::fromUtf8(psql.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

QString PostgresServer::log() const
{
    QFile file(path(QStringLiteral("server.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(file.readAll().right(4000));
}
