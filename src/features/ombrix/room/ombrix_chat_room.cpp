/*
 * Builds and runs the chat room view: patient bar, status and assignee row, message list,
 * take-over banner, and a composer, voice bar or notice at the bottom. The context's holders push
 * state in through subscriptions, and the render methods turn it into widgets. User actions mostly
 * start detached coroutines that show a sheet or dialog, check that the view still exists and then
 * call a holder, whose new state comes back through the subscriptions. Painting and scrolling the
 * list lead to reportVisible, which marks the messages in view as read.
 */
#include "features/ombrix/room/ombrix_chat_room.h"

#include "features/conversation/conversation_capture.h"

#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/conversation/widgets/chat_message_voice.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/conversation_share_media_file.h"
#include "features/conversation/widgets/conversation_voice_message_bar.h"
#include "features/ombrix/room/ombrix_error_toast.h"
#include "features/ombrix/room/ombrix_open_file.h"
#include "features/ombrix/room/ombrix_quick_messages_list.h"
#include "features/ombrix/room/quick_forms_list.h"
#include "features/ombrix/room/scheduler_preview_dialog.h"
#include "features/ombrix/room/select_assignee_sheet.h"
#include "features/ombrix/room/widgets/conversation_share_quick_form.h"
#include "features/ombrix/room/widgets/ombrix_attachments.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/string_utils.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/sheets/action_sheet.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/spellcheck/hunspell_spell_check_host.h"
#include "ui/spellcheck/orvo_spell_check_service.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QApplication>
#include <QBuffer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

namespace pb = ::orvo_protobuf;

constexpr char16_t kVideoIcon = 0xe04b;   // videocam
constexpr char16_t kVoiceIcon = 0xe0b0;   // call
constexpr char16_t kEmrIcon = 0xe2c3;     // cloud_upload
constexpr char16_t kCloseIcon = 0xe5cd;   // close
constexpr char16_t kEmojiIcon = 0xe7f2;   // mood
constexpr char16_t kEmojiFilled = 0xea22; // emoji_emotions
constexpr char16_t kAttachIcon = 0xe226;  // attach_file
constexpr char16_t kSendIcon = 0xe163;    // send
constexpr char16_t kMicIcon = 0xe029;     // mic
constexpr int kRowHeight = 45;
constexpr int kBannerHeight = 70;

// The order here is the order of the rows in the status sheet.
const pb::chat::ConversationStatus kChoices[] = {pb::chat::OPEN, pb::chat::CLOSE, pb::chat::SPAM,
                                                 pb::chat::ESCALATED, pb::chat::NO_REPLY};

// The enum's proto name is the last part of the key, so a new status value needs a text under
// exactly that name.
QString statusKey(pb::chat::ConversationStatus status) {
    // Text keys:
    // ombrix.conversation_status.{UNASSIGNED,OPEN,CLOSE,SPAM,DUPLICATE,ESCALATED,ASSIGNED_TO_BOT,INVITED,ARCHIVED,CANCELLED,NO_REPLY}
    return QStringLiteral("ombrix.conversation_status.") +
           QString::fromStdString(pb::chat::ConversationStatus_Name(status));
}

QToolButton* iconButton(char16_t glyph, QWidget* parent, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(36, 36);
    followThemedIcon(button, glyph, 24, [](const AppThemeData& theme) { return theme.scheme.primary; });
    return button;
}

} // namespace

// The statuses the agent may choose from the current one.
std::vector<pb::chat::ConversationStatus> ombrixStatusChoices(pb::chat::ConversationStatus current) {
    // A closed conversation can just be opened again. From OPEN the choices are CLOSE, SPAM,
    // ESCALATED and NO_REPLY; from other statuses all five are offered.
    if (current == pb::chat::CLOSE) {
        return {pb::chat::OPEN};
    }
    std::vector<pb::chat::ConversationStatus> out;
    for (auto status : kChoices) {
        if (!(current == pb::chat::OPEN && status == pb::chat::OPEN)) {
            out.push_back(status);
        }
    }
    return out;
}

