#pragma once

#include "features/conversation/widgets/chat_message_attachment_file.h"
#include "features/conversation/widgets/chat_message_payload.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace orvo {

// The colours and type a payload inside a bubble is drawn with.
struct PayloadPaintStyle {
    QString family;
    bool dark = false;
    QColor text;
    double textScale = 1.0;
};

// The quoted message inside a bubble: a frame (its colour at 20 %, a 5-pixel bar at 60 %,
// radius 5) holding the leading square or thumbnail, the sender and one line of the
// quoted message as stored now.
struct ChatQuoteMessageView {
    static constexpr double kLeading = 40;
    static constexpr double kPadding = 8;
    static constexpr double kBar = 5;

    QuotePresentation quote;
    bool own = false;
    // The 40-pixel thumbnail of the quoted file (null for none, or a type tile).
    QImage thumbnail;

    static ChatQuoteMessageView make(QuotePresentation quote, bool own);
    // White in the dark theme, brand blue for one's own message, grey for others'.
    QColor frameColor(bool dark) const;
    QSizeF size(const PayloadPaintStyle& style, double maxWidth) const;
    void paint(QPainter& painter, const QRectF& rect, const PayloadPaintStyle& style) const;
    bool operator==(const ChatQuoteMessageView&) const = default;
};

// The line over an own message addressed to one member: a quote frame (white in the dark
// theme, else brand blue) holding a reply icon and "label.response_to" with the name in
// semi-bold, 12 points times the text scale.
struct ChatMessageResponseLineView {
    static constexpr double kIcon = 16;
    static constexpr double kPadding = 6;

    QString prefix;
    QString name;

    QSizeF size(const PayloadPaintStyle& style, double maxWidth) const;
    void paint(QPainter& painter, const QRectF& rect, const PayloadPaintStyle& style) const;
    bool operator==(const ChatMessageResponseLineView&) const = default;
};

// A shared place inside a bubble: an 80-pixel map around it with a brand-blue pin, and its
// description on up to three lines; blurred when the message was recalled.
struct ChatMessageSharedLocationView {
    static constexpr double kThumbnail = 80;
    static constexpr double kZoom = 13.5;

    LocationMessagePayload location;
    bool blur = false;

    double height(const PayloadPaintStyle& style, double width) const;
    void paint(QPainter& painter, const QRectF& rect, const PayloadPaintStyle& style) const;
    bool operator==(const ChatMessageSharedLocationView&) const = default;
};

} // namespace orvo
