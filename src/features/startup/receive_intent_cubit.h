#pragma once

#include "database/entities/media_file_entity.h"
#include "foundation/auth/sensitive_cubit.h"

#include <QList>
#include <QString>

namespace orvo {

// The files the operating system shared into the application; the desktop has no
// such sharing, so the list stays empty.
struct ReceiveIntentState {
    QList<QString> files;
    bool operator==(const ReceiveIntentState&) const = default;
};

class ReceiveIntentCubit : public SensitiveCubit<ReceiveIntentState> {
public:
    ReceiveIntentCubit()
        : SensitiveCubit<ReceiveIntentState>(ReceiveIntentState{}) {}

    // Logs that the desktop has no shared files to check; nothing else.
    void init();
    void clearReceivedFiles();
    // The first shared file as a media file; throws StateError when there is none
    // (on the desktop always): callers check for received files first.
    MediaFileEntity getFirstAsMediaFile() const;
};

} // namespace orvo