OmbrixChatRoom::OmbrixChatRoom(OmbrixChatRoomContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context)) {
    // Checked before the first use, so the code below can use these members without testing them
    // again. The calls and fetchBooking members are not in the list: they may be absent and are
    // tested where they are used. A throw from here also means that the destructor's body, which
    // needs the finished widgets, does not run.
    if (!m_context.room || !m_context.input || !m_context.auth || !m_context.inbox ||
        !m_context.quickMessages || !m_context.navigator || !m_context.closeConversation ||
        !m_context.pickFile || !m_context.pickStoredFile || !m_context.content || !m_context.voiceFiles ||
        !m_context.attachmentPreview || !m_context.recorderHooks || !m_context.voicePlayer ||
        !m_context.uploadToEmr || !m_context.emrUploadAvailable) {
        throw StateError(QStringLiteral("OmbrixChatRoom is missing one of its holders or hooks."));
    }
    const auto userId = m_context.auth->sessionUserId();
    // The id decides which messages are the agent's own, whether the call buttons are enabled and
    // whether the agent may reply, so the view is not built without it.
    if (!userId) {
        throw StateError(OmbrixAuthCubit::kNotAuthorized);
    }
    m_currentUserId = *userId;
    m_gallery = std::make_unique<GalleryPickerMixin>(*m_context.navigator, *this, m_context.gallery);
    m_gallery->initGalleryPicker();
    setObjectName(QStringLiteral("OmbrixChatRoom"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // App bar: the patient, then video, voice, EMR and close.
    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 6, 8, 6);
    m_avatar = new QLabel(bar);
    m_avatar->setFixedSize(40, 40);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(bar);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    barLayout->addWidget(m_avatar);
    barLayout->addSpacing(8);
    barLayout->addWidget(m_title, 1);
    m_video = iconButton(kVideoIcon, bar, QStringLiteral("ombrixVideoCall"));
    m_voice = iconButton(kVoiceIcon, bar, QStringLiteral("ombrixVoiceCall"));
    m_emr = iconButton(kEmrIcon, bar, QStringLiteral("ombrixUploadToEmr"));
    m_close = iconButton(kCloseIcon, bar, QStringLiteral("ombrixCloseConversation"));
    // Offered once the EMR integration and a cloud store are known to be on.
    m_emr->setEnabled(false);
    // Without the calls holders there are no call actions to offer.
    m_video->setVisible(m_context.calls != nullptr);
    m_voice->setVisible(m_context.calls != nullptr);
    for (QToolButton* button : {m_video, m_voice, m_emr, m_close}) {
        barLayout->addWidget(button);
    }
    layout->addWidget(bar);
    connect(m_close, &QToolButton::clicked, this, [this] { m_context.closeConversation(); });
    connect(m_emr, &QToolButton::clicked, this, [this] {
        runDetached(uploadConversationToEmr(), QStringLiteral("Error while uploading conversation to EMR"));
    });
    // The answer may come after the room has closed. The pointer and the function are parameters,
    // so the coroutine's frame keeps its own copies while it waits.
    runDetached(
        [](QPointer<OmbrixChatRoom> self, std::function<Task<bool>()> available) -> Task<> {
            const bool on = co_await available();
            if (self) {
                self->m_emr->setEnabled(on);
            }
        }(this, m_context.emrUploadAvailable),
        QStringLiteral("Error reading whether the EMR upload is available"));
    connect(m_video, &QToolButton::clicked, this, [this] {
        // The participant is a pointer into the room's state, so it is used at once, with no wait
        // in between.
        if (const auto* participant = patient(); participant && m_context.calls) {
            m_context.calls->startVideoCall(m_context.room->state().conversation, *participant);
        }
    });
    connect(m_voice, &QToolButton::clicked, this, [this] {
        const auto& selected = m_context.inbox->state().selectedChatWidget;
        const bool enabled = selected && selected->voice_calls_for_virtual_conversations_enabled();
        // The button stays enabled when the selected widget has voice calls switched off: a press
        // then explains why nothing is called instead of being ignored.
        if (!enabled) {
            ConfirmationOptions options;
            options.message =
                uiText(QStringLiteral("message.ombrix_conversation.voice_calls_disabled.message"));
            options.showNegativeAction = false;
            // The options go in by value because the local ones end with this handler while the
            // dialog is still open.
            runDetached(
                [](Navigator* navigator, ConfirmationOptions options) -> Task<> {
                    co_await showConfirmationDialog(
                        *navigator,
                        uiText(QStringLiteral("message.ombrix_conversation.voice_calls_disabled.title")),
                        options);
                }(m_context.navigator, options),
                QStringLiteral("Error showing the voice-calls notice"));
            return;
        }
        if (const auto* participant = patient(); participant && m_context.calls) {
            m_context.calls->startVoiceCall(m_context.room->state().conversation, *participant);
        }
    });

    // Body: the status and assignment row over the list, or the load status.
    m_body = new QStackedWidget(this);
    m_bodyStatus = new QLabel(m_body);
    m_bodyStatus->setAlignment(Qt::AlignCenter);
    // Added first and so page 0; the loaded page follows as page 1. render and reportVisible use
    // these numbers.
    m_body->addWidget(m_bodyStatus);
    auto* loaded = new QWidget(m_body);
    auto* loadedLayout = new QVBoxLayout(loaded);
    loadedLayout->setContentsMargins(0, 0, 0, 0);
    loadedLayout->setSpacing(0);
    auto* row = new QWidget(loaded);
    row->setFixedHeight(kRowHeight);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 0, 12, 0);
    // Two drop-down-like choices in the colour of plain text.
    DropdownLikeButton::Look look;
    look.foregroundOf = [](const AppThemeData& theme) { return theme.scheme.onSurface; };
    m_statusLabel = new QLabel(row);
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusButton = new DropdownLikeButton(m_statusLabel, false, look, row);
    m_statusButton->setObjectName(QStringLiteral("ombrixStatusButton"));
    m_statusButton->setOnPressed([this] { handleStatusPressed(); });
    m_assigneeLabel = new ClampedLabel(QString(), row, 1);
    m_assigneeLabel->setToolTipWhenCut(false);
    // Its arrow right after the name; a long name is cut to the room the row leaves.
    m_assigneeLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QFont assigneeFont = m_assigneeLabel->font();
    assigneeFont.setBold(true);
    m_assigneeLabel->setFont(assigneeFont);
    m_assigneeButton = new DropdownLikeButton(m_assigneeLabel, false, look, row);
    m_assigneeButton->setObjectName(QStringLiteral("ombrixAssigneeButton"));
    m_assigneeButton->setOnPressed([this] { handleAssigneePressed(); });
    rowLayout->addWidget(m_statusButton);
    rowLayout->addStretch();
    rowLayout->addWidget(m_assigneeButton, 1, Qt::AlignCenter);
    loadedLayout->addWidget(row);
    m_bannerSpace = new QWidget(loaded);
    m_bannerSpace->setFixedHeight(kBannerHeight);
    m_bannerSpace->hide();
    loadedLayout->addWidget(m_bannerSpace);
    m_list = new QListView(loaded);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setWordWrap(true);
    m_model = new OmbrixMessagesModel(this);
    // Taken from the signed-in session, the same id that chatRoomStatus and renderCallButtons
    // compare with.
    m_model->setOwnUserId(m_currentUserId);
    m_list->setModel(m_model);
    auto* delegate = new OmbrixMessageDelegate(m_list);
    // Drawing a row is what asks for its missing content. The FAQ and thumbnail hooks pass the
    // request to the content holder, and its new state reaches the model through
    // m_contentSubscription. renderAllRows takes these hooks off for a while, so a hook added here
    // has to be handled there too.
    delegate->onFaqShown = [content = m_context.content](quint32 messageId, const QString& uuid) {
        content->faqShown(messageId, uuid);
    };
    delegate->onThumbnailNeeded = [content = m_context.content](quint32 attachmentId, const QString& url) {
        content->thumbnailNeeded(attachmentId, url);
    };
    delegate->voiceFor = [this](const QString& playerId, const QString& url) {
        return voiceFor(playerId, url);
    };
    m_list->setItemDelegate(delegate);
    // Paint and mouse events of an item view arrive at its viewport, not at the view.
    m_list->viewport()->installEventFilter(this);
    loadedLayout->addWidget(m_list, 1);
    m_body->addWidget(loaded);
    layout->addWidget(m_body, 1);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        QScrollBar* bar = m_list->verticalScrollBar();
        // Remembers whether the newest message is in view. With a maximum of 900, a value of 900
        // keeps the list at the end when it grows, and 880 leaves the agent at the older messages
        // being read.
        m_stickToNewest = value >= bar->maximum();
        // The oldest end is the top: the next page comes when it is reached.
        if (value <= bar->minimum() && bar->maximum() > 0 &&
            !m_context.room->state().pagination.isLoadingMore) {
            // A list too short to scroll has a maximum of 0 and asks for nothing here. The
            // pagination flag stops a second request while an older page is still loading.
            runDetached(m_context.room->loadMessages(), QStringLiteral("Error loading older messages"));
        }
        reportVisible();
    });
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        // The range changes before the value does, so the flag still tells where the list stood.
        // If the maximum grows from 900 to 1000 while the list was at its end, the value follows
        // to 1000.
        if (m_stickToNewest) {
            m_list->verticalScrollBar()->setValue(max);
        }
        reportVisible();
    });

    // Bottom: the composer, or why the agent cannot reply.
    m_bottom = new QStackedWidget(this);
    m_placeholder = new QLabel(m_bottom);
    m_placeholder->setObjectName(QStringLiteral("OmbrixConversationAbnormalPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    // 18 px, growing by half of the desktop's larger text.
    QFont placeholderFont = m_placeholder->font();
    setLogicalPixelSize(placeholderFont, 18, 0.5);
    m_placeholder->setFont(placeholderFont);
    m_placeholder->setMinimumHeight(64);
    m_bottom->addWidget(m_placeholder);
    m_composer = new QWidget(m_bottom);
    m_composer->setObjectName(QStringLiteral("OmbrixBottomBar"));
    auto* composerLayout = new QVBoxLayout(m_composer);
    composerLayout->setContentsMargins(8, 4, 8, 8);
    // A file and a form can both go with the next message: each has its own strip.
    m_shareFile =
        new ConversationShareMediaFile([this] { m_context.input->resetShareMediaFile(); }, m_composer);
    m_shareForm = new ConversationShareQuickForm(
        [this] { runDetached(previewQuickForm(), QStringLiteral("Showing a quick form failed")); },
        [this] { m_context.input->resetQuickForm(); }, m_composer);
    composerLayout->addWidget(m_shareFile);
    composerLayout->addWidget(m_shareForm);
    auto* textBar = new QHBoxLayout;
    m_emoji = iconButton(kEmojiIcon, m_composer, QStringLiteral("ombrixEmoji"));
    m_qm = new QToolButton(m_composer);
    m_qm->setObjectName(QStringLiteral("ombrixQuickMessages"));
    m_qm->setText(uiText(QStringLiteral("cta.qm")));
    m_qm->setAutoRaise(true);
    m_input = new OrvoTextField(m_composer);
    m_input->setObjectName(QStringLiteral("ombrixInput"));
    // The text lives in the input holder's document, not in the field, so a draft is still there
    // when the room view is closed and built again.
    QTextDocument& document = m_context.input->document();
    // A plain text edit takes just a document with this kind of layout. The test leaves the layout
    // in place when the same document is shown by a later room view.
    if (!qobject_cast<QPlainTextDocumentLayout*>(document.documentLayout())) {
        document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    }
    m_input->setDocument(&document);
    m_input->setFixedHeight(56);
    // eventFilter sees the key presses of the field first and turns Enter into sending.
    m_input->installEventFilter(this);
    m_attach = iconButton(kAttachIcon, m_composer, QStringLiteral("ombrixAttach"));
    m_busy = new QLabel(m_composer);
    m_send = iconButton(kSendIcon, m_composer, QStringLiteral("ombrixSend"));
    // Record takes the send button's place while there is nothing to send.
    m_record = iconButton(kMicIcon, m_composer, QStringLiteral("ombrixRecord"));
    for (QWidget* widget : std::initializer_list<QWidget*>{m_emoji, m_qm}) {
        textBar->addWidget(widget);
    }
    textBar->addWidget(m_input, 1);
    for (QWidget* widget : std::initializer_list<QWidget*>{m_attach, m_busy, m_send, m_record}) {
        textBar->addWidget(widget);
    }
    composerLayout->addLayout(textBar);
    // Misspelt words are marked as the agent types, with suggestions on the context menu.
    m_spellHost = std::make_unique<HunspellSpellCheckHost>();
    // The service reads the text through the callback and uses the host by reference, so the host
    // is made first and both are kept as members.
    m_spellCheck =
        std::make_unique<OrvoSpellCheckService>([this] { return m_input->toPlainText(); }, *m_spellHost);
    m_input->setSpellCheck(m_spellCheck.get());
    m_emojiPanel = new ConversationEmojiPanel(
        [this](const QString& emoji) {
            // textCursor returns a copy. It is set back after the insert so that the caret stands
            // behind the emoji, and the field gets the focus that the panel may have taken.
            QTextCursor cursor = m_input->textCursor();
            cursor.insertText(emoji);
            m_input->setTextCursor(cursor);
            m_input->setFocus(Qt::OtherFocusReason);
        },
        [this] {
            QTextCursor cursor = m_input->textCursor();
            // With a selection this removes the selected text, otherwise the character before the
            // caret.
            cursor.deletePreviousChar();
            m_input->setTextCursor(cursor);
        },
        m_composer);
    m_emojiPanel->hide();
    composerLayout->addWidget(m_emojiPanel);
    m_bottom->addWidget(m_composer);
    layout->addWidget(m_bottom);
    connect(m_send, &QToolButton::clicked, this, [this] { handleSend(); });
    connect(m_record, &QToolButton::clicked, this,
            [this] { m_context.input->setMode(OmbrixChatRoomInputMode::record); });
    connect(m_emoji, &QToolButton::clicked, this, [this] { m_context.input->toggleEmoji(); });
    connect(m_qm, &QToolButton::clicked, this,
            [this] { runDetached(quickMessagesFlow(), QStringLiteral("Error in the quick message list")); });
    connect(m_attach, &QToolButton::clicked, this,
            [this] { runDetached(attachFlow(), QStringLiteral("Error attaching a file")); });
    // Typing changes the document without a call from this view to the holder, yet the choice
    // between send and record depends on the text, so the composer is drawn again on each change.
    connect(&document, &QTextDocument::contentsChanged, this,
            [this] { renderComposer(m_context.input->state()); });
    // The holder outlives the view and keeps this function. The pointer guards against a call
    // after the view is gone, and the destructor removes the hook as well.
    m_context.input->setFocusRequest([this, alive = QPointer(this)] {
        if (alive) {
            m_input->setFocus();
            m_input->moveCursor(QTextCursor::End);
        }
    });
    m_context.input->setSendFailed([this, alive = QPointer(this)](QString key) {
        if (alive) {
            runDetached(showFlushbarToast(*m_context.navigator, FlushbarType::error, key, {}),
                        QStringLiteral("Error showing a toast"));
        }
    });

    // The take-over banner floats under the assignment row.
    m_banner = new QWidget(this);
    // The banner is a direct child of the room and belongs to no layout, so layoutBanner has to
    // place it after each resize and render.
    m_banner->setObjectName(QStringLiteral("ConversationTakeOverBanner"));
    m_banner->setAttribute(Qt::WA_StyledBackground);
    m_banner->setStyleSheet(QStringLiteral("#ConversationTakeOverBanner { background: rgba(0,0,0,170); "
                                           "border: 1px solid rgba(255,255,255,90); border-radius: 12px; }"));
    auto* bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(16, 8, 16, 8);
    auto* bannerText = new QLabel(uiText(QStringLiteral("ombrix.wrb_conversing_with_patient")), m_banner);
    bannerText->setWordWrap(true);
    bannerText->setStyleSheet(QStringLiteral("color: white; font-size: 16px; background: transparent;"));
    m_takeover = new QPushButton(uiText(QStringLiteral("ombrix.takeover")), m_banner);
    m_takeover->setObjectName(QStringLiteral("ombrixTakeover"));
    followThemedStyleSheet(m_takeover, [](const AppThemeData& theme) {
        return QStringLiteral("QPushButton { color: white; font-weight: bold; font-size: 14px; "
                              "background: %1; border-radius: 8px; padding: 8px 16px; }")
            .arg(theme.scheme.primary.name());
    });
    bannerLayout->addWidget(bannerText, 1);
    bannerLayout->addWidget(m_takeover);
    m_banner->hide();
    // On success the holder's new status hides the banner through render; nothing is hidden here.
    connect(m_takeover, &QPushButton::clicked, this,
            [this] { runDetached(takeover(), QStringLiteral("Takeover conversation error")); });

    const auto applyTheme = [this] {
        const auto& theme = AppTheme::instance().current();
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, theme.scaffoldBackground);
        palette.setColor(QPalette::Base, theme.scaffoldBackground);
        palette.setColor(QPalette::WindowText, theme.scheme.onSurface);
        palette.setColor(QPalette::Text, theme.scheme.onSurface);
        palette.setColor(QPalette::ButtonText, theme.scheme.onSurface);
        setPalette(palette);
        m_list->setPalette(palette);
        m_avatar->setStyleSheet(
            QStringLiteral("background: %1; color: %2; border-radius: 20px; font-weight: bold;")
                .arg(theme.scheme.primary.name(), theme.scheme.onPrimary.name()));
        m_list->viewport()->update();
    };
    applyTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, this, applyTheme);

    // The subscriptions come last because their callbacks use the widgets made above.
    m_roomSubscription = m_context.room->listen([this](const OmbrixChatRoomState& state) { render(state); });
    m_inputSubscription =
        m_context.input->listen([this](const OmbrixChatRoomInputState& state) { renderComposer(state); });
    // Of the inbox state this view needs the selected widget's voice-call switch, which affects
    // just the call buttons.
    m_inboxSubscription = m_context.inbox->listen(
        [this](const VirtualConversationsState&) { renderCallButtons(m_context.room->state()); });
    if (m_context.calls != nullptr) {
        m_callsSubscription = m_context.calls->listenCallChanges([this, alive = QPointer(this)] {
            if (alive) {
                renderCallButtons(m_context.room->state());
            }
        });
    }
    m_contentSubscription = m_context.content->listen(
        [this](const OmbrixRoomContentState& content) { m_model->setContent(content); });
    // The states present now are drawn once by hand, so the room does not stay blank until a
    // holder changes.
    m_model->setContent(m_context.content->state());
    render(m_context.room->state());
    renderComposer(m_context.input->state());
}

