#pragma once

#include "foundation/async/broadcast.h"
#include "foundation/async/subscription.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvo {

// The broadcast of changed table names of one open database object. Names are
// delivered in later turns of the interface thread's event loop, in order. The names
// announced together (the tables a committed transaction wrote) arrive as one group,
// so a listener can react once per commit. Closing it tells every listener once
// (after the names already announced) and ends it.
class ChangeListener {
public:
    using GroupListener = std::function<void(const QStringList& tables)>;

    ChangeListener() = default;
    ChangeListener(const ChangeListener&) = delete;
    ChangeListener& operator=(const ChangeListener&) = delete;

    void add(const QString& table) { addAll({table}); }
    // One announcement naming each of `tables` (nothing for an empty list).
    void addAll(const QStringList& tables) {
        if (!tables.isEmpty()) {
            m_events.add(tables);
        }
    }

    // `onTable` runs once per name, the names of one group in turn.
    Subscription listen(std::function<void(const QString&)> onTable, std::function<void()> onClose = {}) {
        return listenToGroups(
            [onTable = std::move(onTable)](const QStringList& tables) {
                if (onTable) {
                    for (const QString& table : tables) {
                        onTable(table);
                    }
                }
            },
            std::move(onClose));
    }

    // `onGroup` runs once per announcement with the names announced together.
    Subscription listenToGroups(GroupListener onGroup, std::function<void()> onClose = {}) {
        if (m_events.isClosed()) {
            if (onClose) {
                postToMainLoop(std::move(onClose));
            }
            return {};
        }
        return m_events.listen([onGroup = std::move(onGroup),
                                onClose = std::move(onClose)](const std::optional<QStringList>& event) {
            if (event) {
                if (onGroup) {
                    onGroup(*event);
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
    Broadcast<std::optional<QStringList>> m_events;
};

} // namespace orvo
