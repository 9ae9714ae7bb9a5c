/*
 * Formats a duration as text and shows it as a row of cells, one widget per character.
 * AdvancedCountdown turns each new value into text, compares it with the text shown, and either
 * rolls the changed digits in place or rebuilds the row when the length differs. A digit cell runs
 * its own animation and paints both the leaving and the arriving character from its progress. The
 * cell at index i stands for character i of the shown text, and the code relies on that match.
 */
#include "ui/widgets/advanced_countdown.h"

#include "ui/widgets/widgets_utils.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace orvo {
namespace {

constexpr double kScaleFrom = 0.5;
constexpr double kSlide = 0.75;

} // namespace

// Units are cut off, not rounded: 65432 ms gives "1:05.4". Negative values show as zero, and
// minutes wrap at the hour, so 3600000 ms gives "0:00.0". The milliseconds are padded to three
// digits before the cut, so 45 ms counts as "045" and shows ".0" rather than ".4". A fraction
// width of 0 drops the point as well.
QString formatCountdown(std::chrono::milliseconds value, int fractionWidth, int minutesWidth,
                        int secondsWidth) {
    const long long ms = std::max<long long>(0, value.count());
    const QString minutes = QString::number((ms / 60000) % 60).rightJustified(minutesWidth, QLatin1Char('0'));
    const QString seconds = QString::number((ms / 1000) % 60).rightJustified(secondsWidth, QLatin1Char('0'));
    const QString fraction =
        QString::number(ms % 1000).rightJustified(3, QLatin1Char('0')).left(fractionWidth);
    QString text = minutes + QLatin1Char(':') + seconds;
    if (fractionWidth > 0) {
        text += QLatin1Char('.') + fraction;
    }
    return text;
}

// One common cell size keeps the row from shifting as wide and narrow digits take turns.
QSize measureDigitCell(const QFont& font) {
    return WidgetsUtils::getTextSize(QStringLiteral("0"), font);
}

DigitWidget::DigitWidget(QChar value, QSize size, QFont font, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_size(size)
    , m_font(std::move(font)) {
    // Only the height is fixed here; the hint may carry a width of 0, so the creator sets the
    // width itself, as rebuildCells does.
    setFixedHeight(size.height());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DigitWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(m_font);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, QString(m_value));
}

AnimatedDigitWidget::AnimatedDigitWidget(QChar value, QSize cell, QFont font, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_previous(value)
    , m_cell(cell)
    , m_font(std::move(font))
    , m_animation(new QVariantAnimation(this)) {
    setFixedSize(cell);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setCurrentTime(m_animation->duration());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void AnimatedDigitWidget::setValue(QChar value, bool isForward, std::chrono::milliseconds duration) {
    if (value == m_value) {
        return;
    }
    // A roll that is still running is cut short: the character that was arriving becomes the
    // leaving one, and progress starts again from 0.
    m_previous = m_value;
    m_value = value;
    m_forward = isForward;
    m_animation->stop();
    // The duration is held to at least 1 ms, since Qt refuses a negative one.
    m_animation->setDuration(static_cast<int>(std::max<long long>(1, duration.count())));
    m_animation->start();
    update();
}

bool AnimatedDigitWidget::isAnimating() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

// The offset shrinks to 0 as t reaches 1. Counting up, the arriving character goes from -0.75 to
// 0; the leaving one is given 1 - t and so goes from 0 to +0.75. Halfway through, in a cell 20
// high, they stand 7.5 above and 7.5 below the centre.
double AnimatedDigitWidget::slideOffset(bool arriving, bool isForward, double t) {
    // The next tween runs from -0.75 (above), the previous one from +0.75 (below); the
    // arriving character takes the next tween when counting up.
    const bool next = arriving == isForward;
    const double from = next ? -kSlide : kSlide;
    return from * (1.0 - t);
}

double AnimatedDigitWidget::scale(double t) {
    return kScaleFrom + (1.0 - kScaleFrom) * t;
}

void AnimatedDigitWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setClipRect(rect());
    painter.setFont(m_font);
    painter.setPen(palette().color(QPalette::WindowText));
    // A cell at rest counts as finished, so it paints its value alone, at full size and opacity.
    const double t = isAnimating() ? m_animation->currentValue().toDouble() : 1.0;
    // One number drives all three effects: at 0.5 a character has half opacity, three quarters of
    // its size and half of its slide left.
    const auto draw = [&](QChar c, bool arriving, double value) {
        if (value <= 0.0) {
            return;
        }
        painter.save();
        painter.setOpacity(value);
        const QPointF centre(width() / 2.0,
                             height() / 2.0 + slideOffset(arriving, m_forward, value) * height());
        // The origin moves to the character's centre first, so that scaling shrinks it around its
        // middle and not towards a corner.
        painter.translate(centre);
        painter.scale(scale(value), scale(value));
        painter.drawText(QRectF(-width() / 2.0, -height() / 2.0, width(), height()), Qt::AlignCenter,
                         QString(c));
        painter.restore();
    };
    if (t < 1.0) {
        draw(m_previous, false, 1.0 - t);
    }
    draw(m_value, true, t);
}

AdvancedCountdown::AdvancedCountdown(std::chrono::milliseconds animationDuration,
                                     std::chrono::milliseconds fractionAnimationDuration, QFont font,
                                     QWidget* parent)
    : QWidget(parent)
    , m_animationDuration(animationDuration)
    , m_fractionAnimationDuration(fractionAnimationDuration)
    , m_font(std::move(font))
    , m_cellSize(measureDigitCell(m_font))
    , m_row(new QHBoxLayout(this)) {
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    // The widget takes its size from the row, so it grows or shrinks by itself when cells are
    // added or removed.
    m_row->setSizeConstraint(QLayout::SetFixedSize);
    rebuildCells(formatCountdown(m_value), true);
}

void AdvancedCountdown::setValue(std::chrono::milliseconds value) {
    // The direction compares with the value this one replaces, even one that showed the
    // same digits.
    const bool forward = value >= m_value;
    m_value = value;
    const QString text = formatCountdown(value);
    if (text == m_text) {
        return;
    }
    if (text.size() != m_text.size()) {
        // A minute digit more or less: the separators move, so the row is laid out again.
        rebuildCells(text, forward);
        return;
    }
    // Same shape: the separators stay where they are and only the changed digits roll.
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    // Characters after the point use the fraction's duration, the others the general one: in
    // "0:05.3" the point is at 4, so only the cell at 5 does.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == m_text.at(i)) {
            continue;
        }
        if (auto* digit = qobject_cast<AnimatedDigitWidget*>(m_cells[static_cast<std::size_t>(i)].data())) {
            digit->setValue(text.at(i), forward,
                            point >= 0 && i > point ? m_fractionAnimationDuration : m_animationDuration);
        }
    }
    m_text = text;
}

