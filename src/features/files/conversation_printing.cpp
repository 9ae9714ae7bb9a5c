/*
 * Turns a conversation into a PDF file and hands it to a preview. Messages are first resolved to
 * display texts, with senders looked up one after another; the finished content is then laid out
 * on a worker, saved to a temporary file and passed on with a callback that disposes of it. A
 * printout with too many pages raises an alert, while other standard exceptions are just logged,
 * so neither reaches the caller.
 */
#include "features/files/conversation_printing.h"

#include "database/repositories/contacts_repository.h"
#include "database/repositories/messages_utils.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/temp_file_result.h"
#include "foundation/utils/base64_util.h"
#include "foundation/utils/date_time_util.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <memory>
#include <stdexcept>

namespace orvo {
namespace {

// Falls back to the bundled translations when no instance is set, so callers get a table either
// way.
std::shared_ptr<const Translations> translations() {
    if (Translations::hasInstance()) {
        return Translations::instance();
    }
    return std::make_shared<const Translations>(Translations::bundled());
}

// The sender as the directory names the message's verified sender. A name the packet
// carried is the sender's own claim: shown only for a sender the directory does not know,
// and marked so. The user's own messages carry the user's own name.
Task<QString> senderOf(const ChatMessageEntity& message, ContactsNameOrder order, std::int64_t userId,
                       const Translations& tr) {
    const bool claimed = message.senderName && !message.senderName->isEmpty();
    // Compares the verified id, not the name. An own message without a carried name falls through
    // to the directory lookup like the rest.
    if (message.senderOrvoId == userId && claimed) {
        co_return *message.senderName;
    }
    // Id 0 is never looked up; such a message goes on to the carried name, then the display id,
    // and at last prints the number itself.
    if (message.senderOrvoId != 0) {
        const std::optional<IndividualEntity> individual =
            co_await ContactsRepository::getIndividual(message.senderOrvoId);
        if (individual) {
            co_return individual->formatName(order);
        }
    }
    if (claimed) {
        co_return tr.tr(QStringLiteral("label.sender_unverified"),
                        QMap<QString, QString>{{QStringLiteral("name"), *message.senderName}});
    }
    if (message.displaySenderOrvoId && !message.displaySenderOrvoId->isEmpty()) {
        co_return *message.displaySenderOrvoId;
    }
    co_return QString::number(message.senderOrvoId);
}

} // namespace

ConversationPrinting::ConversationPrinting(Seams seams)
    : m_seams(std::move(seams)) {
    // Tests the member, because the parameter has already been moved from.
    if (!m_seams.showPreview || !m_seams.alert) {
        throw std::invalid_argument("ConversationPrinting needs its preview and alert seams");
    }
}

Task<ConversationPdfContent> ConversationPrinting::content(ConversationPrintSource source) {
    // Kept in this coroutine for its whole run: `senderOf` and the event text take the table by
    // reference across suspensions.
    const std::shared_ptr<const Translations> tr = translations();
    // A null string leaves its parameter out, while an empty one is still passed. That is why
    // callers give `QString()` for a name the label does not use.
    const auto text = [&tr](const char* key, const QString& name, const QString& value = QString()) {
        QMap<QString, QString> params;
        if (!name.isNull()) {
            params.insert(QStringLiteral("name"), name);
        }
        if (!value.isNull()) {
            params.insert(QStringLiteral("value"), value);
        }
        return tr->tr(QString::fromLatin1(key), params);
    };
    ConversationPdfContent content;
    content.withLine = text("label.conversation.with_recipient", source.name);
    const QString subject = source.conversation.subject.value_or(QString());
    content.subjectLine =
        subject.isEmpty() ? tr->tr(QStringLiteral("label.subject-0")) : text("label.subject", subject);
    content.uuidLine = text("label.uuid", QString(), source.conversation.uuid);
    for (const ChatMessageItem& item : source.messages) {
        const ChatMessageEntity& message = messageOf(item);
        const bool event = message.type == ChatMessageType::event;
        ConversationPdfMessage block;
        const QString sender = co_await senderOf(message, source.nameOrder, source.userId, *tr);
        block.sender = text("label.sender", sender);
        // The server's time wins; the device's own time stands in when the server gave none.
        const QDateTime received = message.serverReceivedAtLocal().value_or(message.deviceReceivedAtLocal());
        block.dateLine = text("label.date", QString(),
                              DateTimeUtil::formatDashedDate(received) + QLatin1Char(' ') +
                                  DateTimeUtil::formatTimeAmPm(received));
        // The caption depends on the stored text, not on the text chosen below: a recalled message
        // stored with empty text prints the recalled line without a caption.
        if (!message.text.isEmpty()) {
            block.caption =
                tr->tr(QString::fromLatin1(event ? "message.event_message.title" : "label.message"));
        }
        // Tested before the event case, so a recalled event prints the recalled line too and its
        // stored text is not converted.
        if (message.status == ChatMessageStatus::recalled) {
            block.text = tr->tr(QStringLiteral("label.message_recalled"));
        } else if (event) {
            block.text = co_await MessagesUtils::chatEventToDisplayText(*tr, message.text, source.nameOrder,
                                                                        source.userId);
        } else {
            block.text = message.text;
        }
        if (const auto* attached = std::get_if<ChatMessageWithAttachment>(&item)) {
            block.attachmentLine = text("label.attachment", attached->mediaFile.fileName);
            // A thumbnail that does not decode leaves the bytes empty; the attachment line is
            // still printed, without a picture.
            if (const std::optional<QByteArray> jpeg =
                    Base64Util::decodeThumbnail(attached->mediaFile.thumbnail)) {
                block.thumbnail = *jpeg;
            }
        }
        content.messages.push_back(std::move(block));
    }
    co_return content;
}

Task<> ConversationPrinting::printMessages(ConversationPrintSource source) {
    try {
        const ConversationPdfContent laidOut = co_await content(std::move(source));
        // The worker gets its own copy of the content, so it shares no message data with this
        // coroutine.
        const QByteArray pdf = co_await runOnWorker([laidOut] { return ConversationPdf::write(laidOut); });
        const TempFileResult temp = createTempFileWithExtension(QStringLiteral("pdf"));
        QSaveFile out(temp.file);
        // `QSaveFile` puts the data in place only on commit, so a short write counts as a failure
        // as much as a failed open or commit. The temporary file is disposed of here because no
        // preview will take it over.
        if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size() || !out.commit()) {
            temp.dispose();
            throw std::runtime_error("The printout cannot be written");
        }
        MediaFileEntity printout;
        printout.fileName = QStringLiteral("printing-conversation-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".pdf");
        printout.fileExt = QStringLiteral("pdf");
        printout.mime = QStringLiteral("application/pdf");
        printout.mediaType = MediaFileType::document;
        printout.size = pdf.size();
        printout.decryptedFilePath = temp.file;
        printout.timestamp = QDateTime::currentDateTime();
        // From here the preview decides how long the file lives: the callback carries its own copy
        // of `temp` and must be run once the file is no longer needed. Disposing of it here would
        // take the file from under the preview.
        m_seams.showPreview(std::move(printout), [temp] { temp.dispose(); });
    } catch (const TooManyPagesError&) {
        // This handler has to stand before the general one, since `TooManyPagesError` is itself a
        // `std::exception` and would otherwise be logged without the alert.
        AppLog::error(QStringLiteral("Error while printing conversation to PDF: too many pages"));
        m_seams.alert(QStringLiteral("message.conversation.print.title"),
                      QStringLiteral("message.conversation.print.message"));
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error while printing conversation to PDF: ") +
                      QString::fromUtf8(error.what()));
    }
}

} // namespace orvo
