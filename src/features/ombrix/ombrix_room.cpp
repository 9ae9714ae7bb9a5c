/*
 * Shows the waiting or the invited conversations of the inbox's current tab as a screen of its
 * own. The constructor stacks three pages, a loading text, the list and an empty placeholder, and
 * sets them in a scaffold with a title and an optional back label. Each state from the inbox goes
 * through render, which refills the model and picks the page. A clicked row leaves through the
 * onItem callback. show builds the widget and pushes it on the navigator.
 */
#include "features/ombrix/ombrix_room.h"

#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvo {
namespace {

// Material Icons code points used only here.
constexpr char16_t kHourglassEmpty = 0xE88B;

} // namespace

OmbrixRoom::OmbrixRoom(VirtualConversationsBloc& inbox, Navigator& navigator, QString screenName,
                       QString backButtonLabel, OmbrixConversationsSubTab subTab,
                       std::function<void(const VcConversation&)> onItem, QWidget* parent)
    : QWidget(parent)
    , m_subTab(subTab)
    , m_onItem(std::move(onItem)) {
    setObjectName(QString::fromLatin1(kRouteName));
    m_pages = new QStackedWidget;
    m_progress = new QLabel(uiText(QStringLiteral("label.loading")), m_pages);
    m_progress->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(m_progress);
    m_list = new QListView(m_pages);
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row and use that size for the others, so the delegate has to give
    // them equal heights.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // The view does not take ownership of a model or a delegate, so both get it as their parent
    // and go with it.
    m_model = new OmbrixConversationsModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new OmbrixConversationDelegate(m_list));
    m_pages->addWidget(m_list);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        // The row is checked against the model before conversation() reads it, and without a
        // callback a click does nothing.
        if (index.isValid() && index.row() < m_model->rowCount() && m_onItem) {
            m_onItem(m_model->conversation(index.row()));
        }
    });
    // Text keys: message.ombrix.empty_{waiting,invited}.{title,message}
    const QString emptyKey = QStringLiteral("message.ombrix.empty_") + toName(subTab);
    EmptyPlaceholder::Options empty;
    auto* icon = new QLabel;
    icon->setAlignment(Qt::AlignCenter);
    AppIcons::apply(icon,
                    subTab == OmbrixConversationsSubTab::waiting ? kHourglassEmpty : MaterialIcon::email, 80);
    empty.picture = icon;
    empty.title = uiText(emptyKey + QStringLiteral(".title"));
    empty.message = uiText(emptyKey + QStringLiteral(".message"));
    m_empty = new EmptyPlaceholder(empty, m_pages);
    m_pages->addWidget(m_empty);
    // The list paints on the theme's background, light or dark, as the theme changes.
    const auto applyTheme = [this] {
        QPalette palette = m_list->palette();
        palette.setColor(QPalette::Base, AppTheme::instance().current().scaffoldBackground);
        m_list->setPalette(palette);
    };
    applyTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, this, applyTheme);

    ScreenScaffold::Options frame;
    frame.body = m_pages;
    frame.title = std::move(screenName);
    frame.navigator = &navigator;
    // The back button names the tab it returns to.
    if (!backButtonLabel.isEmpty()) {
        auto* back = new QWidget;
        auto* row = new QHBoxLayout(back);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(2);
        auto* arrow = new QLabel(back);
        AppIcons::apply(arrow, MaterialIcon::arrowBack, 20);
        row->addWidget(arrow);
        m_backLabel = new QLabel(std::move(backButtonLabel), back);
        // Plain text, as QLabel would otherwise render a label that looks like markup.
        m_backLabel->setTextFormat(Qt::PlainText);
        row->addWidget(m_backLabel);
        frame.leading = back;
        frame.leadingWidth = 120;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* back = frame.leading;
    auto* scaffold = new ScreenScaffold(frame, this);
    // The frame's button is as wide as an icon: it is widened to show the whole label.
    if (QWidget* control = scaffold->leadingControl(); control != nullptr && back != nullptr) {
        // A label row that asks for 90 gets 90, while one that asks for 200 is held to the 120 of
        // leadingWidth.
        control->setMinimumWidth(std::min(frame.leadingWidth, back->sizeHint().width()));
    }
    layout->addWidget(scaffold);
    m_subscription = inbox.listen([this](const VirtualConversationsState& state) { render(state); });
    // Fills the page from the state the inbox already holds, without waiting for its next change.
    render(inbox.state());
}

void OmbrixRoom::show(Navigator& navigator, VirtualConversationsBloc& inbox, const QString& screenName,
                      const QString& backButtonLabel, OmbrixConversationsSubTab subTab,
                      std::function<void(const VcConversation&)> onItem) {
    // The screen starts without a parent and is handed to the navigator; the route settings repeat
    // its names and sub-tab as JSON strings.
    auto* screen = new OmbrixRoom(inbox, navigator, screenName, backButtonLabel, subTab, std::move(onItem));
    navigator.push(RouteSettings{QString::fromLatin1(kRouteName),
                                 Json{{"screenName", screenName.toStdString()},
                                      {"backButtonLabel", backButtonLabel.toStdString()},
                                      {"subTab", toName(subTab).toStdString()}}},
                   screen, RouteKind::modalPage);
}

void OmbrixRoom::render(const VirtualConversationsState& state) {
    // The lists belong to the inbox's current tab, so a tab change there changes the rows here.
    const OmbrixTabContent& content = state.current();
    const VcConversationList& rows = m_subTab == OmbrixConversationsSubTab::invited
                                         ? content.conversationsInvited
                                         : content.conversationsWaiting;
    m_model->setConversations(rows);
    // Refreshing is tested before emptiness: a reload with no rows yet shows the loading page, not
    // the placeholder, and one with rows hides them until it ends.
    if (content.tabPagination.isRefreshing) {
        m_pages->setCurrentWidget(m_progress);
    } else if (rows.empty()) {
        m_pages->setCurrentWidget(m_empty);
    } else {
        m_pages->setCurrentWidget(m_list);
    }
}

} // namespace orvo
