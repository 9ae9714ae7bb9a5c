#include "ui/frames/search_bars.h"

#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvo {

SearchToolbar::SearchToolbar(QWidget* parent)
    : QWidget(parent)
    , m_field(new OrvoTextField(this))
    , m_clear(new QToolButton(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("searchBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setFixedHeight(38);
    box->setStyleSheet(QStringLiteral("#searchBox{background:rgba(0,0,0,31);border-radius:10px;}"));
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(8, 0, 8, 0);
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
    const auto followTheme = [field = m_field, mark, clear = m_clear] {
        const QPalette theme = currentTheme().palette();
        QPalette palette = field->palette();
        palette.setColor(QPalette::Text, theme.color(QPalette::Text));
        palette.setColor(QPalette::PlaceholderText, theme.color(QPalette::PlaceholderText));
        field->setPalette(palette);
        QPalette markPalette = mark->palette();
        markPalette.setColor(QPalette::WindowText, theme.color(QPalette::WindowText));
        mark->setPalette(markPalette);
        // The clear mark takes the theme's secondary text: the text colour at 54 % in the light
        // theme and 70 % in the dark one.
        QColor secondary = theme.color(QPalette::WindowText);
        secondary.setAlphaF(currentTheme().isDark() ? 0.70f : 0.54f);
        AppIcons::apply(clear, MaterialIcon::cancel, 18, secondary);
    };
    followTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, m_field, followTheme);
    QFont font(QStringLiteral("Metropolis"));
    setFixedLogicalPixelSize(font, 17);
    m_field->setFont(font);
    m_field->setFixedHeight(30);
    m_field->setPlaceholderText(uiText(QStringLiteral("label.placeholder.search")));
    boxRow->addWidget(m_field, 1);
    m_clear->setAutoRaise(true);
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
        row->addWidget(button);
        m_filterDot = new QLabel(button);
        m_filterDot->setObjectName(QStringLiteral("searchFilterDot"));
        m_filterDot->setFixedSize(12, 12);
        m_filterDot->setStyleSheet(
            QStringLiteral("background:#C40503;border:1px solid #F4F4F4;border-radius:6px;"));
    }
    m_filterDot->move(std::max(0, button->sizeHint().width() - 10 - 12), 8);
    m_filterDot->setVisible(filterActive);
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
    , m_cancel(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->addWidget(m_toolbar, 1);
    m_cancel->setText(uiText(QStringLiteral("cta.cancel")));
    m_cancel->setAutoRaise(true);
    m_cancel->setMaximumWidth(0);
    m_cancel->setStyleSheet(
        QStringLiteral("QToolButton{color:%1;font-size: 12.75pt;}").arg(currentTheme().primaryColor.name()));
    row->addWidget(m_cancel);
    m_toolbar->field()->installEventFilter(this);
    connect(m_cancel, &QToolButton::clicked, this, &PrimarySearchBar::cancel);
}

void PrimarySearchBar::setShowCancel(bool show) {
    auto* animation = new QPropertyAnimation(m_cancel, "maximumWidth", this);
    animation->setDuration(100);
    animation->setEndValue(show ? 72 : 0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    m_cancel->setEnabled(show);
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
    // Bold one-line texts on a line 1.1875 times their size.
    auto label = [this](const QString& text, int size) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        QFont font(QStringLiteral("Metropolis"));
        setLogicalPixelSize(font, size);
        font.setBold(true);
        l->setFont(font);
        l->setFixedHeight(static_cast<int>(std::ceil(size * 1.1875)));
        return l;
    };
    if (filterName == QLatin1String("all_contacts")) {
        row->addWidget(label(uiText(QStringLiteral("cta.contacts_filter_all_contacts")), 16));
    } else {
        row->addWidget(label(uiText(QStringLiteral("label.filtered_by")), 17));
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
    if (watched == m_tag && event->type() == QEvent::MouseButtonRelease && onTagTap) {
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
