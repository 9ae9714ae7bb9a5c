#include "features/contacts/invitations_screens.h"

#include "database/app/app_user_entity.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/errors/error_text.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/date_time_util.h"
#include "foundation/utils/regexp_utils.h"
#include "foundation/utils/string_utils.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/placeholders.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace orvo {

namespace {

constexpr QRgb kInvitationsScreensRed = 0xFFE53935;

QLabel* invitationsScreensTextLabel(const QString& text, double pointSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    label->setFont(font);
    return label;
}

void colour(QLabel* label, const QColor& color) {
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
}

void toast(Navigator& navigator, FlushbarType type, const QString& key, QMap<QString, QString> params = {}) {
    FlushbarOptions options;
    options.translationParams = std::move(params);
    runDetached(showFlushbarToast(navigator, type, key, options), QStringLiteral("Showing a toast failed"));
}

// A pressable row of the invitations dialog: a label and a count at its end.
class CountRow : public QWidget {
public:
    CountRow(const QString& text, QLabel*& count, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->addWidget(invitationsScreensTextLabel(text, 12, this), 1);
        count = invitationsScreensTextLabel(QString(), 12, this);
        QFont font = count->font();
        font.setBold(true);
        count->setFont(font);
        row->addWidget(count);
    }

protected:
    // A press goes on to the list too, so a drag that starts here can pull it down.
    void mousePressEvent(QMouseEvent* event) override {
        m_pressAt = event->position().toPoint();
        event->ignore();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const QPoint at = event->position().toPoint();
        const bool tap = m_pressAt && (at - *m_pressAt).manhattanLength() < QApplication::startDragDistance();
        m_pressAt.reset();
        if (event->button() == Qt::LeftButton && tap && rect().contains(at) && m_onTap) {
            m_onTap();
            return;
        }
        event->ignore();
    }

private:
    std::function<void()> m_onTap;
    std::optional<QPoint> m_pressAt;
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    followThemedStyleSheet(line, [](const AppThemeData& theme) {
        return QStringLiteral("background: %1;").arg(theme.divider.name(QColor::HexArgb));
    });
    return line;
}

// A modal page of the invitation screens: the title bar with its actions over the body.
QWidget* framed(Navigator& navigator, const QString& title, QWidget* body, QList<QWidget*> actions) {
    ScreenScaffold::Options options;
    options.body = body;
    options.title = title;
    options.actions = std::move(actions);
    options.navigator = &navigator;
    return new ScreenScaffold(std::move(options));
}

void configureModal(Route& route) {
    route.barrierDismissible = true;
}

// A bold text button in the primary colour.
QString boldTextButtonSheet(const AppThemeData& theme) {
    return QStringLiteral("color: %1; font-weight: bold; padding: 6px 12px;").arg(theme.primaryColor.name());
}

} // namespace

QString toName(InvitationsUsersListFilter filter) {
    return filter == InvitationsUsersListFilter::sent ? QStringLiteral("sent") : QStringLiteral("received");
}

NavigatorToaster::NavigatorToaster(Navigator& navigator)
    : m_navigator(&navigator) {}

void NavigatorToaster::showFlushbarToast(FlushbarType type, const QString& message,
                                         const ToastOptions& options) {
    if (!m_navigator) {
        return;
    }
    FlushbarOptions flushbar;
    flushbar.duration = options.duration;
    flushbar.title = options.title;
    flushbar.translationParams = options.translationParams;
    flushbar.useTranslate = options.useTranslate;
    runDetached(orvo::showFlushbarToast(*m_navigator, type, message, flushbar),
                QStringLiteral("Showing a toast failed"));
}

QString invitationContactText(const InvitationEntity& invitation) {
    if (invitation.email && !invitation.email->isEmpty()) {
        return *invitation.email;
    }
    if (invitation.mobileNumber && !invitation.mobileNumber->isEmpty()) {
        return *invitation.mobileNumber;
    }
    return QString::number(invitation.userOrvoId);
}

