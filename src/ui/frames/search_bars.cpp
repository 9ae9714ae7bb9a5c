#include "ui/frames/search_bars.h"

#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/ink.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// The open cancel slot's width; its text keeps 16 px on its right.
constexpr int kCancelSlotWidth = 72;
constexpr int kCancelTextRightGap = 16;

// The cancel slot: a text button whose press ripples in the theme's splash.
class CancelSlot : public QToolButton {
public:
    explicit CancelSlot(QWidget* parent)
        : QToolButton(parent)
        , m_ripple(new InkRipple(this)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // Laid out as in the open slot whatever its width now: while the slot opens or closes,
        // the text stays anchored at its left edge and the moving right edge cuts it.
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(currentTheme().primaryColor);
        painter.drawText(QRect(0, 0, kCancelSlotWidth - kCancelTextRightGap, height()), Qt::AlignCenter,
                         text());
        m_ripple->paint(painter);
    }

private:
    InkRipple* m_ripple;
};

} // namespace

SearchToolbar::SearchToolbar(QWidget* parent)
    : QWidget(parent)
    , m_box(new QWidget(this))
    , m_field(new OrvoTextField(this))
    , m_clear(new QToolButton(this)) {
    // Every gap is set here in pixels: the style's default spacing grows with the desktop's
    // text size, and the bar keeps its measures whatever that is.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    auto* box = m_box;
    box->setObjectName(QStringLiteral("searchBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setFixedHeight(38);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(8, 0, 8, 0);
    boxRow->setSpacing(0);
    auto* mark = new QLabel(box);
    mark->setObjectName(QStringLiteral("searchMark"));
    AppIcons::apply(mark, MaterialIcon::search, 18);
    boxRow->addWidget(mark);
    m_field->setSingleLine(true);
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setStyleSheet(QStringLiteral("background:transparent;"));
    // The style sheet fixes the field's and the magnifier's palettes when they are polished, so
    // typed text and the magnifier would keep the colours of the theme of that moment; they
    // follow every light/dark switch.
    m_followTheme = [field = m_field, mark, clear = m_clear] {
        // Typed text in the body-large role, the hint and the magnifier in the small-headline
        // role, the clear mark in the small-display role.
        const ToolkitTextTheme& roles = currentTheme().toolkitText;
        QPalette palette = field->palette();
        palette.setColor(QPalette::Text, roles.bodyLarge.color);
        palette.setColor(QPalette::PlaceholderText, roles.headlineSmall.color);
        field->setPalette(palette);
        QPalette markPalette = mark->palette();
        markPalette.setColor(QPalette::WindowText, roles.headlineSmall.color);
        mark->setPalette(markPalette);
        AppIcons::apply(clear, MaterialIcon::cancel, 18, roles.displaySmall.color);
    };
    paintBox();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &SearchToolbar::paintBox);
    // 17 px whatever the desktop's text size: the field's text does not follow it.
    m_field->setTextScaleWeight(0);
    m_field->setTextFont(QFont(QStringLiteral("Metropolis")), 17);
    m_field->setFixedHeight(30);
    m_field->setPlaceholderText(uiText(QStringLiteral("label.placeholder.search")));
    // 8 px between the text and its neighbours; the document's own margin is part of them.
    const int textSide =
        std::max(0, 8 - static_cast<int>(std::lround(m_field->document()->documentMargin())));
    boxRow->addSpacing(textSide);
    boxRow->addWidget(m_field, 1);
    boxRow->addSpacing(textSide);
    // A plain tap area the size of its mark: no frame, no hover panel.
    m_clear->setAutoRaise(true);
    m_clear->setFixedSize(18, 18);
    m_clear->setStyleSheet(QStringLiteral("QToolButton{border:none;padding:0;background:transparent;}"));
    m_clear->hide();
    boxRow->addWidget(m_clear);
    row->addWidget(box, 1);
    column->addLayout(row);
    connect(m_clear, &QToolButton::clicked, this, [this] { setText(QString()); });
    // The field reports after the frame; a change that leaves the text unchanged reports nothing.
    m_field->onTextChanged = [this](const QString& text, int) {
        m_clear->setVisible(!text.isEmpty());
        if (text != m_reported) {
            m_reported = text;
            if (onChanged) {
                onChanged(text);
            }
        }
    };
}

void SearchToolbar::setHint(const QString& hint) {
    m_field->setPlaceholderText(hint);
}

void SearchToolbar::setFilterButton(QToolButton* button, bool filterActive) {
    // Owners call this again on every change of their search (the text as well as the
    // filter): the button is placed once, and only its mark follows the filter.
    if (button != m_filterButton) {
        delete m_filterDot.data();
        auto* row = static_cast<QHBoxLayout*>(static_cast<QVBoxLayout*>(layout())->itemAt(0)->layout());
        if (m_filterButton == nullptr) {
            row->addSpacing(8);
        } else {
            row->removeWidget(m_filterButton);
        }
        m_filterButton = button;
        // An icon button as tall as the row: the glyph (25 px) in its middle leaves the top-right
        // corner to the dot.
        button->setAutoRaise(true);
        button->setIconSize(QSize(25, 25));
        button->setFixedSize(48, 38);

        button->installEventFilter(this);
        row->addWidget(button);
        m_filterDot = new QLabel(button);
        m_filterDot->setObjectName(QStringLiteral("searchFilterDot"));
        m_filterDot->setFixedSize(12, 12);
        m_filterDot->setStyleSheet(
            QStringLiteral("background:#C40503;border:1px solid #F4F4F4;border-radius:6px;"));
    }
    placeFilterDot();
    m_filterDot->setVisible(filterActive);
}

void SearchToolbar::placeFilterDot() {
    // 8 px from the button's top and 10 px from its right.
    if (m_filterButton != nullptr && m_filterDot != nullptr) {
        m_filterDot->move(std::max(0, m_filterButton->width() - 10 - m_filterDot->width()), 8);
    }
}

bool SearchToolbar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_filterButton && event->type() == QEvent::Resize) {
        placeFilterDot();
    }
    return QWidget::eventFilter(watched, event);
}

