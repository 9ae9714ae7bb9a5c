/*
 * Provides two message-list bars and the blur one of them paints with. The selection bar keeps the
 * count, action and callback given to `setState`; its text, colours, cursor and press handling all
 * follow from them. The failed-messages strip gets its wording and visibility from `setCount`, and
 * once `floatOverParent` has been called it also tracks its parent's width and reports the height
 * it covers. When it paints, `backdrop` renders what lies beneath, `frostedImage` blurs that, and
 * a faint error tint goes on top. Both classes read colours from the current theme.
 */
#include "features/conversation/widgets/conversation_selection_bar.h"

#include "foundation/i18n/translations.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvo {

namespace {

// The icon-font code points of the two actions.
constexpr char16_t kForwardGlyph = 0xE8A5; // 59557
constexpr char16_t kDeleteGlyph = 0xE8A6;  // 59558

// Without a `Translations` instance the key itself is returned, so the widgets can still be built
// and show some text.
QString conversationSelectionBarTranslated(const QString& key, const QMap<QString, QString>& params = {}) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return params.isEmpty() ? Translations::instance()->tr(key) : Translations::instance()->tr(key, params);
}

// One pass of a box blur of `radius` along rows (or columns), edges clamped.
void boxBlurPass(QImage& image, int radius, bool horizontal) {
    const int width = image.width();
    const int height = image.height();
    const int length = horizontal ? width : height;
    const int lines = horizontal ? height : width;
    const int window = 2 * radius + 1;
    std::vector<QRgb> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        // Gives the pixel at position `i` along the current row or column, by reference so the
        // loop can write through it. The cast to `QRgb` needs a 32-bit format, which
        // `frostedImage` ensures before calling.
        const auto at = [&](int i) -> QRgb& {
            return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(l))[i]
                              : reinterpret_cast<QRgb*>(image.scanLine(i))[l];
        };
        // The sums are read from this copy: `at(i)` overwrites the image as the window moves, and
        // the window still needs the unblurred pixels behind it.
        for (int i = 0; i < length; ++i) {
            line[static_cast<std::size_t>(i)] = at(i);
        }
        // Positions past either end repeat the edge pixel, so the window always holds `2 * radius
        // + 1` samples and the divisor stays constant.
        const auto sample = [&](int i) {
            return line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))];
        };
        // Sums for the window centred on pixel 0; the loop below only adjusts them, so the cost
        // per pixel does not grow with the radius.
        int a = 0, r = 0, g = 0, b = 0;
        for (int i = -radius; i <= radius; ++i) {
            const QRgb c = sample(i);
            a += qAlpha(c), r += qRed(c), g += qGreen(c), b += qBlue(c);
        }
        for (int i = 0; i < length; ++i) {
            // All four channels are divided by the same number and rounded down, so no colour can
            // exceed its alpha and the pixel stays valid as premultiplied.
            at(i) = qRgba(r / window, g / window, b / window, a / window);
            // Moves the window on by one: with radius 2 at `i` = 5 it covers 3 to 7, so 3 leaves
            // and 8 enters, giving 4 to 8 for the next pixel.
            const QRgb out = sample(i - radius);
            const QRgb in = sample(i + radius + 1);
            a += qAlpha(in) - qAlpha(out), r += qRed(in) - qRed(out);
            g += qGreen(in) - qGreen(out), b += qBlue(in) - qBlue(out);
        }
    }
}

} // namespace

// A null image or a sigma of zero or less comes back untouched, in its own format; otherwise the
// result is premultiplied ARGB32.
QImage frostedImage(QImage image, double sigma) {
    if (image.isNull() || sigma <= 0) {
        return image;
    }
    // Premultiplied, so transparent pixels add no colour of their own to their neighbours when
    // averaged.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes each way approximate a Gaussian of this sigma.
    const int radius =
        std::max(1, static_cast<int>(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0)));
    // For sigma 10 the square root is that of 401, about 20.02; half of it rounds to radius 10, a
    // window of 21 pixels.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(image, radius, true);
        boxBlurPass(image, radius, false);
    }
    return image;
}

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
    // Roughly balances the icon on the left, so the centred text sits near the middle of the whole
    // bar.
    row->addSpacing(24);
    restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ConversationSelectionBar::restyle);
}

// The fields are set before `restyle`, which derives the glyph and colours from them. The hand
// cursor uses the same condition as `mouseReleaseEvent`: a positive count and a callback.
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

// An empty selection takes precedence over the action, so the delete icon turns red only once
// something is selected.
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

