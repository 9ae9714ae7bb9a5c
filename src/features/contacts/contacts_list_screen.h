#pragma once

#include "database/app/app_user_entity.h"
#include "features/contacts/contacts_search_list.h"
#include "ui/widgets/count_sources.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QStackedLayout;
class QToolButton;

namespace orvo {

class ContactsSearchController;
class ContactsSearchToolbar;
class InvitationsPopup;
class Navigator;
class ScrollToTopButton;

// The contacts tab: All/Starred, the search toolbar with every filter, the sectioned
// live list and, beside it, the details of the selected contact.
class ContactsList : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The details view of a selected contact by its kind, given what clears the
        // selection when the contact's row goes away; null for a kind without one.
        std::function<QWidget*(const ContactEntityBase&, std::function<void()> onContactNull)> detailsFactory;
        std::function<std::optional<AppUserEntity>()> sessionUser;
        std::function<bool(const std::optional<AppUserEntity>&)> canInviteNewUser;
        // The pending invitations, shown in a pill over the list, and what its tap opens; none
        // without invitations.
        InvitationsCountSource* invitationsCount = nullptr;
        std::function<void()> openInvitations;
    };
    ContactsList(ContactsViewContext context, Navigator& navigator, Options options,
                 QWidget* parent = nullptr);
    ~ContactsList() override;

    ContactsSearchController& controller() const { return *m_controller; }
    ContactsSearchToolbar* toolbar() const { return m_toolbar; }
    ContactsSearchList* list() const { return m_list; }
    ScrollToTopButton* scrollToTopButton() const { return m_scrollToTop; }
    QToolButton* allSegment() const { return m_all; }
    QToolButton* starredSegment() const { return m_starred; }
    QToolButton* addNewButton() const { return m_addNew; }
    QWidget* detailsPane() const { return m_details; }
    InvitationsPopup* invitationsPopup() const { return m_invitations; }
    // The view the details pane shows now.
    QWidget* shownDetails() const { return m_shownDetails; }

private:
    void onContactPressed(const ContactEntity& contact);
    void renderDetails();
    Task<> addNew(std::optional<int> kind);

    ContactsViewContext m_context;
    Navigator& m_navigator;
    Options m_options;
    std::unique_ptr<ContactsSearchController> m_controller;
    QToolButton* m_all;
    QToolButton* m_starred;
    QToolButton* m_addNew;
    ContactsSearchToolbar* m_toolbar;
    ContactsSearchList* m_list;
    ScrollToTopButton* m_scrollToTop;
    InvitationsPopup* m_invitations = nullptr;
    QWidget* m_details;
    QStackedLayout* m_detailsStack;
    QWidget* m_shownDetails = nullptr;
    std::optional<ContactEntityBase> m_shownContact;
    bool m_detailsShown = false;
    Subscription m_selection;
};

} // namespace orvo
