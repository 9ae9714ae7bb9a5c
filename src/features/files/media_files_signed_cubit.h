#pragma once

#include "database/entities/media_file_entity.h"
#include "domain/media/media_file_type.h"
#include "features/files/media_files_search.h"
#include "features/files/sampled_query.h"
#include "foundation/async/subscription.h"
#include "foundation/auth/sensitive_cubit.h"

#include <QString>

#include <memory>
#include <vector>

namespace orvo {

class MediaFilesViewCubit;

struct MediaFilesSignedState {
    std::vector<MediaFileEntity> mediaFiles;
    QString searchTerm;
    std::vector<MediaFileEntity> searchResult;
    MediaFileType filesType = MediaFileType::all;

    bool operator==(const MediaFilesSignedState&) const = default;

    MediaFilesSignedState cleanSearchState() const {
        MediaFilesSignedState next = *this;
        next.searchTerm.clear();
        next.searchResult.clear();
        return next;
    }
};

// The signed documents for one open signed-documents screen: all of them, and those the
// search and the view settings pick. The type order is read as modified. It loads on the
// sign-in the authorization bus replays when it is made, and drops its queries and its
// documents on sign-out, so a closed store is never queried and nothing outlives the session.
class MediaFilesSignedCubit : public SensitiveCubit<MediaFilesSignedState> {
public:
    MediaFilesSignedCubit(MediaFileType filesType, MediaFilesViewCubit& view);
    ~MediaFilesSignedCubit() override;

    void search(const QString& text);
    void refreshFilters();

    UnscopedTask<> close() override;

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;

private:
    // Opens the signed-files query, then the search query.
    void load();
    void cancelQueries();

    SampledQuery<std::vector<MediaFileEntity>> m_files;
    MediaFilesSearch m_search;
};

} // namespace orvo
