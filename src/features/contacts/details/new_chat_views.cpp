/*
 * Builds the title bar and the recipient area of a new conversation. The cubit holds the data: the
 * name and subject fields write into it as the user types, the member picker's result is stored in
 * it, and render() reads the members back whenever the cubit reports a change. Members travel from
 * the edit button or the prompt through openMemberPicker() to the cubit, then through render() to
 * chips that layoutChips() places by hand. The members last drawn are kept for comparison, so a
 * change that leaves them alone does not rebuild the chips. The cubit is held by reference and
 * must outlive the widget.
 */
#include "features/contacts/details/new_chat_views.h"

#include "features/contacts/details/conversation_group_modify_members.h"
#include "foundation/async/detached.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/outside_text.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace orvo {

namespace {

// The first gap lies between chips in a row, the second between rows.
constexpr int kChipSpacing = 4;
constexpr int kChipRunSpacing = 8;

QLabel* fieldLabel(const QString& key, QWidget* parent) {
    auto* label = new QLabel(uiText(key), parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The group name and the subject share this field; the placeholder tells the user that either may
// stay empty.
OrvoTextField* textInput(const QString& objectName, QWidget* parent) {
    OrvoTextField* input = oneLineEntry(parent, 40);
    input->setObjectName(objectName);
    input->setPlaceholderText(uiText(QStringLiteral("label.placeholder.optional")));
    return input;
}

} // namespace

NewChatAppBar::NewChatAppBar(std::function<void()> onClose, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("NewChatAppBar"));
    setFixedHeight(56);
    auto* row = new QHBoxLayout(this);
    // The bottom margin of 1 leaves free the pixel line where paintEvent() draws the divider.
    row->setContentsMargins(16, 0, 16, 1);
    // This blank offsets part of the width the close button takes on the right, since the title is
    // centred in what is left between them.
    row->addSpacing(34);
    auto* title = new QLabel(uiText(QStringLiteral("label.head.new_conversation")), this);
    title->setObjectName(QStringLiteral("newChatTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPointSizeF(13);
    title->setFont(font);
    row->addWidget(title, 1);
    m_close = new OrvoCloseButton(this);
    m_close->setObjectName(QStringLiteral("newChatClose"));
    m_close->setOnPressed(std::move(onClose));
    row->addWidget(m_close);
}

// The background goes first, because it covers the whole bar and would paint over the divider. At
// the fixed height of 56 the divider is the line y = 55.
void NewChatAppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), currentTheme().appBarBackground);
    painter.fillRect(QRect(0, height() - 1, width(), 1), currentTheme().divider);
}

