/*
 * Builds a window of sample widgets with fixed contents. The constructor puts a page stack under a
 * navigator, then fills one page with three columns side by side: the basic parts, a long list
 * inside a popup card, and the column that helpersColumn returns. The finished page is pushed as a
 * route, so showOverlays can later put toasts and a dialog over it through the same navigator. The
 * popups in the helpers column read count sources that are members of the window. Most handlers
 * are empty, because the parts are there to be looked at.
 */
#include "ui/kit_sample_screen.h"

#include "foundation/async/detached.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_dropdown.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/blur_box.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/popups.h"
#include "ui/widgets/scroll_to_top_button.h"
#include "ui/widgets/sticky_header_collapsable.h"
#include "ui/widgets/tap_areas.h"
#include "ui/widgets/timeline.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QStringListModel>
#include <QVBoxLayout>

namespace orvo {
namespace {

// Plain text format keeps QLabel from guessing at rich text, so markup in the message would appear
// as typed. Font and colour are read from the theme once, when the label is made.
QLabel* errorLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    const TextStyle& style = currentTheme().textTheme.inputError;
    label->setFont(style.font());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, style.color);
    label->setPalette(p);
    return label;
}

// Draws the error state through the border alone; the message, if wanted, is a separate
// errorLabel. QColor::name() gives the colour without its alpha, so 0xFFF44336 enters the style
// sheet as #f44336.
OrvoTextField* field(const QString& text, bool error, QWidget* parent) {
    auto* f = new OrvoTextField(parent);
    f->setSingleLine(true);
    f->setPlainText(text);
    const AppThemeData& theme = currentTheme();
    const QColor border = error ? QColor::fromRgba(0xFFF44336) : theme.inputBorderEnabled;
    f->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1.5px solid %1; border-radius: 12px; padding: 4px 12px; }")
            .arg(border.name()));
    f->setFont(theme.textTheme.input.font());
    return f;
}

} // namespace