QString invitationDisplayText(const InvitationEntity& invitation) {
    const QString name =
        StringUtils::joinNames({invitation.lastName, invitation.firstName}, QStringLiteral(", "));
    return name.isEmpty() ? invitationContactText(invitation) : name;
}

InvitationListItem::InvitationListItem(const InvitationEntity& invitation, QWidget* actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("invitationItem"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto* avatar = new AppLabeledAvatar(40, this);
    avatar->setName(invitationDisplayText(invitation));
    avatar->setImageAddress(avatarPictureAddress(invitation.avatar));
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_title = invitationsScreensTextLabel(invitationDisplayText(invitation), 14, this);
    m_title->setObjectName(QStringLiteral("invitationName"));
    texts->addWidget(m_title);
    m_subtitle =
        invitationsScreensTextLabel(invitationContactText(invitation) + QLatin1Char('\n') +
                                        DateTimeUtil::formatDateFull(invitation.invited_at.toLocalTime()),
                                    10, this);
    colour(m_subtitle, currentTheme().hintColor);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    if (invitation.status == InvitationStatus::pending) {
        m_actions = actions;
        if (actions != nullptr) {
            actions->setParent(this);
            row->addWidget(actions, 0, Qt::AlignVCenter);
        }
    } else {
        if (actions != nullptr) {
            actions->deleteLater();
        }
        // Text keys: label.invitation_status.{pending,active,inactive,declined,locked,accepted,disabled}
        m_status = invitationsScreensTextLabel(
            uiText(QStringLiteral("label.invitation_status.") + toName(invitation.status)), 11, this);
        m_status->setObjectName(QStringLiteral("invitationStatus"));
        colour(m_status, currentTheme().hintColor);
        row->addWidget(m_status, 0, Qt::AlignVCenter);
    }
    column->addLayout(row);
    column->addWidget(divider(this));
}

InvitationsList::InvitationsList(InvitationsScreenContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context)) {
    if (m_context.navigator == nullptr || m_context.invitations == nullptr) {
        throw ArgumentError(QStringLiteral("The invitations dialog needs its navigator and holder"));
    }
    setObjectName(QStringLiteral("InvitationsList"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    m_new = new QPushButton(uiText(QStringLiteral("cta.new")), this);
    m_new->setObjectName(QStringLiteral("invitationsNew"));
    m_new->setFlat(true);
    followThemedStyleSheet(m_new, &boldTextButtonSheet);
    actions->addWidget(m_new);
    outer->addLayout(actions);
    m_scroll = new PullToReloadArea(
        [cubit = m_context.invitations] {
            runDetached(cubit->load(), QStringLiteral("Reloading the invitations failed"));
        },
        this);
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    InvitationsScreenContext shared = m_context;
    m_received = new CountRow(
        uiText(QStringLiteral("cta.invitations_received")), m_receivedCount,
        [shared] { InvitationsUsersList::push(shared, InvitationsUsersListFilter::received); }, body);
    m_received->setObjectName(QStringLiteral("invitationsReceived"));
    m_sent = new CountRow(
        uiText(QStringLiteral("cta.invitations_sent")), m_sentCount,
        [shared] { InvitationsUsersList::push(shared, InvitationsUsersListFilter::sent); }, body);
    m_sent->setObjectName(QStringLiteral("invitationsSent"));
    column->addWidget(m_received);
    column->addWidget(divider(body));
    column->addWidget(m_sent);
    column->addStretch(1);
    m_scroll->setWidget(body);
    outer->addWidget(m_scroll, 1);
    connect(m_new, &QPushButton::clicked, this, [this] {
        runDetached(handleActionPressed(), QStringLiteral("Opening the new invitation failed"));
    });
    m_state = m_context.invitations->stream().listen([this](const InvitationsState&) { render(); });
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { render(); });
    render();
}

InvitationsList::~InvitationsList() {}

QString InvitationsList::titleText(int pendingTotal) {
    return uiPlural(QStringLiteral("label.received_and_sent_invitations"), pendingTotal);
}

Task<> InvitationsList::show(InvitationsScreenContext context) {
    const int total = context.invitations->state().pendingTotalAmount();
    Navigator& navigator = *context.navigator;
    ModalDialog::Options options;
    options.barrierDismissible = true;
    options.settings = RouteSettings{QString::fromLatin1(kRoute), std::nullopt};
    co_await ModalDialog::show(navigator,
                               ViewBuilder([&] { return new InvitationsList(std::move(context)); }),
                               titleText(total), options);
}

void InvitationsList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_titleLabel || parentWidget() == nullptr) {
        return;
    }
    // The dialog's header holds the title text it was opened with.
    const QString title = titleText(m_context.invitations->state().pendingTotalAmount());
    for (QLabel* label : parentWidget()->findChildren<QLabel*>()) {
        if (label->text() == title && !isAncestorOf(label)) {
            m_titleLabel = label;
            m_shownTotal = m_context.invitations->state().pendingTotalAmount();
            break;
        }
    }
}

