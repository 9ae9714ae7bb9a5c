#pragma once

#include "features/contacts/contacts_search_filter.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <memory>
#include <optional>

#include <vector>

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class ContactsCubit;
class ContactsSearchController;
class Navigator;
class SearchToolbar;

// How far the full contacts sync is: the stage and its percentage with two decimals
// over a progress bar; follows the contacts holder.
class SyncingContactsIndicator : public QWidget {
    Q_OBJECT
public:
    explicit SyncingContactsIndicator(ContactsCubit& contacts, QWidget* parent = nullptr);
    QLabel* stageLabel() const { return m_stage; }
    QLabel* percentLabel() const { return m_percent; }

private:
    void render();

    ContactsCubit& m_contacts;
    QLabel* m_stage;
    QLabel* m_percent;
    QProgressBar* m_bar;
    Subscription m_state;
};

// The search field and filter of a contact search: typing sets the controller's text,
// the filter button (only for more than one filter) opens the filter sheet, and under
// the field the sync progress shows while a sync runs, else the active filter.
class ContactsSearchToolbar : public QWidget {
    Q_OBJECT
public:
    ContactsSearchToolbar(ContactsSearchController& controller, std::vector<ContactsSearchFilter> filters,
                          bool autofocus, ContactsCubit& contacts, Navigator& navigator,
                          QWidget* parent = nullptr);

    SearchToolbar* searchToolbar() const { return m_toolbar; }
    QWidget* underView() const { return m_under; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Task<> chooseFilter();
    void resetFilter();
    void renderUnder();
    void showFilterDot();

    ContactsSearchController& m_controller;
    std::vector<ContactsSearchFilter> m_filters;
    bool m_autofocus;
    ContactsCubit& m_contacts;
    Navigator& m_navigator;
    SearchToolbar* m_toolbar;
    QWidget* m_under = nullptr;
    QVBoxLayout* m_underLayout = nullptr;
    QToolButton* m_filterButton = nullptr;
    QString m_lastText;
    bool m_syncing = false;
    std::optional<ContactsSearchFilter> m_shownFilter;
    Subscription m_state;
};

} // namespace orvo
