#pragma once

#include <QString>

namespace orvo {

// Whether a file may go to another application, judged by its bytes as well as its name.
struct HandOverCheck {
    enum class Verdict {
        // The content agrees with the name: hand over a copy named with `extension`.
        allowed,
        // A program or launcher, by its name or by its content.
        launcher,
        // The content is another type than the name says (or the name says none).
        mismatch,
    };
    Verdict verdict = Verdict::mismatch;
    // The checked extension of the name (lower-case letters and digits), empty when none.
    QString extension;
    // The type the content was read as, for the log and the message.
    QString contentType;
};

// Reads the first bytes of `path` (and, for a ZIP container, its list of entries); blocks
// on the file: run it off the interface thread.
HandOverCheck checkHandOver(const QString& path, const QString& fileName);

} // namespace orvo