OmbrixChatRoom::~OmbrixChatRoom() {
    // The input holder outlives this view, so the functions that refer to it are taken back first.
    m_context.input->setFocusRequest({});
    m_context.input->setSendFailed({});
    // The document belongs to the composer holder, which outlives this view.
    m_input->setSpellCheck(nullptr);
    // The field has already let go of the service. The members end after this body and before the
    // child widgets, so a field still holding the service or the document could reach for
    // something gone or not its own.
    m_spellCheck->dispose();
    m_input->setDocument(nullptr);
}

// Finds the full participant record by the id of the conversation's patient. Gives null when no
// participant has that id, and callers must test for it. The pointer refers to the room's state
// and must not be kept across a wait or a state change.
const pb::chat::Participant* OmbrixChatRoom::patient() const {
    const auto& conversation = m_context.room->state().conversation;
    for (const auto& participant : conversation.participants()) {
        if (participant.id() == conversation.patient().id()) {
            return &participant;
        }
    }
    return nullptr;
}

// Runs for each state of the room. It sets the bar, the body page, the labels, the model and the
// banner, and leaves the choice of the bottom page to renderBottom.
void OmbrixChatRoom::render(const OmbrixChatRoomState& state) {
    const auto& conversation = state.conversation;
    const QString unknown = uiText(QStringLiteral("label.unknown_name"));
    // Reading element 0 of an empty participant list is not allowed, so the unknown name stands in
    // for it.
    const QString name = conversation.participants_size() > 0
                             ? ombrixParticipantName(conversation.participants(0), unknown)
                             : unknown;
    setOutsideText(m_title, name);
    m_avatar->setText(avatarInitials(name));
    renderCallButtons(state);

    if (state.status == StateStatus::success) {
        m_body->setCurrentIndex(1);
    } else {
        m_body->setCurrentIndex(0);
        // Both the initial and the request status read as loading here; a failure has its own
        // text.
        m_bodyStatus->setText(state.status == StateStatus::failure
                                  ? uiText(QStringLiteral("message.conversation_failure.message"))
                                  : uiText(QStringLiteral("label.loading")));
    }
    m_statusLabel->setText(uiText(statusKey(conversation.status())));
    m_assigneeLabel->setText(uiText(QStringLiteral("ombrix.assigned_to")) +
                             isolatedText(ombrixParticipantName(conversation.assignee(), unknown)));

    m_model->setState(state);
    // Room for the banner while a bot holds the conversation.
    m_bannerSpace->setVisible(conversation.status() == pb::chat::ASSIGNED_TO_BOT);
    // The banner floats over the body whatever page is shown, so it has to wait for success. The
    // reserved strip is part of the loaded page and disappears with it, so the status alone
    // decides about it.
    m_banner->setVisible(state.status == StateStatus::success &&
                         conversation.status() == pb::chat::ASSIGNED_TO_BOT);
    layoutBanner();

    const OmbrixChatRoomStatus roomStatus = state.chatRoomStatus(m_currentUserId);
    // Works out the same room status itself and picks the page. The switch below just fills the
    // text of the notice, so a new status that stops replies needs a case there or it gets the
    // text naming the assignee.
    renderBottom();
    if (roomStatus != OmbrixChatRoomStatus::normal) {
        switch (roomStatus) {
        case OmbrixChatRoomStatus::closed:
            m_placeholder->setText(uiText(QStringLiteral("ombrix.conversation_closed")));
            break;
        case OmbrixChatRoomStatus::assignedToBot:
            m_placeholder->setText(uiText(QStringLiteral("ombrix.conversation_assigned_to_bot")));
            break;
        default:
            setOutsideText(m_placeholder,
                           uiText(QStringLiteral("ombrix.conversation_cannot_reply"),
                                  {{QStringLiteral("name"),
                                    isolatedText(ombrixParticipantName(conversation.assignee(), unknown))}}));
        }
    }
    // Put off to the event loop so that the list can lay out the new rows before their rectangles
    // are read. With this view as the context, the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] { reportVisible(); });
}

