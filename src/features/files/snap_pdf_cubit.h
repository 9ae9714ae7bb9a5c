#pragma once

#include "domain/emr/snap_pdf_item.h"
#include "domain/values/state_status.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/lifecycle/desktop_event.h"
#include "foundation/state/cubit.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace orvo {

class CameraController;

enum class SnapPdfFlashMode { off, automatic, always, torch };
// The job always asks its camera for the highest preset.
enum class SnapPdfCameraResolution { ultraHigh };

// A photo-to-PDF job: the pages photographed and edited, the camera's settings and
// whether the pages were backed up.
struct SnapPdfState {
    StateStatusProcess status = StateStatusProcess::initial;
    QString statusDescriptor; // always empty
    CameraController* camera = nullptr;
    SnapPdfCameraResolution resolution = SnapPdfCameraResolution::ultraHigh;
    std::vector<SnapPdfItem> items;
    SnapPdfFlashMode flashMode = SnapPdfFlashMode::off;
    bool disposing = false;
    std::optional<AppLifecycleState> appState;
    bool backupStored = false;
    bool flashlightSupported = false;
    double zoomMin = 1.0;
    double zoomMax = 1.0;
    double zoomValue = 1.0;

    bool operator==(const SnapPdfState&) const = default;

    struct Changes {
        std::optional<std::optional<AppLifecycleState>> appState;
        std::optional<bool> backupStored;
        std::optional<CameraController*> cameraController;
        std::optional<bool> disposing;
        std::optional<SnapPdfFlashMode> flashMode;
        std::optional<bool> flashlightSupported;
        std::optional<std::vector<SnapPdfItem>> items;
        std::optional<StateStatusProcess> status;
        std::optional<double> zoomMax;
        std::optional<double> zoomMin;
        std::optional<double> zoomValue;
    };
    SnapPdfState copyWith(Changes changes) const;
};

// The holder of a photo-to-PDF job. No screen of the desktop client opens such a job:
// the pages come from the job's processing step through `setItems`, and the backup
// keeps them in the signed-in user's secure store until the job resumes.
class SnapPdfCubit : public Cubit<SnapPdfState> {
public:
    SnapPdfCubit();

    // The processing step's latest pages (edited, processed or not yet).
    void setItems(std::vector<SnapPdfItem> items);
    // Backs the pages up: process, then success with `backupStored` once stored. A failed
    // store leaves `backupStored` false and the status initial, logged.
    Task<> backupItems();
    // Waits until every page of `uuids` is processed, then stores the pages under the
    // per-user key "snapPdfBackup" as JSON text. Ends without storing when the holder
    // closes first; throws what the store throws.
    Task<> storeBackup(QStringList uuids);

    // The desktop keeps its camera running: both only log.
    void resumeCamera();
    void pauseCamera();

protected:
    void closeHolder() override;

private:
    bool processed(const QStringList& uuids) const;

    // Completed on the next change of the pages (or the close) for the waiting backups.
    std::optional<Completion<>> m_change;
};

} // namespace orvo
