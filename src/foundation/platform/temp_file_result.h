#pragma once

#include <QString>

namespace orvo {

// A temporary file in a folder made for it alone (mode 0700), so no other user can
// read or swap it. `dispose` removes both and never fails.
struct TempFileResult {
    QString folder;
    QString file;

    void dispose() const;
};

// A new uniquely named private folder in the system temporary folder with an empty
// file "<folder>/file.<extension>" inside. Throws std::runtime_error when either
// cannot be created.
TempFileResult createTempFileWithExtension(const QString& extension = QStringLiteral("ico"));

} // namespace orvo
