/*
 * Draws the bar above a conversation: a clickable area with avatar, title and two small lines on
 * the left, and a row of buttons on the right. A base class lays out the frame and reports title
 * clicks, and a derived class fills it from the room, input mode and video call states. A room
 * change runs renderRoom(), which replaces texts only when their source changed and then goes on
 * to renderMode() for the buttons and restyle() for the colours. An input change enters at
 * renderMode(), while a video call or theme change needs restyle() alone. Clicks go out through
 * optional handlers, each tested before it is called.
 */
#include "features/conversation/widgets/conversation_app_bar.h"

#include "features/calls/video_call_cubit.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/startup/feature_visibility.h"
#include "foundation/i18n/plural_helpers.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/elided_line.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/outside_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <variant>

namespace orvo {

namespace {

// The icon-font code points the bar names.
constexpr char16_t kVideoOffline = 0xE886; // 59526
constexpr char16_t kVideo = 0xE884;        // 59524
constexpr char16_t kPhone = OrvoGlyph::calls;
constexpr char16_t kPrint = OrvoGlyph::print;

const QColor kOfflineGrey(0x6E, 0x6E, 0x6E);
const QColor kInCallGrey(0x8E, 0x8E, 0x93);

// Without a Translations instance the key itself becomes the visible text, so the bar can be built
// before, or without, loaded translations.
QString conversationAppBarTranslated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

// The fallback is used only when AppIcons has no Material counterpart for the glyph, so a button
// gets a code point either way.
char16_t conversationAppBarMaterial(char16_t glyph, char16_t fallback) {
    return AppIcons::materialFor(glyph).value_or(fallback);
}

QLabel* textLine(QWidget* parent, const QString& name, double pixels) {
    auto* label = new ElidedLine(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Clicks pass through the label to the title area beneath, whose event filter handles them.
    // Without this a press on the text would be delivered to the label first.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setMinimumWidth(0);
    // The ignored width hint together with the zero minimum lets a long name shrink to the room
    // left beside the buttons instead of forcing the bar wider.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = label->font();
    font.setPixelSize(static_cast<int>(pixels));
    label->setFont(font);
    return label;
}

// The second and third lines: 12 px text on lines 1.25 times as high.
QLabel* smallLine(QWidget* parent, const QString& name) {
    constexpr double kPixels = 12;
    constexpr double kLineHeight = 1.25;
    QLabel* label = textLine(parent, name, kPixels);
    // 12 * 1.25 gives 15 px. The ceil keeps a fractional product from cutting a pixel off the line
    // if either constant changes.
    label->setFixedHeight(static_cast<int>(std::ceil(kPixels * kLineHeight)));
    return label;
}

QToolButton* barIcon(QWidget* parent, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(36, 36);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The member count the subtitle shows for a group counterpart.
std::int64_t memberCount(const ContactEntity& contact) {
    return std::visit(
        [](const auto& c) -> std::int64_t {
            using T = std::decay_t<decltype(c)>;
            // The branch must be chosen at compile time: the other one reads c.members, which has
            // to compile for every alternative that reaches it. A person counts as 0, the same
            // value renderRoom() uses when there is no contact.
            if constexpr (std::is_same_v<T, IndividualEntity>) {
                return 0;
            } else {
                return static_cast<std::int64_t>(c.members.size());
            }
        },
        contact);
}

} // namespace

// Decides from state alone which button groups show, touching no widget. Selecting messages leaves
// cancel and hides the calls whoever the counterpart is. Otherwise calls need a contact that is an
// individual, is not isNonOrvo(), and a room whose status is normal; a group or a contact that is
// not there yet gives neither cancel nor calls.
ConversationAppBarControls conversationAppBarControls(const ChatRoomState& state, ChatRoomInputMode mode) {
    if (mode == ChatRoomInputMode::select) {
        return {.cancel = true, .calls = false};
    }
    const auto* person = state.contact ? std::get_if<IndividualEntity>(&*state.contact) : nullptr;
    return {.cancel = false,
            .calls = person != nullptr && !person->isNonOrvo() &&
                     state.conversationStatus() == ChatRoomStatus::normal};
}

ConversationAppBar::ConversationAppBar(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("conversationAppBar"));
    setFixedHeight(56);
    auto* row = new QHBoxLayout(this);
    // The 1 px bottom margin keeps the children off the last pixel row, where paintEvent() draws
    // the divider. Of the 56 px height, 55 are left for content.
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(0);

    m_titleArea = new QWidget(this);
    m_titleArea->setObjectName(QStringLiteral("conversationTitleArea"));
    m_titleArea->setCursor(Qt::PointingHandCursor);
    // The title area is a plain QWidget without a click signal, so eventFilter() watches its mouse
    // releases instead.
    m_titleArea->installEventFilter(this);
    auto* titleRow = new QHBoxLayout(m_titleArea);
    titleRow->setContentsMargins(16, 0, 0, 0);
    titleRow->setSpacing(16);
    m_avatar = new AppLabeledAvatar(40, m_titleArea);
    m_avatar->setObjectName(QStringLiteral("conversationAvatar"));
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleRow->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    m_title = textLine(m_titleArea, QStringLiteral("conversationTitle"), 16);
    QFont titleFont = currentTheme().textTheme.screenTitle.font();
    titleFont.setPixelSize(16);
    m_title->setFont(titleFont);
    m_subject = smallLine(m_titleArea, QStringLiteral("conversationSubject"));
    m_subtitle = smallLine(m_titleArea, QStringLiteral("conversationSubtitle"));
    // The equal stretches above and below keep the lines centred as a group, also when the
    // subtitle is hidden and only two remain.
    texts->addStretch(1);
    texts->addWidget(m_title);
    texts->addWidget(m_subject);
    texts->addWidget(m_subtitle);
    texts->addStretch(1);
    titleRow->addLayout(texts, 1);
    // Stretch 1 gives the title area all spare width, which pushes the action row to the right
    // edge.
    row->addWidget(m_titleArea, 1);

    m_actions = new QHBoxLayout();
    m_actions->setContentsMargins(0, 0, 0, 0);
    m_actions->setSpacing(0);
    row->addLayout(m_actions);
}

bool ConversationAppBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_titleArea && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt sends the release to the widget that took the press, even when the pointer has left
        // it. The rectangle test therefore lets a user cancel a click by dragging off the title
        // before letting go.
        if (mouse->button() == Qt::LeftButton && m_titleArea->rect().contains(mouse->position().toPoint()) &&
            m_onTitlePressed) {
            m_onTitlePressed();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ConversationAppBar::paintEvent(QPaintEvent*) {
    const AppThemeData& theme = currentTheme();
    QPainter painter(this);
    // The colour is read from the theme on every paint, so a repaint is enough to pick up a new
    // one.
    painter.setPen(QPen(theme.divider, 1));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

ConversationAppBarByContact::ConversationAppBarByContact(ChatRoomCubit& room, ChatRoomInputCubit& input,
                                                         VideoCallCubit* videoCall, AppConfigCubit* appConfig,
                                                         ConversationAppBarActions handlers, QWidget* parent)
    : ConversationAppBar(parent)
    , m_room(room)
    , m_input(input)
    , m_videoCall(videoCall)
    , m_handlers(std::move(handlers)) {
    // The handler is looked up when the title is pressed, not here, so an empty titlePressed makes
    // the click do nothing.
    setOnTitlePressed([this] {
        if (m_handlers.titlePressed) {
            m_handlers.titlePressed();
        }
    });

    m_cancel = new QPushButton(conversationAppBarTranslated(QStringLiteral("cta.cancel")), this);
    m_cancel->setObjectName(QStringLiteral("cancelSelectionButton"));
    m_cancel->setFlat(true);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setFocusPolicy(Qt::NoFocus);
    QFont cancelFont = m_cancel->font();
    cancelFont.setPixelSize(16);
    m_cancel->setFont(cancelFont);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_handlers.cancelSelection) {
            m_handlers.cancelSelection();
        }
    });
    actions()->addWidget(m_cancel);
    // The 8 px to the right of the cancel button go with it.
    m_cancelGap = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    // The layout owns the spacer from here on; the pointer is kept so that renderMode() can switch
    // its width between 0 and 8 px. A spacer is no widget and cannot simply be hidden.
    actions()->addSpacerItem(m_cancelGap);

