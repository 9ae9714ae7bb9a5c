#pragma once

#include "features/ombrix/ombrix_holders.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace orvo {

class OmbrixChatsList;

// The chat tab while the workspace is on: a two-segment control over the staff
// conversations (primary) and the patient inbox (secondary). The inbox is built when first
// shown; showing it signs in to the service (once: later switches find the session).
class OmbrixChatsSwitcher : public QWidget {
public:
    enum class Segment { primary, secondary };

    OmbrixChatsSwitcher(QWidget* staffList, OmbrixHolders& holders,
                        std::function<std::optional<AppUserEntity>()> sessionUser, QWidget* parent = nullptr);

    // While the workspace is off the tab is the staff list alone: the segments are hidden
    // and the staff side shown.
    void setWorkspaceEnabled(bool enabled);
    bool isWorkspaceEnabled() const { return m_enabled; }
    Segment segment() const { return m_segment; }
    // Shows a segment as its button would (nothing changes while the workspace is off).
    void showSegment(Segment segment);
    QPushButton* segmentButton(Segment segment) const;
    QWidget* staffList() const { return m_staff; }
    // Null until the inbox was first shown.
    OmbrixChatsList* inbox() const { return m_inbox; }

    // Builds the room of a conversation opened from the inbox; `close` takes it off again.
    using RoomFactory =
        std::function<QWidget*(const VcConversation& conversation, std::function<void()> close)>;
    void setRoomFactory(RoomFactory factory) { m_roomFactory = std::move(factory); }
    // The conversation's room beside the inbox (the same one stays open); closing empties the pane.
    void openConversation(const VcConversation& conversation);
    void clearOpenedConversation();
    // The room shown beside the inbox, or null.
    QWidget* openedRoom() const { return m_room; }
    std::optional<quint32> openedConversationId() const { return m_openedId; }

private:
    void select(Segment segment);
    void signIn();

    OmbrixHolders& m_holders;
    std::function<std::optional<AppUserEntity>()> m_sessionUser;
    Segment m_segment = Segment::primary;
    bool m_enabled = true;
    QWidget* m_segments = nullptr;
    QPushButton* m_primary = nullptr;
    QPushButton* m_secondary = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_staff = nullptr;
    OmbrixChatsList* m_inbox = nullptr;
    QWidget* m_frame = nullptr;
    QStackedWidget* m_pane = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_room = nullptr;
    std::optional<quint32> m_openedId;
    RoomFactory m_roomFactory;
};

} // namespace orvo
