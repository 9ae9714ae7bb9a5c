/*
 * Loads a photo on a worker, lets the user drag a circular crop area over it and encodes the
 * chosen part. The crop square is kept in image pixels; imageArea gives the photo's place in the
 * widget, and painting and dragging convert through it, so resizing the window leaves the
 * selection unchanged. The image stays null until loading succeeds, and painting, dragging and
 * cropping all depend on that.
 */
#include "features/files/image_cropper.h"

#include "foundation/async/detached.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/log/app_log.h"
#include "ui/widgets/count_popups.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace orvo {
namespace {

// Photos larger than this many pixels are refused rather than decoded.
constexpr qint64 kMaxPixels = 100'000'000;

// Carries either an image or an error text; load tells them apart by whether the text is empty.
struct Loaded {
    QImage image;
    QString error;
};

Loaded readImage(const QString& path) {
    QImageReader reader(path);
    // Applies the orientation stored in the photo, so the crop square refers to the picture as the
    // user sees it.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The size comes from the reader before any pixels are decoded. The product is taken in 64
    // bits because 50,000 by 50,000 is 2.5 billion, more than a 32-bit int holds.
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels) {
        return {{}, QStringLiteral("The photo is too large")};
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {{}, reader.errorString()};
    }
    return {std::move(image), {}};
}

} // namespace

