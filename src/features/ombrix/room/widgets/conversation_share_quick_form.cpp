/*
 * Draws a strip that names a quick form and offers two actions, a press on its main part and a
 * remove button. The owner passes both callbacks at construction and the form through setForm,
 * which keeps the full name; elideName then cuts that name to the label's width, again after each
 * resize. The strip starts hidden and setForm does not show it, so visibility stays with the
 * owner.
 */
#include "features/ombrix/room/widgets/conversation_share_quick_form.h"

#include "features/ombrix/room/ombrix_chat_room_state.h"
#include "foundation/utils/string_utils.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

ConversationShareQuickForm::ConversationShareQuickForm(std::function<void()> tap,
                                                       std::function<void()> remove, QWidget* parent)
    : QWidget(parent)
    , m_tap(std::move(tap)) {
    setObjectName(QStringLiteral("ConversationShareQuickForm"));
    // A QWidget subclass without its own painting shows no style sheet border unless this
    // attribute is set; the divider from restyle depends on it.
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(8);
    m_tapArea = new QWidget(this);
    m_tapArea->setObjectName(QStringLiteral("shareQuickFormOpen"));
    m_tapArea->setCursor(Qt::PointingHandCursor);
    m_tapArea->installEventFilter(this);
    auto* tapRow = new QHBoxLayout(m_tapArea);
    tapRow->setContentsMargins(0, 0, 0, 0);
    tapRow->setSpacing(10);
    m_icon = new QLabel(m_tapArea);
    m_icon->setFixedSize(40, 40);
    m_icon->setAlignment(Qt::AlignCenter);
    // The icon and both labels let the mouse through, so a press on them reaches the tap area,
    // where the event filter waits for the release.
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    tapRow->addWidget(m_icon);
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    m_name = new QLabel(m_tapArea);
    m_name->setObjectName(QStringLiteral("shareQuickFormName"));
    m_name->setTextFormat(Qt::PlainText);
    // An explicit minimum lets the layout shrink the label below its text's width; elideName uses
    // the same 40 as its floor.
    m_name->setMinimumWidth(40);
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_caption = new QLabel(uiText(QStringLiteral("ombrix.quick_form")), m_tapArea);
    m_caption->setObjectName(QStringLiteral("shareQuickFormCaption"));
    m_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->addWidget(m_name);
    text->addWidget(m_caption);
    tapRow->addLayout(text, 1);
    row->addWidget(m_tapArea, 1);
    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("shareQuickFormRemove"));
    m_remove->setAutoRaise(true);
    m_remove->setFixedSize(28, 28);
    row->addWidget(m_remove);
    connect(m_remove, &QToolButton::clicked, this, std::move(remove));
    restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { restyle(); });
    hide();
}

void ConversationShareQuickForm::setForm(const std::optional<::orvo_protobuf::chat::QuickForm>& form) {
    // Blanks do not break: the name stays on its one line, cut at its end.
    m_fullName = form ? StringUtils::overflow(ombrixLocalized(form->name())) : QString();
    elideName();
}

void ConversationShareQuickForm::elideName() {
    // The cut starts from the full name, not from the shown text, so a wider strip brings back
    // letters dropped earlier.
    const int width = std::max(40, m_name->width());
    m_name->setText(m_name->fontMetrics().elidedText(m_fullName, Qt::ElideRight, width));
}

void ConversationShareQuickForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideName();
}

bool ConversationShareQuickForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tapArea && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The position is relative to the tap area, so a release after dragging off it does
        // nothing.
        if (mouse->button() == Qt::LeftButton && m_tapArea->rect().contains(mouse->position().toPoint()) &&
            m_tap) {
            m_tap();
            return true;
        }
    }
    if (watched == m_tapArea && event->type() == QEvent::Resize) {
        elideName();
    }
    return QWidget::eventFilter(watched, event);
}

void ConversationShareQuickForm::restyle() {
    const auto& theme = currentTheme();
    // The selectors match the object names set in the constructor, so both must change together.
    // HexArgb keeps the divider colour's alpha.
    setStyleSheet(QStringLiteral("#ConversationShareQuickForm { border-top: 1px solid %1; }"
                                 " #shareQuickFormCaption { color: grey; font-size: 12px; }")
                      .arg(theme.divider.name(QColor::HexArgb)));
    // Pixmaps carry their colour, so a theme change has to make them again.
    m_icon->setPixmap(
        AppIcons::pixmap(MaterialIcon::assignment, 40, theme.scheme.primary, devicePixelRatioF()));
    AppIcons::apply(m_remove, MaterialIcon::close, 18, theme.textTheme.secondary.color);
}

} // namespace orvo
