/*
 * Builds the support page as a stack whose first screen is a list: logo, version, action buttons,
 * server status, logs folder, counts and a connection button. The statistics, feedback, thanks and
 * error report screens are pushed above that list and leave through callbacks that end in
 * showList. Each state from a page's SupportCubit goes to its count rows, which pick out their own
 * number by title key, and on the main page also to the connection part. The listener is attached
 * before the cubit is told what to follow, and both destructors that own a cubit cancel the
 * listener before handing the cubit to retire.
 */
#include "features/settings/settings_support.h"

#include "auth/auth_bloc.h"
#include "features/settings/settings_rows.h"
#include "features/settings/support_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/asset_manager.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

const QColor kSettingsSupportRed(0xE5, 0x39, 0x35);
// Serves both as the fixed width of the logo widget and as the width the image is scaled to, so
// the two must stay one value.
constexpr int kLogoWidth = 150;

// The product logo of the current brightness, 150 wide, read when it paints; the name in
// the brand's colour where the build carries no logo image.
class SupportLogo : public QWidget {
public:
    // The accessible name does double duty: paintEvent draws it as the text when there is no
    // image, so changing it here also changes what is seen.
    SupportLogo() {
        setObjectName(QStringLiteral("supportLogo"));
        setAccessibleName(uiText(QStringLiteral("label.appName")));
        setFixedSize(kLogoWidth, 56);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QImage image = AssetManager::getImage(AppTheme::instance().brightness());
        if (!image.isNull()) {
            // Scaling to the width keeps the proportions, so the height follows from the image and
            // is centred in the 56 pixels. A 600 by 160 image becomes 150 by 40 and is drawn at y
            // = (56 - 40) / 2 = 8. One that ends up 80 high gets y = -12 and loses the same strip
            // above and below.
            const QImage scaled = image.scaledToWidth(kLogoWidth, Qt::SmoothTransformation);
            painter.drawImage(QPoint(0, (height() - scaled.height()) / 2), scaled);
            return;
        }
        QFont font = painter.font();
        font.setPixelSize(28);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(currentTheme().primaryColor);
        painter.drawText(rect(), Qt::AlignCenter, accessibleName());
    }
};

// Names the theme colour by a member pointer and does not pass a colour value. The label is made
// without a parent, so the caller must hand it to a row at once, as setTrailing and the trailing
// field do here.
QWidget* itemLabel(const QString& text) {
    return new SettingsListItemValue(text, nullptr, &AppThemeData::primaryColor);
}

// A back arrow and a title over a screen pushed inside the support page.
QWidget* innerBar(const QString& title, std::function<void()> onBack, QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 16, 8);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("supportBack"));
    back->setAutoRaise(true);
    AppIcons::apply(back, MaterialIcon::arrowBack, 20, currentTheme().scheme.onSurface);
    // The bar is the context object, so the connection ends with the bar. The callback is called
    // without a check, and an empty std::function would throw, so each screen has to pass a real
    // one.
    QObject::connect(back, &QToolButton::clicked, bar, [onBack = std::move(onBack)] { onBack(); });
    row->addWidget(back);
    auto* label = new QLabel(title, bar);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    row->addWidget(label, 1);
    return bar;
}

} // namespace

// A row whose value is a count: the spinner until the first value, then the text.
class SettingsCountRow : public SettingsListItem {
public:
    // The title key is more than a caption: it is stored as a property and later used to look up
    // this row's number in the state's counts. The format turns the number into the text shown,
    // which lets one class serve bare numbers and plural phrases.
    SettingsCountRow(const QString& titleKey, std::function<QString(std::int64_t)> format,
                     std::function<void()> onTap = {})
        : SettingsListItem({.title = uiText(titleKey),
                            .trailing = new SettingsItemProgress,
                            .divider = true,
                            .chevron = false,
                            .onTap = std::move(onTap)})
        , m_format(std::move(format)) {
        setProperty("titleKey", titleKey);
        if (!this->isTappable()) {
            setCursor(Qt::ArrowCursor);
        }
    }
    // Compares the formatted text and not the number, so two counts that read the same keep the
    // present label.
    void show(std::int64_t count) {
        QString value = m_format(count);
        // A live count re-runs on every write to its table, mostly to the same value: the
        // label is made again only when its text changes.
        if (m_shown && value == m_value) {
            return;
        }
        m_shown = true;
        m_value = std::move(value);
        setTrailing(itemLabel(m_value));
    }
    // Shows the count the holder has for this row, if any.
    void render(const SupportState& state) {
        // A key missing from the state leaves the row as it was, with its spinner or its last
        // text. Zero is a count like another and replaces the spinner.
        const auto count = state.counts.find(titleKey());
        if (count != state.counts.end()) {
            show(count->second);
        }
    }
    // Empty until the first show, while the spinner is still there.
    QString value() const { return m_value; }
    QString titleKey() const { return property("titleKey").toString(); }
    ~SettingsCountRow() override = default;

private:
    // Qt answers for a property nobody has set with an invalid QVariant, which converts to false,
    // so such a row counts as not tappable.
    bool isTappable() const { return property("tappable").toBool(); }

