#include "records/DatabaseAddress.h"

#include <QUrl>
#include <QUrlQuery>

namespace records {

bool DatabaseAddress::isDatabase(const QString &value)
{
    return value.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           value.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString DatabaseAddress::problem(const QString &uri)
{
    // libpq reads "user:password@" before the host; QUrl reads it the same
    // way for these URIs, and a query's "password=" parameter as well.
    const QString authority = uri.mid(uri.indexOf(QLatin1String("://")) + 3).section('/', 0, 0);
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    const bool inUser = at >= 0 && authority.left(at).contains(QLatin1Char(':'));
    const QUrlQuery query(QUrl(uri).query());
    const bool inQuery = query.hasQueryItem(QStringLiteral("password"));
    if (inUser || inQuery)
        return QStringLiteral("the address holds a password, which every user of this host could "
                              "read on the command line; put it in ~/.pgpass (or PGPASSFILE)");
    return QString();
}

} // namespace records