void InvitationsList::render() {
    const InvitationsState& state = m_context.invitations->state();
    m_receivedCount->setText(QString::number(state.pendingReceivedAmount()));
    m_sentCount->setText(QString::number(state.pendingSentAmount()));
    colour(m_receivedCount, currentTheme().primaryColor);
    colour(m_sentCount, currentTheme().primaryColor);
    const int total = state.pendingTotalAmount();
    if (m_titleLabel && total != m_shownTotal) {
        m_shownTotal = total;
        m_titleLabel->setText(titleText(total));
    }
}

Task<> InvitationsList::handleActionPressed() {
    const QPointer alive(this);
    const std::optional<AppUserEntity> user =
        m_context.sessionUser ? m_context.sessionUser() : std::optional<AppUserEntity>();
    Navigator& navigator = *m_context.navigator;
    if (m_context.canInviteNewUser && m_context.canInviteNewUser(user)) {
        InvitationsNewInvite::push(m_context);
        co_return;
    }
    const bool inOrganization = user && user->organization && !user->organization->isEmpty();
    AlertModal::Options alert;
    alert.message = uiText(inOrganization ? QStringLiteral("message.turned_off_by_administrator")
                                          : QStringLiteral("message.not_available_for_individuals"));
    co_await AlertModal::show(navigator, QString(), alert);
    (void)alive;
}

InvitationsUsersList::InvitationsUsersList(InvitationsScreenContext context,
                                           InvitationsUsersListFilter filter, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_filter(filter)
    , m_toaster(*m_context.navigator)
    , m_network(&m_toaster, [this] { return isVisible(); }) {
    setObjectName(QStringLiteral("InvitationsUsersList"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_rows = new QVBoxLayout();
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    m_progress = new ScreenActionProgressIndicator();
    m_progress->setObjectName(QStringLiteral("invitationsProgress"));
    m_progress->hide();
    m_processing = m_network.isProcessing().listen([guard = QPointer<QWidget>(m_progress)](const bool& on) {
        if (guard) {
            guard->setVisible(on);
        }
    });
    m_state = m_context.invitations->stream().listen([this](const InvitationsState&) { render(); });
    // The rows' colours follow the theme.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        m_rendered = false;
        render();
    });
    render();
}

InvitationsUsersList::~InvitationsUsersList() {
    m_network.dispose();
}

QString InvitationsUsersList::title() const {
    // Text keys: label.title.{received,sent}_invitations
    return uiText(QStringLiteral("label.title.") + toName(m_filter) + QStringLiteral("_invitations"));
}

void InvitationsUsersList::push(const InvitationsScreenContext& context, InvitationsUsersListFilter filter) {
    auto* list = new InvitationsUsersList(context, filter);
    QWidget* page = framed(*context.navigator, list->title(), list, {list->m_progress});
    context.navigator->push(
        RouteSettings{QString::fromLatin1(kRoute), Json{{"filter", toName(filter).toStdString()}}}, page,
        RouteKind::modalPage, configureModal);
}

std::vector<InvitationListItem*> InvitationsUsersList::items() const {
    std::vector<InvitationListItem*> list;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto* item = qobject_cast<InvitationListItem*>(m_rows->itemAt(i)->widget())) {
            list.push_back(item);
        }
    }
    return list;
}

