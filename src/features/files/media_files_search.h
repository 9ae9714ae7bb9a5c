#pragma once

#include "database/entities/media_file_entity.h"
#include "database/repositories/media_files_repository.h"
#include "features/files/sampled_query.h"
#include "foundation/async/subscription.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class MediaFilesViewCubit;

// The search of a per-screen file list: one sampled query over the holder's term, the
// shared view settings' order and starred flag and the holder's own filters, opened again
// whenever the view settings change; every result goes to `deliver`.
class MediaFilesSearch {
public:
    struct Options {
        // The holder's current search term.
        std::function<QString()> term;
        // The holder's own filters, applied over the view settings' (type, statuses, ...).
        std::function<void(MediaFileSearchArguments&)> filters;
        std::function<void(const std::vector<MediaFileEntity>&)> deliver;
        // Names the query in the log when it cannot be opened.
        QString what;
    };

    MediaFilesSearch(MediaFilesViewCubit& view, Options options);
    MediaFilesSearch(const MediaFilesSearch&) = delete;
    MediaFilesSearch& operator=(const MediaFilesSearch&) = delete;

    // Opens the query for `term`, else the holder's term; nothing once cancelled.
    void resubscribe(std::optional<QString> term = std::nullopt);
    // Ends the query and the following of the view settings.
    void cancel();
    // Follows the view settings again after `cancel`; the next `resubscribe` opens the query.
    void resume();

private:
    MediaFilesViewCubit& m_view;
    Options m_options;
    Subscription m_viewStates;
    SampledQuery<std::vector<MediaFileEntity>> m_query;
    bool m_cancelled = false;
};

} // namespace orvo
