#pragma once

#include "foundation/async/broadcast.h"
#include "foundation/async/subscription.h"

#include <QString>

#include <functional>
#include <optional>

namespace orvo {

// The broadcast of changed table names of one open database object. Names are
// delivered in later turns of the interface thread's event loop, in order. Closing
// it tells every listener once (after the names already announced) and ends it.
class ChangeListener {
public:
    ChangeListener() = default;
    ChangeListener(const ChangeListener&) = delete;
    ChangeListener& operator=(const ChangeListener&) = delete;

    void add(const QString& table) { m_events.add(table); }

    Subscription listen(std::function<void(const QString&)> onTable, std::function<void()> onClose = {}) {
        if (m_events.isClosed()) {
            if (onClose) {
                postToMainLoop(std::move(onClose));
            }
            return {};
        }
        return m_events.listen([onTable = std::move(onTable),
                                onClose = std::move(onClose)](const std::optional<QString>& event) {
            if (event) {
                if (onTable) {
                    onTable(*event);
                }
            } else if (onClose) {
                onClose();
            }
        });
    }

    void close() {
        if (m_events.isClosed()) {
            return;
        }
        m_events.add(std::nullopt);
        m_events.close();
    }
    bool isClosed() const { return m_events.isClosed(); }

private:
    Broadcast<std::optional<QString>> m_events;
};

} // namespace orvo