    m_calls = new QWidget(this);
    m_calls->setObjectName(QStringLiteral("callButtons"));
    auto* callRow = new QHBoxLayout(m_calls);
    callRow->setContentsMargins(0, 0, 0, 0);
    callRow->setSpacing(0);
    // Built only where the feature check can answer; on this system it answers no.
    if (appConfig != nullptr && videoCall != nullptr) {
        m_video = barIcon(m_calls, QStringLiteral("videoCallButton"));
        connect(m_video, &QToolButton::clicked, this, [this] {
            const std::optional<IndividualEntity> contact = individual();
            if (!contact) {
                return;
            }
            // Offline is tested before the call status, so pressing the button for an offline
            // person reports that even while another call is under way. For anyone else, a status
            // other than initial makes the press do nothing, which keeps a second call from
            // starting. m_videoCall needs no null test, since the button exists only when it was
            // given.
            if (contact->presenceStatus == PresenceStatus::offline) {
                if (m_handlers.videoCallOffline) {
                    m_handlers.videoCallOffline(*contact);
                }
                return;
            }
            if (m_videoCall->state().callStatus != VideoCallStatus::initial) {
                return;
            }
            if (m_handlers.videoCall) {
                m_handlers.videoCall(*contact);
            }
        });
        // The row holds the FeatureVisibility wrapper rather than the button itself, so the
        // feature decides on the video button separately from m_calls, which renderMode() shows or
        // hides as a whole.
        callRow->addWidget(new FeatureVisibility(*appConfig, OptionalFeatureValue::videoCalls, m_video));
    }
    m_phone = barIcon(m_calls, QStringLiteral("phoneCallButton"));
    connect(m_phone, &QToolButton::clicked, this, [this] {
        // Unlike the video button, this one looks at neither presence nor a running video call; an
        // individual contact and a handler are enough.
        if (const std::optional<IndividualEntity> contact = individual(); contact && m_handlers.phone) {
            m_handlers.phone(*contact);
        }
    });
    callRow->addWidget(m_phone);
    actions()->addWidget(m_calls);