KitSampleWindow::KitSampleWindow(int listRows, QWidget* parent)
    : QWidget(parent) {
    const AppThemeData& theme = currentTheme();
    // A child QWidget does not paint its palette's background by itself; with this set the theme's
    // background shows even when a parent is given.
    setAutoFillBackground(true);
    setPalette(theme.palette());
    // The stack has to exist before the navigator, which takes it as the place for its pages.
    m_pages = new QStackedWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pages);
    m_navigator = new Navigator(this, m_pages);

    // Made without a parent, since it goes to the navigator at the end. The widgets below take the
    // page as their parent.
    auto* page = new QWidget();
    auto* columns = new QHBoxLayout(page);
    auto* kit = new QVBoxLayout();
    // The three columns are added with the same stretch of 1, so they share spare width equally.
    columns->addLayout(kit, 1);

    auto* title = new QLabel(QStringLiteral("UI kit"), page);
    title->setFont(theme.textTheme.headline.font());
    // Room for the toasts, which stack over the top of the window.
    kit->addSpacing(100);
    kit->addWidget(title);

    auto* buttons = new QGridLayout();
    auto* primary = new PrimaryButton(QStringLiteral("Primary"), PrimaryButton::Style::primary, page);
    primary->setOnPressed([] {});
    m_filled = new PrimaryButton(QStringLiteral("Filled"), PrimaryButton::Style::filled, page);
    m_filled->setOnPressed([] {});
    // The object name lets findChild locate this button, besides the filledButton() accessor.
    m_filled->setObjectName(QStringLiteral("FilledButton"));
    auto* outline = new PrimaryButton(QStringLiteral("Outline"), PrimaryButton::Style::outline, page);
    outline->setOnPressed([] {});
    // The one button of the grid without a handler; apart from its text, that is its only
    // difference from the primary button above.
    auto* disabled = new PrimaryButton(QStringLiteral("Disabled"), PrimaryButton::Style::primary, page);
    auto* compact = new PrimaryButton(QStringLiteral("Compact"), PrimaryButton::Style::primary, page);
    compact->setCompact(true);
    compact->setOnPressed([] {});
    buttons->addWidget(primary, 0, 0);
    buttons->addWidget(m_filled, 0, 1);
    buttons->addWidget(outline, 1, 0);
    buttons->addWidget(disabled, 1, 1);
    buttons->addWidget(compact, 2, 0);
    kit->addLayout(buttons);

    // The emoji lies outside the 16-bit range, so the QString holds it as a surrogate pair, and
    // the field has to treat two units as one character.
    kit->addWidget(field(QStringLiteral("Jane Doe \U0001F600"), false, page));
    kit->addWidget(field(QStringLiteral("not-an-email"), true, page));
    kit->addWidget(errorLabel(QStringLiteral("Enter a valid e-mail address"), page));
    // An error without a message: red border, empty field and no label under it.
    kit->addWidget(field(QString(), true, page));

    auto* avatars = new QHBoxLayout();
    // Presence is optional: the three users have one and the two groups have none. What the
    // contact type implies comes from contactAvatarContent in the loop below.
    const struct {
        const char* name;
        std::optional<PresenceStatus> presence;
        OrvoContactType type;
    } people[] = {{"Ada Lovelace", PresenceStatus::online, OrvoContactType::user},
                  {"grace hopper", PresenceStatus::away, OrvoContactType::user},
                  {"Linus", PresenceStatus::dnd, OrvoContactType::user},
                  {"Night shift", std::nullopt, OrvoContactType::messagingGroup},
                  {"Cardiology", std::nullopt, OrvoContactType::onCallGroup}};
    for (const auto& person : people) {
        auto* avatar = new AppLabeledAvatar(48, page);
        avatar->setName(QString::fromUtf8(person.name));
        const ContactAvatarContent content = contactAvatarContent(person.type);
        avatar->setPresence(person.presence, content.presence);
        // The key only decides whether there is a label; the text is a fixed word and not looked
        // up by that key.
        if (content.labelKey) {
            avatar->setLabel(QStringLiteral("group"), content.labelColor);
        }
        avatars->addWidget(avatar);
    }
    // A one-digit and a four-digit count, to show the badge with short and long content.
    avatars->addWidget(new BadgeIcon(7, QColor::fromRgba(0xFFED4B44), page));
    avatars->addWidget(new BadgeIcon(1234, QColor::fromRgba(0xFFED4B44), page));
    avatars->addWidget(new CircleCheckBox(true, page));
    // Besides true and false the box takes no value at all, which is shown here next to a checked
    // one.
    avatars->addWidget(new CircleCheckBox(std::nullopt, page));
    avatars->addStretch();
    kit->addLayout(avatars);

    // The list rows and the smaller buttons, which the screens show one at a time.
    auto* rowAvatar = new AppLabeledAvatar(40, page);
    rowAvatar->setName(QStringLiteral("Ward 3"));
    auto* primaryRow =
        new PrimaryListItem(rowAvatar, QStringLiteral("Ward 3, cardiology"), QStringLiteral("12 members"),
                            QStringLiteral("Escalation goes to the charge nurse first"), nullptr, page);
    primaryRow->onTap = [] {};
    kit->addWidget(primaryRow);
    auto* plainRow = new ListItem(new QLabel(QStringLiteral("A row with a bottom divider"), page),
                                  new CircleCheckBox(true, page), nullptr, true, page);
    plainRow->setPadding(QMargins(8, 8, 8, 8));
    kit->addWidget(plainRow);
    auto* smaller = new QHBoxLayout();
    auto* labeled = new LabeledOutlineButton(QStringLiteral("Join"), page);
    labeled->setOnPressed([] {});
    auto* busy = new LabeledOutlineButton(QStringLiteral("Joining"), page);
    // Given a handler just like the Join button, so that the busy flag is what sets the two apart.
    busy->setOnPressed([] {});
    busy->setBusy(true);
    auto* outlined = new PrimaryButtonOutline(QStringLiteral("Open"), std::nullopt, page);
    outlined->setPadded(true);
    outlined->setCompact(true);
    outlined->setOnPressed([] {});
    // The colour is passed as a pointer to a theme member, which names a colour without fixing its
    // value; it has to be read from a theme object. The two chips differ in their text and in the
    // first flag.
    auto* chipOn = new LabelButton(QStringLiteral("All"), &AppThemeData::primaryColor, true, true, page);
    auto* chipOff =
        new LabelButton(QStringLiteral("Starred"), &AppThemeData::primaryColor, false, true, page);
    auto* next = new CircleButton(page);
    next->setOnPressed([] {});
    // The list type is spelled out because the parts are pointers to different classes, from which
    // no common type would be deduced. The alignment keeps each part at its own height instead of
    // stretching it to the row.
    for (QWidget* part : std::initializer_list<QWidget*>{labeled, busy, outlined, next}) {
        smaller->addWidget(part, 0, Qt::AlignVCenter);
    }
    smaller->addStretch();
    kit->addLayout(smaller);
    auto* marks = new QHBoxLayout();
    for (QWidget* part :
         std::initializer_list<QWidget*>{chipOn, chipOff, new FilterTag(QStringLiteral("Roles"), page)}) {
        marks->addWidget(part, 0, Qt::AlignVCenter);
    }
    marks->addStretch();
    kit->addLayout(marks);
    // Takes up the spare height, so the rows above stay together at the top.
    kit->addStretch();

    QStringList rows;
    rows.reserve(listRows);
    // Rows are numbered from 1: the default of 2000 runs from Conversation 1 to Conversation 2000,
    // and 0 gives an empty list.
    for (int i = 0; i < listRows; ++i) {
        rows << QStringLiteral("Conversation %1").arg(i + 1);
    }
    auto* listHost = new QWidget();
    auto* listLayout = new QVBoxLayout(listHost);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListView(listHost);
    // Lets the view use one size for all rows instead of measuring each, which matters with
    // thousands of them.
    m_list->setUniformItemSizes(true);
    // setModel does not take ownership, so the list is made the model's parent and deletes it.
    m_list->setModel(new QStringListModel(rows, m_list));
    listLayout->addWidget(m_list);
    auto* pill = new PrimaryNotificationPopup(QStringLiteral("Mark all as read"), 16);
    auto* card = new CardPopup(listHost, pill, 44, 0, page);
    card->setPopupVisible(true);
    // Keeps the list column readable when the columns beside it ask for more width.
    card->setMinimumWidth(320);
    columns->addWidget(card, 1);
    columns->addWidget(helpersColumn(page), 1);

    // Comes last, so the page enters the route stack with all its columns in place.
    m_navigator->push(kRoute.settings(), page);
}