// Called for changes of the room, the inbox and the running calls, so it reads all three anew
// instead of relying on what was drawn before.
void OmbrixChatRoom::renderCallButtons(const OmbrixChatRoomState& state) {
    const auto& conversation = state.conversation;
    // The session's user id is text, hence the conversion. Without the presence test a missing
    // assignee would be read as id 0.
    const bool assignedToMe =
        conversation.has_assignee() && QString::number(conversation.assignee().id()) == m_currentUserId;
    m_video->setEnabled(assignedToMe && m_context.calls && m_context.calls->isVideoCallIdle());
    const auto& selected = m_context.inbox->state().selectedChatWidget;
    const bool voiceOn = selected && selected->voice_calls_for_virtual_conversations_enabled();
    // Grey marks voice calls as switched off, but the button still takes a press so that its
    // handler can show the notice. A running call blocks the video button, not this one.
    m_voice->setEnabled(assignedToMe);
    const QColor voiceColor = voiceOn ? AppTheme::instance().current().scheme.primary : QColor(Qt::gray);
    // Drawing the icon costs a pixmap: only a new colour draws it again.
    if (voiceColor != m_voiceColor) {
        m_voiceColor = voiceColor;
        AppIcons::apply(m_voice, kVoiceIcon, 24, voiceColor);
    }
}

// Runs for input states and also for edits of the document, so it must not change the text itself.
void OmbrixChatRoom::renderComposer(const OmbrixChatRoomInputState& state) {
    m_shareFile->setFile(state.shareMediaFile);
    m_shareFile->setVisible(state.shareMediaFile.has_value());
    m_shareForm->setForm(state.quickForm);
    m_shareForm->setVisible(state.quickForm.has_value());
    m_busy->setText(state.loadingAttachment ? QStringLiteral("\u2026") : QString());
    m_emojiPanel->setVisible(state.emojiVisible);
    AppIcons::apply(m_emoji, state.emojiVisible ? kEmojiFilled : kEmojiIcon, 24,
                    AppTheme::instance().current().scheme.primary);
    // Something besides text to send offers the send button with an empty text.
    const bool extra = state.shareMediaFile.has_value() || state.quickForm.has_value();
    // Text of nothing but spaces counts as empty and shows the record button. A picked file with
    // an empty text still shows the send button, because extra is true.
    const bool something = extra || !m_context.input->text().trimmed().isEmpty();
    m_send->setVisible(something);
    m_record->setVisible(!something);
    renderBottom();
}

// Chooses between the notice, the composer and the voice bar. It reads the room and input states
// itself because render and renderComposer both call it. The voice bar exists just while
// recording: it is made on entering that mode and dropped on leaving it.
void OmbrixChatRoom::renderBottom() {
    const bool canReply =
        m_context.room->state().chatRoomStatus(m_currentUserId) == OmbrixChatRoomStatus::normal;
    const bool recording = m_context.input->state().mode == OmbrixChatRoomInputMode::record;
    if (!canReply) {
        // A recording ends with the agent's right to reply (closed, or taken by someone else).
        if (m_voiceBar) {
            // The bar goes before the mode is set. If the mode change leads back here through
            // renderComposer, m_voiceBar is already null and is not dropped twice.
            dropVoiceBar();
            m_context.input->setMode(OmbrixChatRoomInputMode::normal);
        }
        m_bottom->setCurrentWidget(m_placeholder);
        return;
    }
    if (!recording) {
        if (m_voiceBar) {
            dropVoiceBar();
        }
        m_bottom->setCurrentWidget(m_composer);
        return;
    }
    // A bar already present is kept, so a state change in the middle of a recording does not start
    // a new one.
    if (!m_voiceBar) {
        ConversationVoiceMessageBar::Actions actions;
        // The actions change just the mode; the bar is then taken away by the renderBottom call
        // that follows from the new state.
        actions.dismiss = [this] { m_context.input->setMode(OmbrixChatRoomInputMode::normal); };
        actions.send = [this](const QString& path, std::chrono::microseconds) { sendVoiceRecord(path); };
        try {
            m_voiceBar =
                new ConversationVoiceMessageBar(m_context.recorderHooks(), std::move(actions), m_bottom);
        } catch (const std::exception& error) {
            AppLog::error(QStringLiteral("The voice recording cannot be shown"), error);
            // Without going back to normal mode, each later render would find the record mode with
            // no bar and try to build one again.
            m_context.input->setMode(OmbrixChatRoomInputMode::normal);
            m_bottom->setCurrentWidget(m_composer);
            return;
        }
        m_voiceBar->setObjectName(QStringLiteral("ombrixVoiceBar"));
        m_bottom->addWidget(m_voiceBar);
    }
    m_bottom->setCurrentWidget(m_voiceBar);
}

QList<QByteArray> OmbrixChatRoom::renderAllRows(const QColor& background) const {
    auto* delegate = static_cast<OmbrixMessageDelegate*>(m_list->itemDelegate());
    // Rows drawn only for the capture ask for no FAQ, thumbnail or voice download.
    const auto faqShown = std::exchange(delegate->onFaqShown, nullptr);
    const auto thumbnailNeeded = std::exchange(delegate->onThumbnailNeeded, nullptr);
    const auto voices = std::exchange(delegate->voiceFor, nullptr);
    QStyleOptionViewItem option;
    option.initFrom(m_list->viewport());
    option.font = m_list->font();
    // The hooks are put back by a destructor, so they return even when drawing the rows throws.
    // Otherwise the visible list would stop asking for FAQs, thumbnails and voice players.
    struct Restore {
        OmbrixMessageDelegate* delegate;
        decltype(faqShown) faq;
        decltype(thumbnailNeeded) thumbnail;
        decltype(voices) voice;
        ~Restore() {
            delegate->onFaqShown = faq;
            delegate->onThumbnailNeeded = thumbnail;
            delegate->voiceFor = voice;
        }
    } restore{delegate, faqShown, thumbnailNeeded, voices};
    // The viewport's width is used so that the text breaks as it does on screen.
    return renderListRows(*m_model, *delegate, option, m_list->viewport()->width(), background);
}

Task<> OmbrixChatRoom::uploadConversationToEmr() {
    // Read once, so the rows and the capture around them share one colour even if the theme
    // changes during the upload.
    const QColor background = currentTheme().card;
    // Both outlive the room, which may close while the upload runs.
    co_await uploadConversationCapture(
        *m_context.navigator, m_context.uploadToEmr, [this, background] { return renderAllRows(background); },
        background);
}

// Just looks a player up and gives null when none was made yet; voiceFor is the one that creates
// them.
ChatMessageVoice* OmbrixChatRoom::inlineVoice(const QString& playerId) const {
    const auto found = m_voices.find(playerId);
    return found != m_voices.end() ? found->second.get() : nullptr;
}

ConversationVoiceMessageBar* OmbrixChatRoom::voiceBar() const {
    return m_voiceBar.data();
}

