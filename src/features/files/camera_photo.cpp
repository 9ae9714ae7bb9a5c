/*
 * Runs a camera screen that previews, takes and hands back one photo, cut to a circle on request.
 * startCamera feeds frames into the preview, takePhoto stores the path of the shot in `m_photo`,
 * and refresh then puts the photo's view in place. Using the photo, cancelling or a failed start
 * leads to finish, which emits the answer. What is shown is derived in refresh from shared state
 * such as `m_photo`, `m_ready`, `m_taking` and `m_cropping`. The long steps are coroutines that
 * can outlive the screen, so they check a QPointer after waiting before they touch members.
 */
#include "features/files/camera_photo.h"

#include "features/files/image_cropper.h"
#include "foundation/async/detached.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/picture_decoding.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/interaction.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <stdexcept>

namespace orvo {
namespace {

// These code points lie in Unicode's private use area, so they are drawn through AppIcons rather
// than as ordinary text.
constexpr char16_t kFlashOn = 0xE3E7;
constexpr char16_t kFlashOff = 0xE3E6;
constexpr char16_t kCameraSwitch = 0xE41E;
constexpr char16_t kNoCamera = 0xE3AD;
const QColor kBar(0x21, 0x21, 0x21);

QPushButton* textButton(const QString& key, QWidget* parent) {
    auto* button = new QPushButton(uiText(key), parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; font-size: 16px; padding: 8px 12px; }"));
    return button;
}

// The preview or the photo, scaled to fit on black.
class FittedImage : public QLabel {
public:
    explicit FittedImage(QWidget* parent)
        : QLabel(parent) {
        // Lets the layout shrink the view down to almost nothing; the image is fitted to whatever
        // size results.
        setMinimumSize(1, 1);
    }
    void setImage(QImage image) {
        m_image = std::move(image);
        update();
    }
    bool hasImage() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_image.isNull()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 4000 by 3000 image in an 800 by 800 view becomes 800 by 600 and is drawn at (0, 100),
        // leaving equal bands above and below.
        const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
        painter.drawImage(
            QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), m_image);
    }

private:
    QImage m_image;
};

// The captured photo: decoded on a worker (a shot at the camera's highest resolution takes
// long enough to stall the window), with a ring until it is decoded.
class CapturedPhoto : public QWidget {
public:
    // Bounds the copy decoded for display. The file itself is not touched by it, so the photo
    // handed out keeps its resolution.
    static constexpr int kMaxShownSide = 4096;

    CapturedPhoto(const QString& path, QWidget* parent)
        : QWidget(parent)
        , m_view(new FittedImage(this))
        , m_ring(new ProgressRing(44, this)) {
        setObjectName(QStringLiteral("photoView"));
        auto* layers = new QStackedLayout(this);
        // Both layers stay visible in this mode. The ring's holder is added first and so is the
        // current, topmost layer, with the photo appearing beneath it.
        layers->setStackingMode(QStackedLayout::StackAll);
        auto* ringHolder = new QWidget(this);
        auto* ringColumn = new QVBoxLayout(ringHolder);
        ringColumn->addWidget(m_ring, 0, Qt::AlignCenter);
        layers->addWidget(ringHolder);
        layers->addWidget(m_view);
        m_ring->setObjectName(QStringLiteral("photoDecoding"));
        m_ring->setColor(Qt::white);
        // The pointer and the path are parameters, not captures: a coroutine copies its parameters
        // into its own frame, while captures would die with this local lambda when the constructor
        // returns.
        auto decode = [](QPointer<CapturedPhoto> self, QString path) -> Task<> {
            QImage image = co_await runOnWorker(
                [path] { return PictureDecoding::decodeFile(path, QSize(kMaxShownSide, kMaxShownSide)); });
            // The view may have been deleted during decoding, for instance by a retake. The image
            // is then dropped.
            if (!self) {
                co_return;
            }
            self->m_decoding = false;
            self->m_ring->hide();
            self->m_view->setImage(std::move(image));
        };
        runDetached(decode(QPointer<CapturedPhoto>(this), path), QStringLiteral("Decoding a photo failed"));
    }
    bool isDecoding() const { return m_decoding; }
    bool hasImage() const { return m_view->hasImage(); }

private:
    FittedImage* m_view;
    ProgressRing* m_ring;
    // Starts as true so that isDecoding is right before the worker has begun.
    bool m_decoding = true;
};

