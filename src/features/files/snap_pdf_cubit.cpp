/*
 * Holds the pages of a photo-to-PDF job and backs them up once they are processed. backupItems()
 * collects the uuids of the current pages and hands them to storeBackup(), which sleeps on the
 * shared m_change until processed() accepts them. setItems() emits new pages and completes
 * m_change, so a change of pages wakes the wait for another check. Closing completes it too, which
 * lets a waiting backup end.
 */
#include "features/files/snap_pdf_cubit.h"

#include "database/store/user_store_manager.h"
#include "domain/json/json.h"
#include "foundation/log/app_log.h"

namespace orvo {

// An unset change keeps the present value. appState is an optional inside an optional: an outer
// value holding an empty inner one clears it, while an unset outer one leaves it alone. Likewise,
// a cameraController set to nullptr clears the camera.
SnapPdfState SnapPdfState::copyWith(Changes changes) const {
    SnapPdfState next = *this;
    if (changes.appState) {
        next.appState = *changes.appState;
    }
    if (changes.backupStored) {
        next.backupStored = *changes.backupStored;
    }
    if (changes.cameraController) {
        next.camera = *changes.cameraController;
    }
    if (changes.disposing) {
        next.disposing = *changes.disposing;
    }
    if (changes.flashMode) {
        next.flashMode = *changes.flashMode;
    }
    if (changes.flashlightSupported) {
        next.flashlightSupported = *changes.flashlightSupported;
    }
    if (changes.items) {
        next.items = std::move(*changes.items);
    }
    if (changes.status) {
        next.status = *changes.status;
    }
    if (changes.zoomMax) {
        next.zoomMax = *changes.zoomMax;
    }
    if (changes.zoomMin) {
        next.zoomMin = *changes.zoomMin;
    }
    if (changes.zoomValue) {
        next.zoomValue = *changes.zoomValue;
    }
    return next;
}

SnapPdfCubit::SnapPdfCubit()
    : Cubit<SnapPdfState>(SnapPdfState{}) {}

void SnapPdfCubit::setItems(std::vector<SnapPdfItem> items) {
    // Emitted before the completion, so that a woken backup checks the new pages. The reset below
    // makes the next wait create a fresh completion.
    emit(state().copyWith({.items = std::move(items)}));
    if (m_change) {
        m_change->complete();
        m_change.reset();
    }
}

Task<> SnapPdfCubit::backupItems() {
    emit(state().copyWith({.status = StateStatusProcess::process}));
    QStringList uuids;
    for (const SnapPdfItem& item : state().items) {
        uuids << item.uuid;
    }
    try {
        co_await storeBackup(uuids);
    } catch (...) {
        AppLog::error(QStringLiteral("SnapPDF Backup failed"), std::current_exception());
        emit(state().copyWith({.backupStored = false, .status = StateStatusProcess::initial}));
        co_return;
    }
    // A close during the wait makes storeBackup() return normally with nothing stored, so reaching
    // this point does not prove success.
    if (isClosed()) {
        co_return;
    }
    emit(state().copyWith({.backupStored = true, .status = StateStatusProcess::success}));
}

// An empty list gives true, so a backup without pages stores an empty array at once. A uuid that
// has no page in the state counts as not processed.
bool SnapPdfCubit::processed(const QStringList& uuids) const {
    for (const QString& uuid : uuids) {
        bool done = false;
        for (const SnapPdfItem& item : state().items) {
            if (item.uuid == uuid && item.processed) {
                done = true;
                break;
            }
        }
        if (!done) {
            return false;
        }
    }
    return true;
}

Task<> SnapPdfCubit::storeBackup(QStringList uuids) {
    AppLog::info(QStringLiteral("SnapPDF Backup Waiting for processing items..."));
    while (!processed(uuids)) {
        if (isClosed()) {
            AppLog::warn(
                QStringLiteral("SnapPDF Backup dropped: the job closed before its items were processed"));
            co_return;
        }
        if (!m_change) {
            m_change.emplace();
        }
        // Waiting backups share one completion; the local copy stays valid when setItems() resets
        // the member during the suspension.
        const Completion<> change = *m_change;
        co_await change;
    }
    Json maps = Json::array();
    // Read again after the wait, so the processed pages are stored. Pages added since the uuids
    // were taken are left out.
    for (const SnapPdfItem& item : state().items) {
        if (uuids.contains(item.uuid)) {
            maps.push_back(item.toMap());
        }
    }
    AppLog::info(QStringLiteral("SnapPDF Backup") + QStringLiteral(" Items are processed ") +
                 QString::number(maps.size()) + QStringLiteral(", storing them..."));
    co_await UserStoreManager::setValue(UserStoreManagerKey::snapPdfBackup, json::dump(maps));
    AppLog::info(QStringLiteral("SnapPDF Backup items stored successfully!"));
}

void SnapPdfCubit::resumeCamera() {
    if (state().disposing) {
        AppLog::info(QStringLiteral("The resumeCamera ignored, disposing flag is set"));
        return;
    }
    AppLog::info(QStringLiteral("The resumeCamera ignored on desktop"));
}

void SnapPdfCubit::pauseCamera() {
    AppLog::info(QStringLiteral("The pauseCamera ignored on desktop"));
}

void SnapPdfCubit::closeHolder() {
    emit(state().copyWith({.disposing = true}));
    // Closed before the completion below, because a woken storeBackup() looks at isClosed() to
    // decide whether to give up.
    Cubit<SnapPdfState>::closeHolder();
    if (m_change) {
        m_change->complete();
    }
}

} // namespace orvo
