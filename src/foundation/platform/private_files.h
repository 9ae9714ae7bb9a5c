#pragma once

#include <QString>

namespace orvo {

// Every file and folder the client creates is its user's alone (0600 and 0700).
class PrivateFiles {
public:
    // Makes the process create files and folders without group or other bits; called
    // once at start-up, before the first file is written.
    static void restrictNewFiles();
    // A copy keeps its source's mode: narrows a file placed by copying to 0600.
    static bool restrictFile(const QString& path);
    // Narrows an existing folder to 0700 (one made before `restrictNewFiles`).
    static bool restrictFolder(const QString& path);
};

} // namespace orvo