// The last preview frame drawn over what replaces it and faded out, so the preview and the
// photo cross-fade; it lets every press through to what lies below.
class FadeOut : public QWidget {
public:
    static constexpr std::chrono::milliseconds kDuration{300};

    // Needs a parent, whose area it copies once. It starts its own animation and deletes itself
    // when that ends, so the creator keeps no pointer to it.
    FadeOut(QImage frame, QWidget* parent)
        : QWidget(parent)
        , m_frame(std::move(frame)) {
        setObjectName(QStringLiteral("previewFadeOut"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        m_fade.setStartValue(1.0);
        m_fade.setEndValue(0.0);
        m_fade.setDuration(static_cast<int>(kDuration.count()));
        connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_opacity = value.toDouble();
            update();
        });
        connect(&m_fade, &QVariantAnimation::finished, this, &QObject::deleteLater);
        raise();
        show();
        m_fade.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_frame.isNull()) {
            return;
        }
        QPainter painter(this);
        // The opacity applies to the black fill as well as the frame, so the bands around the
        // picture fade together with it.
        painter.setOpacity(m_opacity);
        painter.fillRect(rect(), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize fitted = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
        painter.drawImage(
            QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), m_frame);
    }

private:
    QImage m_frame;
    QVariantAnimation m_fade;
    double m_opacity = 1.0;
};

} // namespace