void InvitationsUsersList::render() {
    std::vector<InvitationEntity> shown;
    const bool sent = m_filter == InvitationsUsersListFilter::sent;
    for (const InvitationEntity& invitation : m_context.invitations->state().invitations) {
        if (invitation.invitation_sent == sent) {
            shown.push_back(invitation);
        }
    }
    if (m_rendered && shown == m_shown) {
        return;
    }
    m_rendered = true;
    m_shown = shown;
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_empty = nullptr;
    QWidget* host = m_rows->parentWidget();
    if (shown.empty()) {
        auto* picture = new QLabel();
        AppIcons::apply(picture, MaterialIcon::contacts, 64);
        EmptyPlaceholder::Options options;
        options.picture = picture;
        options.title = uiText(QStringLiteral("label.invitations_list_empty_title"));
        options.message = uiText(QStringLiteral("label.invitations_list_empty_subtitle"));
        m_empty = new EmptyPlaceholder(std::move(options), host);
        m_empty->setObjectName(QStringLiteral("invitationsEmpty"));
        m_rows->addSpacing(48);
        // Full width (its texts are centred): a column sizes wrapped text for its whole
        // width, so a narrower centred box would cut the lower lines.
        m_rows->addWidget(m_empty);
        return;
    }
    for (const InvitationEntity& invitation : shown) {
        auto* actions = new QWidget();
        auto* column = new QVBoxLayout(actions);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        const auto button = [&](const char* key, bool red, ChangeInvitationAction action) {
            auto* pressed =
                new PrimaryButton(uiText(QString::fromLatin1(key)), PrimaryButton::Style::primary, actions);
            pressed->setObjectName(QString::fromLatin1(key));
            pressed->setCompact(true);
            if (red) {
                pressed->setBackground(QColor::fromRgba(kInvitationsScreensRed));
            }
            pressed->setOnPressed([this, invitation, action] {
                runDetached(act(invitation, action), QStringLiteral("An invitation action failed"));
            });
            column->addWidget(pressed);
        };
        if (sent) {
            button("cta.remind", false, ChangeInvitationAction::remind);
            button("cta.cancel", true, ChangeInvitationAction::cancel);
        } else {
            button("cta.accept", false, ChangeInvitationAction::accept);
            button("cta.decline", true, ChangeInvitationAction::deny);
        }
        m_rows->addWidget(new InvitationListItem(invitation, actions, host));
    }
}

Task<> InvitationsUsersList::act(InvitationEntity invitation, ChangeInvitationAction action) {
    const QPointer alive(this);
    InvitationsCubit* cubit = m_context.invitations;
    Navigator* navigator = m_context.navigator;
    const std::optional<bool> done = co_await m_network.safeRequest<bool>(
        [cubit, invitation, action]() -> Task<bool> {
            switch (action) {
            case ChangeInvitationAction::remind:
                co_await cubit->remindInvitation(invitation);
                break;
            case ChangeInvitationAction::cancel:
                co_await cubit->cancelInvitation(invitation);
                break;
            case ChangeInvitationAction::accept:
                co_await cubit->acceptInvitation(invitation);
                break;
            case ChangeInvitationAction::deny:
                co_await cubit->declineInvitation(invitation);
                break;
            }
            co_return true;
        },
        [alive, navigator](const std::exception_ptr& error) {
            if (alive && navigator != nullptr) {
                // The failure's own words, as the server or the client gave them.
                FlushbarOptions options;
                options.useTranslate = false;
                runDetached(showFlushbarToast(*navigator, FlushbarType::error, errorText(error), options),
                            QStringLiteral("Showing a toast failed"));
            }
        });
    if (done && alive && isVisible()) {
        toast(*navigator, FlushbarType::success, QStringLiteral("label.success"));
    }
}

