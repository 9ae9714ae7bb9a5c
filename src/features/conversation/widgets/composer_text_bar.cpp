#include "features/conversation/widgets/composer_text_bar.h"

#include "foundation/i18n/translations.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/count_popups.h"

#include <QClipboard>
#include <QEasingCurve>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextDocumentLayout>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

namespace orvo {

namespace {

constexpr int kHandleWidth = 80;
constexpr int kHandleHeight = 7;
constexpr int kVerticalPadding = 12;
constexpr char16_t kSendIcon = 0xE163;
constexpr char16_t kComposerTextBarMicIcon = 0xE029;
constexpr char16_t kAttachIcon = 0xE226;
constexpr int kSwitchMs = 100;
// The handle straddles the input's top edge, starting this far above it.
constexpr int kHandleAbove = 3;

QString composerTextBarTranslated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

// The hint on one line: spaces never break it.
QString noBreakSpaces(QString text) {
    return text.replace(QLatin1Char(' '), QChar(0x00A0));
}

// The field's plain-text layout with every line in a slot of the composer's line height, the
// glyphs at its top (the box's padding moves them to its middle, with the hint, which the field
// draws at its top): QPlainTextDocumentLayout stacks lines at the font's own spacing and
// ignores a block's line height. Each block is placed again whenever its box is asked for,
// which every paint, caret and hit test does first.
class FixedLineLayout : public QPlainTextDocumentLayout {
public:
    FixedLineLayout(QTextDocument* document, int lineHeight)
        : QPlainTextDocumentLayout(document)
        , m_lineHeight(lineHeight) {}

    void setLineHeight(int lineHeight) {
        if (lineHeight != m_lineHeight) {
            m_lineHeight = lineHeight;
            requestUpdate();
        }
    }

    QRectF blockBoundingRect(const QTextBlock& block) const override {
        QRectF box = QPlainTextDocumentLayout::blockBoundingRect(block);
        QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
        if (layout == nullptr || layout->lineCount() == 0 || !block.isVisible()) {
            return box;
        }
        const double margin = document()->documentMargin();
        for (int i = 0; i < layout->lineCount(); ++i) {
            QTextLine line = layout->lineAt(i);
            line.setPosition(QPointF(line.position().x(), i * m_lineHeight));
        }
        box.setHeight(layout->lineCount() * m_lineHeight + (block.next().isValid() ? 0 : margin));
        return box;
    }

private:
    int m_lineHeight;
};

class ResizeHandle : public QWidget {
public:
    explicit ResizeHandle(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("composerResizeHandle"));
        setFixedSize(kHandleWidth, kHandleHeight);
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::instance().brightness() == Brightness::dark ? QColor(Qt::white)
                                                                               : QColor(0x6E, 0x6E, 0x6E));
        painter.drawRoundedRect(rect(), 4, 4);
    }
};

