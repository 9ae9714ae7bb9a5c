/*
 * Builds the form that names a messaging group, and turns its commit into a group plus a
 * conversation with it. The form either starts a new conversation or converts the open one-to-one
 * conversation, as chosen by the two route functions at the end. A commit creates the group,
 * prepares or converts the conversation and then navigates to it. Steps that succeeded are
 * remembered in members, so pressing again after a failure goes on from the step that failed. The
 * form's widgets follow the input and the processing state through renderCommit.
 */
#include "features/contacts/details/conversation_group_create.h"

#include "features/app_services/navigator_utils.h"
#include "features/chat_list/chats_cubit.h"
#include "features/contacts/details/selected_members.h"
#include "features/conversation/chat_room_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/exception.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/regexp_utils.h"
#include "messaging/sip/sip_util.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// The limit is inclusive: with a limit of 10, ten units pass and eleven give the message. size()
// counts UTF-16 units, so a character outside the basic plane, such as most emoji, counts as two.
std::optional<QString> lengthError(const QString& text, int limit, const char* fieldKey) {
    if (text.size() <= limit) {
        return std::nullopt;
    }
    return uiText(QStringLiteral("message.form.big_length"),
                  {{QStringLiteral("field"), uiText(QString::fromLatin1(fieldKey))}});
}

QLabel* caption(const QString& key, QWidget* parent) {
    auto* label = new QLabel(uiText(key), parent);
    // Plain text keeps Qt from reading markup in the translated string.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel* errorLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #E53935;"));
    label->hide();
    return label;
}

// With no error the line is emptied and hidden, so it takes no room in the column.
void showError(QLabel* label, const std::optional<QString>& error) {
    label->setText(error.value_or(QString()));
    label->setVisible(error.has_value());
}

OrvoTextField* field(QWidget* parent) {
    auto* edit = new OrvoTextField(parent);
    edit->setPlaceholderText(uiText(QStringLiteral("label.placeholder.optional")));
    // The field may grow from one text line to four: with a line spacing of 20 its height stays
    // between 36 and 96.
    const int line = edit->fontMetrics().lineSpacing();
    edit->setMinimumHeight(line + 16);
    edit->setMaximumHeight(line * 4 + 16);
    return edit;
}

// A field's clear button: it takes no focus, so pressing it leaves the field focused, and it
// keeps its room while hidden, so the field's width does not change with the focus.
QToolButton* clearButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    AppIcons::apply(button, MaterialIcon::cancel, 18, currentTheme().hintColor);
    // sizePolicy() returns a copy, so the changed policy has to be set back on the button.
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
    button->hide();
    return button;
}

