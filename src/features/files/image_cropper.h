#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedLayout;

namespace orvo {

// The circle crop of a photo: `crop` cuts the square around the crop circle out of the
// image, paints white outside the circle and encodes it in the photo file's format.
namespace ImageCrop {
// The initial crop circle: centred, its diameter 0.8 of the image's shorter side.
QRect initialSquare(QSize image);
// Throws std::runtime_error when the square lies outside the image or encoding fails.
QByteArray circle(const QImage& image, QRect square, const QString& format);
} // namespace ImageCrop

// The crop view of a photo file: the photo's bytes are read on a worker; while they load
// a ring shows; without bytes the given fallback view; else the photo with a circular crop
// area that a drag moves. `cropCircle` delivers the cropped bytes through `onCropped`.
class ImageCropper : public QWidget {
    Q_OBJECT
public:
    ImageCropper(QString photoPath, QWidget* fallback, std::function<void(QByteArray)> onCropped,
                 QWidget* parent = nullptr);
    ~ImageCropper() override;

    bool isLoading() const { return m_loading; }
    bool hasImage() const { return !m_image.isNull(); }
    QRect cropSquare() const { return m_square; }
    // The crop square in widget coordinates.
    QRect shownSquare() const;
    // Starts the crop; does nothing while there is no image.
    void cropCircle();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void load();
    QRectF imageArea() const;

    QString m_path;
    QString m_format;
    QWidget* m_fallback;
    std::function<void(QByteArray)> m_onCropped;
    QImage m_image;
    QRect m_square;
    bool m_loading = false;
    std::optional<QPoint> m_dragFrom;
    QRect m_dragStart;
};

} // namespace orvo