// Draws the outgoing and the incoming button, each scaled about the switch's centre, while
// they swap; the real buttons are already in place underneath and take the presses.
class SwitchTransitionView : public QWidget {
public:
    SwitchTransitionView(QWidget* parent, std::function<double()> incoming, std::function<double()> outgoing)
        : QWidget(parent)
        , m_incomingScale(std::move(incoming))
        , m_outgoingScale(std::move(outgoing)) {
        setObjectName(QStringLiteral("composerSwitchTransition"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void setPixmaps(QPixmap outgoing, QPixmap incoming) {
        m_outgoing = std::move(outgoing);
        m_incoming = std::move(incoming);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        draw(painter, m_outgoing, m_outgoingScale());
        draw(painter, m_incoming, m_incomingScale());
    }

private:
    void draw(QPainter& painter, const QPixmap& pixmap, double scale) {
        if (pixmap.isNull() || scale <= 0) {
            return;
        }
        const QSizeF size = pixmap.deviceIndependentSize() * scale;
        const QPointF centre = QRectF(rect()).center();
        painter.drawPixmap(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), pixmap,
                           QRectF(pixmap.rect()));
    }

    std::function<double()> m_incomingScale;
    std::function<double()> m_outgoingScale;
    QPixmap m_outgoing;
    QPixmap m_incoming;
};

// A button as drawn, on a clear ground so the other one shows around its round shape.
QPixmap drawnButton(QWidget& button) {
    button.ensurePolished();
    const qreal ratio = button.devicePixelRatioF();
    QPixmap pixmap(button.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    button.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    return pixmap;
}

QToolButton* iconButton(QWidget* parent, const QString& name, char16_t icon, int size, const QColor& color) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    AppIcons::apply(button, icon, size, color);
    button->setFixedSize(40, 40);
    return button;
}

} // namespace

ConversationTextMessageBarInput::ConversationTextMessageBarInput(QTextDocument& document, QWidget* leading,
                                                                 QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("composerInput"));
    m_field = new OrvoTextField(this);
    m_field->setObjectName(QStringLiteral("composerField"));
    QFont font = m_field->font();
    setLogicalPixelSize(font, 16);
    font.setWeight(QFont::Normal);
    m_field->setTextFont(font, 16);
    // The field edits the composer's own document, which must be laid out as plain text, in
    // lines of the composer's height for the text as drawn, before the field takes it.
    m_lineHeight = drawnLineHeight();
    if (auto* layout = dynamic_cast<FixedLineLayout*>(document.documentLayout())) {
        layout->setLineHeight(m_lineHeight);
    } else {
        document.setDocumentLayout(new FixedLineLayout(&document, m_lineHeight));
    }
    m_field->setDocument(&document);
    // A font set before the document came is not the document's yet.
    document.setDefaultFont(m_field->font());
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setPlaceholderText(
        noBreakSpaces(composerTextBarTranslated(QStringLiteral("cta.type_your_message"))));
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->document()->setDocumentMargin(0);
    restyle();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(0);
    if (leading != nullptr) {
        row->addWidget(leading, 0, Qt::AlignBottom);
    }
    row->addWidget(m_field, 1, Qt::AlignBottom);
    if (trailing != nullptr) {
        row->addWidget(trailing, 0, Qt::AlignBottom);
    }
    // The handle reaches above the box, so it lives in the box's parent when there is one.
    m_handle = new ResizeHandle(parent != nullptr ? parent : this);
    m_handle->installEventFilter(this);
    // The line count depends on the width the text wraps in, which the layout gives only after
    // a restored text is set (and changes with the window): a new width refits the box.
    m_field->viewport()->installEventFilter(this);
    connect(&document, &QTextDocument::contentsChanged, this, [this] { fitHeight(); });
    fitHeight();
}

void ConversationTextMessageBarInput::restyle() {
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Text, currentTheme().toolkitText.displaySmall.color);
    palette.setColor(QPalette::PlaceholderText, QColor(0x82, 0x82, 0x82));
    m_field->setPalette(palette);
    update();
}

void ConversationTextMessageBarInput::resetMinimumHeight() {
    m_dragging = false;
    m_dragAnchor = 0;
    if (m_minHeight != kMinHeight) {
        m_minHeight = kMinHeight;
        fitHeight();
    }
}

int ConversationTextMessageBarInput::drawnLineHeight() const {
    // The line is one and a half times the text, whose size follows the desktop's text scale
    // by the field's own weight: a line of the designed 24 px would cut larger text.
    const QFont& font = m_field->font();
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * logicalDpiY() / 72.0;
    return std::max(kLineHeight, static_cast<int>(std::lround(pixels * kLineHeight / 16.0)));
}

int ConversationTextMessageBarInput::maxLines() const {
    return std::min(16, std::max(10, m_minHeight / 6));
}

