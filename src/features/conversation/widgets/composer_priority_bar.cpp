#include "features/conversation/widgets/composer_priority_bar.h"

#include "foundation/i18n/translations.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace orvo {

namespace {

QString composerPriorityBarTranslated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

QString priorityKey(ChatMessagePriority priority) {
    switch (priority) {
    case ChatMessagePriority::forYouInformation:
        return QStringLiteral("label.conversation.message.priority.fyi");
    case ChatMessagePriority::asSoonAsPossible:
        return QStringLiteral("label.conversation.message.priority.asap");
    default:
        return QStringLiteral("label.conversation.message.priority.urgent");
    }
}

double scaleFactor(ConversationTextScale scale) {
    switch (scale) {
    case ConversationTextScale::small:
        return 0.85;
    case ConversationTextScale::regular:
        return 1.0;
    case ConversationTextScale::large:
        return 1.25;
    }
    return 1.0;
}

const ChatMessagePriority kOffered[] = {ChatMessagePriority::forYouInformation,
                                        ChatMessagePriority::asSoonAsPossible, ChatMessagePriority::urgent};
const ConversationTextScale kScales[] = {ConversationTextScale::small, ConversationTextScale::regular,
                                         ConversationTextScale::large};

} // namespace

QColor ConversationPriorityBar::priorityColor(ChatMessagePriority priority) {
    switch (priority) {
    case ChatMessagePriority::forYouInformation:
        return QColor(0x3E, 0x8A, 0x99);
    case ChatMessagePriority::asSoonAsPossible:
        return QColor(0xE0, 0x6E, 0x2C);
    case ChatMessagePriority::urgent:
        return QColor(0xF8, 0x00, 0x00);
    default:
        return QColor(0x00, 0x69, 0xA6);
    }
}

ConversationPriorityBar::ConversationPriorityBar(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("conversationPriorityBar"));
    setFixedHeight(32);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    for (ChatMessagePriority priority : kOffered) {
        auto* button = new QPushButton(composerPriorityBarTranslated(priorityKey(priority)), this);
        button->setObjectName(QStringLiteral("priority_") + QString::number(static_cast<int>(priority)));
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, priority] {
            // The button's own toggle is not the truth: the state comes back through setState.
            m_priorities.at(priority)->setChecked(m_priority == priority);
            if (m_actions.priorityChanged) {
                m_actions.priorityChanged(m_priority == priority ? ChatMessagePriority::normal : priority);
            }
        });
        m_priorities[priority] = button;
        row->addWidget(button);
    }
    row->addSpacing(8);
    for (ConversationTextScale scale : kScales) {
        auto* button = new QPushButton(QStringLiteral("A"), this);
        button->setObjectName(QStringLiteral("textScale_") + toName(scale));
        button->setFixedSize(32, 32);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, scale] {
            if (m_actions.textScaleChanged) {
                m_actions.textScaleChanged(scale);
            }
        });
        m_scales[scale] = button;
        row->addWidget(button);
    }
    row->addStretch(1);
    m_ackText = composerPriorityBarTranslated(QStringLiteral("cta.chat_request_acknowledgement"));
    m_ack = new QCheckBox(m_ackText, this);
    m_ack->setObjectName(QStringLiteral("acknowledgeBox"));
    m_ack->setFocusPolicy(Qt::NoFocus);
    connect(m_ack, &QCheckBox::clicked, this, [this](bool checked) {
        m_ack->setChecked(m_acknowledge || m_priority == ChatMessagePriority::urgent);
        if (m_priority != ChatMessagePriority::urgent && m_actions.acknowledgeChanged) {
            m_actions.acknowledgeChanged(checked);
        }
    });
    row->addWidget(m_ack);
    restyle();
    // The unselected text sizes take the theme's on-surface colour.
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ConversationPriorityBar::restyle);
}

QPushButton* ConversationPriorityBar::priorityButton(ChatMessagePriority priority) const {
    const auto found = m_priorities.find(priority);
    return found == m_priorities.end() ? nullptr : found->second;
}

QPushButton* ConversationPriorityBar::textScaleButton(ConversationTextScale scale) const {
    return m_scales.at(scale);
}

void ConversationPriorityBar::setState(ChatMessagePriority priority, bool acknowledge) {
    m_priority = priority;
    m_acknowledge = acknowledge;
    restyle();
}

void ConversationPriorityBar::setTextScale(ConversationTextScale scale) {
    if (m_scale != scale) {
        m_scale = scale;
        restyle();
    }
}

void ConversationPriorityBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool compact = width() < kCompactBelow;
    if (compact != m_compact) {
        m_compact = compact;
        restyle();
    }
    fitAcknowledgement();
}

void ConversationPriorityBar::fitAcknowledgement() {
    const auto* row = static_cast<QHBoxLayout*>(layout());
    const QMargins margins = row->contentsMargins();
    // Every item but the stretch and the box has a fixed width; the row's spacing goes only
    // between the controls, not beside its spacers.
    int fixed = margins.left() + margins.right();
    int controls = 0;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        if (item->spacerItem() != nullptr) {
            fixed += item->spacerItem()->sizeHint().width();
        } else if (!item->isEmpty()) {
            ++controls;
            if (item->widget() != m_ack) {
                fixed += item->widget()->width();
            }
        }
    }
    fixed += std::max(0, controls - 1) * row->spacing();
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_ack) +
                          style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_ack) + 4;
    const int room = std::max(0, width() - fixed - indicator);
    const QString shown = m_ack->fontMetrics().elidedText(m_ackText, Qt::ElideRight, room);
    if (shown != m_ack->text()) {
        m_ack->setText(shown);
    }
    m_ack->setToolTip(shown == m_ackText ? QString() : m_ackText);
}

void ConversationPriorityBar::restyle() {
    const AppThemeData& theme = currentTheme();
    for (const auto& [priority, button] : m_priorities) {
        const QColor colour = priorityColor(priority);
        const bool selected = priority == m_priority;
        button->setChecked(selected);
        button->setFixedSize(m_compact ? 56 : 70, 32);
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 16px; color: %2;"
                           " background: %3; font-size: 12px; font-weight: 600; }")
                .arg(colour.name(), selected ? QStringLiteral("white") : colour.name(),
                     selected ? colour.name() : QStringLiteral("transparent")));
    }
    const double base = m_compact ? 10 : 12;
    for (const auto& [scale, button] : m_scales) {
        const QColor colour = scale == m_scale ? QColor(0x00, 0x69, 0xA6) : theme.scheme.onSurface;
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 4px; color: %1;"
                                             " background: transparent; font-size: %2px; font-weight: 600; }")
                                  .arg(colour.name())
                                  .arg(qRound(base * scaleFactor(scale))));
    }
    const bool urgent = m_priority == ChatMessagePriority::urgent;
    m_ack->setChecked(m_acknowledge || urgent);
    m_ack->setEnabled(!urgent);
}

} // namespace orvo