CameraPhotoToolbar::CameraPhotoToolbar(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedLayout) {
    setObjectName(QStringLiteral("CameraPhotoToolbar"));
    setFixedHeight(96);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 8, 16, 8);
    outer->addLayout(m_stack);

    // Page 0 of the stack, used until there is a photo. Cancel, the shutter area and the lens
    // button share the width 1 to 3 to 1.
    auto* before = new QWidget(this);
    auto* beforeRow = new QHBoxLayout(before);
    beforeRow->setContentsMargins(0, 0, 0, 0);
    m_cancel = textButton(QStringLiteral("cta.cancel"), before);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    beforeRow->addWidget(m_cancel, 1, Qt::AlignLeft | Qt::AlignVCenter);
    auto* middle = new QWidget(before);
    auto* middleLayout = new QStackedLayout(middle);
    // Page 0 holds the shutter and page 1 a ring. Switching to the ring while a shot is taken also
    // takes the shutter out of reach.
    m_shutterStack = middleLayout;
    m_shutter = new QToolButton(middle);
    m_shutter->setObjectName(QStringLiteral("shutterButton"));
    m_shutter->setFixedSize(68, 68);
    m_shutter->setCursor(Qt::PointingHandCursor);
    m_shutter->setStyleSheet(
        QStringLiteral("QToolButton { background: white; border: 4px solid #9E9E9E; border-radius: 34px; }"));
    auto* shutterHolder = new QWidget(middle);
    auto* shutterRow = new QHBoxLayout(shutterHolder);
    shutterRow->setContentsMargins(0, 0, 0, 0);
    shutterRow->addWidget(m_shutter, 0, Qt::AlignCenter);
    middleLayout->addWidget(shutterHolder);
    auto* ringHolder = new QWidget(middle);
    auto* ringRow = new QHBoxLayout(ringHolder);
    m_shutterRing = new ProgressRing(44, ringHolder);
    ringRow->addWidget(m_shutterRing, 0, Qt::AlignCenter);
    middleLayout->addWidget(ringHolder);
    beforeRow->addWidget(middle, 3);
    m_lens = new QToolButton(before);
    m_lens->setObjectName(QStringLiteral("lensButton"));
    m_lens->setAutoRaise(true);
    m_lens->setFixedSize(48, 48);
    m_lens->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"));
    beforeRow->addWidget(m_lens, 1, Qt::AlignRight | Qt::AlignVCenter);
    m_stack->addWidget(before);

    // Page 1 of the stack, used once there is a photo. The use button and its ring both sit at the
    // right, and refresh shows one or the other.
    auto* after = new QWidget(this);
    auto* afterRow = new QHBoxLayout(after);
    afterRow->setContentsMargins(0, 0, 0, 0);
    m_retake = textButton(QStringLiteral("cta.retake"), after);
    m_retake->setObjectName(QStringLiteral("retakeButton"));
    afterRow->addWidget(m_retake, 0, Qt::AlignLeft | Qt::AlignVCenter);
    afterRow->addStretch();
    m_use = textButton(QStringLiteral("cta.use_photo"), after);
    m_use->setObjectName(QStringLiteral("usePhotoButton"));
    afterRow->addWidget(m_use, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_useRing = new ProgressRing(32, after);
    afterRow->addWidget(m_useRing, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_stack->addWidget(after);

    // The callbacks are read when a button is clicked, not when it is connected, so the owner can
    // set them after construction. One that was not set is skipped.
    const auto call = [](const std::function<void()>& action) {
        if (action) {
            action();
        }
    };
    connect(m_cancel, &QPushButton::clicked, this, [this, call] { call(onCancel); });
    connect(m_shutter, &QToolButton::clicked, this, [this, call] { call(onTakePhoto); });
    connect(m_lens, &QToolButton::clicked, this, [this, call] {
        // The lens button keeps its place in the row even without an icon, so a click has to be
        // ignored here when there is nothing to switch to.
        if (m_lensIcon) {
            call(onSwitchCamera);
        }
    });
    connect(m_retake, &QPushButton::clicked, this, [this, call] { call(onRetake); });
    connect(m_use, &QPushButton::clicked, this, [this, call] { call(onUsePhoto); });
    refresh(false, false, 0, false);
}

// Derives the whole toolbar from its arguments and keeps just `m_lensIcon` for the click handler.
// Switching needs two cameras: with a count of 0 or 1 the icon is cleared.
void CameraPhotoToolbar::refresh(bool hasPhoto, bool takingPhoto, int cameraCount, bool cropping) {
    m_stack->setCurrentIndex(hasPhoto ? 1 : 0);
    m_shutterStack->setCurrentIndex(takingPhoto ? 1 : 0);
    m_lensIcon = cameraCount >= 2;
    if (m_lensIcon) {
        AppIcons::apply(m_lens, kCameraSwitch, 30, Qt::white);
    } else {
        m_lens->setIcon(QIcon());
    }
    m_use->setVisible(!cropping);
    m_useRing->setVisible(cropping);
}

void CameraPhotoToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBar);
}