void ConversationTextMessageBarInput::fitHeight() {
    m_fittedWidth = m_field->viewport()->width();
    const int lines = std::clamp(m_field->lineCount(), 1, maxLines());
    const int content = lines * m_lineHeight + kVerticalPadding * 2;
    const int height = std::max(m_minHeight, content);
    m_field->setFixedHeight(height - 2);
    // The lines sit in the middle of the box, at least 12 px from its edges.
    const int spare = std::max(0, height - 2 - lines * m_lineHeight);
    // Each line's glyphs (and the hint) sit in the middle of their line: the lines are laid out
    // at the top of theirs, so the viewport moves down by half the room the font leaves. It is a
    // pixel taller than its lines, which the field needs to see that they all fit.
    const int glyphs = QFontMetrics(m_field->font()).lineSpacing();
    const int inset = std::clamp((m_lineHeight - glyphs) / 2, 0, spare / 2);
    const QString style =
        QStringLiteral("QPlainTextEdit { background: transparent; padding: %1px 4px %2px 4px; }")
            .arg(spare / 2 + inset)
            .arg(std::max(0, spare - spare / 2 - inset - 1));
    // Setting the same sheet again would repolish and relayout the field for nothing.
    if (m_field->styleSheet() != style) {
        m_field->setStyleSheet(style);
    }
    setFixedHeight(height);
}

bool ConversationTextMessageBarInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field->viewport() && event->type() == QEvent::Resize &&
        m_field->viewport()->width() != m_fittedWidth) {
        fitHeight();
        return false;
    }
    if (watched == m_handle) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            m_dragging = true;
            m_dragAnchor = static_cast<int>(mouse->globalPosition().y()) + m_minHeight;
            return true;
        }
        if (event->type() == QEvent::MouseMove && m_dragging) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            m_minHeight = std::clamp(m_dragAnchor - static_cast<int>(mouse->globalPosition().y()), kMinHeight,
                                     kMaxHeight);
            fitHeight();
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            m_dragging = false;
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ConversationTextMessageBarInput::placeHandle() {
    const QPoint at((width() - kHandleWidth) / 2, -kHandleAbove);
    m_handle->move(m_handle->parentWidget() == this ? QPoint(at.x(), 0) : mapToParent(at));
    m_handle->raise();
}

void ConversationTextMessageBarInput::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeHandle();
}

void ConversationTextMessageBarInput::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeHandle();
}

void ConversationTextMessageBarInput::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_handle->show();
    placeHandle();
}

void ConversationTextMessageBarInput::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_handle->parentWidget() != this) {
        m_handle->hide();
    }
}

void ConversationTextMessageBarInput::mousePressEvent(QMouseEvent* event) {
    // The field's padding is outside its viewport, so the field ignores a press there and it
    // comes here; passed further up, the screen would take the focus away from the field.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    QWidget* lines = m_field->viewport();
    const QPoint at = lines->mapFrom(this, event->position().toPoint());
    const QRect area = lines->rect();
    const QPoint nearest(std::clamp(at.x(), area.left(), area.right()),
                         std::clamp(at.y(), area.top(), area.bottom()));
    m_field->setTextCursor(m_field->cursorForPosition(nearest));
    m_field->setFocus(Qt::MouseFocusReason);
    event->accept();
}

void ConversationTextMessageBarInput::paintEvent(QPaintEvent*) {
    const AppThemeData& theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.inputBorderEnabled, 1));
    painter.setBrush(theme.card);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}