// Cells are reused by position counted from the left, when the old cell there is of the right
// kind. From "9:59.9" to "10:00.0" the cells at 0 and 3 stay and roll, while the other five are
// new and appear without a roll. The old list must stay intact until the end, because both the
// matching and the clean-up read it.
void AdvancedCountdown::rebuildCells(const QString& text, bool forward) {
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    std::vector<QPointer<QWidget>> cells;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool fixed = c == QLatin1Char(':') || c == QLatin1Char('.');
        const auto duration = point >= 0 && i > point ? m_fractionAnimationDuration : m_animationDuration;
        QWidget* previous = static_cast<std::size_t>(i) < m_cells.size()
                                ? m_cells[static_cast<std::size_t>(i)].data()
                                : nullptr;
        if (fixed) {
            auto* digit = qobject_cast<DigitWidget*>(previous);
            if (digit == nullptr || digit->value() != c) {
                digit = new DigitWidget(c, QSize(0, m_cellSize.height()), m_font, this);
                // A separator is narrower than a digit: beside digit cells 10 wide it gets 7.
                digit->setFixedWidth(m_cellSize.width() / 2 + 2);
            }
            cells.emplace_back(digit);
        } else {
            auto* digit = qobject_cast<AnimatedDigitWidget*>(previous);
            if (digit == nullptr) {
                digit = new AnimatedDigitWidget(c, m_cellSize, m_font, this);
            } else {
                digit->setValue(c, forward, duration);
            }
            cells.emplace_back(digit);
        }
    }
    // Old cells that found no place in the new row are deleted here; the reused ones are in both
    // lists and must survive.
    for (const QPointer<QWidget>& old : m_cells) {
        if (old && std::find(cells.begin(), cells.end(), old) == cells.end()) {
            delete old.data();
        }
    }
    // takeAt hands over the layout item, which has to be deleted; the widget it refers to is not
    // deleted with it. Emptying the row lets the cells be added again in their new order.
    while (m_row->count() > 0) {
        delete m_row->takeAt(0);
    }
    for (const QPointer<QWidget>& cell : cells) {
        m_row->addWidget(cell.data());
        // A child created after its parent became visible starts hidden.
        cell->show();
    }
    m_cells = std::move(cells);
    m_text = text;
}

} // namespace orvo
