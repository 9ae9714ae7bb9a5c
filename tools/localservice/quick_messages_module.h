#pragma once

#include "rest_module.h"

#include <QList>
#include <QString>

#include <map>

namespace orvo::localservice {

// The user's saved texts, kept per user in memory: GET /quick_messages/ lists them,
// POST /quick_messages/ {"message", "category"} adds one (a blank or oversized text is
// refused with 422), DELETE /quick_messages/<uuid> removes one (404 when unknown).
class QuickMessagesModule : public RestModule {
public:
    static constexpr qsizetype kMaxLength = 2000;

    std::optional<RestReply> handle(const RestCall& call) override;

private:
    struct Entry {
        qint64 id = 0;
        QString uuid;
        QString message;
        QString category;
    };
    static Json resource(const Entry& entry);

    std::map<qint64, QList<Entry>> m_entries;
    qint64 m_nextId = 1;
};

} // namespace orvo::localservice