ConversationTextMessageBar::ConversationTextMessageBar(QTextDocument& document, QWidget* leading,
                                                       QWidget* trailing, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_document(document) {
    setObjectName(QStringLiteral("conversationTextMessageBar"));
    const AppThemeData& theme = currentTheme();
    m_attach = iconButton(this, QStringLiteral("button_attach"), kAttachIcon, 24,
                          theme.toolkitText.headlineSmall.color);
    m_input = new ConversationTextMessageBarInput(document, leading, trailing, this);
    m_switch = new QStackedWidget(this);
    m_switch->setFixedSize(40, 40);
    m_record = iconButton(m_switch, QStringLiteral("button_audio"), kComposerTextBarMicIcon, 24,
                          theme.toolkitText.headlineSmall.color);
    m_send = new QToolButton(m_switch);
    m_send->setObjectName(QStringLiteral("button_send"));
    m_send->setFixedSize(40, 40);
    m_send->setFocusPolicy(Qt::StrongFocus);
    restyleIcons();
    // The icons are drawn in the theme's colours, so a switch to dark redraws them.
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ConversationTextMessageBar::restyleIcons);
    auto* ring = new ProgressRing(24, m_switch);
    ring->setObjectName(QStringLiteral("composerProgress"));
    ring->setContentsMargins(8, 8, 8, 8);
    m_progress = ring;
    m_switch->addWidget(m_record);
    m_switch->addWidget(m_send);
    m_switch->addWidget(m_progress);
    m_transition = new QVariantAnimation(this);
    m_transition->setDuration(kSwitchMs);
    m_transition->setStartValue(0.0);
    m_transition->setEndValue(1.0);
    m_transitionView = new SwitchTransitionView(
        m_switch, [this] { return incomingScale(); }, [this] { return outgoingScale(); });
    connect(m_transition, &QVariantAnimation::valueChanged, m_transitionView,
            [this] { m_transitionView->update(); });
    connect(m_transition, &QVariantAnimation::finished, this, [this] { endTransition(); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 4);
    row->setSpacing(4);
    row->addWidget(m_attach, 0, Qt::AlignBottom);
    row->addWidget(m_input, 1, Qt::AlignBottom);
    row->addWidget(m_switch, 0, Qt::AlignBottom);

    connect(m_attach, &QToolButton::clicked, this, [this] {
        if (m_actions.attach) {
            m_actions.attach();
        }
    });
    connect(m_record, &QToolButton::clicked, this, [this] {
        if (m_actions.record) {
            m_actions.record();
        }
    });
    connect(m_send, &QToolButton::clicked, this, [this] { handleSendPressed(); });
    OrvoTextField* text = m_input->field();
    text->installEventFilter(this);
    if (m_actions.imagePasted) {
        // The context menu's paste attaches a clipboard image as the paste key does.
        text->onImagePasted = [this](const QString& path) { m_actions.imagePasted(path); };
    }
    text->onTextChanged = [this](const QString& value, int lines) {
        if (m_actions.textChanged) {
            m_actions.textChanged(value, lines);
        }
    };
    connect(&m_document, &QTextDocument::contentsChanged, this, [this] { onTextChange(); });
    m_nothingToSend = m_document.isEmpty();
    showSwitch();
}

OrvoTextField* ConversationTextMessageBar::field() const {
    return m_input->field();
}

bool ConversationTextMessageBar::isSubmitKey(const QKeyEvent& event, ConversationSubmitAction action) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) {
        return false;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    const bool shift = modifiers & Qt::ShiftModifier;
    return action == ConversationSubmitAction::enter ? !shift : shift;
}