// A 4000 by 3000 photo gives a side of 2400 at left 800 and top 300. The side is rounded down, so
// a photo one pixel high or wide gets an empty square, which circle refuses.
QRect ImageCrop::initialSquare(QSize image) {
    const int side = static_cast<int>(std::min(image.width(), image.height()) * 0.8);
    return QRect((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

QByteArray ImageCrop::circle(const QImage& image, QRect square, const QString& format) {
    if (square.isEmpty() || !image.rect().contains(square)) {
        throw std::runtime_error("The crop area lies outside the photo");
    }
    QImage out(square.size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels. The fill sets them and supplies the white that remains
    // outside the clip.
    out.fill(Qt::white);
    {
        // The inner block ends the painter before the image is converted and encoded.
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, square.width(), square.height()));
        painter.setClipPath(circle);
        painter.drawImage(QPoint(0, 0), image, square);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format.toLatin1());
    // JPEG has no alpha channel, so formats other than PNG are written from an opaque copy.
    if (!writer.write(format == QLatin1String("png") ? out : out.convertToFormat(QImage::Format_RGB32))) {
        throw std::runtime_error(writer.errorString().toStdString());
    }
    return bytes;
}

ImageCropper::ImageCropper(QString photoPath, QWidget* fallback, std::function<void(QByteArray)> onCropped,
                           QWidget* parent)
    : QWidget(parent)
    , m_path(std::move(photoPath))
    , m_fallback(fallback)
    , m_onCropped(std::move(onCropped)) {
    setObjectName(QStringLiteral("ImageCropper"));
    const QString suffix = QFileInfo(m_path).suffix().toLower();
    // The format follows the file's suffix, not its content. Any suffix other than png, such as
    // webp or none at all, produces a JPEG.
    m_format = suffix == QLatin1String("png") ? QStringLiteral("png") : QStringLiteral("jpg");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* ring = new ProgressRing(44, this);
    ring->setObjectName(QStringLiteral("cropperLoading"));
    layout->addWidget(ring, 0, Qt::AlignCenter);
    if (m_fallback != nullptr) {
        // The fallback becomes a child of this widget, which from then on deletes it.
        m_fallback->setParent(this);
        m_fallback->hide();
        layout->addWidget(m_fallback, 1);
    }
    // Comes last because the end of loading looks up the ring by its object name and may show the
    // fallback; both must be in place.
    load();
}

ImageCropper::~ImageCropper() {}

void ImageCropper::load() {
    m_loading = true;
    // The pointer and path are parameters, not captures: a coroutine copies its parameters into
    // its own frame, while captures would live in the lambda object, which is gone once load
    // returns.
    auto task = [](QPointer<ImageCropper> self, QString path) -> Task<> {
        const Loaded loaded = co_await runOnWorker([path] { return readImage(path); });
        // The widget may have been deleted during the read; the QPointer is then null and no
        // member may be touched.
        if (!self) {
            co_return;
        }
        if (!loaded.error.isEmpty()) {
            AppLog::warn(QStringLiteral("Error while reading image data."), LogError::fromText(loaded.error));
        } else {
            self->m_image = loaded.image;
            self->m_square = ImageCrop::initialSquare(self->m_image.size());
        }
        self->m_loading = false;
        self->findChild<ProgressRing*>(QStringLiteral("cropperLoading"))->hide();
        if (self->m_image.isNull() && self->m_fallback != nullptr) {
            self->m_fallback->show();
        }
        self->update();
    };
    runDetached(task(QPointer<ImageCropper>(this), m_path), QStringLiteral("Reading a photo failed"));
}

// The photo scaled to fit and centred, in widget coordinates. A 4000 by 3000 photo in an 800 by
// 800 widget takes 800 by 600 at (0, 100). The result is empty without an image.
QRectF ImageCropper::imageArea() const {
    if (m_image.isNull()) {
        return {};
    }
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

// Continuing that example, the scale is 800 / 4000 = 0.2, so the initial square at (800, 300) with
// side 2400 appears at (160, 160) with side 480.
QRect ImageCropper::shownSquare() const {
    const QRectF area = imageArea();
    if (area.isEmpty()) {
        return {};
    }
    const double scale = area.width() / m_image.width();
    return QRectF(area.left() + m_square.left() * scale, area.top() + m_square.top() * scale,
                  m_square.width() * scale, m_square.height() * scale)
        .toRect();
}

void ImageCropper::cropCircle() {
    if (m_image.isNull()) {
        return;
    }
    QByteArray bytes;
    try {
        bytes = ImageCrop::circle(m_image, m_square, m_format);
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Error while cropping image."), error);
        return;
    }
    // Called outside the try block, so an exception from the receiver is not logged as a failed
    // crop. After a failed crop it is not called at all.
    m_onCropped(std::move(bytes));
}

void ImageCropper::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_image.isNull()) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = imageArea();
    painter.drawImage(area, m_image);
    // Everything outside the circle is dimmed.
    QPainterPath outside;
    outside.addRect(area);
    QPainterPath circle;
    circle.addEllipse(QRectF(shownSquare()));
    painter.fillPath(outside.subtracted(circle), QColor(0, 0, 0, 140));
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(QRectF(shownSquare()));
}

void ImageCropper::mousePressEvent(QMouseEvent* event) {
    // The hit test uses the whole square, so its corners outside the circle start a drag too. A
    // press elsewhere leaves m_dragFrom empty, and moves are then ignored.
    if (!m_image.isNull() && shownSquare().contains(event->position().toPoint())) {
        m_dragFrom = event->position().toPoint();
        m_dragStart = m_square;
    }
}

void ImageCropper::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragFrom) {
        return;
    }
    const QRectF area = imageArea();
    const double scale = m_image.width() / area.width();
    // Measured from the press point and applied to the square as it was then, so rounding errors
    // do not add up over many moves. With a scale of 4000 / 800 = 5, a drag of 10 widget pixels
    // moves the square by 50 image pixels.
    const QPoint delta = ((event->position() - QPointF(*m_dragFrom)) * scale).toPoint();
    QRect moved = m_dragStart.translated(delta);
    // Keeps the square inside the photo, as circle demands; in the example left ranges from 0 to
    // 1600. The upper bound cannot be negative, because the square starts smaller than the photo
    // and a drag does not change its size.
    moved.moveLeft(std::clamp(moved.left(), 0, m_image.width() - moved.width()));
    moved.moveTop(std::clamp(moved.top(), 0, m_image.height() - moved.height()));
    m_square = moved;
    update();
}

void ImageCropper::mouseReleaseEvent(QMouseEvent*) {
    m_dragFrom.reset();
}

} // namespace orvo