void SearchToolbar::setOuterPadding(QMargins padding) {
    layout()->setContentsMargins(padding);
}

void SearchToolbar::setColors(std::optional<QColor> outer, std::optional<QColor> field) {
    m_outer = outer;
    m_fieldColor = field;
    m_colorsGiven = true;
    paintBox();
}

void SearchToolbar::paintBox() {
    // The field colour is laid over the outer one; both boxes share the radius, so one box in
    // the composed colour draws the same.
    const QColor top = m_fieldColor.value_or(QColor(0, 0, 0, 31));
    // The card colour is read at each switch, so the default follows light and dark.
    const QColor under = m_colorsGiven ? m_outer.value_or(QColor(Qt::transparent)) : currentTheme().card;
    const double a = top.alphaF() + under.alphaF() * (1 - top.alphaF());
    QColor composed(Qt::transparent);
    if (a > 0) {
        const auto channel = [&](double t, double u) {
            return (t * top.alphaF() + u * under.alphaF() * (1 - top.alphaF())) / a;
        };
        composed.setRgbF(static_cast<float>(channel(top.redF(), under.redF())),
                         static_cast<float>(channel(top.greenF(), under.greenF())),
                         static_cast<float>(channel(top.blueF(), under.blueF())), static_cast<float>(a));
    }
    m_box->setStyleSheet(
        QStringLiteral("#searchBox{background:%1;border-radius:10px;}").arg(composed.name(QColor::HexArgb)));
    // A new style sheet polishes the box's children again, which resets their palettes.
    m_followTheme();
}

void SearchToolbar::setUnderView(QWidget* view) {
    layout()->addWidget(view);
}

QString SearchToolbar::text() const {
    return m_field->toPlainText();
}

void SearchToolbar::setText(const QString& text) {
    m_field->setPlainText(text);
}