void OmbrixChatRoom::dropVoiceBar() {
    // The bar's holders close once it is gone: nothing keeps recording or playing.
    m_bottom->removeWidget(m_voiceBar);
    m_voiceBar->hide();
    // Deleted later because this can run inside the bar's own dismiss or send action, where
    // deleting it at once would destroy the object whose code is still running. The member is
    // cleared right away so that renderBottom sees no bar.
    m_voiceBar->deleteLater();
    m_voiceBar = nullptr;
}

void OmbrixChatRoom::sendVoiceRecord(const QString& path) {
    // The sending is started before the mode change, since that change removes the bar the
    // recording came from.
    runDetached(m_context.input->sendAudioRecord(path), QStringLiteral("Error while sending audio record."));
    m_context.input->setMode(OmbrixChatRoomInputMode::normal);
    // The newest message is at the bottom of the list.
    m_stickToNewest = true;
    m_list->scrollToBottom();
}

void OmbrixChatRoom::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutBanner();
}

// Works in the room's own coordinates. With the body at y 52 in a room 600 wide, the banner lands
// at x 12 and y 52 + 45 = 97, just under the status row, and is 600 - 24 = 576 wide.
void OmbrixChatRoom::layoutBanner() {
    // A resize can arrive while the constructor has not made both widgets yet.
    if (!m_body || !m_banner) {
        return;
    }
    const QPoint origin = m_body->mapTo(this, QPoint(0, 0));
    m_banner->setGeometry(origin.x() + 12, origin.y() + kRowHeight, width() - 24, kBannerHeight);
    // The banner overlaps the body, its sibling, and has to be above it to be seen and pressed.
    m_banner->raise();
}

bool OmbrixChatRoom::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift with Enter is left to the field, which then starts a new line.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            handleSend();
            return true;
        }
    }
    if (watched == m_list->viewport() && event->type() == QEvent::Paint && !m_reportQueued) {
        // What was just painted is what the agent sees: its patient messages count as read.
        m_reportQueued = true;
        // The report waits for the event loop because it asks the list for positions and may
        // change the room's state, which does not belong inside a paint. The flag merges the
        // paints up to then into one report.
        QTimer::singleShot(0, this, [this] {
            m_reportQueued = false;
            reportVisible();
        });
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        // A press on a part such as a file or form is handled first. For a failed message, the
        // retry or remove sheet therefore opens from the rest of its row.
        if (index.isValid() && handlePartPressed(index, mouse->position().toPoint())) {
            return true;
        }
        if (index.isValid() && index.data(OmbrixMessagesModel::FailedRole).toBool()) {
            handleFailedPressed(index.data(OmbrixMessagesModel::LocalKeyRole).toULongLong());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Called after paints, scrolling, range changes and renders, so it must be cheap and harmless to
// repeat. It does nothing while the room is hidden or the loaded page is not the current one.
void OmbrixChatRoom::reportVisible() {
    if (!isVisible() || m_body->currentIndex() != 1) {
        return;
    }
    const QRect viewport = m_list->viewport()->rect();
    // Only the rows in view: asking every row of a long room for its place costs a layout each.
    const QModelIndex top = m_list->indexAt(QPoint(viewport.center().x(), viewport.top()));
    const QModelIndex bottom = m_list->indexAt(QPoint(viewport.center().x(), viewport.bottom()));
    // A point that hits no row gives an invalid index. If three messages do not fill the view, the
    // bottom point is below them and last becomes row 2; a miss at the top starts from row 0.
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : m_model->rowCount() - 1;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_model->index(row);
        if (OmbrixMessagesModel::Kind(index.data(OmbrixMessagesModel::KindRole).toInt()) !=
            OmbrixMessagesModel::Kind::incoming) {
            continue;
        }
        const quint32 id = index.data(OmbrixMessagesModel::MessageIdRole).toUInt();
        // Rows without a message id have nothing to report, and an id already reported is not sent
        // again by the next paint.
        if (id == 0 || m_reportedRead.count(id)) {
            continue;
        }
        const QRect rect = m_list->visualRect(index);
        // Also keeps the division below from dividing by zero.
        if (rect.height() <= 0) {
            continue;
        }
        const double shown = double(rect.intersected(viewport).height()) / rect.height();
        const bool longText = index.data(OmbrixMessagesModel::TextLengthRole).toInt() > 2000;
        // A row 200 pixels high counts as read with more than 60 of them in view. A long text can
        // be so tall that it never shows 30 % at once: 5000 pixels in a view of 600 reach 0.12, so
        // more than 1 % is enough for it.
        if (shown > 0.3 || (longText && shown > 0.01)) {
            // Entered before the call, so a report started by the resulting state change skips
            // this message. If marking fails, the id is taken out again and a later report retries
            // it.
            m_reportedRead.insert(id);
            try {
                m_context.room->markRead(id);
            } catch (const std::exception& error) {
                m_reportedRead.erase(id);
                AppLog::warn(QStringLiteral("Could not mark an ombrix message read."), error);
            }
        }
    }
}

void OmbrixChatRoom::handleSend() {
    // Sending brings the agent back to the end even after scrolling up. The flag makes the list
    // follow its growing range, and the delayed scroll runs once the new row can be laid out.
    m_stickToNewest = true;
    m_context.input->sendMessage();
    QTimer::singleShot(0, this, [this] { m_list->scrollToBottom(); });
}

// Runs a request for the flows and turns its exception into an error toast. The flows pass
// functions that hold the room holder and not this view, so a request can finish after the view
// has closed.
Task<> OmbrixChatRoom::handled(std::function<Task<>()> request) {
    const QPointer alive(this);
    // Copied before the wait, because the members must not be read once the view may be gone.
    Navigator* navigator = m_context.navigator;
    std::exception_ptr failure;
    try {
        co_await request();
    } catch (...) {
        // A coroutine may not wait inside a catch block, so the error is stored and the toast is
        // shown after it.
        failure = std::current_exception();
    }
    // Once the room is closed its error is no longer shown.
    if (failure && alive) {
        const OmbrixErrorToast text = ombrixErrorToast(failure);
        FlushbarOptions options;
        options.useTranslate = text.translate;
        co_await showFlushbarToast(*navigator, FlushbarType::error, text.text, options);
    }
}

void OmbrixChatRoom::handleStatusPressed() {
    runDetached(statusFlow(), QStringLiteral("Error in the status choice"));
}

Task<> OmbrixChatRoom::statusFlow() {
    const QPointer alive(this);
    Navigator* navigator = m_context.navigator;
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("ombrix.status"));
    for (auto status : ombrixStatusChoices(m_context.room->state().conversation.status())) {
        // The row carries the status as a number, and the chosen value is turned back into the
        // enum below.
        spec.rows.append(ActionSheetRow(uiText(statusKey(status)), int(status)));
    }
    spec.cancel = ActionSheetRow(uiText(QStringLiteral("cta.cancel")));
    spec.settings.name = QStringLiteral("SelectConversationStatusBottomSheet");
    const QVariant chosen = co_await showActionSheet(*navigator, spec);
    // An invalid value means that the sheet closed without a choice.
    if (!alive || !chosen.isValid()) {
        co_return;
    }
    const auto status = pb::chat::ConversationStatus(chosen.toInt());
    ConfirmationI18nDialog::Options options;
    options.isDestructive = true;
    options.translationParams = {{QStringLiteral("status"), uiText(statusKey(status))}};
    // A second wait, so the view has to be checked again after it and not just after the sheet.
    const bool confirmed = co_await ConfirmationI18nDialog::show(
        *navigator, QStringLiteral("ombrix.mark_conversation_as_status"),
        QStringLiteral("ombrix.status_conversation"), options);
    if (!alive || !confirmed) {
        co_return;
    }
    OmbrixChatRoomCubit* room = m_context.room;
    co_await handled([room, status] { return room->changeStatus(status); });
}

