#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace orvo {

// A printout that needs more pages than a conversation printout may have.
class TooManyPagesError : public std::runtime_error {
public:
    TooManyPagesError()
        : std::runtime_error("The printout needs more than the allowed pages") {}
};

// One message block of a conversation printout, its texts already chosen.
struct ConversationPdfMessage {
    QString sender;
    QString dateLine;
    // The caption ("New event" or "Message") and the text; no caption when the text is empty.
    std::optional<QString> caption;
    QString text;
    std::optional<QString> attachmentLine;
    // The attachment's thumbnail as it came from the peer, still encoded: it is decoded,
    // within the picture decoders' limits, where the document is written (a worker).
    QByteArray thumbnail;
};

struct ConversationPdfContent {
    QString withLine;
    QString subjectLine;
    QString uuidLine;
    std::vector<ConversationPdfMessage> messages;
};

// The printout of a conversation: US Letter pages (612 by 792 points) with 32-point
// margins, flowing over at most `kMaxPages` pages.
class ConversationPdf {
public:
    static constexpr int kMaxPages = 20;
    static constexpr double kMarginPoints = 32.0;

    // Throws TooManyPagesError for a printout over the limit.
    static QByteArray write(const ConversationPdfContent& content);
};

} // namespace orvo
