#pragma once

#include "domain/json/json.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace orvo::vc {

// The API root of the service ("<base>/api/") and the request URLs under it.
class ApiUri {
public:
    // A base URL without a scheme gets "https://": the service is never reached in
    // the clear by accident.
    static ApiUri build(const QString& baseUrl);

    const QUrl& root() const { return m_root; }
    // "/api/apps/vc" and "sign_in" give <scheme://host>/api/apps/vc/sign_in; an
    // endpoint path may carry its own query.
    QString resolve(const QString& servicePath, const QString& endpointPath) const;

private:
    QUrl m_root;
};

// The query pairs of a request's proto3 JSON object, in its order: plain values as
// name=value, list elements as name[]=value, nested members as name[field]=value.
QList<QPair<QString, QString>> queryPairs(const Json& object);
// The pairs percent-encoded as query components (a space as "+"), joined by "&".
QString encodeQuery(const QList<QPair<QString, QString>>& pairs);

} // namespace orvo::vc
