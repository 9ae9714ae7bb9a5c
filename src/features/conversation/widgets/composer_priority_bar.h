#pragma once

#include "domain/chat/chat_message_priority.h"
#include "domain/settings/user_settings_bean.h"

#include <QWidget>

#include <functional>
#include <map>

class QAbstractButton;
class QPushButton;

namespace orvo {

class CheckboxLabelled;

// The composer's row under the text: one pill per offered priority (pressing the
// selected one returns to normal), the three conversation text sizes, and the
// acknowledgement box (ticked and disabled while the priority is urgent).
class ConversationPriorityBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCompactBelow = 350;
    static constexpr int kWideButton = 70;
    static constexpr int kCompactButton = 56;

    struct Actions {
        std::function<void(ChatMessagePriority)> priorityChanged;
        std::function<void(bool)> acknowledgeChanged;
        std::function<void(ConversationTextScale)> textScaleChanged;
    };
    explicit ConversationPriorityBar(Actions actions, QWidget* parent = nullptr);

    void setState(ChatMessagePriority priority, bool acknowledge);
    void setTextScale(ConversationTextScale scale);
    bool isCompact() const { return m_compact; }

    QPushButton* priorityButton(ChatMessagePriority priority) const;
    QPushButton* textScaleButton(ConversationTextScale scale) const;
    CheckboxLabelled* acknowledgeBox() const { return m_ack; }

    static QColor priorityColor(ChatMessagePriority priority);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();

    Actions m_actions;
    std::map<ChatMessagePriority, QPushButton*> m_priorities;
    std::map<ConversationTextScale, QPushButton*> m_scales;
    CheckboxLabelled* m_ack;
    ChatMessagePriority m_priority = ChatMessagePriority::normal;
    bool m_acknowledge = false;
    ConversationTextScale m_scale = ConversationTextScale::regular;
    bool m_compact = false;
};

} // namespace orvo
