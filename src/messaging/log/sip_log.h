#pragma once

#include "foundation/log/app_log_file.h"

#include <QByteArray>
#include <QString>

namespace orvo {

enum class SipLogType {
    request,  // text sent
    response, // bytes received
    event,
};

// The process-wide raw SIP log: every text written to a SIP socket, every chunk
// read from it and a few connection events, in logs/sip_raw_NN.txt (two files
// of at most 5,000,000 bytes, rotated by the application log's file machinery).
// Header values that carry secrets (X-devkey, Authorization) are written as
// "<SECRET>".
class SipLog {
public:
    static AppLogFileConfig config();

    // Opens logs/sip_raw_00.txt in the support folder; a second call only says
    // so on the debug console. Throws when the folder or file cannot be made.
    static void initialize();
    static bool isInitialized();

    // One entry each; StateError before `initialize`.
    static void logRequest(const QString& text);
    static void logResponse(const QByteArray& bytes);
    static void logEvent(const QString& text);

    // The entry as written: prefix with the local time and the text's length, then the text.
    static QString formatEntry(SipLogType type, const QString& text);
    // `text` with the values of the X-devkey and Authorization header lines of
    // its header block replaced by "<SECRET>".
    static QString maskSecrets(const QString& text);

    // Writes out what is buffered; then, after the files were deleted, opens a new current
    // file so the deleted one is no longer held open. Nothing before `initialize`.
    static void flush();
    static void reopen();

    static QString filePath(int index);
    // Tests only: closes and forgets the writer.
    static void resetForTesting();

private:
    static void write(SipLogType type, const QString& text);
};

} // namespace orvo
