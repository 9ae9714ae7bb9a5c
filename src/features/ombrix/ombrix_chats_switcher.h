#pragma once

#include "features/ombrix/ombrix_holders.h"

#include <QWidget>

#include <functional>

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
    QPushButton* segmentButton(Segment segment) const;
    QWidget* staffList() const { return m_staff; }
    // Null until the inbox was first shown.
    OmbrixChatsList* inbox() const { return m_inbox; }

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
};

} // namespace orvo