// Returns a column already parented to the page; the caller only adds it to a layout. It runs
// inside the constructor, which works because the count sources have default member initializers
// and so exist before the constructor's body.
QWidget* KitSampleWindow::helpersColumn(QWidget* page) {
    const AppThemeData& theme = currentTheme();
    auto* column = new QWidget(page);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    // The same gap as in the first column, again to leave room for the toasts.
    layout->addSpacing(100);

    // The same dropdown twice: first with no value, then with one chosen.
    layout->addWidget(new RegularDropdown(
        std::nullopt, QStringLiteral("Choose a channel"), [] {}, column));
    layout->addWidget(new RegularDropdown(
        QStringLiteral("E-mail"), QStringLiteral("Choose a channel"), [] {}, column));

    auto* disabledButton = new PrimaryButton(QStringLiteral("Disabled look"), PrimaryButton::Style::primary);
    // The button has a handler and is not disabled itself; the look has to come from the wrapper
    // around it.
    disabledButton->setOnPressed([] {});
    layout->addWidget(new VisualDisabler(disabledButton, true, column));

    // A frosted strip over a coloured band: the blur shows what lies behind it.
    auto* band = new QWidget(column);
    // The band has no layout, so it has no size hint to get a height from, and its children are
    // placed by hand.
    band->setFixedHeight(56);
    band->setAutoFillBackground(true);
    QPalette bandPalette = band->palette();
    bandPalette.setColor(QPalette::Window, theme.primaryColor);
    band->setPalette(bandPalette);
    auto* stripe = new QLabel(QStringLiteral("Behind the glass"), band);
    stripe->setGeometry(12, 8, 200, 20);
    // Created after the label and therefore stacked above it. The label covers x 12 to 212 and y 8
    // to 28, the glass x 40 to 260 and y 14 to 50, so most of the text lies behind the glass and
    // its start stays uncovered for comparison.
    auto* glass = new BlurBox(new QLabel(QStringLiteral("  Frosted panel")), 10, 6, std::nullopt, band);
    glass->setGeometry(40, 14, 220, 36);
    layout->addWidget(band);

    auto* sectionList = new QListView(column);
    sectionList->setModel(
        new QStringListModel({QStringLiteral("Morning visit"), QStringLiteral("Ward round")}, sectionList));
    sectionList->setFixedHeight(56);
    layout->addWidget(
        new StickyHeaderCollapsable(QStringLiteral("Today"), sectionList, std::nullopt, column));
    auto* collapsed =
        new StickyHeaderCollapsable(QStringLiteral("Tomorrow"), new QWidget(), std::nullopt, column);
    // One toggle puts this section in the opposite state to the one above, so both can be seen.
    collapsed->toggle();
    layout->addWidget(collapsed);
    layout->addWidget(new Timeline(QDateTime(QDate(2026, 3, 2), QTime(14, 5)), column));

    auto* toTop = new ScrollToTopButton(column);
    // No list is connected to this button, so its visibility value is set by hand.
    toTop->setVisibilityValue(1);
    layout->addWidget(toTop, 0, Qt::AlignHCenter);

    // Gives a popup a fixed height and the column as its parent, then returns the same pointer so
    // the call fits inside addWidget. setParent hides a widget, but this happens before the column
    // is shown, and the popup appears along with it.
    auto popupHost = [column](QWidget* popup) {
        popup->setFixedHeight(64);
        popup->setParent(column);
        return popup;
    };
    layout->addWidget(popupHost(new InvitationsPopup(m_invitations, new QWidget())));
    layout->addWidget(popupHost(new CloudFilesPopup(m_uploads, new QWidget())));
    // The second source starts with a zero count, {0, 3} against {2, 1}, so both cases are on
    // screen.
    layout->addWidget(popupHost(new CloudFilesPopup(m_waiting, new QWidget())));
    layout->addStretch();
    return column;
}

