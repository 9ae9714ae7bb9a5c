#pragma once

#include "domain/media/media_file_type.h"
#include "features/files/file_preview_context.h"
#include "foundation/async/task.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace orvo {

// What the add flow reaches outside the files layer.
struct NewFileSeams {
    // The system's file dialog for one file of these extensions (the window locked while
    // it is open); none when cancelled.
    std::function<Task<std::optional<QString>>(Navigator&, QStringList extensions)> pickFile;
    // The text editor in create mode, until it closes.
    std::function<Task<>(Navigator&)> createTextDocument;
    // The audio recorder, until it closes.
    std::function<Task<>(Navigator&)> recordAudio;
};

// The Files page's add button: a new text document, an audio recording or a file from
// the file system; a picked video is compressed first. Every new file goes through the
// save dialog and may be queued for the cloud store at once.
class FilesNewFile {
public:
    FilesNewFile(FilePreviewContext context, NewFileSeams seams);

    // The extensions the file dialog accepts, in the dialog's order.
    static const QStringList& acceptedExtensions();
    // "label.files.save." and the kind word: the type's name, or "other" without one.
    static QString kindWord(std::optional<MediaFileType> type);

    Task<> addNewFile();
    Task<> savePickedFile(QString path, std::optional<MediaFileType> type);
    Task<> compressAndSaveVideo(QString path);

    // The pause before a compressed video is stored (shorter in tests).
    void setSaveDelay(std::chrono::milliseconds delay) { m_saveDelay = delay; }
    // The page the flow serves: once it is gone, no further dialog, toast or storing.
    void setPage(QWidget* page) {
        m_page = page;
        m_hasPage = page != nullptr;
    }

private:
    FilePreviewContext m_context;
    NewFileSeams m_seams;
    std::chrono::milliseconds m_saveDelay{1000};
    QPointer<QWidget> m_page;
    bool m_hasPage = false;

    bool pageMounted() const { return !m_hasPage || m_page; }
};

} // namespace orvo
