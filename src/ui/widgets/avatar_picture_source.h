#pragma once

#include <QImage>
#include <QObject>
#include <QString>

class QWidget;

namespace orvo {

// Where the kit's avatars get the pictures of their addresses. The application installs
// one service for the whole process; an avatar never fetches anything itself.
class AvatarPictureSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AvatarPictureSource() override;

    // The picture of `address` when it is at hand. Otherwise a null image, and the
    // source loads it: `pictureReady(address)` follows once it has it. An address that
    // cannot be loaded stays without a picture and signals nothing.
    virtual QImage picture(const QString& address) = 0;

    // The installed source, or null before the application installs one.
    static AvatarPictureSource* installed();
    // Installs `source` (not owned) for every avatar; null removes it.
    static void install(AvatarPictureSource* source);
    // For lists that paint avatars themselves and ask for each picture as they paint: an
    // arriving picture repaints `viewport` (nothing without an installed source).
    static void repaintOnReady(QWidget* viewport);

Q_SIGNALS:
    void pictureReady(const QString& address);
};

} // namespace orvo