// Starts four detached tasks and returns without waiting for them. The toasts are given five
// minutes, long enough to stay up while the window is looked at or captured.
void KitSampleWindow::showOverlays() {
    runDetached(showFlushbarToast(*m_navigator, FlushbarType::info, QStringLiteral("Info toast"),
                                  FlushbarOptions{std::chrono::minutes(5), std::nullopt, {}, false}),
                QStringLiteral("Toast failed"));
    runDetached(showFlushbarToast(*m_navigator, FlushbarType::success, QStringLiteral("Success toast"),
                                  FlushbarOptions{std::chrono::minutes(5), std::nullopt, {}, false}),
                QStringLiteral("Toast failed"));
    runDetached(showFlushbarToast(*m_navigator, FlushbarType::error, QStringLiteral("Error toast"),
                                  FlushbarOptions{std::chrono::minutes(5), std::nullopt, {}, false}),
                QStringLiteral("Toast failed"));
    DeleteConfirmationDialog::Options options;
    options.title = QStringLiteral("Delete the file?");
    options.message = QStringLiteral("<b>report.pdf</b> is removed from this device.");
    // The message contains markup, so the dialog is told to treat it as rich text.
    options.richMessage = true;
    // The lambda captures nothing and takes its data as parameters. A coroutine copies its
    // parameters into its own frame, so the options survive the return of this function, whereas
    // captures would die with the temporary lambda. The navigator is passed by reference and must
    // outlive the dialog.
    runDetached(
        [](Navigator& nav, DeleteConfirmationDialog::Options o) -> Task<> {
            co_await DeleteConfirmationDialog::show(nav, std::move(o));
        }(*m_navigator, options),
        QStringLiteral("Dialog failed"));
}

} // namespace orvo