    m_print = barIcon(this, QStringLiteral("printConversationButton"));
    connect(m_print, &QToolButton::clicked, this, [this] {
        if (m_handlers.print) {
            m_handlers.print();
        }
    });
    // Decided once, at construction: no later render touches the visibility of the print button.
    m_print->setVisible(static_cast<bool>(m_handlers.print));
    actions()->addWidget(m_print);
    actions()->addSpacing(8);
    m_close = new OrvoCloseButton(this);
    m_close->setObjectName(QStringLiteral("closeConversationButton"));
    m_close->setFixedSize(m_close->sizeHint());
    // Its own handler: closing the conversation is the screen's decision, not the route pop.
    m_close->setOnPressed([this] {
        if (m_handlers.close) {
            m_handlers.close();
        }
    });
    actions()->addWidget(m_close);
    actions()->addSpacing(8);

    // Must come after the cancel, phone and print buttons are built, because restyle() uses them
    // without a null test. Only the video button may be missing.
    restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ConversationAppBarByContact::restyle);
    m_roomSubscription = room.listen([this](const ChatRoomState& state) { renderRoom(state); });
    m_inputSubscription = input.listen([this](const ChatRoomInputState&) { renderMode(); });
    // A change of call status affects only the colour of the video icon, so restyling is enough.
    // Without a video cubit the subscription stays empty.
    m_videoSubscription = videoCall == nullptr
                              ? Subscription()
                              : videoCall->listen([this](const VideoCallState&) { restyle(); });
    renderRoom(room.state());
}

// Gives a copy of the counterpart when it is a person, and nothing for a group or no contact. As a
// copy it stays valid for a handler even if the room state is replaced while that handler runs.
std::optional<IndividualEntity> ConversationAppBarByContact::individual() const {
    const auto& contact = m_room.state().contact;
    if (contact && std::holds_alternative<IndividualEntity>(*contact)) {
        return std::get<IndividualEntity>(*contact);
    }
    return std::nullopt;
}

