#include "tests/support/SimDevices.h"

#include <QFile>

QString quickVemo2(const QString &id, const QString &serial, const QString &more)
{
    return QStringLiteral(R"({ "id": "%1", "generation": "Vemo2", "serial": "%2",
        "firmware": "2.10", "restartDelayMs": 50, "eraseDelayMs": 50,
        "loaderAnnouncesBlank": true %3 })")
        .arg(id, serial, more);
}

QString writeSimFile(const QString &path, const QString &devices)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray json = QStringLiteral("{ \"devices\": [ %1 ] }").arg(devices).toUtf8();
    return file.write(json) == json.size() ? path : QString();
}