// Widgets created without a parent in the initialisers get one when they are added to a layout
// below. The calls at the end rely on the finished body and toolbar.
CameraPhoto::CameraPhoto(Navigator& navigator, CameraLayer& cameras, bool cropCircle, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_cameras(cameras)
    , m_cropCircle(cropCircle)
    , m_flashButton(new QToolButton)
    , m_flashMark(new QLabel)
    , m_body(new QStackedLayout)
    , m_loading(new ProgressRing(44))
    , m_preview(nullptr)
    , m_toolbar(new CameraPhotoToolbar) {
    setObjectName(QStringLiteral("CameraPhoto"));
    setAutoFillBackground(false);
    m_loading->setObjectName(QStringLiteral("cameraStarting"));
    m_loading->setColor(Qt::white);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 8, 0);
    m_flashButton->setObjectName(QStringLiteral("flashButton"));
    m_flashButton->setAutoRaise(true);
    m_flashButton->setFixedSize(44, 44);
    m_flashButton->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"));
    barRow->addWidget(m_flashButton);
    barRow->addStretch();
    column->addWidget(bar);
    auto* mark = static_cast<QLabel*>(m_flashMark);
    mark->setObjectName(QStringLiteral("flashMark"));
    AppIcons::apply(mark, kFlashOn, 18);
    mark->setStyleSheet(QStringLiteral("color: #FFD54F;"));
    mark->setAlignment(Qt::AlignCenter);
    mark->setFixedHeight(22);
    column->addWidget(mark);

    auto* bodyHolder = new QWidget(this);
    bodyHolder->setObjectName(QStringLiteral("cameraBody"));
    bodyHolder->setLayout(m_body);
    auto* loadingHolder = new QWidget(bodyHolder);
    auto* loadingColumn = new QVBoxLayout(loadingHolder);
    loadingColumn->addWidget(m_loading, 0, Qt::AlignCenter);
    // The order of these pages matters, as other methods select them by number: 0 is the starting
    // ring, 1 the preview and 2 the notice that no camera is available. Photo views are added
    // behind them.
    m_body->addWidget(loadingHolder);
    m_preview = new FittedImage(bodyHolder);
    m_preview->setObjectName(QStringLiteral("cameraPreview"));
    m_body->addWidget(m_preview);
    // Shown when no camera could be started, under the alert that says so.
    auto* none = new QWidget(bodyHolder);
    none->setObjectName(QStringLiteral("noCamera"));
    auto* noneColumn = new QVBoxLayout(none);
    noneColumn->addStretch();
    auto* noneIcon = new QLabel(none);
    AppIcons::apply(noneIcon, kNoCamera, 72);
    noneIcon->setStyleSheet(QStringLiteral("color: white;"));
    noneIcon->setAlignment(Qt::AlignCenter);
    noneColumn->addWidget(noneIcon);
    auto* noneText = new QLabel(uiText(QStringLiteral("message.camera.unavailable.title")), none);
    noneText->setStyleSheet(QStringLiteral("color: white; font-size: 18px;"));
    noneText->setAlignment(Qt::AlignCenter);
    noneColumn->addWidget(noneText);
    noneColumn->addStretch();
    m_body->addWidget(none);
    column->addWidget(bodyHolder, 1);
    column->addWidget(m_toolbar);

    connect(m_flashButton, &QToolButton::clicked, this, [this] { switchFlash(); });
    m_toolbar->onCancel = [this] { finish(std::nullopt); };
    m_toolbar->onTakePhoto = [this] { runDetached(takePhoto(), QStringLiteral("Taking a photo failed")); };
    m_toolbar->onSwitchCamera = [this] {
        // The result is passed on as `front`: with the back lens open it is true and the front one
        // is requested. With the front lens open, or no controller, the back one is.
        const bool back = m_controller && m_controller->description().lens == CameraLens::back;
        runDetached(startCamera(back), QStringLiteral("Starting the camera failed"));
    };
    m_toolbar->onRetake = [this] { retake(); };
    m_toolbar->onUsePhoto = [this] { runDetached(usePhoto(), QStringLiteral("Using the photo failed")); };

    initState();
    refresh();
    // Started on a later turn, once the screen's route is shown: its alert goes above it.
    QMetaObject::invokeMethod(
        this, [this] { runDetached(startCamera(false), QStringLiteral("Starting the camera failed")); },
        Qt::QueuedConnection);
}

CameraPhoto::~CameraPhoto() {
    dispose();
    // A shot the screen did not answer is nobody's: it goes with the screen.
    if (!m_answered) {
        discardPhoto();
    }
}

void CameraPhoto::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