QHBoxLayout* fieldRow(OrvoTextField* edit, QToolButton* clear) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(edit, 1);
    row->addWidget(clear, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// Joins the pieces the expression matches, in their order; whatever lies between matches is
// dropped, and text without a match becomes empty.
QString filterGroupName(const QString& text) {
    QString kept;
    for (const EcmaRegExpMatch& match : wordsDigitsSymbolsWhiteSpaceRegExp().allMatches(text)) {
        kept += match.text();
    }
    return kept;
}

// Checks the length alone: an empty name passes, in line with the field's optional placeholder.
std::optional<QString> validateGroupName(const QString& text) {
    return lengthError(text, ConversationGroupCreate::kNameLimit, "label.placeholder.group_name");
}

std::optional<QString> validateSubjectGroup(const QString& text) {
    return lengthError(text, ConversationGroupCreate::kSubjectLimit, "label.placeholder.subject");
}

// Builds the column of fields and chips first, then connects the handlers, then wraps everything
// in the frame. The text handlers are assigned after the subject is filled in, so filling it does
// not run them; the closing renderCommit brings the button and the fields to their first state.
ConversationGroupCreate::ConversationGroupCreate(MemberPickerContext context,
                                                 std::vector<IndividualEntity> members,
                                                 bool createNewConversation, ChatRoomCubit* conversation,
                                                 QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_members(std::move(members))
    , m_createNewConversation(createNewConversation)
    , m_conversation(conversation) {
    setObjectName(QStringLiteral("ConversationGroupCreate"));
    auto* body = new QWidget;
    m_body = body;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(caption(QStringLiteral("label.placeholder.group_name"), body));
    m_name = field(body);
    m_name->setObjectName(QStringLiteral("groupName"));
    m_name->setInputFormatter(filterGroupName);
    m_nameClear = clearButton(body);
    m_nameClear->setObjectName(QStringLiteral("groupNameClear"));
    column->addLayout(fieldRow(m_name, m_nameClear));
    m_nameError = errorLine(body);
    column->addWidget(m_nameError);
    column->addWidget(caption(QStringLiteral("label.placeholder.subject"), body));
    m_subject = field(body);
    m_subject->setObjectName(QStringLiteral("groupSubject"));
    m_subject->setInputFormatter(
        [](const QString& text) { return startWithEmptyStringRegExp().replaceAll(text, QString()); });
    m_subjectClear = clearButton(body);
    m_subjectClear->setObjectName(QStringLiteral("groupSubjectClear"));
    column->addLayout(fieldRow(m_subject, m_subjectClear));
    m_subjectError = errorLine(body);
    column->addWidget(m_subjectError);
    // Convert mode shows the conversation's subject; an existing one cannot be changed.
    if (!m_createNewConversation && m_conversation != nullptr) {
        const QString subject = m_conversation->state().conversation.subject.value_or(QString());
        m_subject->setPlainText(subject);
        // An empty or absent subject leaves the field open for typing. The same flag later decides
        // whether the text is sent with the conversion.
        m_subjectEnabled = subject.isEmpty();
    }
    column->addWidget(caption(QStringLiteral("cta.added_members"), body));
    auto* strip = new QScrollArea(body);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(true);
    auto* row = new QWidget;
    auto* chips = new QHBoxLayout(row);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(16);
    const ContactsNameOrder order = m_context.displayOrder();
    for (const IndividualEntity& member : m_members) {
        auto* chip = new SelectedMember(member.formatName(order), member.formatName(order),
                                        avatarPictureAddress(member.avatar), {}, row);
        m_chips.push_back(chip);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    strip->setWidget(row);
    // The chips scroll only sideways, above that scroll bar: no vertical bar over the
    // last chip, no sideways bar over their captions.
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // At least 128 high, and more when the chips and the scroll bar need it: a row of 120 with a
    // bar of 14 gives 134, while a row of 100 with that bar stays at 128.
    strip->setFixedHeight(
        std::max(112 + 16, row->sizeHint().height() + strip->horizontalScrollBar()->sizeHint().height()));
    column->addWidget(strip);
    column->addStretch(1);

    // Created without a parent: adding it to the action's layout below makes the action widget its
    // parent.
    m_commit = new QPushButton;
    m_commit->setObjectName(QStringLiteral("groupCommit"));
    m_commit->setFlat(true);
    connect(m_commit, &QPushButton::clicked, this, [this] {
        // The click is checked here as well as through the button's enabled state, so a press
        // during a running commit starts no second one.
        if (inputValid() && !m_processing) {
            runDetached(createMessagingGroupChat(),
                        QStringLiteral("Error during creating/editing messaging group chat."));
        }
    });
    // Each edit updates the message under its own field and then the button, which depends on both
    // fields.
    m_name->onTextChanged = [this](const QString& text, int) {
        showError(m_nameError, validateGroupName(text));
        renderCommit();
    };
    m_subject->onTextChanged = [this](const QString& text, int) {
        showError(m_subjectError, validateSubjectGroup(text));
        renderCommit();
    };
    // Makes the click handler for one field. The inner lambda copies the two pointers because the
    // parameters of the outer one are gone by the time of the click. The error can be hidden
    // unchecked, since empty text passes both length checks.
    const auto clearing = [this](OrvoTextField* edit, QLabel* error) {
        return [this, edit, error] {
            edit->clear();
            showError(error, std::nullopt);
            renderCommit();
        };
    };
    connect(m_nameClear, &QToolButton::clicked, this, clearing(m_name, m_nameError));
    connect(m_subjectClear, &QToolButton::clicked, this, clearing(m_subject, m_subjectError));
    // The focus events of the fields reach eventFilter through these, which shows and hides the
    // clear buttons.
    m_name->installEventFilter(this);
    m_subject->installEventFilter(this);
    // A press anywhere else on the screen takes the focus from the fields.
    body->installEventFilter(this);
    ScreenScaffold::Options options;
    options.body = body;
    options.title = uiText(QStringLiteral("label.group_info"));
    m_progress = new ScreenActionProgressIndicator;
    m_progress->setObjectName(QStringLiteral("groupCommitProgress"));
    m_progress->hide();
    // The indicator and the button share one action, so that one can take the other's place while
    // a commit runs.
    auto* action = new QWidget;
    auto* actionRow = new QHBoxLayout(action);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->addWidget(m_progress);
    actionRow->addWidget(m_commit);
    options.actions = {action};
    options.navigator = &m_context.navigator;
    auto* frame = new ScreenScaffold(std::move(options), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    // Must come after both the button and the progress indicator exist, as it changes both.
    renderCommit();
}

ConversationGroupCreate::~ConversationGroupCreate() {}

// Only watches: the result comes from the base class, which lets the event go on to its target, so
// the fields still handle their own focus changes.
bool ConversationGroupCreate::eventFilter(QObject* watched, QEvent* event) {
    const bool focusChange = event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut;
    if (focusChange && watched == m_name) {
        m_nameClear->setVisible(event->type() == QEvent::FocusIn);
    } else if (focusChange && watched == m_subject) {
        m_subjectClear->setVisible(event->type() == QEvent::FocusIn);
    } else if (watched == m_body && event->type() == QEvent::MouseButtonPress &&
               (m_name->hasFocus() || m_subject->hasFocus())) {
        // Moving the focus to the screen sends the field a FocusOut, which in turn hides its clear
        // button.
        setFocus();
    }
    return QWidget::eventFilter(watched, event);
}

// Both texts may be empty, but there must be at least one member.
bool ConversationGroupCreate::inputValid() const {
    return !validateGroupName(m_name->toPlainText()) && !validateSubjectGroup(m_subject->toPlainText()) &&
           !m_members.empty();
}

// Derives the whole look from m_processing, m_subjectEnabled, the texts and the members, so it has
// to be called after a change to any of them.
void ConversationGroupCreate::renderCommit() {
    const bool valid = inputValid();
    m_commit->setText(
        uiText(m_createNewConversation ? QStringLiteral("cta.create") : QStringLiteral("cta.done")));
    m_commit->setVisible(!m_processing);
    m_progress->setVisible(m_processing);
    m_commit->setEnabled(valid && !m_processing);
    // The colour follows the input alone, because the button is hidden during processing.
    m_commit->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; padding: 0 16px;")
                                .arg(valid ? currentTheme().primaryColor.name() : QStringLiteral("#9E9E9E")));
    m_name->setEnabled(!m_processing);
    // A subject that was already there stays locked when processing ends, since m_subjectEnabled
    // is checked too.
    m_subject->setEnabled(m_subjectEnabled && !m_processing);
}

// Runs one commit from start to end. An exception from any step lands in the handler below, which
// logs it and shows an alert; the form then becomes usable again for another try.
Task<> ConversationGroupCreate::createMessagingGroupChat() {
    // The screen may be destroyed during any co_await, so members are touched after one only once
    // this pointer has been checked.
    const QPointer alive(this);
    m_processing = true;
    renderCommit();
    setFocus();
    Navigator& navigator = m_context.navigator;
    try {
        // An unset sessionUser function counts as no signed-in user, and the throw below takes the
        // same path as a failed request.
        const std::optional<AppUserEntity> session =
            m_context.sessionUser ? m_context.sessionUser() : std::nullopt;
        if (!session) {
            throw StateError(QStringLiteral("No signed-in user"));
        }
        // Collects each id once, in order of first appearance, with the user added at the end if
        // not already there: members 7, 9, 7 and user 4 give 7, 9, 4.
        std::vector<std::int64_t> ids;
        for (const IndividualEntity& member : m_members) {
            if (std::find(ids.begin(), ids.end(), member.orvoId) == ids.end()) {
                ids.push_back(member.orvoId);
            }
        }
        if (std::find(ids.begin(), ids.end(), session->orvoId) == ids.end()) {
            ids.push_back(session->orvoId);
        }
        if (!m_created) {
            // The result goes into a local first, because m_created may no longer exist when the
            // call completes.
            const MessagingGroupEntity created =
                co_await m_context.chats.createMessagingGroup(session->orvoId, ids, m_name->toPlainText());
            // Remembered at once: a later failure must not make a second group.
            if (alive) {
                m_created = created;
            }
        }
        if (!alive) {
            co_return;
        }
        ConversationEntity conversation;
        bool isNew = true;
        // A new conversation is only filled in here, with its own uuid and the created group as
        // contact; it goes to the navigation with isNew still true.
        if (m_createNewConversation || m_conversation == nullptr) {
            conversation.uuid = SipUtil::generateCallId();
            conversation.subject = m_subject->toPlainText();
            conversation.contactOrvoId = m_created->orvoId;
            conversation.contactType = OrvoContactType::messagingGroup;
            conversation.status = ConversationStatus::active;
            conversation.type = ConversationType::chat;
            conversation.lastUpdatedAt = QDateTime::currentDateTime();
            conversation.lastMessageToDisplayId = 0;
        } else {
            const std::optional<ConversationEntity> converted = co_await convertConversation(*m_created, ids);
            // An empty result means the screen closed during the conversion, so there is nothing
            // left to navigate from.
            if (!converted || !alive) {
                co_return;
            }
            conversation = *converted;
            // The converted conversation existed before, so whether it counts as new is asked of
            // its holder.
            isNew = m_conversation->state().isNew;
        }
        co_await NavigatorUtils::navigateToConversation(navigator, conversation,
                                                        ConversationNavigation{.isNew = isNew});
    } catch (...) {
        AppLog::error(QStringLiteral("Error during creating/editing messaging group chat."),
                      LogError(std::current_exception()));
        if (alive) {
            AlertModal::Options alert;
            alert.message = QStringLiteral("message.request_failed.message");
            alert.useTranslate = true;
            // Shown detached because C++ does not allow co_await inside a catch handler.
            runDetached(AlertModal::show(navigator, QStringLiteral("message.request_failed.title"), alert),
                        QStringLiteral("Showing the request failure failed"));
        }
    }
    // Reached after success and failure alike. Without the reset the button would stay hidden and
    // the fields disabled.
    if (alive) {
        m_processing = false;
        renderCommit();
    }
}

// Converts the open conversation and then updates the group's members, remembering each step once
// it is done. The parameters are taken by value so that the coroutine owns them while suspended:
// the caller passes *m_created, which goes away with the screen.
Task<std::optional<ConversationEntity>>
ConversationGroupCreate::convertConversation(MessagingGroupEntity group,
                                             std::vector<std::int64_t> memberIds) {
    // The screen may close while the conversation is changed: nullopt once it has gone.
    const QPointer alive(this);
    // A copy, so the uuid, user and contact read below stay the same while the holder changes its
    // state.
    const ChatRoomState state = m_conversation->state();
    // Taken at the first press: once converted, the open conversation shows the group.
    if (!m_counterpart) {
        if (!state.contact) {
            throw StateError(QStringLiteral("The open conversation has no counterpart"));
        }
        // The contact is a variant; the generic lambda reads orvoId from whichever alternative it
        // holds.
        m_counterpart = std::visit([](const auto& contact) { return contact.orvoId; }, *state.contact);
    }
    const std::int64_t counterpart = *m_counterpart;
    // Leaves out the user and the counterpart, who is passed to the member update separately: ids
    // 7, 9, 4 with user 4 and counterpart 7 leave just 9.
    std::vector<std::int64_t> added;
    for (std::int64_t id : memberIds) {
        if (id != state.user.orvoId && id != counterpart) {
            added.push_back(id);
        }
    }
    // Skipped when an earlier press converted the conversation and a later step failed.
    if (!m_converted) {
        // A subject typed into the enabled field goes with the conversion.
        const std::optional<QString> typed = m_subjectEnabled && !m_subject->toPlainText().isEmpty()
                                                 ? std::optional(m_subject->toPlainText())
                                                 : std::nullopt;
        const ConversationEntity converted =
            co_await m_context.chats.convertConversationToGroup(state.conversation.uuid, group, typed);
        if (!alive) {
            co_return std::nullopt;
        }
        m_converted = converted;
    }
    // Marked as done only after the call returns. If the navigation fails after that, the next
    // press skips both steps and just navigates.
    if (!m_membersUpdated) {
        co_await m_context.chats.updateMessagingGroupMembers(group, added, {}, counterpart);
        if (!alive) {
            co_return std::nullopt;
        }
        m_membersUpdated = true;
    }
    // Returns a copy and keeps m_converted, which another press would need.
    co_return ConversationEntity(*m_converted);
}

namespace {

// The group info goes above the member picker it follows: a page would sit under a picker
// shown as an overlay (the contacts tab's), hidden while the picker stays on top.
RouteKind kindAbove(const Navigator& navigator) {
    const Route* top = navigator.top();
    // An empty stack is treated like a page on top, giving a plain page.
    return top != nullptr && top->kind != RouteKind::page ? RouteKind::modalPage : RouteKind::page;
}

} // namespace

void ConversationGroupCreate::routeCreate(MemberPickerContext context,
                                          std::vector<IndividualEntity> members) {
    // The navigator and the ids are taken before context and members are moved into the screen,
    // since push still needs them afterwards.
    Navigator& navigator = context.navigator;
    Json ids = Json::array();
    for (const IndividualEntity& member : members) {
        ids.push_back(member.orvoId);
    }
    // With true and no conversation, the commit takes the branch that fills in a new one.
    auto* screen = new ConversationGroupCreate(std::move(context), std::move(members), true, nullptr);
    navigator.push(
        RouteSettings{QString::fromLatin1(kRoute), Json{{"members", ids}, {"createNewConversation", true}}},
        screen, kindAbove(navigator));
}

// Opens the form in convert mode. The screen reads the holder's state when it is built and again
// at the commit, so conversation must still exist then.
void ConversationGroupCreate::routeEdit(MemberPickerContext context, ChatRoomCubit& conversation,
                                        std::vector<IndividualEntity> members) {
    Navigator& navigator = context.navigator;
    // The ids go into the route's arguments as picked, duplicates included; they are made unique
    // only at the commit.
    Json ids = Json::array();
    for (const IndividualEntity& member : members) {
        ids.push_back(member.orvoId);
    }
    auto* screen = new ConversationGroupCreate(std::move(context), std::move(members), false, &conversation);
    navigator.push(
        RouteSettings{QString::fromLatin1(kRoute), Json{{"members", ids}, {"createNewConversation", false}}},
        screen, kindAbove(navigator));
}

} // namespace orvo
