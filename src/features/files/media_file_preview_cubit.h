#pragma once

#include "database/entities/media_file_entity.h"
#include "features/files/media_file_preview_option.h"
#include "features/files/sampled_query.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace orvo {

// Where a preview host is built decides what its file may offer.
struct MediaFilePreviewHostSettings {
    bool createFile = false;
    bool enableEditDocument = false;
    bool enableRename = true;
    bool cloudFile = false;
    bool enableDelete = true;

    bool operator==(const MediaFilePreviewHostSettings&) const = default;

    // The viewer routes opened from a file list.
    static MediaFilePreviewHostSettings route(bool cloudFile);
    // The document shown over the screen (a printed conversation's PDF).
    static MediaFilePreviewHostSettings routeModal();
    static MediaFilePreviewHostSettings routeEdit(bool cloudFile);
    static MediaFilePreviewHostSettings routeCreate();
    // The Files page's detail pane.
    static MediaFilePreviewHostSettings detailPane();
    // A message attachment's screen: nothing that changes the stored file.
    static MediaFilePreviewHostSettings attachment();
};

struct MediaFilePreviewState {
    MediaFileEntity mediaFile;
    bool createFile = false;
    MediaFilePreviewFlags flags;

    bool operator==(const MediaFilePreviewState&) const = default;
};

// Text files the editor can change, by their stored extension (compared exactly).
bool isEditableTextExtension(const QString& extension);

// The holder of one previewed file: its live row and what its options menu may offer.
// The flags are fixed at creation; only the file and `createFile` change.
class MediaFilePreviewCubit : public Cubit<MediaFilePreviewState> {
public:
    MediaFilePreviewCubit(MediaFileEntity file, const MediaFilePreviewHostSettings& settings,
                          bool emrIntegrationEnabled);
    ~MediaFilePreviewCubit() override;

    static MediaFilePreviewState initialState(MediaFileEntity file,
                                              const MediaFilePreviewHostSettings& settings,
                                              bool emrIntegrationEnabled);

    // Follows the stored row (sampled); a file without id is not followed. A row that
    // disappears leaves the last file in the state.
    void init();
    // The period the row is sampled at; none while no row is followed.
    std::optional<std::chrono::milliseconds> rowSamplingPeriod() const { return m_row.period(); }
    // Dropped once the holder is closed.
    void update(MediaFileEntity file, std::optional<bool> createFile = std::nullopt);

    std::vector<MediaFilePreviewOption> getOptions() const;
    bool isOptionAvailable(MediaFilePreviewOption option) const;

    // A received file is untrusted: a larger one is refused before anything is read, so the
    // synchronous read and the text view it fills stay small.
    static constexpr qint64 kMaxTextBytes = 1024 * 1024;

    // The decrypted copy as UTF-8 text. Throws FileSystemException when it cannot be read,
    // is larger than kMaxTextBytes or is not valid UTF-8.
    QString readFileAsTextSync() const;

    UnscopedTask<> close() override;

private:
    SampledQuery<std::optional<MediaFileEntity>> m_row;
};

} // namespace orvo