// Acts on release and only inside the bar, so dragging off before letting go cancels the press.
void ConversationSelectionBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_count > 0 && m_onPressed &&
        rect().contains(event->position().toPoint())) {
        m_onPressed();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

FailedMessagesPopup::FailedMessagesPopup(std::function<void()> onReload, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("failedMessagesPopup"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("failedMessagesText"));
    m_text->setTextFormat(Qt::PlainText);
    // The label's text width is ignored by the layout, so a long message cannot widen the strip;
    // `showText` shortens it to the width the label is given.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = m_text->font();
    font.setWeight(QFont::DemiBold);
    m_text->setFont(font);
    // The label's width is known only after layout, so each resize of it triggers a new elision
    // through `eventFilter`.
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

// `placeOverParent` comes last because it reads the new visibility: a count of 0 hides the strip
// first and then reports a cover of 0.
void FailedMessagesPopup::setCount(std::int64_t count) {
    m_count = count;
    m_fullText = Translations::hasInstance()
                     ? Translations::instance()->plural(
                           QStringLiteral("label.messages_reload.failed_to_process"), count)
                     : QString::number(count);
    showText();
    setVisible(count > 0);
    if (m_floating && count > 0) {
        // Over whichever of the parent's views shows now; what floats above it raises itself
        // after.
        raise();
    }
    placeOverParent();
}

void FailedMessagesPopup::floatOverParent(std::function<void(int)> onCover) {
    m_floating = true;
    m_onCover = std::move(onCover);
    if (parentWidget() != nullptr) {
        // Lets `eventFilter` see the parent's resizes, which the strip must follow because no
        // layout of the parent is asked to place it.
        parentWidget()->installEventFilter(this);
    }
    placeOverParent();
}

void FailedMessagesPopup::placeOverParent() {
    QWidget* host = parentWidget();
    if (!m_floating || host == nullptr) {
        return;
    }
    setGeometry(0, 0, host->width(), sizeHint().height());
    // `isHidden` reflects the strip's own hide or show, not whether the parent is on screen, so
    // the cover is right even before the window appears.
    const int cover = isHidden() ? 0 : height();
    if (cover != m_cover) {
        // Stored before the callback runs, so a nested call with the same height does not report
        // again. Going from hidden to 40 high and back reports 40, then 0.
        m_cover = cover;
        if (m_onCover) {
            m_onCover(cover);
        }
    }
}

bool FailedMessagesPopup::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Its content asked for another height (a font or a theme change).
    if (event->type() == QEvent::LayoutRequest) {
        placeOverParent();
    }
    return handled;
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

// Elides from the full text rather than from what is shown, so cut words return when the strip
// widens.
void FailedMessagesPopup::showText() {
    m_text->setText(m_text->fontMetrics().elidedText(m_fullText, Qt::ElideRight, m_text->width()));
}

bool FailedMessagesPopup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_text && event->type() == QEvent::Resize) {
        showText();
    } else if (watched == parentWidget() && event->type() == QEvent::Resize) {
        placeOverParent();
    }
    return QWidget::eventFilter(watched, event);
}

QImage FailedMessagesPopup::backdrop() const {
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels: a 400 by 40 strip at ratio 2 gives 800 by 80, while the ratio set
    // below lets the drawing use logical coordinates.
    QImage image(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QWidget* host = parentWidget();
    if (host == nullptr) {
        return image;
    }
    // Only what lies under the strip: the parent itself, then the siblings before it in the
    // stacking order, never its own text and button.
    const QRect own = geometry();
    // Without `DrawChildren` only the parent's own surface is drawn, so the strip does not render
    // itself from within its own paint.
    host->render(&image, QPoint(), QRegion(own), QWidget::DrawWindowBackground);
    for (QObject* child : host->children()) {
        // Qt keeps child widgets in stacking order, so everything from here on lies at or above
        // the strip.
        if (child == this) {
            break;
        }
        auto* sibling = qobject_cast<QWidget*>(child);
        if (sibling == nullptr || !sibling->isVisible() || sibling->isWindow()) {
            continue;
        }
        const QRect overlap = own.intersected(sibling->geometry());
        if (overlap.isEmpty()) {
            continue;
        }
        // The overlap is in the parent's coordinates: the target is taken relative to the strip,
        // the source relative to the sibling. For a strip at 0,0 that is 40 high and a sibling at
        // 0,30, ten rows from the sibling's top land at y = 30.
        sibling->render(&image, overlap.topLeft() - own.topLeft(),
                        QRegion(overlap.translated(-sibling->pos())), QWidget::DrawChildren);
    }
    return image;
}

// The backdrop is rendered and blurred on every paint, with nothing cached. Sigma counts the
// image's device pixels, so at a higher ratio the blur spans fewer logical pixels.
void FailedMessagesPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), frostedImage(backdrop(), kFrostSigma));
    QColor fill = currentTheme().textTheme.inputError.color;
    fill.setAlphaF(0.1);
    painter.fillRect(rect(), fill);
}

} // namespace orvo
