/*
 * Builds the search bar over a contact list and the strip beneath it. Typed text and chosen
 * filters go into the controller; its changed signal comes back and redraws the filter dot and the
 * strip. The strip holds one view at a time, the sync indicator, the active filter or a blank
 * widget, which renderUnder() picks from the contacts state and the controller. The indicator
 * listens to the contacts state itself, so progress moves its bar without the strip being rebuilt.
 */
#include "features/contacts/contacts_search_toolbar.h"

#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_search_controller.h"
#include "foundation/async/detached.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

// The strings complete a translation key in render(), so they must stay as the translations spell
// them.
QString stageName(ContactsSyncProgressContactsType type) {
    switch (type) {
    case ContactsSyncProgressContactsType::contacts:
        return QStringLiteral("contacts");
    case ContactsSyncProgressContactsType::organizationGroups:
        return QStringLiteral("organizationGroups");
    case ContactsSyncProgressContactsType::roles:
        return QStringLiteral("roles");
    case ContactsSyncProgressContactsType::onCallGroups:
        return QStringLiteral("onCallGroups");
    case ContactsSyncProgressContactsType::individuals:
        return QStringLiteral("individuals");
    }
    // Reached only by a value outside the enumerators; the text key then ends right after its
    // prefix.
    return {};
}

} // namespace

