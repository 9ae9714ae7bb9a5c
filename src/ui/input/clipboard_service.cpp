/*
 * Keeps one in-memory copy of the last copied text beside the system clipboard, turns clipboard
 * images into JPEG files, and formats phone and zip input. Copying writes both places, while the
 * clearing calls empty the kept copy through the same accessor. At paste, the kept text replaces
 * the clipboard's only when that holds a single space. Both image paths look for encoded bytes
 * first, fall back to the toolkit's image, and end in the same JPEG writer, giving no value on
 * failure.
 */
#include "ui/input/clipboard_service.h"

#include "domain/media/media_file_type.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/string_utils.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

namespace orvo {
namespace {

// Returns a reference to the one function-local value, so setting, reading and clearing all act on
// the same copy.
std::optional<AppClipboardData>& keptCopy() {
    static std::optional<AppClipboardData> kept;
    return kept;
}

// Gives back the path only after the write succeeded; nothing here removes the file afterwards.
std::optional<QString> saveJpeg(const QImage& image) {
    const QString path =
        QDir(QDir::tempPath()).filePath(StringUtils::fileNameFromExt(QStringLiteral(".jpg")));
    if (!image.save(path, "JPEG", 95)) {
        AppLog::error(QStringLiteral("Unable to save image decoded image as JPEG"));
        return std::nullopt;
    }
    return path;
}

// Takes the first format with an image/ prefix, in the order the source lists them; empty when
// there is none.
QByteArray imageBytes(const QMimeData* mime) {
    for (const QString& format : mime->formats()) {
        if (format.startsWith(QLatin1String("image/"))) {
            return mime->data(format);
        }
    }
    return {};
}

// The toolkit's own image is the fallback when the bytes are empty or in a format it can't read; a
// null image means both ways failed.
QImage decode(const QMimeData* mime, const QByteArray& bytes) {
    QImage image = QImage::fromData(bytes);
    if (image.isNull() && mime->hasImage()) {
        image = qvariant_cast<QImage>(mime->imageData());
    }
    return image;
}

} // namespace

void ClipboardService::setData(const QString& text, bool sharable) {
    (void)sharable; // the kept copy is always marked sharable; nothing reads it back
    keptCopy() = AppClipboardData{text, true};
    QGuiApplication::clipboard()->setText(text);
}

std::optional<AppClipboardData> ClipboardService::fetchStoredValue() {
    // Handed out by value, so a later clear doesn't change what the caller holds.
    return keptCopy();
}

void ClipboardService::cleanCopiedValue() {
    keptCopy().reset();
}

void ClipboardService::clearOnSignOut() {
    // Static, so the subscription outlives this call and a second call adds no second listener.
    static Subscription subscription =
        AuthorizationEventsBlocMixin::bus().listen([](const AuthorizationEventPtr& e) {
            if (dynamic_cast<const AuthorizationSignOutEvent*>(e.get())) {
                cleanCopiedValue();
            }
        });
}

void ClipboardService::giveUpOwnedContent() {
    cleanCopiedValue();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && clipboard->ownsSelection()) {
        clipboard->clear(QClipboard::Selection);
    }
    if (clipboard->ownsClipboard()) {
        clipboard->clear(QClipboard::Clipboard);
    }
}

std::optional<QString> textToPaste(const std::optional<QString>& clipboardText,
                                   const std::optional<AppClipboardData>& kept) {
    if (clipboardText && *clipboardText == QLatin1String(" ") && kept && !kept->text.isEmpty()) {
        return kept->text;
    }
    // Absent clipboard text stays absent even when a copy is kept.
    return clipboardText;
}

std::optional<QString> clipboardImageAsJpeg(const QMimeData* mime) {
    if (!mime) {
        return std::nullopt;
    }
    try {
        const QByteArray bytes = imageBytes(mime);
        if (bytes.isEmpty() && !mime->hasImage()) {
            return std::nullopt;
        }
        const QImage image = decode(mime, bytes);
        if (image.isNull()) {
            AppLog::error(QStringLiteral("Unable to decode image from clipboard"));
            return std::nullopt;
        }
        return saveJpeg(image);
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error while parsing image from clipboard"), LogError(error));
        return std::nullopt;
    }
}

std::optional<QString> PasteboardUtils::extractImage(const QMimeData* mime) {
    if (!mime) {
        AppLog::warn(QStringLiteral("Unable recognize image in clipboard"));
        return std::nullopt;
    }
    QStringList files;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            files << url.toLocalFile();
        }
    }
    const QByteArray bytes = imageBytes(mime);
    const bool hasBytes = !bytes.isEmpty() || mime->hasImage();
    QImage image;
    // With both files and image data, the first file is what gets decoded; the data only shows
    // that an image is there.
    if (!files.isEmpty() && hasBytes) {
        AppLog::info(QStringLiteral("Decode image from clipboard with file ") + files.first());
        image = QImage(files.first());
    } else if (hasBytes) {
        AppLog::info(QStringLiteral("Decode image from clipboard"));
        image = decode(mime, bytes);
    } else if (!files.isEmpty()) {
        QString chosen;
        for (const QString& file : files) {
            // Without image data the suffix alone decides, and the first match wins even if it
            // then fails to decode.
            if (mediaFileTypeFromExtensionOrMime(QFileInfo(file).suffix()) == MediaFileType::image) {
                chosen = file;
                break;
            }
        }
        if (chosen.isEmpty()) {
            AppLog::warn(QStringLiteral("Unable recognize image in files list ") +
                         files.join(QStringLiteral(", ")));
            return std::nullopt;
        }
        image = QImage(chosen);
    } else {
        AppLog::warn(QStringLiteral("Unable recognize image in clipboard"));
        return std::nullopt;
    }
    if (image.isNull()) {
        AppLog::warn(QStringLiteral("Unable to decode image from clipboard"));
        return std::nullopt;
    }
    return saveJpeg(image);
}

// Grouped, "12345678901" becomes "+1 234-567-8901", and "1234" becomes "123-4". Formatting its own
// output again changes nothing, which the text field needs because each replacement runs the
// formatter once more.
QString formatPhoneNumber(const QString& text, bool grouping) {
    QString digits;
    for (QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            digits += c;
        }
    }
    if (!grouping) {
        return digits;
    }
    QString out;
    QString local = digits;
    // The last ten digits are the local part; whatever precedes them is the country code.
    if (digits.size() >= 11) {
        out = QStringLiteral("+") + digits.left(digits.size() - 10) + QStringLiteral(" ");
        local = digits.right(10);
    }
    for (qsizetype i = 0; i < local.size(); ++i) {
        if (i == 3 || i == 6) {
            out += u'-';
        }
        out += local.at(i);
    }
    return out;
}

// "123456" becomes "12345-6"; digits past the ninth are kept too.
QString formatZipCode(const QString& text) {
    QString digits;
    for (QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            digits += c;
        }
    }
    if (digits.size() <= 5) {
        return digits;
    }
    return digits.left(5) + u'-' + digits.mid(5);
}

} // namespace orvo
