#pragma once

#include "features/conversation/widgets/chat_message_voice.h"

#include <QRectF>
#include <QWidget>

class QPainter;

namespace orvo {

struct BubbleStyle;

// Where the parts of a voice message's row lie inside its rectangle: the leading control
// (a 40-point circle, 4 points of space around the row), the 8-point progress bar and the
// time under it; or, not interactive, the microphone circle and the two text lines.
struct ChatMessageVoiceGeometry {
    static constexpr double kHeight = 48;
    static constexpr double kButton = 40;
    static constexpr double kBarHeight = 8;

    QRectF leading;
    QRectF bar;
    QRectF time;
    QRectF title;

    static ChatMessageVoiceGeometry of(const QRectF& rect, bool interactive);
    // The row's width: a third of the window with controls, half without, inside the bubble.
    static double width(double windowWidth, bool interactive, double maxWidth);
};

// Paints a voice message's row: the load, play or disabled control with its 300 ms
// change, the progress bar and the remaining time; or the compact microphone row.
void paintChatMessageVoice(QPainter& painter, const QRectF& rect, const ChatMessageVoiceLook& look,
                           const BubbleStyle& style);

// A voice message as its compact row, on its own: the microphone, the title and the length,
// which it fetches and probes when first shown. It offers no playback (the composer's quote).
class ChatMessageVoiceRow : public QWidget {
public:
    ChatMessageVoiceRow(ChatMessageVoiceInputs inputs, FetchVoiceFile fetch,
                        VoicePlayer& player = VoicePlayer::shared(), QWidget* parent = nullptr);

    const ChatMessageVoice& voice() const { return *m_voice; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ChatMessageVoice* m_voice = nullptr;
    bool m_prepared = false;
};

} // namespace orvo