// Builds the widgets from top to bottom and starts listening last, because render() uses them
// without null checks.
NewChatContent::NewChatContent(NewChatCubit& cubit, MemberPickerContext context,
                               std::function<void(const QString&)> shareFile, QWidget* parent)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_context(std::move(context))
    , m_shareFile(std::move(shareFile)) {
    setObjectName(QStringLiteral("NewChatContent"));
    setAcceptDrops(static_cast<bool>(m_shareFile));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 0, 16, 16);
    auto* area = new QScrollArea(this);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(8);

    auto* toRow = new QHBoxLayout;
    toRow->addWidget(fieldLabel(QStringLiteral("label.placeholder.to"), inner), 1);
    m_edit = new QToolButton(inner);
    m_edit->setObjectName(QStringLiteral("newChatEditMembers"));
    m_edit->setAutoRaise(true);
    followThemedIcon(m_edit, 0xE3C9 /* edit */, 20, &primaryColorOf);
    connect(m_edit, &QToolButton::clicked, this,
            [this] { runDetached(openMemberPicker(), QStringLiteral("Opening the member picker failed")); });
    toRow->addWidget(m_edit);
    column->addLayout(toRow);

    m_box = new QWidget(inner);
    m_box->setObjectName(QStringLiteral("newChatMembersBox"));
    m_box->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the border to the box itself; a rule without it would also reach the
    // child widgets.
    followThemedStyleSheet(m_box, [](const AppThemeData& theme) {
        return QStringLiteral("#newChatMembersBox { border: 1px solid %1; border-radius: 12px; }")
            .arg(theme.inputBorderEnabled.name());
    });
    auto* boxColumn = new QVBoxLayout(m_box);
    boxColumn->setContentsMargins(12, 8, 12, 8);
    m_prompt = new QWidget(m_box);
    m_prompt->setObjectName(QStringLiteral("newChatPrompt"));
    m_prompt->setCursor(Qt::PointingHandCursor);
    // A plain widget has no click signal, so eventFilter() watches for the mouse release. The
    // labels inside do not handle the mouse, so a release over them reaches the prompt as well.
    m_prompt->installEventFilter(this);
    auto* promptRow = new QHBoxLayout(m_prompt);
    promptRow->setContentsMargins(0, 4, 0, 4);
    auto* promptText =
        new QLabel(uiText(QStringLiteral("label.placeholder.who_would_you_like_to_text")), m_prompt);
    promptText->setTextFormat(Qt::PlainText);
    promptRow->addWidget(promptText, 1);
    auto* add = new QLabel(m_prompt);
    AppIcons::apply(add, MaterialIcon::personAdd, 22);
    followThemedStyleSheet(add, [](const AppThemeData& theme) {
        return QStringLiteral("color: %1;").arg(theme.primaryColor.name());
    });
    promptRow->addWidget(add);
    boxColumn->addWidget(m_prompt);
    m_chipsArea = new QScrollArea(m_box);
    m_chipsArea->setFrameShape(QFrame::NoFrame);
    // layoutChips() sizes the host itself; a resizable area would stretch it to the viewport and
    // override that size.
    m_chipsArea->setWidgetResizable(false);
    m_chipsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipsHost = new QWidget;
    m_chipsArea->setWidget(m_chipsHost);
    // The viewport's width decides where the chips wrap, so eventFilter() lays them out again when
    // it is resized.
    m_chipsArea->viewport()->installEventFilter(this);
    boxColumn->addWidget(m_chipsArea);
    column->addWidget(m_box);

    m_nameBlock = new QWidget(inner);
    auto* nameColumn = new QVBoxLayout(m_nameBlock);
    nameColumn->setContentsMargins(0, 8, 0, 0);
    nameColumn->addWidget(fieldLabel(QStringLiteral("label.placeholder.group_name"), m_nameBlock));
    m_name = textInput(QStringLiteral("newChatGroupName"), m_nameBlock);
    // Text goes one way, from the field to the cubit. render() does not write it back, so the
    // cursor is not disturbed while typing.
    connect(m_name, &QPlainTextEdit::textChanged, this, [this] { m_cubit.setName(m_name->toPlainText()); });
    nameColumn->addWidget(m_name);
    column->addWidget(m_nameBlock);
    column->addSpacing(8);
    column->addWidget(fieldLabel(QStringLiteral("label.placeholder.subject"), inner));
    m_subject = textInput(QStringLiteral("newChatSubject"), inner);
    connect(m_subject, &QPlainTextEdit::textChanged, this,
            [this] { m_cubit.setSubject(m_subject->toPlainText()); });
    column->addWidget(m_subject);
    column->addStretch(1);
    area->setWidget(inner);
    outer->addWidget(area);

    m_state = m_cubit.listen([this](const NewChatState&) { render(); });
    // Draws the state the cubit already holds, without waiting for its next change.
    render();
}

NewChatContent::~NewChatContent() {}

// Visibility is set on each call, but the chips are rebuilt only when the members differ from
// those last drawn. No members show the prompt, one shows chips and the edit button, two or more
// also show the group name. Hiding the name block leaves the text in its field.
void NewChatContent::render() {
    const NewChatState& state = m_cubit.state();
    const bool empty = state.members.empty();
    m_prompt->setVisible(empty);
    m_chipsArea->setVisible(!empty);
    m_edit->setVisible(!empty);
    m_nameBlock->setVisible(state.members.size() >= 2);
    if (state.members == m_shown) {
        return;
    }
    m_shown = state.members;
    // The vector holds plain pointers, so clearing it alone would leave the old labels visible in
    // the host.
    for (QLabel* chip : m_chipLabels) {
        delete chip;
    }
    m_chipLabels.clear();
    const ContactsNameOrder order = m_context.displayOrder();
    for (const IndividualEntity& member : m_shown) {
        auto* chip =
            outsideLabel(order == ContactsNameOrder::firstNameLastName ? member.formattedName()
                                                                       : member.formattedNameReverse(),
                         m_chipsHost);
        chip->setObjectName(QStringLiteral("newChatChip"));
        chip->setTextFormat(Qt::PlainText);
        chip->setStyleSheet(QStringLiteral("background: #E3EAF0; color: #0069A6; border-radius: 12px; "
                                           "padding: 4px 10px;"));
        chip->adjustSize();
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        chip->show();
        m_chipLabels.push_back(chip);
    }
    layoutChips();
}