void ConversationAppBarByContact::renderRoom(const ChatRoomState& state) {
    // The title follows the counterpart and the display order; the subject line only
    // the subject: the labels are kept and their texts replaced in place.
    // An organisation group's equality leaves its members out: the count is compared too.
    const std::int64_t members = state.contact ? memberCount(*state.contact) : 0;
    if (state.contact != m_shownContact || state.displayNameOrder != m_shownOrder ||
        members != m_shownMembers) {
        m_shownContact = state.contact;
        m_shownOrder = state.displayNameOrder;
        m_shownMembers = members;
        if (state.contact) {
            const ContactEntity& contact = *state.contact;
            const QString name =
                std::visit([&](const auto& c) { return c.formatName(state.displayNameOrder); }, contact);
            setOutsideText(title(), name);
            // This name stays for groups; for a person it is replaced just below by the
            // first-name-first form.
            avatar()->setName(name);
            if (const auto* person = std::get_if<IndividualEntity>(&contact)) {
                // The initials read first name first, as the chat list's, whatever the order.
                avatar()->setName(person->formattedName());
                avatar()->setContactKind(OrvoContactType::user, person->presenceStatus, true);
                avatar()->setImageAddress(avatarPictureAddress(person->avatar));
                const QString profession = person->profession.value_or(QString());
                setOutsideText(subtitle(), profession);
                // A missing and an empty profession are treated alike: the line is hidden and
                // takes no height.
                subtitle()->setVisible(!profession.isEmpty());
            } else {
                const OrvoContactType type = std::visit([](const auto& c) { return c.contactType; }, contact);
                avatar()->setContactKind(type, std::nullopt, false);
                // The avatar widget is reused between contacts, so a picture set earlier for a
                // person has to be cleared for a group.
                avatar()->setImageAddress(std::nullopt);
                subtitle()->setText(
                    Translations::hasInstance()
                        ? Translations::instance()->plural(QStringLiteral("label.members_qty"), members)
                        : QStringLiteral("label.members_qty"));
                // An earlier person without a profession may have left this line hidden, so it is
                // shown again explicitly.
                subtitle()->setVisible(true);
            }
        } else {
            title()->clear();
            subtitle()->hide();
        }
    }
    // While nothing has been stored yet the line is written regardless, so a conversation without
    // a subject still gets its text from the first render.
    if (!m_shownSubject || *m_shownSubject != state.conversation.subject) {
        m_shownSubject = state.conversation.subject;
        // The subject comes from outside; the translated frame around it is the client's own.
        const std::optional<QString> subject =
            state.conversation.subject ? std::optional<QString>(isolatedText(*state.conversation.subject))
                                       : std::nullopt;
        subjectLine()->setText(
            Translations::hasInstance()
                ? pluralString(*Translations::instance(), QStringLiteral("label.subject"), subject)
                : QStringLiteral("label.subject"));
    }
    // Runs outside the comparisons above, because the room status can change the call buttons
    // while contact and subject stay the same.
    renderMode();
}

void ConversationAppBarByContact::renderMode() {
    // Reads both current states instead of taking one as a parameter, since a change in either the
    // room or the input mode leads here.
    const ConversationAppBarControls controls =
        conversationAppBarControls(m_room.state(), m_input.state().mode);
    m_cancel->setVisible(controls.cancel);
    m_cancelGap->changeSize(controls.cancel ? 8 : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    // A layout caches its geometry and does not notice changeSize() on a spacer it already holds;
    // without this the old gap could remain.
    actions()->invalidate();
    m_calls->setVisible(controls.calls);
    restyle();
}

// Renews the icons and colours that depend on the theme, the contact's presence or the call
// status. It is safe to repeat, as each call sets everything anew from current state.
void ConversationAppBarByContact::restyle() {
    const AppThemeData& theme = currentTheme();
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; padding: 0 4px; }")
                                .arg(theme.primaryColor.name()));
    const QColor iconColour = theme.textTheme.headline.color;
    AppIcons::apply(m_print, conversationAppBarMaterial(kPrint, MaterialIcon::print), 20, iconColour);
    AppIcons::apply(m_phone, conversationAppBarMaterial(kPhone, MaterialIcon::phone), 20, iconColour);
    if (m_video != nullptr) {
        const std::optional<IndividualEntity> person = individual();
        const bool offline = person && person->presenceStatus == PresenceStatus::offline;
        QColor colour = iconColour;
        // Offline wins over a running call: an offline person gets kOfflineGrey and the
        // crossed-out glyph in either case, whereas an online one during a call keeps the normal
        // glyph in kInCallGrey.
        if (offline) {
            colour = kOfflineGrey;
        } else if (m_videoCall->state().callStatus != VideoCallStatus::initial) {
            colour = kInCallGrey;
        }
        // Material's videocam_off and videocam stand for the two video glyphs.
        AppIcons::apply(
            m_video, conversationAppBarMaterial(offline ? kVideoOffline : kVideo, offline ? 0xE04C : 0xE04B),
            20, colour);
    }
    // One palette, copied from the subject line with only the text colour changed, is set on both
    // small lines so that they match.
    QPalette palette = subjectLine()->palette();
    palette.setColor(QPalette::WindowText, theme.textTheme.secondary.color);
    subjectLine()->setPalette(palette);
    subtitle()->setPalette(palette);
}

} // namespace orvo