void OmbrixChatRoom::handleAssigneePressed() {
    runDetached(assigneeFlow(), QStringLiteral("Error in the assignee choice"));
}

Task<> OmbrixChatRoom::assigneeFlow() {
    const QPointer alive(this);
    Navigator* navigator = m_context.navigator;
    // A reference into the room's state. It is read just before the sheets open, not after a wait,
    // when a new state may have replaced the conversation.
    const auto& conversation = m_context.room->state().conversation;
    // The assignee of a closed conversation cannot be changed here, so a notice is shown and no
    // picker opens.
    if (conversation.status() == pb::chat::CLOSE) {
        ConfirmationOptions options;
        options.showNegativeAction = false;
        co_await showConfirmationDialog(
            *navigator, uiText(QStringLiteral("ombrix.assignee_change_for_closed_conversation")), options);
        co_return;
    }
    const std::optional<quint32> chosen =
        co_await SelectAssigneeBottomSheet::show(*navigator, *m_context.auth, conversation.chat_widget_id());
    if (!alive || !chosen) {
        co_return;
    }
    OmbrixChatRoomCubit* room = m_context.room;
    const quint32 id = *chosen;
    co_await handled([room, id] { return room->changeAssignee(id); });
}

Task<> OmbrixChatRoom::takeover() {
    OmbrixChatRoomCubit* room = m_context.room;
    co_await handled([room] { return room->takeoverConversation(); });
}

Task<> OmbrixChatRoom::quickMessagesFlow() {
    const QPointer alive(this);
    OmbrixQuickMessagesCubit* quick = m_context.quickMessages;
    const std::optional<QString> text = co_await OmbrixQuickMessagesList::show(*m_context.navigator, *quick);
    if (!alive) {
        co_return;
    }
    if (text) {
        m_context.input->addQuickMessage(*text);
    }
    // Runs whether a message was chosen or the list was dismissed, so the search text does not
    // remain for the next opening.
    quick->cleanSearch();
}

Task<> OmbrixChatRoom::attachFlow() {
    const QPointer alive(this);
    const std::optional<AddAttachmentSheetOption> option = co_await AddAttachmentSheet::show(
        *m_context.navigator, {AddAttachmentSheetOption::quickForms, AddAttachmentSheetOption::camera,
                               AddAttachmentSheetOption::orvoFiles, AddAttachmentSheetOption::photos,
                               AddAttachmentSheetOption::files});
    if (!alive || !option) {
        co_return;
    }
    // The input does not hold the focus while a source is open.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    // The focused widget is held by a guarded pointer, since it may be deleted while the camera,
    // gallery or file dialog is open.
    if (focused) {
        focused->clearFocus();
    }
    const bool giveFocusBack = co_await attachFrom(*option);
    if (alive && giveFocusBack && focused) {
        focused->setFocus();
    }
}

// Opens the chosen source and hands what it returns to the input holder. The result tells
// attachFlow whether to give the focus back: false after the camera-roll warning or when the view
// is gone. Leaving a source without a pick still gives true.
Task<bool> OmbrixChatRoom::attachFrom(AddAttachmentSheetOption option) {
    const QPointer alive(this);
    OmbrixChatRoomInputCubit* input = m_context.input;
    Navigator& navigator = *m_context.navigator;
    switch (option) {
    case AddAttachmentSheetOption::quickForms: {
        const std::optional<VcQuickForm> form = co_await QuickFormsList::show(navigator, *m_context.inbox);
        if (alive && form) {
            input->setQuickForm(*form);
        }
        break;
    }
    case AddAttachmentSheetOption::camera: {
        const QVariant photo = co_await NavigatorUtils::pushAndWait(navigator, routes::kCameraPhotoScreen);
        // The route can return any kind of value. Just a text that is not empty is taken as the
        // path of a photo; leaving the camera without one attaches nothing.
        if (alive && photo.typeId() == QMetaType::QString && !photo.toString().isEmpty()) {
            co_await input->setShareFile(photo.toString());
        }
        break;
    }
    case AddAttachmentSheetOption::orvoFiles: {
        const std::optional<MediaFileEntity> file = co_await m_context.pickStoredFile(navigator);
        if (alive && file) {
            input->setShareMediaFile(*file);
        }
        break;
    }
    case AddAttachmentSheetOption::photos: {
        if (m_gallery->isCameraRollBlocked()) {
            co_await m_gallery->showCameraRollBlockedWarning();
            co_return false;
        }
        const std::optional<QString> photo = co_await m_gallery->pickImageFromGallery();
        if (alive && photo) {
            co_await input->setShareFile(*photo);
        }
        break;
    }
    case AddAttachmentSheetOption::files: {
        const std::optional<QString> path = co_await m_context.pickFile();
        if (alive && path) {
            co_await input->setShareFile(StringUtils::withForwardSlashes(*path));
        }
        break;
    }
    default:
        break;
    }
    co_return !alive.isNull();
}

Task<> OmbrixChatRoom::previewQuickForm() {
    // A copy, because the form may be removed from the composer while its preview is open.
    const std::optional<VcQuickForm> form = m_context.input->state().quickForm;
    if (form) {
        // What will be sent, as the patient will see it; attaching it again is not offered.
        co_await QuickFormPreviewModal::showFormPreview(*m_context.navigator, *form, false);
    }
}

void OmbrixChatRoom::handleFailedPressed(quint64 localKey) {
    runDetached(failedFlow(localKey), QStringLiteral("Error in the failed message choice"));
}