InvitationsNewInvite::InvitationsNewInvite(InvitationsScreenContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context)) {
    setObjectName(QStringLiteral("InvitationsNewInvite"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    m_byEmail = new IconLabelButton(AppIcons::text(MaterialIcon::email),
                                    uiText(QStringLiteral("cta.contacts_add_by_email")),
                                    &AppThemeData::primaryColor, this);
    m_byEmail->setObjectName(QStringLiteral("inviteByEmail"));
    m_byEmail->setFixedSize(m_byEmail->sizeHint());
    column->addWidget(m_byEmail, 0, Qt::AlignLeft);
    column->addStretch(1);
    m_byEmail->setOnPressed([this] {
        Navigator& navigator = *m_context.navigator;
        // The form takes this step's place, so going back from it returns to the dialog.
        navigator.removeRouteOf(parentWidget());
        NavigatorUtils::push(navigator, routes::kInvitationsInviteByEmailPhone);
    });
}

void InvitationsNewInvite::push(const InvitationsScreenContext& context) {
    auto* choice = new InvitationsNewInvite(context);
    QWidget* page =
        framed(*context.navigator, uiText(QStringLiteral("label.title.add_new_contact")), choice, {});
    context.navigator->push(RouteSettings{QString::fromLatin1(kRoute), std::nullopt}, page,
                            RouteKind::modalPage, configureModal);
}

InviteAddress classifyInviteAddress(const QString& text) {
    InviteAddress address;
    address.isEmail = emailAddressRegex().hasMatch(text);
    address.isPhone = phoneRegExp().hasMatch(text);
    return address;
}

InvitationsInvite::InvitationsInvite(InvitationsScreenContext context, std::optional<QString> prefillValue,
                                     QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_toaster(*m_context.navigator)
    , m_network(&m_toaster, [this] { return isVisible(); }) {
    setObjectName(QStringLiteral("InvitationsInvite"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    const auto input = [&](const char* name, const char* hint) {
        auto* field = new RegularTextInput(this);
        field->setObjectName(QString::fromLatin1(name));
        field->setHint(uiText(QString::fromLatin1(hint)));
        column->addWidget(field);
        return field;
    };
    m_firstName = input("inviteFirstName", "label.placeholder.firstName");
    m_lastName = input("inviteLastName", "label.placeholder.lastName");
    m_emailOrPhone = input("inviteEmailOrPhone", "label.placeholder.emailPhone");
    m_firstName->field()->setInputMethodHints(Qt::ImhNoPredictiveText);
    m_lastName->field()->setInputMethodHints(Qt::ImhNoPredictiveText);
    m_emailOrPhone->field()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_firstName->onSubmitted = [this] { m_lastName->field()->setFocus(Qt::TabFocusReason); };
    m_lastName->onSubmitted = [this] { m_emailOrPhone->field()->setFocus(Qt::TabFocusReason); };
    m_emailOrPhone->onSubmitted = [this] {
        runDetached(handleSendInvitePressed(), QStringLiteral("Sending the invitation failed"));
    };
    if (prefillValue) {
        m_emailOrPhone->field()->setInitialText(*prefillValue);
    }
    // A prefilled value (the dialled digits) is the invitation's address: it cannot change.
    m_emailOrPhone->setFieldEnabled(!prefillValue.has_value());
    auto* sending = new ScreenActionProgressIndicator(this);
    sending->setObjectName(QStringLiteral("inviteSending"));
    sending->hide();
    m_sending = sending;
    column->addWidget(sending, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_save = new QPushButton(uiText(QStringLiteral("cta.save")));
    m_save->setObjectName(QStringLiteral("inviteSave"));
    m_save->setFlat(true);
    followThemedStyleSheet(m_save, &boldTextButtonSheet);
    connect(m_save, &QPushButton::clicked, this, [this] {
        runDetached(handleSendInvitePressed(), QStringLiteral("Sending the invitation failed"));
    });
    m_processing = m_network.isProcessing().listen([guard = QPointer<QWidget>(m_sending)](const bool& on) {
        if (guard) {
            guard->setVisible(on);
        }
    });
}

void InvitationsInvite::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!std::exchange(m_focused, true)) {
        // After the route has settled its own focus.
        QTimer::singleShot(0, m_firstName->field(),
                           [field = m_firstName->field()] { field->setFocus(Qt::OtherFocusReason); });
    }
}

InvitationsInvite::~InvitationsInvite() {
    m_network.dispose();
}

void InvitationsInvite::fieldError(const char* key, const QString& field) {
    toast(*m_context.navigator, FlushbarType::error, QString::fromLatin1(key),
          {{QStringLiteral("field"), field}});
}

Task<> InvitationsInvite::handleSendInvitePressed() {
    if (m_network.processing()) {
        co_return;
    }
    // The texts are checked as typed: blanks count as content.
    const QString firstName = m_firstName->text();
    const QString lastName = m_lastName->text();
    const QString address = m_emailOrPhone->text();
    if (firstName.isEmpty()) {
        fieldError("message.form.field_empty", uiText(QStringLiteral("label.placeholder.firstName")));
        co_return;
    }
    if (lastName.isEmpty()) {
        fieldError("message.form.field_empty", uiText(QStringLiteral("label.placeholder.lastName")));
        co_return;
    }
    const InviteAddress kind = classifyInviteAddress(address);
    if (address.isEmpty()) {
        fieldError("message.form.field_empty", uiText(QStringLiteral("label.placeholder.emailPhone")));
        m_emailOrPhone->field()->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    if (!kind.isEmail && !kind.isPhone) {
        fieldError("message.form.invalid_input", QStringLiteral("Email or Phone"));
        m_emailOrPhone->field()->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    const QPointer alive(this);
    InvitationsCubit* cubit = m_context.invitations;
    const QString email = kind.isEmail ? address : QString();
    const QString mobile = kind.isPhone ? address : QString();
    const QString message = uiText(QStringLiteral("message.invitation_msg"));
    const std::optional<bool> sent = co_await m_network.safeHandledRequest<bool>(
        [cubit, email, firstName, lastName, message, mobile]() -> Task<bool> {
            co_await cubit->sendInvitation(email, firstName, lastName, message, mobile);
            co_return true;
        },
        true, uiText(QStringLiteral("message.invitation_sent")));
    if (!sent || !alive) {
        co_return;
    }
    Navigator& navigator = *m_context.navigator;
    if (navigator.depth() > 1) {
        navigator.removeRouteOf(this, QVariant(true));
    }
}

const RouteHandle<InviteByEmailPhoneArgs> routes::kInvitationsInviteByEmailPhone{
    "InvitationsInviteByEmailPhone"};
const RouteHandle<NoArgs> routes::kInvitationsNewInvite{"InvitationsNewInvite"};

void InvitationsInvite::registerRoute(RouteBinder& binder, const InvitationsScreenContext& context) {
    binder.route(routes::kInvitationsInviteByEmailPhone, [context](const InviteByEmailPhoneArgs& arguments) {
        auto* form = new InvitationsInvite(context, arguments.prefillValue);
        NamedRoute route;
        route.content = framed(*context.navigator, uiText(QStringLiteral("label.title.add_new_contact")),
                               form, {form->saveButton()});
        route.kind = RouteKind::modalPage;
        route.configure = configureModal;
        return route;
    });
}

void registerInvitationRoutes(RouteBinder& binder, const InvitationsScreenContext& context) {
    InvitationsInvite::registerRoute(binder, context);
    binder.route(routes::kInvitationsNewInvite, [context](const NoArgs&) {
        auto* choice = new InvitationsNewInvite(context);
        NamedRoute route;
        route.content =
            framed(*context.navigator, uiText(QStringLiteral("label.title.add_new_contact")), choice, {});
        route.kind = RouteKind::modalPage;
        route.configure = configureModal;
        return route;
    });
}

} // namespace orvo
