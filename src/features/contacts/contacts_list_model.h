#pragma once

#include "database/entities/contact_view.h"
#include "domain/settings/contacts_name_order.h"
#include "ui/layout/bounded_cache.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

class AppLabeledAvatar;
class ContactsCubit;
class GroupListItem;
class Navigator;

// The section letter of a name: the upper case of its first character when that is an
// ASCII letter, digit or underscore, else "#".
QString contactSectionLetter(const QString& name);

// The rows of a contact list: contacts and, when sections are on, a header row before
// each contact whose letter differs from the previous one's. A new result becomes row
// inserts, removes and changes, so the view keeps its scroll position while pages load.
class ContactsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KindRole = Qt::UserRole + 1, OrvoIdRole, SelectedRole, CheckedRole, HeaderRole };
    enum class RowKind { header, contact };

    struct Row {
        RowKind kind = RowKind::contact;
        QString letter;      // headers
        ContactView contact; // contacts; a header carries the contact below it
        QString key() const;
        bool operator==(const Row&) const = default;
    };

    explicit ContactsListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void setSections(bool on) { m_sections = on; }
    void setContacts(const std::vector<ContactView>& contacts, ContactsNameOrder sortOrder,
                     ContactsNameOrder displayOrder);
    void setSelectedId(std::optional<std::int64_t> id);
    void setCheckedIds(std::set<std::int64_t> ids);

    const Row& row(int index) const { return m_rows.at(static_cast<std::size_t>(index)); }
    ContactsNameOrder displayOrder() const { return m_displayOrder; }
    std::optional<std::int64_t> selectedId() const { return m_selected; }
    bool isChecked(std::int64_t id) const { return m_checked.count(id) != 0; }
    // The model row of a contact, or -1.
    int rowOf(std::int64_t orvoId) const;

private:
    std::vector<Row> m_rows;
    bool m_sections = true;
    ContactsNameOrder m_displayOrder = ContactsNameOrder::lastNameFirstName;
    std::optional<std::int64_t> m_selected;
    std::set<std::int64_t> m_checked;
};

// Paints the contact rows: checkbox, avatar, name, star, id line or presence message,
// and the deleted or failed mark; a selected row is tinted with a bar on its left edge.
class ContactRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 64;
    static constexpr int kHeaderHeight = 28;

    explicit ContactRowDelegate(const ContactsListModel& model, bool showCheckboxes,
                                QObject* parent = nullptr);
    ~ContactRowDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The live row of a group whose membership change is running, drawn instead of a kept picture.
    void setLiveGroupRows(std::function<GroupListItem*(std::int64_t orvoId)> liveRow) {
        m_liveRow = std::move(liveRow);
    }
    // A picker's rows only pick: they show no join or leave button.
    void setOffersMembership(bool offers) { m_offersMembership = offers; }
    // Where a group row of that width shows its join or leave button, relative to the row; empty
    // when it shows none.
    QRect membershipButtonRect(const ContactView& contact, int width) const;
    // The group's list item as a row of that width shows it; with a navigator and the contacts
    // holder its join or leave button works.
    std::unique_ptr<GroupListItem> groupItem(const ContactView& contact, bool selected, int width,
                                             Navigator* navigator = nullptr,
                                             ContactsCubit* contacts = nullptr,
                                             std::function<void()> onChangingChanged = {}) const;

private:
    QPixmap avatarFor(const ContactView& contact, const QString& name, qreal ratio) const;
    // A group row is the group's list item, drawn into a picture kept per look.
    void paintGroup(QPainter* painter, const QRect& area, const ContactView& contact, bool selected) const;

    const ContactsListModel& m_model;
    bool m_showCheckboxes;
    bool m_offersMembership = true;
    std::function<GroupListItem*(std::int64_t)> m_liveRow;
    // A long directory scrolled through must not keep a picture per group.
    mutable BoundedCache<QString, QPixmap> m_groupRows{256};
    // One avatar view, drawn once per look (name, kind, presence) into a kept picture; a
    // long directory scrolled through must not keep a picture per contact.
    std::unique_ptr<AppLabeledAvatar> m_avatar;
    mutable BoundedCache<QString, QPixmap> m_avatars{512};
};

} // namespace orvo