// The message is named by its local key, which both removing and retrying pass to the room holder.
Task<> OmbrixChatRoom::failedFlow(quint64 localKey) {
    const QPointer alive(this);
    ActionSheetSpec spec;
    spec.rows.append(ActionSheetRow(uiText(QStringLiteral("cta.retry")), QStringLiteral("retry")));
    spec.rows.append(
        ActionSheetRow(uiText(QStringLiteral("cta.remove")), QStringLiteral("remove"), false, true));
    spec.cancel = ActionSheetRow(uiText(QStringLiteral("cta.cancel")));
    const QVariant chosen = co_await showActionSheet(*m_context.navigator, spec);
    if (!alive || !chosen.isValid()) {
        co_return;
    }
    // Removing is a plain call, while a retry is a request that can fail and therefore runs
    // through handled.
    if (chosen.toString() == QLatin1String("remove")) {
        m_context.room->removeFailed(localKey);
        co_return;
    }
    OmbrixChatRoomCubit* room = m_context.room;
    co_await handled([room, localKey] { return room->retrySend(localKey); });
}

// Finds the part of a bubble under the pointer and acts by its kind. True means that the press is
// used up, which also stops the failed-message sheet in eventFilter. The parts are computed anew
// from the row's present rectangle, so they match the scroll position at the time of the press.
bool OmbrixChatRoom::handlePartPressed(const QModelIndex& index, QPoint position) {
    const std::vector<OmbrixBubblePart> parts =
        OmbrixMessageDelegate::partsOf(m_list->visualRect(index), index);
    const OmbrixRoomMessage* entry = m_model->entryAt(index.row());
    for (const OmbrixBubblePart& part : parts) {
        if (!part.rect.contains(position) || entry == nullptr) {
            continue;
        }
        const auto& message = entry->message;
        switch (part.kind) {
        case OmbrixBubblePart::Kind::unsupported:
            runDetached(showUnsupportedAttachment(), QStringLiteral("Showing the attachment alert failed"));
            return true;
        case OmbrixBubblePart::Kind::voice:
            if (ChatMessageVoice* voice = voiceFor(
                    ombrixVoicePlayerId(m_model->conversationId(), message.id(), part.attachment.id()),
                    QString::fromStdString(part.attachment.url()))) {
                // The id is the one the player is stored under, so a press on a message whose
                // player exists already controls that player. When voiceFor gives null, the case
                // falls through and the recording opens as a file.
                voice->pressLeading();
                return true;
            }
            [[fallthrough]];
        case OmbrixBubblePart::Kind::file:
            runDetached(openFileAttachment(part.attachment), QStringLiteral("Opening an attachment failed"));
            return true;
        case OmbrixBubblePart::Kind::faq: {
            const auto& faqs = m_context.content->state().faqs;
            const auto found = faqs.find(message.id());
            const QString uuid = QString::fromStdString(message.payload().bot_payload().faq().uuid());
            // A failed FAQ is asked for again and a loaded one opens. While it is still loading,
            // or not known yet, the press is used up without any effect.
            if (found != faqs.end() && found->second.status == OmbrixFaqEntry::Status::failed) {
                m_context.content->retryFaq(message.id(), uuid);
            } else if (found != faqs.end() && found->second.status == OmbrixFaqEntry::Status::loaded) {
                runDetached(OmbrixFaqSheet::show(*m_context.navigator, found->second.faq,
                                                 ombrixFileOpener(m_context.attachmentPreview,
                                                                  QStringLiteral("ChatAttachmentPreview"))),
                            QStringLiteral("Showing an FAQ failed"));
            }
            return true;
        }
        case OmbrixBubblePart::Kind::quickForm:
            // A submitted form is shown with the submission; a form still to be filled in gets the
            // plain preview.
            if (part.attachment.has_form_submission()) {
                runDetached(QuickFormPreviewModal::showFormSubmission(*m_context.navigator,
                                                                      part.attachment.form_submission()),
                            QStringLiteral("Showing a form submission failed"));
            } else {
                // The form is passed by value into the coroutine, as the attachment belongs to the
                // local parts list, which ends with this method.
                runDetached(
                    [](Navigator& navigator, VcQuickForm form) -> Task<> {
                        co_await QuickFormPreviewModal::showFormPreview(navigator, std::move(form), false);
                    }(*m_context.navigator, part.attachment.form()),
                    QStringLiteral("Showing a quick form failed"));
            }
            return true;
        case OmbrixBubblePart::Kind::scheduler:
            // Without a booking request there is nothing to show, but the press still counts as
            // handled.
            if (m_context.fetchBooking) {
                runDetached(SchedulerPreviewDialog::show(*m_context.navigator, m_context.fetchBooking,
                                                         part.attachment.booking()),
                            QStringLiteral("Showing a booking failed"));
            }
            return true;
        default:
            // Pictures do not open.
            return true;
        }
    }
    return false;
}

// Takes the attachment by value: the caller's parts list is gone while this coroutine still waits
// for the opener.
Task<> OmbrixChatRoom::openFileAttachment(::orvo_protobuf::chat::Attachment attachment) {
    const OmbrixOpenFile open =
        ombrixFileOpener(m_context.attachmentPreview, QStringLiteral("ChatMessageAttachmentPreview"));
    co_await open(*m_context.navigator, QString::fromStdString(attachment.file_name()),
                  QString::fromStdString(attachment.url()),
                  QString::fromStdString(attachment.content_type()));
}

Task<> OmbrixChatRoom::showUnsupportedAttachment() {
    AlertModal::Options options;
    options.message = QStringLiteral("ombrix.cannot_be_loaded_or_unsupported");
    options.useTranslate = true;
    co_await AlertModal::show(*m_context.navigator, QStringLiteral("ombrix.unable_to_open_attachment"),
                              options);
}

// Gives the one player of a recording, made at the first request and kept in m_voices while the
// room lives. Drawing and pressing both come here, so they share its state. Null means that the
// address may not be fetched, and no player is stored then.
ChatMessageVoice* OmbrixChatRoom::voiceFor(const QString& playerId, const QString& url) {
    if (!m_context.voiceFiles || !isOmbrixFetchableUrl(url)) {
        return nullptr;
    }
    auto found = m_voices.find(playerId);
    if (found == m_voices.end()) {
        ChatMessageVoiceInputs inputs;
        inputs.source = ChatMessageVoiceSource::url;
        inputs.name = playerId;
        inputs.url = url;
        auto voice = std::make_unique<ChatMessageVoice>(std::move(inputs), m_context.voiceFiles,
                                                        *m_context.voicePlayer);
        // The players are drawn by the delegate and are no widgets of the list, so a change in one
        // has to repaint the viewport. With the viewport as the context, the connection ends when
        // the list does.
        connect(voice.get(), &ChatMessageVoice::changed, m_list->viewport(),
                [viewport = m_list->viewport()] { viewport->update(); });
        voice->prepare();
        found = m_voices.emplace(playerId, std::move(voice)).first;
    }
    return found->second.get();
}

} // namespace orvo
