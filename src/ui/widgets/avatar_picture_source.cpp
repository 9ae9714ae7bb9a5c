/*
 * Keeps the one process-wide pointer through which avatars reach their picture service.
 */
#include "ui/widgets/avatar_picture_source.h"

#include <QPointer>
#include <QWidget>

namespace orvo {
namespace {

QPointer<AvatarPictureSource>& current() {
    // A guarded pointer because the source is not owned: it reads as null once the source is
    // destroyed.
    static QPointer<AvatarPictureSource> source;
    return source;
}

} // namespace

AvatarPictureSource::~AvatarPictureSource() = default;

AvatarPictureSource* AvatarPictureSource::installed() {
    return current().data();
}

void AvatarPictureSource::install(AvatarPictureSource* source) {
    current() = source;
}

void AvatarPictureSource::repaintOnReady(QWidget* viewport) {
    if (AvatarPictureSource* source = installed()) {
        connect(source, &AvatarPictureSource::pictureReady, viewport, [viewport] { viewport->update(); });
    }
}

} // namespace orvo
