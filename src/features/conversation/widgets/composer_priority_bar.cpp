/*
 * Builds the composer's row of priority pills, text-size letters and acknowledgement box, and
 * keeps it in step with state held elsewhere. A press only reports the wish through the matching
 * callback in Actions. The owner answers with setState or setTextScale, which store the value and
 * call restyle, the one place that writes the stored state into the widgets. A resize takes the
 * same path when it switches between the wide and the compact form, and so does a theme change.
 */
#include "features/conversation/widgets/composer_priority_bar.h"

#include "foundation/i18n/translations.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/form_controls.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace orvo {

namespace {

// Without a Translations instance the key itself becomes the label, so the bar can be built before
// translations exist.
QString composerPriorityBarTranslated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

// The default branch serves urgent; normal would land there too, but kOffered never passes it.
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

// Multiplies the base font size picked in restyle: from 12 px the letters come out at 10, 12 and
// 15 px.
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

// The array order is the left-to-right order of the pills. Normal has no pill, because it is
// reached by pressing the selected one again.
const ChatMessagePriority kOffered[] = {ChatMessagePriority::forYouInformation,
                                        ChatMessagePriority::asSoonAsPossible, ChatMessagePriority::urgent};
const ConversationTextScale kScales[] = {ConversationTextScale::small, ConversationTextScale::regular,
                                         ConversationTextScale::large};

} // namespace

// Normal falls to the default blue, so each priority yields a valid colour even when it has no
// pill.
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
        // The name ends in the enum's numeric value, so renumbering the enum renames the buttons.
        button->setObjectName(QStringLiteral("priority_") + QString::number(static_cast<int>(priority)));
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, priority] {
            // The button's own toggle is not the truth: the state comes back through setState.
            m_priorities.at(priority)->setChecked(m_priority == priority);
            if (m_actions.priorityChanged) {
                // m_priority is left alone here: with urgent selected, pressing urgent reports
                // normal, and the pill stays filled until setState brings the new value.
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
        // These buttons are not checkable; the highlight moves only once setTextScale is called
        // with the new size.
        connect(button, &QPushButton::clicked, this, [this, scale] {
            if (m_actions.textScaleChanged) {
                m_actions.textScaleChanged(scale);
            }
        });
        m_scales[scale] = button;
        row->addWidget(button);
    }
    row->addStretch(1);
    m_ack = new CheckboxLabelled(
        false, composerPriorityBarTranslated(QStringLiteral("cta.chat_request_acknowledgement")), false,
        this);
    m_ack->setObjectName(QStringLiteral("acknowledgeBox"));
    row->addWidget(m_ack);
    // Must come after both maps and m_ack are filled, since restyle dereferences m_ack and styles
    // the buttons found in the maps.
    restyle();
    // The unselected text sizes take the theme's on-surface colour.
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ConversationPriorityBar::restyle);
}

// Returns null for a priority without a pill, such as normal.
QPushButton* ConversationPriorityBar::priorityButton(ChatMessagePriority priority) const {
    const auto found = m_priorities.find(priority);
    return found == m_priorities.end() ? nullptr : found->second;
}

// Unlike priorityButton, this throws std::out_of_range for a scale that has no button.
QPushButton* ConversationPriorityBar::textScaleButton(ConversationTextScale scale) const {
    return m_scales.at(scale);
}

// Pills are updated with setChecked, which does not emit clicked, so applying a state never
// reports a priority change back.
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
    // Compact below 350, and wherever the wide buttons would not fit beside the
    // acknowledgement box (a narrow conversation pane), rather than overlap.
    const int wideNeeds =
        layout()->minimumSize().width() +
        (m_compact ? static_cast<int>(m_priorities.size()) * (kWideButton - kCompactButton) : 0);
    // While compact, the layout's minimum counts 56 px pills, so wideNeeds adds 14 px for each of
    // the three. A compact minimum of 330 gives 372, and a 360 px bar stays compact; without the
    // addition it would turn wide and no longer fit.
    const bool compact = width() < kCompactBelow || width() < wideNeeds;
    if (compact != m_compact) {
        m_compact = compact;
        restyle();
    }
}

void ConversationPriorityBar::restyle() {
    const AppThemeData& theme = currentTheme();
    for (const auto& [priority, button] : m_priorities) {
        const QColor colour = priorityColor(priority);
        const bool selected = priority == m_priority;
        button->setChecked(selected);
        button->setFixedSize(m_compact ? kCompactButton : kWideButton, 32);
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 16px; color: %2;"
                           " background: %3; font-size: 12px; font-weight: 600; }")
                .arg(colour.name(), selected ? QStringLiteral("white") : colour.name(),
                     selected ? colour.name() : QStringLiteral("transparent")));
    }
    // Rounding applies after scaling: the large letter in compact form is 10 * 1.25 = 12.5, drawn
    // at 13 px.
    const double base = m_compact ? 10 : 12;
    for (const auto& [scale, button] : m_scales) {
        const QColor colour = scale == m_scale ? QColor(0x00, 0x69, 0xA6) : theme.scheme.onSurface;
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 4px; color: %1;"
                                             " background: transparent; font-size: %2px; font-weight: 600; }")
                                  .arg(colour.name())
                                  .arg(qRound(base * scaleFactor(scale))));
    }
    const bool urgent = m_priority == ChatMessagePriority::urgent;
    // Urgent ticks the box without touching m_acknowledge, so the stored answer is not lost: with
    // false stored, the box shows ticked under urgent and unticked once setState brings another
    // priority with false.
    m_ack->setValue(m_acknowledge || urgent);
    // The box answers only outside urgent, which always asks for acknowledgement.
    if (urgent) {
        m_ack->setOnChanged({});
    } else {
        m_ack->setOnChanged([this](bool value) {
            // The box shows the state that comes back through setState, not its own toggle.
            m_ack->setValue(m_acknowledge);
            if (m_actions.acknowledgeChanged) {
                m_actions.acknowledgeChanged(value);
            }
        });
    }
    m_ack->setExpand(m_compact);
}

} // namespace orvo