    std::function<QString(std::int64_t)> m_format;
    QString m_value;
    // Tells "no value yet" from a value whose text is empty. Without it a first text equal to the
    // empty m_value would return early and leave the spinner in place.
    bool m_shown = false;
};

// Takes ownership of a cubit meant for this screen alone and moves it to retire at the end. The
// rows are built first, then the listener is attached, and the counting starts last.
SettingsSupportMessages::SettingsSupportMessages(std::unique_ptr<SupportCubit> cubit, std::int64_t userId,
                                                 std::function<void()> onBack, QWidget* parent)
    : QWidget(parent)
    , m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("SettingsSupportMessages"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(
        innerBar(uiText(QStringLiteral("label.title.settingsMessagesDetails")), std::move(onBack), this));
    auto* list = new SettingsColumn(this);
    const auto plain = [](std::int64_t n) { return QString::number(n); };
    const auto add = [&](const char* key) {
        auto* row = new SettingsCountRow(QString::fromLatin1(key), plain);
        // The row is kept here as well as in the list, since render, valueOf and rowTitles reach
        // the rows through m_rows. A row left out of it would spin on.
        m_rows.push_back(row);
        list->add(row);
        return row;
    };
    // Each string is at once the text key of the title and the key of the count in SupportState,
    // so it must match the cubit's spelling exactly. The order here is the order on screen and in
    // rowTitles.
    for (const char* key :
         {"label.messages_details.individual_conversations",
          "label.messages_details.multiparty_conversations", "label.messages_details.group_conversations",
          "label.messages_details.total_messages", "label.messages_details.messages_received",
          "label.messages_details.messages_sent", "label.messages_details.unprocessed_messages",
          "label.messages_details.unprocessed_statuses", "label.messages_details.failed_to_process"}) {
        add(key);
    }
    list->finish();
    column->addWidget(list, 1);
    QPointer<SettingsSupportMessages> self(this);
    // Captures a QPointer and not this, so a state delivered after the screen is gone finds null
    // and does nothing.
    m_states = m_cubit->listen([self](const SupportState& state) {
        if (self) {
            for (SettingsCountRow* row : self->m_rows) {
                row->render(state);
            }
        }
    });
    // Comes after listen, so that no count brought in by following can arrive before there is a
    // listener for it.
    m_cubit->followMessageStatistics(userId);
}

SettingsSupportMessages::~SettingsSupportMessages() {
    // The QPointer in the listener does not cover this moment: Qt clears it in the base class
    // destructor, so it is still set while this body runs. Cancelling first keeps states away from
    // a half-destroyed screen.
    m_states.cancel();
    retire(std::move(m_cubit));
}

// An unknown key and a row still waiting for its first count both give an empty string, so a
// caller cannot tell the two apart.
QString SettingsSupportMessages::valueOf(const QString& titleKey) const {
    for (SettingsCountRow* row : m_rows) {
        if (row->titleKey() == titleKey) {
            return row->value();
        }
    }
    return {};
}

QStringList SettingsSupportMessages::rowTitles() const {
    QStringList titles;
    for (SettingsCountRow* row : m_rows) {
        titles << row->titleKey();
    }
    return titles;
}

