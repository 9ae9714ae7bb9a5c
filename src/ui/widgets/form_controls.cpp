#include "ui/widgets/form_controls.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace orvo {

namespace {

// The primary colour, white in the dark theme.
QColor markColor() {
    const AppThemeData& theme = currentTheme();
    return theme.isDark() ? QColor(Qt::white) : theme.primaryColor;
}

void drawCheck(QPainter& painter, const QRectF& box, const QColor& color, double width) {
    QPainterPath path;
    path.moveTo(box.left() + box.width() * 0.25, box.top() + box.height() * 0.52);
    path.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
    path.lineTo(box.left() + box.width() * 0.76, box.top() + box.height() * 0.34);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

} // namespace

RoundCheckBox::RoundCheckBox(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

void RoundCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = currentTheme();
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(markColor(), 1.5));
    painter.setBrush(isChecked() ? markColor() : theme.scaffoldBackground);
    painter.drawEllipse(box);
    if (isChecked()) {
        drawCheck(painter, box, theme.isDark() ? theme.primaryColor : QColor(Qt::white), 2);
    }
}

CheckboxLabelled::CheckboxLabelled(std::optional<bool> value, const QString& label, bool expand,
                                   QWidget* parent)
    : QWidget(parent)
    , m_box(new RoundCheckBox(this))
    , m_label(new QLabel(label, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 8, 4);
    row->setSpacing(8);
    row->addWidget(m_box);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, 12);
    font.setWeight(QFont::Medium);
    m_label->setFont(font);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, markColor());
    m_label->setPalette(palette);
    row->addWidget(m_label, expand ? 1 : 0);
    if (!expand) {
        row->addStretch(0);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    }
    connect(m_box, &QAbstractButton::clicked, this, [this](bool checked) {
        if (m_onChanged) {
            m_onChanged(checked);
        }
    });
    setValue(value);
    setOnChanged({});
}

void CheckboxLabelled::setValue(std::optional<bool> value) {
    m_value = value;
    m_box->setChecked(value.value_or(false));
}

void CheckboxLabelled::setOnChanged(std::function<void(bool)> handler) {
    m_onChanged = std::move(handler);
    const bool enabled = static_cast<bool>(m_onChanged);
    m_box->setEnabled(enabled);
    setEnabled(enabled);
}

void CheckboxLabelled::mouseReleaseEvent(QMouseEvent* event) {
    if (m_onChanged && isEnabled() && rect().contains(event->position().toPoint())) {
        m_onChanged(!value());
    }
    QWidget::mouseReleaseEvent(event);
}

CustomCheckBox::CustomCheckBox(bool checked, QWidget* parent)
    : QWidget(parent)
    , m_checked(checked) {}

void CustomCheckBox::setChecked(bool checked) {
    m_checked = checked;
    update();
}

void CustomCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(currentTheme().primaryColor);
    painter.setFont(AppIcons::font(24));
    const char16_t glyph = m_checked ? OrvoGlyph::checkBoxChecked : OrvoGlyph::checkBoxUnchecked;
    painter.drawText(rect(), Qt::AlignCenter, AppIcons::text(*AppIcons::materialFor(glyph)));
}

SlidingSwitch::SlidingSwitch(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

void SlidingSwitch::setLook(const Look& look) {
    m_look = look;
    setFixedSize(look.size);
    update();
}

void SlidingSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor on = currentTheme().primaryColor;
    QColor off = m_look.off;
    if (!isEnabled()) {
        on.setAlphaF(0.5);
        off.setAlphaF(0.5);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

LabeledSwitcher::LabeledSwitcher(bool value, const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_switch(new SlidingSwitch(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    auto* text = new QLabel(label, this);
    text->setTextFormat(Qt::PlainText);
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, 17);
    text->setFont(font);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, currentTheme().isDark() ? Qt::white : Qt::black);
    text->setPalette(palette);
    row->addWidget(text, 1);
    row->addWidget(m_switch);
    m_switch->setChecked(value);
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool checked) {
        if (m_onChanged) {
            m_onChanged(checked);
        }
    });
    setOnChanged({});
}

void LabeledSwitcher::setValue(bool value) {
    const QSignalBlocker blocker(m_switch);
    m_switch->setChecked(value);
    m_switch->update();
}

bool LabeledSwitcher::value() const {
    return m_switch->isChecked();
}

void LabeledSwitcher::setOnChanged(std::function<void(bool)> handler) {
    m_onChanged = std::move(handler);
    m_switch->setEnabled(static_cast<bool>(m_onChanged));
}

DropdownLikeButton::DropdownLikeButton(QWidget* content, bool expand, QWidget* parent)
    : QAbstractButton(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    content->setParent(this);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(content, expand ? 1 : 0);
    auto* arrow = new QLabel(this);
    AppIcons::apply(arrow, MaterialIcon::arrowDropDown, 24);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(arrow);
    if (!expand) {
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    }
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed) {
            m_onPressed();
        }
    });
    setEnabled(false);
}

void DropdownLikeButton::setOnPressed(std::function<void()> handler) {
    m_onPressed = std::move(handler);
    setEnabled(static_cast<bool>(m_onPressed));
}

void DropdownLikeButton::paintEvent(QPaintEvent*) {
    if (isDown()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor highlight = currentTheme().primaryColor;
        highlight.setAlphaF(0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlight);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
}

} // namespace orvo