bool ConversationTextMessageBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isSubmitKey(*key, m_submit)) {
            handleSendPressed();
            return true;
        }
        if (key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier) && m_actions.imagePasted) {
            // The paste command attaches the clipboard's image, a copied image file too; the
            // key goes on to the field, which pastes any text. The field's own image step (its
            // context menu's paste) is held back meanwhile, so the image is attached once.
            if (const std::optional<QString> path =
                    PasteboardUtils::extractImage(QGuiApplication::clipboard()->mimeData())) {
                m_actions.imagePasted(*path);
            }
            OrvoTextField* text = field();
            auto imageStep = std::exchange(text->onImagePasted, {});
            const bool handled = static_cast<QObject*>(text)->event(event);
            text->onImagePasted = std::move(imageStep);
            return handled;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ConversationTextMessageBar::handleSendPressed() {
    // The focus leaves the field while the message goes, so a key held meanwhile does
    // not land in the text that is being sent.
    m_switch->currentWidget()->setFocus(Qt::OtherFocusReason);
    if (m_actions.send) {
        m_actions.send();
    }
    field()->setFocus(Qt::OtherFocusReason);
}

void ConversationTextMessageBar::onTextChange() {
    const bool empty = m_document.isEmpty();
    if (!empty && m_nothingToSend) {
        m_nothingToSend = false;
        showSwitch();
    } else if (empty && !m_nothingToSend && !m_fileAttached) {
        m_nothingToSend = true;
        showSwitch();
    }
}

void ConversationTextMessageBar::restyleIcons() {
    const AppThemeData& theme = currentTheme();
    AppIcons::apply(m_attach, kAttachIcon, 24, theme.toolkitText.headlineSmall.color);
    AppIcons::apply(m_record, kComposerTextBarMicIcon, 24, theme.toolkitText.headlineSmall.color);
    const QColor sendBackground =
        AppTheme::instance().brightness() == Brightness::dark ? QColor(0x00, 0x69, 0xA6) : theme.primaryColor;
    m_send->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: %1; }")
                              .arg(sendBackground.name()));
    AppIcons::apply(m_send, kSendIcon, 20, Qt::white);
    m_input->restyle();
}

void ConversationTextMessageBar::setBusy(bool busy) {
    if (m_busy == busy) {
        return;
    }
    m_busy = busy;
    showSwitch();
}

void ConversationTextMessageBar::setFileAttached(bool attached) {
    m_fileAttached = attached;
    if (attached) {
        m_nothingToSend = false;
        showSwitch();
    } else {
        onTextChange();
    }
}

void ConversationTextMessageBar::showSwitch() {
    QWidget* shown = m_busy ? m_progress : (m_nothingToSend ? static_cast<QWidget*>(m_record) : m_send);
    QWidget* previous = m_switch->currentWidget();
    if (shown == previous) {
        return;
    }
    // Only the record and send buttons swap with a scale; the busy ring comes and goes at once.
    if (isVisible() && previous != m_progress && shown != m_progress) {
        startTransition(previous, shown);
    } else {
        m_transition->stop();
        endTransition();
    }
    m_switch->setCurrentWidget(shown);
}

double ConversationTextMessageBar::incomingScale() const {
    return m_transition->currentValue().toDouble();
}

double ConversationTextMessageBar::outgoingScale() const {
    // The outgoing button runs the swap backwards through a bounce-in curve.
    return QEasingCurve(QEasingCurve::InBounce)
        .valueForProgress(1.0 - m_transition->currentValue().toDouble());
}

void ConversationTextMessageBar::startTransition(QWidget* from, QWidget* to) {
    // A swap in the middle of another starts from the buttons as they are, not half drawn.
    m_transition->stop();
    endTransition();
    QPixmap outgoing = from != nullptr ? drawnButton(*from) : QPixmap();
    QPixmap incoming = drawnButton(*to);
    static_cast<SwitchTransitionView*>(m_transitionView)
        ->setPixmaps(std::move(outgoing), std::move(incoming));
    // The real incoming button stays pressable but unseen until the swap ends.
    auto* hidden = new QGraphicsOpacityEffect(to);
    hidden->setOpacity(0.0);
    to->setGraphicsEffect(hidden);
    m_incoming = to;
    m_transitionView->setGeometry(m_switch->rect());
    m_transitionView->show();
    m_transitionView->raise();
    m_transition->start();
}

void ConversationTextMessageBar::endTransition() {
    if (m_incoming != nullptr) {
        m_incoming->setGraphicsEffect(nullptr);
        m_incoming = nullptr;
    }
    m_transitionView->hide();
    static_cast<SwitchTransitionView*>(m_transitionView)->setPixmaps({}, {});
}

} // namespace orvo