// Places the chips from left to right and starts a new row when the next one does not fit. With a
// width of 200 and chips 90, 80 and 60 wide and 24 high, the first two stand at x = 0 and x = 94.
// The third would end at 178 + 60 = 238, so it goes to x = 0, y = 24 + 8 = 32, and the host
// becomes 56 high.
void NewChatContent::layoutChips() {
    const int width = std::max(1, m_chipsArea->viewport()->width());
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (QLabel* chip : m_chipLabels) {
        const QSize size = chip->sizeHint();
        // The x > 0 test keeps a chip wider than the viewport in the row it opens; wrapping it
        // there would just add a gap above it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight + kChipRunSpacing;
            rowHeight = 0;
        }
        chip->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + kChipSpacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    const int height = y + rowHeight;
    m_chipsHost->resize(width, height);
    // At most a quarter of the window high; more scrolls inside the box.
    const int limit = window() != nullptr ? std::max(40, window()->height() / 4) : 200;
    // In a window 720 high the limit is 180: content of 56 gives a box of 58, content of 300 gives
    // 180 and scrolls. Setting the height can resize the viewport and bring eventFilter() back
    // here, so the chips also wrap to the width left beside a scroll bar.
    m_chipsArea->setFixedHeight(std::min(height + 2, limit));
}

bool NewChatContent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_prompt && event->type() == QEvent::MouseButtonRelease) {
        runDetached(openMemberPicker(), QStringLiteral("Opening the member picker failed"));
        return true;
    }
    // The null check matters during construction: adding the prompt's labels already sends events
    // through this filter, before the chips area exists.
    if (m_chipsArea != nullptr && watched == m_chipsArea->viewport() && event->type() == QEvent::Resize) {
        layoutChips();
    }
    return QWidget::eventFilter(watched, event);
}

// The prompt and the edit button both lead here, and m_picking turns a second call away while the
// first still waits for its picker.
Task<> NewChatContent::openMemberPicker() {
    if (m_picking) {
        co_return;
    }
    // The widget can be destroyed while the picker is open. After the co_await no member may be
    // touched until this pointer has been checked.
    const QPointer alive(this);
    m_picking = true;
    std::vector<std::int64_t> ids;
    for (const IndividualEntity& member : m_cubit.state().members) {
        ids.push_back(member.orvoId);
    }
    const std::optional<std::vector<IndividualEntity>> chosen =
        co_await ConversationGroupModifyMembers::routeCreateGroup(m_context, std::move(ids), true);
    if (!alive) {
        co_return;
    }
    m_picking = false;
    // No value leaves the members as they are; a returned list replaces them, even an empty one.
    if (chosen) {
        m_cubit.setMembers(*chosen);
    }
}

void NewChatContent::dropFiles(const QStringList& paths) {
    if (paths.isEmpty() || !m_shareFile) {
        return;
    }
    QString path = paths.front();
    // Gives the receiver forward slashes, so C:\docs\a.pdf is passed on as C:/docs/a.pdf.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    m_shareFile(path);
}

void NewChatContent::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers the drop only if the drag was accepted on entry. Web links pass this test too;
    // dropEvent() sorts them out.
    if (m_shareFile && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void NewChatContent::dropEvent(QDropEvent* event) {
    QStringList paths;
    // Keeps the local files in their order. A drop of nothing but web links leaves the list empty,
    // and dropFiles() then does nothing.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.push_back(url.toLocalFile());
        }
    }
    dropFiles(paths);
    event->acceptProposedAction();
}

} // namespace orvo