// The send button's state is derived in one place, renderSend, which runs at the end of this
// constructor, on each change of the feedback text and around a request. The subject has no such
// handler because it may stay empty.
SettingsSupportSendFeedback::SettingsSupportSendFeedback(const QString& userName,
                                                         const std::optional<Avatar>& avatar, Actions actions,
                                                         Navigator& navigator, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("SettingsSupportSendFeedback"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // onBack is copied and not moved, as m_actions remains a member and its other callbacks are
    // used later.
    column->addWidget(
        innerBar(uiText(QStringLiteral("label.title.settingsSendFeedback")), m_actions.onBack, this));
    auto* body = new QWidget(this);
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(16, 8, 16, 16);
    form->setSpacing(12);
    auto* greeting = new QWidget(body);
    auto* greetingRow = new QHBoxLayout(greeting);
    greetingRow->setContentsMargins(0, 0, 0, 0);
    m_avatar = new AppUserAvatar(userName, avatar, std::nullopt, 40, false, {}, greeting);
    greetingRow->addWidget(m_avatar);
    auto* hello = new QLabel(uiText(QStringLiteral("label.hello_user"), {{QStringLiteral("user"), userName}}),
                             greeting);
    // The label holds a user's name. Under Qt's default text detection a name typed as <b>Ann</b>
    // would be drawn as bold markup; plain text shows the characters as they are.
    hello->setTextFormat(Qt::PlainText);
    QFont big = hello->font();
    big.setPixelSize(20);
    hello->setFont(big);
    greetingRow->addWidget(hello, 1);
    form->addWidget(greeting);
    auto* heading = new QLabel(uiText(QStringLiteral("label.head.feedback_tellUs")), body);
    heading->setObjectName(QStringLiteral("feedbackHeading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    // The heading grows by half of the desktop's larger text; the greeting keeps its size.
    QFont headingFont = hello->font();
    setLogicalPixelSize(headingFont, 20, 0.5);
    headingFont.setWeight(QFont::Normal);
    heading->setFont(headingFont);
    form->addWidget(heading);
    m_subject = new RegularTextInput(body);
    m_subject->setObjectName(QStringLiteral("feedbackSubject"));
    m_subject->setHint(uiText(QStringLiteral("cta.enter_the_subject")));
    form->addWidget(m_subject);
    m_feedback = new RegularTextInput(body);
    m_feedback->setObjectName(QStringLiteral("feedbackText"));
    m_feedback->setHint(uiText(QStringLiteral("label.your_feedback")));
    m_feedback->setMultiLine(true, 5);
    m_feedback->setMinimumFieldHeight(96);
    // The handler reaches m_send, which is created further down, so nothing between here and there
    // may change the text.
    m_feedback->onChanged = [this](const QString&) { renderSend(); };
    form->addWidget(m_feedback);
    m_send = new PrimaryButton(uiText(QStringLiteral("cta.send")), PrimaryButton::Style::primary, body);
    m_send->setObjectName(QStringLiteral("feedbackSend"));
    form->addWidget(m_send, 0, Qt::AlignHCenter);
    form->addStretch(1);
    column->addWidget(body, 1);
    // Has to come last: it reads m_feedback and sets the handler of m_send, so both must exist.
    // With the field still empty, the button starts without a handler.
    renderSend();
}

SettingsSupportSendFeedback::~SettingsSupportSendFeedback() {}

void SettingsSupportSendFeedback::renderSend() {
    // Text made of blanks and line breaks trims to nothing and counts as empty. While a request
    // runs the handler is taken away too, so a second press cannot send the same feedback twice.
    const bool enabled = !m_processing && !m_feedback->text().trimmed().isEmpty();
    m_send->setOnPressed(enabled ? std::function<void()>([this] {
        runDetached(sendPressed(), QStringLiteral("Sending the feedback failed"));
    })
                                 : std::function<void()>());
}

// A failed request keeps both texts and says so.
Task<> SettingsSupportSendFeedback::sendPressed() {
    // The screen can be closed while the request is under way. After the co_await no member may be
    // touched until this pointer has been checked.
    const QPointer alive(this);
    Navigator& navigator = m_navigator;
    // Both texts are copied into the coroutine before the wait. Later edits do not alter the
    // request, and the strings stay valid for its whole length even if the screen goes away.
    const QString message = m_feedback->text().trimmed();
    const QString subject = m_subject->text().trimmed();
    // Set before the first suspension, and followed by renderSend, so the button has lost its
    // handler by the time the event loop can deliver another press.
    m_processing = true;
    renderSend();
    // Carries the outcome out of the try block, so that the check for a living screen comes before
    // either result is acted on.
    bool sent = false;
    try {
        co_await m_actions.send(message, subject);
        sent = true;
    } catch (...) {
        // Catches an exception of whatever type, so the wording of the log line covers more than
        // network trouble; the exception passed along tells which it was.
        AppLog::warn(QStringLiteral("Network error"), std::current_exception());
    }
    // With the screen gone there is neither a toast nor a call to onSent. A failure has already
    // been logged by then.
    if (!alive) {
        co_return;
    }
    // Cleared on both paths before they part. After a failure the text is still in the field, so
    // renderSend gives the button its handler back for another try.
    m_processing = false;
    renderSend();
    if (!sent) {
        runDetached(
            showFlushbarToast(navigator, FlushbarType::error, QStringLiteral("message.issue.unexpected"), {}),
            QStringLiteral("Showing the toast failed"));
        co_return;
    }
    m_subject->field()->setPlainText(QString());
    m_feedback->field()->setPlainText(QString());
    // The callback is copied to a local because it takes this screen off the stack. The copy keeps
    // the running function alive even if m_actions were destroyed during the call.
    const std::function<void()> onSent = m_actions.onSent;
    onSent();
}

// The cubit is given the address of auth taken from m_dependencies, so m_dependencies must be
// declared before m_cubit in the class: members are initialised in the order of declaration, not
// in the order of this list.
SettingsSupport::SettingsSupport(SupportPageDependencies dependencies, Navigator& navigator,
                                 bool showTitleBar, QWidget* parent)
    : SettingsPage(uiText(QStringLiteral("label.title.settingsSupport")), showTitleBar, parent)
    , m_dependencies(std::move(dependencies))
    , m_navigator(navigator)
    , m_cubit(std::make_unique<SupportCubit>(&m_dependencies.auth)) {
    setObjectName(QStringLiteral("SettingsSupport"));
    m_stack = new QStackedWidget;
    auto* list = new SettingsColumn;
    m_list = list;
    auto* logo = new SupportLogo;
    auto* logoRow = new QWidget;
    auto* logoLine = new QHBoxLayout(logoRow);
    logoLine->setContentsMargins(0, 0, 0, 0);
    logoLine->addStretch();
    logoLine->addWidget(logo);
    logoLine->addStretch();
    list->add(logoRow);
    auto* version = new QLabel(
        uiText(QStringLiteral("label.version"), {{QStringLiteral("version"), m_dependencies.appVersion}}));
    version->setAlignment(Qt::AlignCenter);
    version->setTextFormat(Qt::PlainText);
    version->setContentsMargins(0, 16, 0, 0);
    list->add(version);
    auto* upToDate = new QLabel(uiText(QStringLiteral("label.software_is_up_to_date")));
    upToDate->setAlignment(Qt::AlignCenter);
    upToDate->setTextFormat(Qt::PlainText);
    list->add(upToDate);
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->addStretch();
    auto* feedback = new SettingsIconButton(MaterialIcon::email,
                                            uiText(QStringLiteral("cta.support_settings_send_feedback")),
                                            [this] { openFeedback(); });
    feedback->setObjectName(QStringLiteral("supportFeedback"));
    buttonRow->addWidget(feedback);
    buttonRow->addSpacing(16);
    auto* report = new SettingsIconButton(
        MaterialIcon::bugReport, uiText(QStringLiteral("cta.support_settings_report_error")),
        [this] { openReportError(); }, QColor::fromRgba(0xFFED4B44));
    report->setObjectName(QStringLiteral("supportReportError"));
    buttonRow->addWidget(report);
    buttonRow->addStretch();
    list->add(buttons);

    m_statusSubtitle = new QLabel;
    m_statusSubtitle->setObjectName(QStringLiteral("serverStatusDescriptor"));
    m_statusSubtitle->setTextFormat(Qt::PlainText);
    m_statusSubtitle->setWordWrap(true);
    // Room for two wrapped lines plus 2 pixels: with a line spacing of 16 the limit is 16 * 2 + 2
    // = 34. A longer description is cut off there instead of stretching the row.
    m_statusSubtitle->setMaximumHeight(m_statusSubtitle->fontMetrics().lineSpacing() * 2 + 2);
    // The empty trailing label is a placeholder that renderConnection replaces before this
    // constructor ends. The subtitle is passed as the bottom part and stays the same widget for
    // the life of the row.
    m_serverStatus =
        new SettingsListItem({.title = uiText(QStringLiteral("cta.support_settings_server_status")),
                              .bottom = m_statusSubtitle,
                              .trailing = itemLabel(QString()),
                              .divider = true});
    m_serverStatus->setCursor(Qt::ArrowCursor);
    list->add(m_serverStatus);

    auto* path = new QLabel(m_dependencies.logsDir);
    path->setTextFormat(Qt::PlainText);
    path->setWordWrap(true);
    auto* open = new QPushButton(uiText(QStringLiteral("cta.open")));
    open->setObjectName(QStringLiteral("supportOpenLogs"));
    connect(open, &QPushButton::clicked, this, [this] {
        // An empty path is logged and goes no further, so openFolder is not handed an empty URL.
        if (m_dependencies.logsDir.isEmpty()) {
            AppLog::error(QStringLiteral("Logs dir path is empty"));
            return;
        }
        m_dependencies.openFolder(QUrl::fromLocalFile(m_dependencies.logsDir));
    });
    auto* appData = new SettingsListItem({.title = uiText(QStringLiteral("cta.support_settings_app_data")),
                                          .bottom = path,
                                          .trailing = open,
                                          .divider = true});
    appData->setCursor(Qt::ArrowCursor);
    list->add(appData);

    list->add(new SettingsListSection(uiText(QStringLiteral("cta.statistics")), false));
    // Of the count rows on this page it is the one with a tap action, which opens the statistics
    // screen. The format narrows the number to int for uiPlural, so it holds for counts up to
    // 2,147,483,647.
    auto* conversations = new SettingsCountRow(
        QStringLiteral("cta.support_settings_messages"),
        [](std::int64_t n) { return uiPlural(QStringLiteral("cta.amount_treads"), static_cast<int>(n)); },
        [this] { openStatistics(); });
    // Overrides the cursor that the row's constructor may have set to an arrow.
    conversations->setCursor(Qt::PointingHandCursor);
    m_counts.push_back(conversations);
    list->add(conversations);
    // The four file rows below share this format and differ in their key alone; the key decides
    // which count each one shows.
    const auto files = [](std::int64_t n) {
        return uiPlural(QStringLiteral("cta.amount_files"), static_cast<int>(n));
    };
    for (const char* key : {"cta.support_settings_documents", "cta.support_settings_photos",
                            "cta.support_settings_audio", "cta.support_settings_video"}) {
        auto* row = new SettingsCountRow(QString::fromLatin1(key), files);
        m_counts.push_back(row);
        list->add(row);
    }
    auto* contacts =
        new SettingsCountRow(QStringLiteral("cta.support_settings_contacts"), [](std::int64_t n) {
            return uiPlural(QStringLiteral("cta.amount_contacts"), static_cast<int>(n));
        });
    m_counts.push_back(contacts);
    list->add(contacts);

    // Created without text or handler; both depend on the connection status and are filled in by
    // renderConnection.
    m_connection = new PrimaryButton(QString(), PrimaryButton::Style::outline);
    m_connection->setObjectName(QStringLiteral("supportConnection"));
    m_connection->setCompact(true);
    auto* connection =
        new SettingsListItem({.title = uiText(QStringLiteral("cta.support_settings_connection")),
                              .trailing = m_connection,
                              .divider = true});
    connection->setCursor(Qt::ArrowCursor);
    list->add(connection);
    list->finish();
    // The list must be the first widget added: showList relies on index 0 being the list and
    // treats whatever follows as a pushed screen.
    m_stack->addWidget(m_list);
    setBody(m_stack);
    // Draws the connection as it stands now, without waiting for the listener to be called. It
    // uses m_serverStatus, m_statusSubtitle and m_connection, so it cannot move above their
    // creation.
    renderConnection();
    QPointer<SettingsSupport> self(this);
    m_states = m_cubit->listen([self](const SupportState& state) {
        if (!self) {
            return;
        }
        // Each state is offered to all the rows, whichever part of it changed. That stays cheap
        // because show returns early when the text is the same.
        for (SettingsCountRow* row : self->m_counts) {
            row->render(state);
        }
        self->renderConnection();
    });
    m_cubit->followOverview();
}

SettingsSupport::~SettingsSupport() {
    // Same order as in SettingsSupportMessages: the listener goes first, since it would still see
    // a non-null page while this body runs.
    m_states.cancel();
    retire(std::move(m_cubit));
}

// Redraws the status label, the description and the button from the cubit's present state, so it
// may be called at any time and any number of times.
void SettingsSupport::renderConnection() {
    const SipConnectionState& state = m_cubit->state().connection;
    // Text keys: label.sip.connection_state.{disconnected,connecting,connected}
    m_serverStatus->setTrailing(
        itemLabel(uiText(QStringLiteral("label.sip.connection_state.") + toName(state.status))));
    // A description appears when the connection is down and a reason is given. The same flag
    // guards the next line, where the descriptor is dereferenced only if it is known to hold a
    // value.
    const bool showDescriptor = state.isDisconnected() && state.descriptor.has_value();
    m_statusSubtitle->setText(showDescriptor ? uiText(state.descriptor->message) : QString());
    QPalette palette = m_statusSubtitle->palette();
    palette.setColor(QPalette::WindowText, kSettingsSupportRed);
    m_statusSubtitle->setPalette(palette);
    m_statusSubtitle->setVisible(showDescriptor);
    // The press handlers keep a bare pointer and do not own the cubit. This holds as long as
    // m_cubit is not replaced during the page's life.
    SupportCubit* cubit = m_cubit.get();
    switch (state.status) {
    // Connecting shares the branch with connected, so a press during an attempt calls disconnect
    // although the button then reads as connecting. A status outside these two offers connect.
    case SipConnectionStatus::connected:
    case SipConnectionStatus::connecting:
        m_connection->setText(uiText(state.isConnected()
                                         ? QStringLiteral("cta.disconnect")
                                         : QStringLiteral("label.sip.connection_state.connecting")));
        m_connection->setOnPressed([cubit] { cubit->disconnect(); });
        break;
    default:
        m_connection->setText(uiText(QStringLiteral("cta.connect")));
        m_connection->setOnPressed([cubit] { cubit->connect(); });
        break;
    }
    // The new text may need another width, so the layout is told to ask for the button's size
    // again.
    m_connection->updateGeometry();
}

QString SettingsSupport::serverStatusText() const {
    // The cast gives null if the trailing widget is of another type, and the answer is then an
    // empty string.
    auto* value = qobject_cast<SettingsListItemValue*>(m_serverStatus->trailing());
    return value != nullptr ? value->text() : QString();
}

QString SettingsSupport::countOf(const QString& titleKey) const {
    for (SettingsCountRow* row : m_counts) {
        if (row->titleKey() == titleKey) {
            return row->value();
        }
    }
    return {};
}

QWidget* SettingsSupport::currentScreen() const {
    return m_stack->currentWidget();
}

void SettingsSupport::showList() {
    // Removing index 1 shifts the later screens down, so the loop keeps taking the same index.
    // With list, A and B it removes A, then B from index 1, and stops when one widget is left.
    // With the list alone it does nothing.
    while (m_stack->count() > 1) {
        QWidget* screen = m_stack->widget(1);
        m_stack->removeWidget(screen);
        // Deletion is put off because this often runs inside a callback of the very screen being
        // removed, such as its back button's click or the end of its sendPressed. Deleting at once
        // would destroy objects whose code is still running.
        screen->deleteLater();
    }
    m_stack->setCurrentIndex(0);
}

void SettingsSupport::openStatistics() {
    const auto& user = m_dependencies.auth.state().sessionUser;
    if (!user) {
        AppLog::warn(QStringLiteral("The statistics open only for a signed-in user"));
        return;
    }
    AppLog::info(QStringLiteral("Route SettingsSupportMessages"));
    // Gets a cubit of its own, made without the auth bloc, so closing the screen retires that one
    // and leaves the overview's counts running.
    auto* screen =
        new SettingsSupportMessages(std::make_unique<SupportCubit>(), user->orvoId, [this] { showList(); });
    m_stack->addWidget(screen);
    m_stack->setCurrentWidget(screen);
}

QWidget* feedbackThanksPage(std::function<void()> onBack, QWidget* parent) {
    auto* thanks = new QWidget(parent);
    thanks->setObjectName(QStringLiteral("SettingsSupportSendFeedbackThanks"));
    auto* column = new QVBoxLayout(thanks);
    column->addWidget(
        innerBar(uiText(QStringLiteral("label.title.settingsSendFeedback")), std::move(onBack), thanks));
    // This stretch and the one after the text share the spare height, which centres the icon and
    // the text between the bar and the bottom edge.
    column->addStretch();
    auto* icon = new QLabel(thanks);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(AppIcons::pixmap(MaterialIcon::checkCircle, 64, QColor(0x43, 0xA0, 0x47),
                                     thanks->devicePixelRatioF()));
    column->addWidget(icon);
    auto* text = new QLabel(uiText(QStringLiteral("label.head.feedback_thanks")), thanks);
    text->setAlignment(Qt::AlignCenter);
    text->setTextFormat(Qt::PlainText);
    QFont font = text->font();
    font.setPixelSize(20);
    text->setFont(font);
    column->addWidget(text);
    column->addStretch();
    return thanks;
}

void SettingsSupport::openFeedback() {
    const auto& user = m_dependencies.auth.state().sessionUser;
    if (!user) {
        AppLog::warn(QStringLiteral("The feedback form opens only for a signed-in user"));
        return;
    }
    AppLog::info(QStringLiteral("Route SettingsSupportSendFeedback"));
    SettingsSupportSendFeedback::Actions actions;
    // Copied out of the dependencies and not moved, so the form can be opened again later.
    actions.send = m_dependencies.sendFeedback;
    actions.onBack = [this] { showList(); };
    // Runs from within the form's sendPressed. showList takes the form off the stack but defers
    // its deletion, so the coroutine can still return normally; the stack then holds the list and
    // the thanks.
    actions.onSent = [this] {
        // The thanks replace the form: back returns to the list.
        showList();
        QWidget* thanks = feedbackThanksPage([this] { showList(); });
        m_stack->addWidget(thanks);
        m_stack->setCurrentWidget(thanks);
    };
    // Trimming removes the joining space when one part is missing: "Ann" with no last name gives
    // "Ann " and then "Ann". With both parts empty the name is empty.
    const QString name = (user->firstName + QLatin1Char(' ') + user->lastName).trimmed();
    auto* screen = new SettingsSupportSendFeedback(name, user->avatar, std::move(actions), m_navigator);
    m_stack->addWidget(screen);
    m_stack->setCurrentWidget(screen);
}

void SettingsSupport::openReportError() {
    const auto& user = m_dependencies.auth.state().sessionUser;
    if (!user) {
        AppLog::warn(QStringLiteral("The error report opens here only for a signed-in user"));
        return;
    }
    AppLog::info(QStringLiteral("Route SettingsSupportReportError"));
    // The cubit is built before the screen and then moved into it, so each opening starts a fresh
    // report for the user signed in at that moment.
    auto cubit = std::make_unique<ReportErrorCubit>(*user, false, m_dependencies.reportServices);
    SettingsSupportReportError::Actions actions;
    actions.chooseSavePath = m_dependencies.chooseSavePath;
    QPointer<SettingsSupport> self(this);
    // Checks the page through a QPointer, since the call may come after the page is gone. It
    // returns to the list in either case, and the success toast follows only when done is true, so
    // leaving without sending stays silent.
    actions.close = [self](bool done) {
        if (!self) {
            return;
        }
        self->showList();
        if (done) {
            runDetached(showFlushbarToast(self->m_navigator, FlushbarType::success,
                                          QStringLiteral("message.report_sent_success"), {}),
                        QStringLiteral("Showing the toast failed"));
        }
    };
    auto* screen = new SettingsSupportReportError(std::move(cubit), std::move(actions), m_navigator);
    m_stack->addWidget(screen);
    m_stack->setCurrentWidget(screen);
}

} // namespace orvo
