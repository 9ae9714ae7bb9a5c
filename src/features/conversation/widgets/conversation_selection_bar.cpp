#include "features/conversation/widgets/conversation_selection_bar.h"

#include "foundation/i18n/translations.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace orvo {

namespace {

// The icon-font code points of the two actions.
constexpr char16_t kForwardGlyph = 0xE8A5; // 59557
constexpr char16_t kDeleteGlyph = 0xE8A6;  // 59558

QString conversationSelectionBarTranslated(const QString& key, const QMap<QString, QString>& params = {}) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return params.isEmpty() ? Translations::instance()->tr(key) : Translations::instance()->tr(key, params);
}

} // namespace

ConversationSelectionBar::ConversationSelectionBar(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("conversationSelectionBar"));
    setFixedHeight(80);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 24, 24, 24);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("selectionActionIcon"));
    m_icon->setFixedSize(24, 24);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("selectionCount"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignCenter);
    QFont font = m_text->font();
    font.setPixelSize(16);
    m_text->setFont(font);
    row->addWidget(m_icon);
    row->addWidget(m_text, 1);
    row->addSpacing(24);
    restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ConversationSelectionBar::restyle);
}

void ConversationSelectionBar::setState(int count, MessageSelectionAction action,
                                        std::function<void()> onPressed) {
    m_count = count;
    m_action = action;
    m_onPressed = std::move(onPressed);
    m_text->setText(
        count == 0 ? conversationSelectionBarTranslated(QStringLiteral("label.no_messages_selected"))
                   : conversationSelectionBarTranslated(QStringLiteral("label.count_selected"),
                                                        {{QStringLiteral("count"), QString::number(count)}}));
    setCursor(count > 0 && m_onPressed ? Qt::PointingHandCursor : Qt::ArrowCursor);
    restyle();
}

QString ConversationSelectionBar::text() const {
    return m_text->text();
}

QColor ConversationSelectionBar::iconColour() const {
    const AppThemeData& theme = currentTheme();
    if (m_count == 0) {
        return theme.hintColor;
    }
    return m_action == MessageSelectionAction::delete_ ? QColor(Qt::red) : theme.primaryColor;
}

void ConversationSelectionBar::restyle() {
    const char16_t glyph = m_action == MessageSelectionAction::delete_ ? kDeleteGlyph : kForwardGlyph;
    m_icon->setPixmap(AppIcons::pixmap(AppIcons::materialFor(glyph).value_or(MaterialIcon::forward), 24,
                                       iconColour(), devicePixelRatioF()));
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText,
                     m_count == 0 ? currentTheme().hintColor : currentTheme().textTheme.headline.color);
    m_text->setPalette(palette);
}

void ConversationSelectionBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_count > 0 && m_onPressed &&
        rect().contains(event->position().toPoint())) {
        m_onPressed();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ConversationSelectionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(currentTheme().divider, 1));
    painter.drawLine(0, 0, width(), 0);
}

FailedMessagesPopup::FailedMessagesPopup(std::function<void()> onReload, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("failedMessagesPopup"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("failedMessagesText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = m_text->font();
    font.setWeight(QFont::DemiBold);
    m_text->setFont(font);
    m_text->installEventFilter(this);
    m_reload =
        new PrimaryButton(conversationSelectionBarTranslated(QStringLiteral("label.messages_reload.reload")),
                          PrimaryButton::Style::outline, this);
    m_reload->setObjectName(QStringLiteral("reloadFailedMessagesButton"));
    m_reload->setCompact(true);
    m_reload->setCursor(Qt::PointingHandCursor);
    m_reload->setOnPressed([onReload = std::move(onReload)] {
        if (onReload) {
            onReload();
        }
    });
    row->addWidget(m_text, 1);
    row->addWidget(m_reload);
    hide();
}

void FailedMessagesPopup::setCount(std::int64_t count) {
    m_count = count;
    m_fullText = Translations::hasInstance()
                     ? Translations::instance()->plural(
                           QStringLiteral("label.messages_reload.failed_to_process"), count)
                     : QString::number(count);
    showText();
    setVisible(count > 0);
}

QString FailedMessagesPopup::text() const {
    return m_fullText;
}

QAbstractButton* FailedMessagesPopup::reloadButton() const {
    return m_reload;
}

QString FailedMessagesPopup::shownText() const {
    return m_text->text();
}

void FailedMessagesPopup::showText() {
    m_text->setText(m_text->fontMetrics().elidedText(m_fullText, Qt::ElideRight, m_text->width()));
}

bool FailedMessagesPopup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_text && event->type() == QEvent::Resize) {
        showText();
    }
    return QWidget::eventFilter(watched, event);
}

void FailedMessagesPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor fill = currentTheme().textTheme.inputError.color;
    fill.setAlphaF(0.1);
    painter.fillRect(rect(), fill);
}

} // namespace orvo