PrimarySearchBar::PrimarySearchBar(QWidget* parent)
    : QWidget(parent)
    , m_toolbar(new SearchToolbar(this))
    , m_cancel(new CancelSlot(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_toolbar->setOuterPadding(m_padding);
    row->addWidget(m_toolbar, 1);
    const auto followTheme = [this] {
        m_toolbar->setColors(currentTheme().card, QColor(0, 0, 0, 31));
        m_cancel->setStyleSheet(QStringLiteral("QToolButton{color:%1;padding:0 16px 0 0;border:none;}")
                                    .arg(currentTheme().primaryColor.name()));
    };
    followTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, this, followTheme);
    m_cancel->setText(uiText(QStringLiteral("cta.cancel")));
    m_cancel->setAutoRaise(true);
    m_cancel->setFixedWidth(0);
    // 17 px whatever the desktop's text size: the slot is 72 px wide.
    QFont cancelFont(QStringLiteral("Metropolis"));
    cancelFont.setPixelSize(17);
    m_cancel->setFont(cancelFont);
    row->addWidget(m_cancel);
    m_toolbar->field()->installEventFilter(this);
    connect(m_cancel, &QToolButton::clicked, this, &PrimarySearchBar::cancel);
}

void PrimarySearchBar::setPadding(QMargins padding) {
    m_padding = padding;
    m_toolbar->setOuterPadding(padding);
}

void PrimarySearchBar::setShowCancel(bool show) {
    m_cancel->setEnabled(show);
    if (!isVisible()) {
        // Not on screen: the slot is shown where it was set, as a bar built open or closed
        // appears; only a change a person can see slides.
        for (auto* running : findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly)) {
            running->stop();
        }
        m_cancel->setFixedWidth(show ? kCancelSlotWidth : 0);
        return;
    }
    // The slot itself changes width (72 px open), so the field gives way to it as it opens.
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(100);
    animation->setStartValue(m_cancel->width());
    animation->setEndValue(show ? kCancelSlotWidth : 0);
    connect(animation, &QVariantAnimation::valueChanged, m_cancel,
            [cancel = m_cancel](const QVariant& width) { cancel->setFixedWidth(width.toInt()); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PrimarySearchBar::cancel() {
    if (onCancel) {
        onCancel();
    }
    m_toolbar->field()->clearFocus();
    m_toolbar->setText(QString());
}

bool PrimarySearchBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_toolbar->field() && event->type() == QEvent::FocusIn && onFocus) {
        onFocus();
    }
    return QWidget::eventFilter(watched, event);
}

SearchContactsFilterBar::SearchContactsFilterBar(const QString& filterName, QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Bold one-line texts on a line 1.1875 times their size, at that size whatever the
    // desktop's text scale: the bar is 40 high.
    auto label = [this](const QString& text, int size, QColor (*colorOf)(const AppThemeData&)) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        QFont font(QStringLiteral("Metropolis"));
        setFixedLogicalPixelSize(font, size);
        font.setBold(true);
        l->setFont(font);
        l->setFixedHeight(static_cast<int>(std::ceil(size * 1.1875)));
        followThemedText(l, colorOf);
        return l;
    };
    if (filterName == QLatin1String("all_contacts")) {
        row->addWidget(
            label(uiText(QStringLiteral("cta.contacts_filter_all_contacts")), 16,
                  [](const AppThemeData& theme) { return theme.toolkitText.headlineSmall.color; }));
    } else {
        row->addWidget(label(uiText(QStringLiteral("label.filtered_by")), 17,
                             [](const AppThemeData& theme) { return theme.toolkitText.titleSmall.color; }));
        // Text keys:
        // cta.contacts_filter_{individuals,messaging_groups,organization_groups,roles,oncall_groups}
        QString text = uiText(QStringLiteral("cta.contacts_filter_") + filterName);
        text.replace(QLatin1Char(' '), QChar(0x00A0));
        m_tag = new FilterTag(text, this);
        m_tag->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        m_tag->installEventFilter(this);
        row->addWidget(m_tag, 0);
    }
    row->addStretch(1);
}

bool SearchContactsFilterBar::eventFilter(QObject* watched, QEvent* event) {
    // A tap is a left press released over the tag: one dragged off it is given up.
    const auto* release =
        event->type() == QEvent::MouseButtonRelease ? static_cast<QMouseEvent*>(event) : nullptr;
    if (watched == m_tag && release != nullptr && release->button() == Qt::LeftButton &&
        m_tag->rect().contains(release->position().toPoint()) && onTagTap) {
        // After the release is delivered: clearing the filter replaces this bar, and its
        // owner may delete it from the handler.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (onTagTap) {
                    onTagTap();
                }
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvo
