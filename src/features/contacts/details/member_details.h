#pragma once

#include "database/entities/contact_entity.h"
#include "domain/settings/contacts_name_order.h"
#include "features/chat_list/widgets/delegation_list.h"
#include "features/contacts/database_contact_mixin.h"

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvo {

class AppLabeledAvatar;

// What a member row reads from the window: the signed-in user, the name order, and
// where a tap on a listed colleague goes.
struct MemberRowContext {
    std::function<std::optional<std::int64_t>()> sessionUserOrvoId;
    std::function<ContactsNameOrder()> displayOrder;
    std::function<void(std::int64_t orvoId)> openIndividual;
};

// The loading skeleton of a member row.
class MemberDetailsPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit MemberDetailsPlaceholder(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// "label.deleted_contact" for a missing, deleted or failed contact, "label.messaging_partner"
// for one outside the directory, else the profession.
QString memberSubtitle(const std::optional<IndividualEntity>& contact);

// One member of a conversation or group: loads the individual once, then follows its
// stored row; the user's own row reads "cta.you" and takes no taps, as does a deleted one.
class MemberDetails : public QWidget, private DatabaseContactMixin<IndividualEntity> {
    Q_OBJECT
public:
    MemberDetails(std::int64_t orvoId, MemberRowContext context, QWidget* parent = nullptr);
    ~MemberDetails() override;

    std::int64_t orvoId() const { return m_orvoId; }
    bool loaded() const { return contact().has_value(); }
    QLabel* title() const { return m_title; }
    QLabel* subtitle() const { return m_subtitle; }
    QLabel* arrow() const { return m_arrow; }
    bool tappable() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void onContactChanged() override;
    Task<> load();

    std::int64_t m_orvoId;
    MemberRowContext m_context;
    MemberDetailsPlaceholder* m_placeholder;
    QWidget* m_row;
    AppLabeledAvatar* m_avatar;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_presence;
    QLabel* m_arrow;
};

// The members section's header: the count (or "label.placeholder.participants" without a
// group), the view-all toggle above `collapsedCount`, and the edit action where offered.
class MembersDetailsSectionHeader : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<ContactEntity> contact;
        std::vector<std::int64_t> memberIds;
        int collapsedCount = 3;
        bool expanded = false;
        bool canModifyMembers = false;
        std::function<void()> onToggle;
        std::function<void()> onEdit;
    };
    explicit MembersDetailsSectionHeader(Options options, QWidget* parent = nullptr);
    QLabel* title() const { return m_title; }
    QPushButton* toggle() const { return m_toggle; }
    QPushButton* editButton() const { return m_edit; }
    // Offered for a one-to-one conversation, or a messaging group the user belongs to.
    static bool offersModification(const std::optional<ContactEntity>& contact, bool canModifyMembers);

private:
    QLabel* m_title;
    QPushButton* m_toggle = nullptr;
    QPushButton* m_edit = nullptr;
};

// One entry of a details list: a ready view, or the id of a member whose row the list builds.
using DetailsItem = std::variant<QWidget*, std::int64_t>;

// A details list on the shared delegated list: ready views as they are, member ids as
// member rows (16 side insets, a divider in the theme's colour between consecutive member
// rows only); rows are built as they come near the visible part and kept by id while the
// items change around them.
class DelegationListView : public AdapterDelegationListView {
    Q_OBJECT
public:
    DelegationListView(MemberRowContext members, int bottomInset, QWidget* parent = nullptr);
    void setItems(std::vector<DetailsItem> items);
    // The member row of an id, once built.
    MemberDetails* memberRow(std::int64_t orvoId) const;
    // The member ids now listed, in order.
    std::vector<std::int64_t> listedMembers() const { return m_listed; }
    int separatorCount() const { return m_separators; }

private:
    AdapterDelegatePtr m_memberDelegate;
    // Holds ready views until their entry is built, so none is left without an owner.
    QWidget* m_unbuilt;
    std::vector<std::int64_t> m_listed;
    std::map<std::int64_t, int> m_indexOf;
    int m_separators = 0;
};

} // namespace orvo
