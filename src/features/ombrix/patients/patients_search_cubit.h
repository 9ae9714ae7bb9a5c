#pragma once

#include "domain/values/pagination.h"
#include "domain/values/state_status.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/virtual_conversations_state.h"
#include "foundation/async/task.h"
#include "foundation/debounce/debounce_cubit_mixin.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace orvo {

using VcPatient = ::orvo_protobuf::apps::vc::Patient;

struct PatientsSearchState {
    quint32 chatWidgetId = 0;
    std::vector<VcPatient> searchResult;
    QString search;
    StateStatus status = StateStatus::initial;
    bool onlyMyPatients = false;
    Pagination pagination;
    std::optional<QString> selectedEmrDatabase;

    PatientsSearchState withStatus(StateStatus next) const {
        PatientsSearchState copy = *this;
        copy.status = next;
        return copy;
    }
    bool operator==(const PatientsSearchState& other) const {
        return chatWidgetId == other.chatWidgetId && sameRecords(searchResult, other.searchResult) &&
               search == other.search && status == other.status && onlyMyPatients == other.onlyMyPatients &&
               pagination == other.pagination && selectedEmrDatabase == other.selectedEmrDatabase;
    }
};

// The patients of one chat widget, searched by text and loaded 20 a page. Each search
// carries a generation: a reply of an older search or of a page asked before it is dropped,
// so a slow reply never mixes into the list of a later search.
class PatientsSearchCubit : public Cubit<PatientsSearchState>, private DebounceCubitMixin {
public:
    static inline const QString kSearchError = QStringLiteral("Error during ombrix patients search.");

    PatientsSearchCubit(OmbrixAuthCubit& auth, quint32 chatWidgetId);
    ~PatientsSearchCubit() override;

    // A new search from the first page; failures end in the failure status and a warn line.
    Task<> search(QString text);
    // `search` 300 ms after the last call; a new call replaces the waiting one.
    void debounceSearch(const QString& text);
    // The next page of the current search; a failure takes the cursor back. Never throws.
    Task<> loadMore();
    // Flips `onlyMyPatients`; with `searchAgain` the current text is searched again.
    void switchOnlyMyPatients(bool searchAgain);
    void selectDatabase(const QString& name);

    UnscopedTask<> close() override;

private:
    // Loads one page; false when the reply belongs to an older search and was dropped.
    Task<bool> paginatedPatientsLoad(bool freshLoad);
    bool current(int generation) const { return !isClosed() && generation == m_generation; }

    OmbrixAuthCubit& m_auth;
    int m_generation = 0;
};

} // namespace orvo
