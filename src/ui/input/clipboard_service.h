#pragma once

#include "domain/ui/app_clipboard_data.h"

#include <QString>

#include <optional>

class QMimeData;

namespace orvo {

// All copying goes through here. The kept copy ("orvoCopy", the last text copied
// inside the application) stays in memory only and is cleared at start, sign-out
// and lock; it never reaches a preferences file.
class ClipboardService {
public:
    static void setData(const QString& text, bool sharable = false);
    static std::optional<AppClipboardData> fetchStoredValue();
    static void cleanCopiedValue();
    // Clears the kept copy at every sign-out of the authorization bus.
    static void clearOnSignOut();
    // At the lock: the kept copy goes, and the X11 primary selection and the
    // clipboard are given up while this client owns them (another program's
    // content stays).
    static void giveUpOwnedContent();
};

// The paste rule: the kept copy's text when the clipboard holds exactly one
// space and the kept copy is not empty, else the clipboard's text.
std::optional<QString> textToPaste(const std::optional<QString>& clipboardText,
                                   const std::optional<AppClipboardData>& kept);

// Image paste: the clipboard's image (any common format) as a JPEG (quality 95)
// in the temporary folder; none when there is no image or it does not decode
// (logged).
std::optional<QString> clipboardImageAsJpeg(const QMimeData* mime);

// Images on the clipboard as files or bytes, as the pasteboard helper reads them.
class PasteboardUtils {
public:
    static std::optional<QString> extractImage(const QMimeData* mime);
};

// The phone formatter: digits only; with grouping "+<country> " for 11 digits or
// more and "-" before the 4th and 7th local digits.
QString formatPhoneNumber(const QString& text, bool grouping);
// The zip formatter: digits only, "-" after the fifth digit from six on.
QString formatZipCode(const QString& text);

} // namespace orvo
