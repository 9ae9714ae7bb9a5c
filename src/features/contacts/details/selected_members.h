#pragma once

#include "database/entities/conversation_view.h"
#include "database/entities/individual_entity.h"
#include "domain/settings/contacts_name_order.h"
#include "foundation/async/subscription.h"

#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QHBoxLayout;
class QPropertyAnimation;
class QToolButton;

namespace orvo {

class AppLabeledAvatar;
class ConversationMembersEditCubit;
class Navigator;

// One chosen member: a 64 avatar with its initials, the caption under it, and with a
// remove action a red badge; a tap on the avatar then removes the member.
class SelectedMember : public QWidget {
    Q_OBJECT
public:
    SelectedMember(const QString& name, const QString& caption, std::optional<QString> picture,
                   std::function<void()> onRemove, QWidget* parent = nullptr);
    AppLabeledAvatar* avatar() const { return m_avatar; }
    QLabel* caption() const { return m_caption; }
    QToolButton* removeBadge() const { return m_remove; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppLabeledAvatar* m_avatar;
    QLabel* m_caption;
    QToolButton* m_remove = nullptr;
    std::function<void()> m_onRemove;
};

// The caption of a chosen member: "cta.you" for the user, the id and "label.deleted" for
// a deleted or failed contact, else the name in the display order.
QString selectedContactTitle(const IndividualEntity& contact, std::int64_t userOrvoId,
                             ContactsNameOrder order);

// The strip of chosen members above the member picker's list, newest first; it opens
// (at least 144 high, enough for its chips above its scroll bar) once the picker has
// loaded a selection that is not empty, and a vertical wheel step scrolls it sideways.
class ConversationSelectedMembersList : public QScrollArea {
    Q_OBJECT
public:
    ConversationSelectedMembersList(ConversationMembersEditCubit& cubit,
                                    std::function<ContactsNameOrder()> order,
                                    std::function<void(const IndividualEntity&)> onRemove,
                                    QWidget* parent = nullptr);
    std::vector<SelectedMember*> chips() const;
    // The height the strip is opening or closing to.
    int targetHeight() const { return m_target; }

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void render();

    ConversationMembersEditCubit& m_cubit;
    std::function<ContactsNameOrder()> m_order;
    std::function<void(const IndividualEntity&)> m_onRemove;
    QWidget* m_row;
    QHBoxLayout* m_chips;
    QPropertyAnimation* m_animation;
    int m_target = 0;
    std::vector<IndividualEntity> m_shown;
    Subscription m_state;
};

// Offers the conversations that already exist with the chosen people.
class SimilarConversationsButton : public QPushButton {
    Q_OBJECT
public:
    SimilarConversationsButton(Navigator& navigator, std::function<void(const ConversationView&)> open,
                               std::function<ContactsNameOrder()> order, QWidget* parent = nullptr);
    void setConversations(std::vector<ConversationView> conversations);
    const std::vector<ConversationView>& conversations() const { return m_conversations; }

private:
    Navigator& m_navigator;
    std::function<void(const ConversationView&)> m_open;
    std::function<ContactsNameOrder()> m_order;
    std::vector<ConversationView> m_conversations;
};

// The list of those conversations; choosing one runs the action with it.
class SimilarConversationsModal : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "SimilarConversationsModal";
    SimilarConversationsModal(Navigator& navigator, std::vector<ConversationView> conversations,
                              ContactsNameOrder order, std::function<void(const ConversationView&)> onChosen,
                              QWidget* parent = nullptr);
    std::vector<QWidget*> rows() const { return m_rows; }

private:
    std::vector<QWidget*> m_rows;
};

} // namespace orvo