// Releases the current camera, then opens one with the wanted lens. It runs at first show, on a
// lens switch and on resuming, so a second start can begin while an earlier one is still waiting.
Task<> CameraPhoto::startCamera(bool front) {
    const QPointer alive(this);
    // The old camera is let go before the next is opened, and `m_ready` stays false until the new
    // one has started.
    m_controller.reset();
    m_ready = false;
    refresh();
    std::exception_ptr failure;
    try {
        // Listed anew at each start, then refreshed at once so that the lens button matches the
        // cameras now connected.
        m_available = m_cameras.availableCameras();
        refresh();
        if (m_available.empty()) {
            throw std::runtime_error("No camera is connected");
        }
        const CameraLens wanted = front ? CameraLens::front : CameraLens::back;
        auto chosen = std::find_if(m_available.begin(), m_available.end(),
                                   [wanted](const CameraDescription& c) { return c.lens == wanted; });
        // With no camera of the wanted lens the first one is taken, so a machine with a single
        // camera works whichever lens is asked for.
        if (chosen == m_available.end()) {
            chosen = m_available.begin();
        }
        std::unique_ptr<CameraController> controller = m_cameras.create(*chosen);
        CameraController* raw = controller.get();
        connect(raw, &CameraController::frame, this, [this](const QImage& image) {
            // The last frame is kept as well as shown, because refresh fades it out over the photo
            // when that arrives.
            m_frame = image;
            static_cast<FittedImage*>(m_preview)->setImage(image);
        });
        // Held before it starts so that leaving the screen meanwhile releases it.
        m_controller = std::move(controller);
        co_await raw->initialize();
        if (!alive) {
            co_return;
        }
        // A newer start or finish may have destroyed `raw` during the wait, so the pointer is
        // compared before it is used.
        if (m_controller.get() != raw) {
            co_return; // a newer start replaced it
        }
        // The flash choice belongs to the screen and may predate this controller, so it is applied
        // to each one that starts.
        raw->setFlash(m_flash);
        m_ready = true;
        refresh();
    } catch (...) {
        // The failure is stored and handled below because C++ does not allow co_await inside a
        // catch block, and the alert has to be awaited.
        failure = std::current_exception();
    }
    if (!failure || !alive) {
        co_return;
    }
    m_controller.reset();
    AppLog::error(QStringLiteral("Camera is unavailable."), failure);
    m_body->setCurrentIndex(2);
    AlertModal::Options options;
    options.message = QStringLiteral("message.camera.unavailable.message");
    options.useTranslate = true;
    // The screen closes without a photo once the alert has been answered, unless it has gone in
    // the meantime.
    co_await AlertModal::show(m_navigator, QStringLiteral("message.camera.unavailable.title"), options);
    if (alive) {
        finish(std::nullopt);
    }
}

// Stores the path of a new shot and lets refresh react to it. `m_taking` turns away a second press
// while the first is still running. An empty path counts as no photo, and an error is logged,
// leaving the screen ready for another try.
Task<> CameraPhoto::takePhoto() {
    const QPointer alive(this);
    if (m_taking) {
        co_return;
    }
    m_taking = true;
    refresh();
    try {
        if (m_controller) {
            const QString path = co_await m_controller->takePicture();
            if (!alive) {
                removeShot(path); // the screen closed while the shutter ran
            } else if (!path.isEmpty()) {
                m_photo = path;
            }
        }
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error while taking picture."), error);
    }
    if (!alive) {
        co_return;
    }
    m_taking = false;
    refresh();
}

void CameraPhoto::switchFlash() {
    m_flash = !m_flash;
    if (m_controller) {
        m_controller->setFlash(m_flash);
    }
    refresh();
}

void CameraPhoto::retake() {
    // While a crop runs, usePhoto and onCropped still work with the photo and its cropper, so
    // neither may be removed here.
    if (m_cropping) {
        return;
    }
    discardPhoto();
    refresh();
}

// Uses no member of the screen and must stay that way, since takePhoto calls it after the screen
// has gone.
void CameraPhoto::removeShot(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    // The shot leaves nothing behind in its private folder.
    QFile::remove(path);
    // rmdir removes a folder only if it is empty, so a folder with other content stays.
    QDir().rmdir(QFileInfo(path).absolutePath());
}

void CameraPhoto::discardPhoto() {
    if (m_photo) {
        removeShot(*m_photo);
    }
    m_photo.reset();
}