SyncingContactsIndicator::SyncingContactsIndicator(ContactsCubit& contacts, QWidget* parent)
    : QWidget(parent)
    , m_contacts(contacts)
    , m_stage(new QLabel(this))
    , m_percent(new QLabel(this))
    , m_bar(new QProgressBar(this)) {
    setObjectName(QStringLiteral("SyncingContactsIndicator"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    const TextStyle& style = currentTheme().textTheme.listSubtitle;
    m_stage->setFont(style.font());
    m_percent->setFont(style.font());
    m_stage->setTextFormat(Qt::PlainText);
    m_stage->setMinimumWidth(0);
    // The stage name gives way: its own width is ignored, so a narrow pane cuts it off and the
    // percentage stays whole.
    m_stage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(m_stage, 1);
    line->addWidget(m_percent, 0, Qt::AlignRight);
    column->addLayout(line);
    // Counted in hundredths of a percent, as fine as the two decimals beside it: a progress of
    // 42.5 reads 42.50% and sets the bar to 4250.
    m_bar->setRange(0, 10000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    column->addWidget(m_bar);
    m_state = m_contacts.listen([this](const ContactsState&) { render(); });
    // The indicator may be created in the middle of a sync, so it draws the current state without
    // waiting for the next event.
    render();
}

void SyncingContactsIndicator::render() {
    const ContactsSyncProgress& progress = m_contacts.state().syncProgress;
    // Text keys: label.syncing_type_{contacts,organizationGroups,roles,onCallGroups,individuals}
    m_stage->setText(uiText(QStringLiteral("label.syncing_type_") + stageName(progress.contactType)));
    m_percent->setText(QString::number(progress.progress, 'f', 2) + QLatin1Char('%'));
    m_bar->setValue(static_cast<int>(progress.progress * 100));
}

ContactsSearchToolbar::ContactsSearchToolbar(ContactsSearchController& controller,
                                             std::vector<ContactsSearchFilter> filters, bool autofocus,
                                             ContactsCubit& contacts, Navigator& navigator, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_filters(std::move(filters))
    , m_autofocus(autofocus)
    , m_contacts(contacts)
    , m_navigator(navigator)
    , m_toolbar(new SearchToolbar(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_toolbar);
    m_toolbar->setHint(uiText(QStringLiteral("label.placeholder.search")));
    // The text is kept as well as passed on, because chooseFilter() writes it back into the field.
    m_toolbar->onChanged = [this](const QString& text) {
        m_lastText = text;
        m_controller.setSearchTerm(text);
    };
    // With one filter or none there is nothing to choose; m_filterButton then stays null, which
    // showFilterDot() checks for.
    if (m_filters.size() > 1) {
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("ContactsFilterButton"));
        // Drawn again at each change of the theme: the configured colour may change while it shows.
        followThemedIcon(button, MaterialIcon::filterList, 25,
                         [](const AppThemeData& theme) { return theme.primaryColor; });
        button->setToolTip(uiText(QStringLiteral("label.title.filter_contacts")));
        connect(button, &QToolButton::clicked, this,
                [this] { runDetached(chooseFilter(), QStringLiteral("Choosing a contacts filter failed")); });
        m_filterButton = button;
        showFilterDot();
    }
    // Has to exist before the listeners below and the first renderUnder(), which fill its layout.
    m_under = new QWidget(this);
    m_underLayout = new QVBoxLayout(m_under);
    m_underLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_under);
    // Filter changes are drawn from this signal, so chooseFilter() and resetFilter() only set the
    // filter and redraw nothing themselves.
    connect(&m_controller, &ContactsSearchController::changed, this, [this] {
        showFilterDot();
        renderUnder();
    });
    m_state = m_contacts.listen([this](const ContactsState&) { renderUnder(); });
    renderUnder();
}

void ContactsSearchToolbar::showFilterDot() {
    // The kit places the button once; given again, only its red dot follows the filter.
    if (m_filterButton != nullptr) {
        m_toolbar->setFilterButton(m_filterButton,
                                   m_controller.filter() != ContactsSearchFilter::allContacts);
    }
}

void ContactsSearchToolbar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show takes the focus; a toolbar hidden and shown again leaves it where it is.
    if (m_autofocus) {
        m_autofocus = false;
        // A later turn: the route that shows the toolbar focuses its own page once shown.
        QTimer::singleShot(0, this, [this] { m_toolbar->field()->setFocus(Qt::OtherFocusReason); });
    }
}

Task<> ContactsSearchToolbar::chooseFilter() {
    // The toolbar may be destroyed while the sheet is open, so no member is touched after the wait
    // until this pointer is checked.
    const QPointer alive(this);
    QStringList offered;
    for (ContactsSearchFilter filter : m_filters) {
        offered.append(toWire(filter));
    }
    const std::optional<QString> chosen = co_await ContactsSearchFilterSheet::show(m_navigator, offered);
    if (!alive || !chosen) {
        co_return;
    }
    // The sheet deals in wire names; one that maps to no filter leaves the current filter alone.
    if (const auto filter = contactsSearchFilterFromWire(*chosen)) {
        m_controller.setFilter(*filter);
        m_toolbar->setText(m_lastText);
    }
}

// Goes back to allContacts where it is offered or the list is empty, else to the first filter
// offered: with {A, B} and no allContacts the reset gives A.
void ContactsSearchToolbar::resetFilter() {
    const bool offersAll =
        std::find(m_filters.begin(), m_filters.end(), ContactsSearchFilter::allContacts) != m_filters.end();
    m_controller.setFilter(offersAll || m_filters.empty() ? ContactsSearchFilter::allContacts
                                                          : m_filters.front());
}

void ContactsSearchToolbar::renderUnder() {
    const bool syncing = !m_contacts.state().syncProgress.complete;
    const std::optional<ContactsSearchFilter> filter =
        m_filters.size() > 1 ? std::optional(m_controller.filter()) : std::nullopt;
    // The indicator follows the holder itself; only a change of what shows rebuilds.
    if (m_underLayout->count() > 0 && syncing == m_syncing && (syncing || filter == m_shownFilter)) {
        return;
    }
    m_syncing = syncing;
    m_shownFilter = filter;
    while (QLayoutItem* item = m_underLayout->takeAt(0)) {
        // The filter bar's own tap resets the filter and so lands here while that tap is
        // still being delivered to it: it goes after the event, not during it.
        if (QWidget* shown = item->widget()) {
            shown->hide();
            shown->setParent(nullptr);
            shown->deleteLater();
        }
        delete item;
    }
    // A running sync takes the place of the filter bar, which returns once the sync is complete.
    if (syncing) {
        m_underLayout->addWidget(new SyncingContactsIndicator(m_contacts));
    } else if (filter) {
        auto* bar = new SearchContactsFilterBar(toWire(*filter));
        bar->onTagTap = [this] { resetFilter(); };
        m_underLayout->addWidget(bar);
    } else {
        // Nothing under the field; an empty layout would keep the last view.
        m_underLayout->addWidget(new QWidget);
    }
}

} // namespace orvo
