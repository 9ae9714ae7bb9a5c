#pragma once

#include "database/entities/conversation_entity.h"
#include "database/repositories/chat_repository.h"
#include "domain/settings/contacts_name_order.h"
#include "features/files/conversation_pdf.h"
#include "foundation/async/task.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace orvo {

// What a conversation printout is made from: the conversation and its name as the user
// reads it, the messages in the order to print, and whose names in which order.
struct ConversationPrintSource {
    ConversationEntity conversation;
    QString name;
    std::vector<ChatMessageItem> messages;
    ContactsNameOrder nameOrder = ContactsNameOrder::firstNameLastName;
    std::int64_t userId = 0;
};

// Turns messages of a conversation into a printout and shows it: the PDF is laid out on
// a worker, written into a private temporary file and shown in the file preview, from
// whose options it is printed or saved. The file is removed when the preview closes.
class ConversationPrinting {
public:
    struct Seams {
        // Shows the printout (a document without a stored row); `closed` runs once when
        // the preview has gone.
        std::function<void(MediaFileEntity printout, std::function<void()> closed)> showPreview;
        // Shows the alert of the given title and message translation keys.
        std::function<void(const QString& titleKey, const QString& messageKey)> alert;
    };

    // Throws std::invalid_argument when a seam is missing.
    explicit ConversationPrinting(Seams seams);

    // The texts of the printout, translated; event messages get their display text.
    static Task<ConversationPdfContent> content(ConversationPrintSource source);

    // Lays out and shows the printout. Never throws: a printout over the page limit
    // shows the too-long alert, any other failure is logged; nothing is shown then.
    Task<> printMessages(ConversationPrintSource source);

private:
    Seams m_seams;
};

} // namespace orvo