// Answers the photo, after cropping it first when a circle is wanted. The crop has two waits, for
// the cropper to load and for onCropped to clear `m_cropping`. Both are measured by the same
// timer, so together they last about kCropWait at most: if loading takes 2 seconds, the crop has
// that much less.
Task<> CameraPhoto::usePhoto() {
    const QPointer alive(this);
    if (m_cropCircle && m_photo && m_cropper != nullptr) {
        m_cropping = true;
        refresh();
        // The crop ends by `onCropped`; a crop that never delivers answers the photo uncropped.
        QElapsedTimer waited;
        waited.start();
        while (alive && m_cropper != nullptr && m_cropper->isLoading() &&
               waited.elapsed() < kCropWait.count()) {
            // Sleeping in a coroutine keeps the event loop running, which the cropper needs to
            // load and deliver. The screen can be deleted during such a pause, so the loop
            // condition tests `alive` first.
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        }
        if (alive && m_cropper != nullptr) {
            m_cropper->cropCircle();
        }
        while (alive && m_cropping && waited.elapsed() < kCropWait.count()) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        }
        if (!alive) {
            co_return;
        }
        m_cropping = false;
    }
    finish(m_photo);
}

void CameraPhoto::onCropped(QByteArray bytes) {
    if (m_photo) {
        // QSaveFile replaces the photo only on commit. If opening, writing or committing fails,
        // the uncropped photo stays under the same path and is the one answered.
        QSaveFile out(*m_photo);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
            AppLog::warn(QStringLiteral("Error while cropping image."),
                         LogError::fromText(out.errorString()));
        }
    }
    // Cleared after a failed write too: this ends the wait in usePhoto, which notices it at its
    // next 50 ms check.
    m_cropping = false;
    refresh();
}

void CameraPhoto::onInactive() {
    // `m_ready` stays set although the controller is gone, which tells onResumed to start again.
    // While a start is still running it is false, and both methods do nothing.
    if (m_ready) {
        m_controller.reset();
    }
}

void CameraPhoto::onResumed() {
    if (m_ready) {
        runDetached(startCamera(false), QStringLiteral("Starting the camera failed"));
    }
}

// The first answer wins, and later calls return at once, such as the one after the alert when
// Cancel was already pressed. With a path, the file passes to the receiver and the destructor
// leaves it alone. Without one, the shot is deleted and an empty string is emitted.
void CameraPhoto::finish(std::optional<QString> path) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    // The camera is released and the state settled before the signal, as a receiver may delete the
    // screen. Nothing after the signal touches a member.
    m_controller.reset();
    m_answered = path.has_value();
    if (!m_answered) {
        discardPhoto();
    }
    Q_EMIT finished(path.value_or(QString()));
}

// Brings the widgets in line with the state and can be called repeatedly: a photo view is created
// only when there is none yet.
void CameraPhoto::refresh() {
    AppIcons::apply(m_flashButton, m_flash ? kFlashOn : kFlashOff, 24, Qt::white);
    m_flashMark->setVisible(m_flash);
    // The photo view follows the captured photo.
    if (m_photo) {
        // Worked out before the view is created below, since afterwards the pointer would no
        // longer be null. This way the fade runs once per photo and not on later refreshes.
        const bool arrived = m_cropCircle ? m_cropper == nullptr : m_photoView == nullptr;
        if (m_cropCircle && m_cropper == nullptr) {
            m_cropper = new ImageCropper(*m_photo, new CapturedPhoto(*m_photo, nullptr),
                                         [this](QByteArray bytes) { onCropped(std::move(bytes)); });
            m_body->addWidget(m_cropper);
        } else if (!m_cropCircle && m_photoView == nullptr) {
            m_photoView = new CapturedPhoto(*m_photo, nullptr);
            m_body->addWidget(m_photoView);
        }
        m_body->setCurrentWidget(m_cropCircle ? static_cast<QWidget*>(m_cropper) : m_photoView);
        if (arrived) {
            // Created after the page switch so that it lies on top of the new page. It belongs to
            // the body's holder but is not part of the layout.
            new FadeOut(m_frame, m_body->parentWidget());
        }
    } else {
        // Deleting a null pointer does nothing, so this also works before the first shot. Clearing
        // the pointers makes the next photo count as newly arrived and get a view of its own.
        delete m_cropper;
        m_cropper = nullptr;
        delete m_photoView;
        m_photoView = nullptr;
        if (m_body->currentIndex() != 2) {
            m_body->setCurrentIndex(m_ready ? 1 : 0);
        }
    }
    m_toolbar->refresh(m_photo.has_value(), m_taking, static_cast<int>(m_available.size()), m_cropping);
}

} // namespace orvo
