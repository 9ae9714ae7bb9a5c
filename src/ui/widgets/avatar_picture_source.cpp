#include "ui/widgets/avatar_picture_source.h"

#include <QPointer>

namespace orvo {
namespace {

QPointer<AvatarPictureSource>& current() {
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

} // namespace orvo
