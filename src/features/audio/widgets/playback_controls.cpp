/*
 * Draws the playback and recording buttons and swaps them when the state changes. setState stores
 * a new state, and rebuild discards the old buttons, makes those the state needs and ties each
 * click to one of the caller's actions. A click does not change the row by itself: new buttons
 * appear only when the owner calls setState. The label key is a button's identity, by which button
 * finds it and restyle leaves the red one alone.
 */
#include "features/audio/widgets/playback_controls.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace orvo {

namespace {

constexpr char16_t kPlay = 0xE037;
constexpr char16_t kPause = 0xE034;
constexpr char16_t kStop = 0xE047;
constexpr int kIconSize = 19;
constexpr int kPadding = 12;

constexpr QRgb kStopRecordRed = 0xFFED4B44;
const char* const kStopRecordKey = "label.player_action_stop_record";

// Black in light, the primary colour in dark.
QColor plainColour() {
    const AppThemeData& theme = currentTheme();
    return theme.isDark() ? theme.primaryColor : QColor(Qt::black);
}

// Used both to measure and to paint, so the width from sizeHint fits the drawn label.
QFont labelFont() {
    QFont font = appFont(currentTheme().fontFamily, 14, 700);
    return font;
}

} // namespace

PlaybackButton::PlaybackButton(QColor background, char16_t icon, const QString& labelKey, QWidget* parent)
    : QAbstractButton(parent)
    , m_background(std::move(background))
    , m_icon(icon)
    , m_labelKey(labelKey) {
    setObjectName(QStringLiteral("PlaybackButton"));
    setText(uiText(labelKey));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PlaybackButton::setBackground(QColor background) {
    if (background == m_background) {
        return;
    }
    m_background = std::move(background);
    update();
}

QSize PlaybackButton::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    // Padding on both sides, the icon, a gap of 6 and the label: a label 60 wide gives 24 + 19 + 6
    // + 60 = 109.
    return {kPadding * 2 + kIconSize + 6 + metrics.horizontalAdvance(text()), 40};
}

void PlaybackButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 12, 12);
    QColor fill = m_background;
    if (isDown()) {
        fill = fill.darker(120);
    }
    painter.fillPath(box, fill);
    painter.setPen(Qt::white);
    painter.setFont(AppIcons::font(kIconSize));
    const QRect iconRect(kPadding, (height() - kIconSize) / 2, kIconSize, kIconSize);
    painter.drawText(iconRect, Qt::AlignCenter, AppIcons::text(m_icon));
    painter.setFont(labelFont());
    // QRect::right() is the last column inside the icon's box, here 12 + 19 - 1 = 30, so the label
    // starts at 37, after the gap of 6. It gets the width less 49, which is what sizeHint reserved
    // for the text.
    painter.drawText(QRect(iconRect.right() + 7, 0, width() - iconRect.right() - 7 - kPadding, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

PlaybackControls::PlaybackControls(PlaybackControlsState state, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("PlaybackControls"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(12);
    rebuild();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &PlaybackControls::restyle);
}

void PlaybackControls::restyle() {
    for (PlaybackButton* button : m_buttons) {
        if (button->labelKey() != QLatin1String(kStopRecordKey)) {
            button->setBackground(plainColour());
        }
    }
}

void PlaybackControls::setState(PlaybackControlsState state) {
    // Rebuilding for an unchanged state would replace a button the user is holding down and lose
    // the click.
    if (state == m_state) {
        return;
    }
    m_state = state;
    rebuild();
}

PlaybackButton* PlaybackControls::button(const QString& labelKey) const {
    for (PlaybackButton* button : m_buttons) {
        if (button->labelKey() == labelKey) {
            return button;
        }
    }
    return nullptr;
}

void PlaybackControls::rebuild() {
    for (PlaybackButton* button : m_buttons) {
        button->hide();
        // A click's action may change the state and so lead here while that button is still
        // emitting its signal; deleting it at once would destroy the sender in use. It is hidden
        // first because it lives on until the event loop deletes it.
        button->deleteLater();
    }
    m_buttons.clear();
    // Deleting a layout item does not delete its widget. This also removes the old stretches,
    // which would otherwise pile up with each state.
    while (m_row->count() > 0) {
        delete m_row->takeAt(0);
    }
    const QColor plain = plainColour();
    const QColor red = QColor::fromRgba(kStopRecordRed);
    const auto add = [this](QColor color, char16_t icon, const char* key,
                            const std::function<void()>& action) {
        auto* button = new PlaybackButton(color, icon, QString::fromLatin1(key), this);
        // The connection keeps its own copy of the action. An empty one leaves the button without
        // effect instead of throwing std::bad_function_call.
        connect(button, &QAbstractButton::clicked, this, [action] {
            if (action) {
                action();
            }
        });
        m_buttons.push_back(button);
    };
    switch (m_state) {
    case PlaybackControlsState::playingStopped:
        add(plain, kPlay, "label.player_action_play", m_actions.play);
        break;
    case PlaybackControlsState::playing:
        add(plain, kPause, "label.player_action_pause", m_actions.pause);
        break;
    case PlaybackControlsState::playingPaused:
        // The resume label appears in two states with different actions: here it continues
        // playing, in recordingPaused it continues recording. The key alone therefore does not
        // tell what a click does.
        add(plain, kPlay, "label.player_action_resume", m_actions.play);
        break;
    case PlaybackControlsState::recording:
        add(red, kStop, kStopRecordKey, m_actions.stop);
        add(plain, kPause, "label.player_action_pause", m_actions.pause);
        break;
    case PlaybackControlsState::recordingPaused:
        add(red, kStop, kStopRecordKey, m_actions.stop);
        add(plain, kPlay, "label.player_action_resume", m_actions.record);
        break;
    case PlaybackControlsState::initial:
    case PlaybackControlsState::recordingStopped:
        break;
    }
    // Equal stretches on both sides keep the buttons centred, whatever their number.
    m_row->addStretch(1);
    for (PlaybackButton* button : m_buttons) {
        m_row->addWidget(button);
    }
    m_row->addStretch(1);
}

} // namespace orvo
