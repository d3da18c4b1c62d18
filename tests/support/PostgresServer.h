#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: a cluster made by initdb in a
// temporary folder, its superuser "vemo" with a password of this server
// (scram-sha-256, also on its socket), listening on 127.0.0.1 at a free
// port and on a socket in that folder. The server ends with the test, also
// when the test is killed.
//
// Run as root (CI), the server runs as an unprivileged account, which
// PostgreSQL insists on: "postgres" where the Debian package made it, else
// "nobody".
class PostgresServer
{
public:
    static const QString User;

    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Why this host cannot run a server (the package missing, no account to
    // run it as); empty when it can.
    static QString unavailableReason();

    // Makes the cluster at the first start, then starts the server and
    // waits until it takes connections; empty on success, otherwise what
    // failed with the server's log. A start after stop() finds the data as
    // it was.
    QString start();
    // Stops the server (a fast shutdown: clients are cut off); empty on
    // success, otherwise what failed.
    QString stop();
    bool isRunning() const { return m_server.state() != QProcess::NotRunning; }

    int port() const { return m_port; }
    // "postgresql://vemo@127.0.0.1:PORT/DATABASE"
    QString uri(const QString &database) const;
    // A .pgpass file (mode 0600) with this server's password: for
    // PGPASSFILE.
    QString pgpassFile() const;
    QString password() const { return m_password; }

    // A new, empty database; name: lower-case letters, digits, '_'.
    bool createDatabase(const QString &name, QString *error);
    // Runs statement (one or more, ';' between) with psql -XAt as vemo in
    // database; false with psql's message. output: the rows, one a line,
    // '|' between the columns, without the last line break.
    bool sql(const QString &database, const QString &statement, QString *output, QString *error);

    // The end of the server's log.
    QString log() const;

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString initialize();
    // program from the server's bin folder with arguments, as the account
    // the server runs as; its exit code 0 or what it wrote.
    QString runAsServer(const QString &program, const QStringList &arguments);
    QStringList asServer(const QString &program, const QStringList &arguments) const;
    bool serverAnswers(QString *status) const;

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_binFolder;
    QString m_password;
    int m_port = 0;
    bool m_initialized = false;
};
