#pragma once

#include "api/http/cancel_token.h"
#include "database/entities/media_file_entity.h"
#include "domain/json/json.h"
#include "features/app_services/app_routes.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace orvo {

class AttachmentPreviewCubit;

// Which viewer of the files pages opens a ready attachment.
enum class AttachmentViewerKind { audio, video, image, textDocument, document, unsupported };
AttachmentViewerKind attachmentViewerKind(const MediaFileEntity& file);

// The files pages' viewers, set by the composition root (this layer does not link them);
// every kind is asked, the unsupported one too. A kind the factory answers null for, or no
// factory at all, opens the unsupported view.
// A viewer the factory made. A viewer that heads itself with the file's name gives a way to
// add a control to that header that closes the route it is on: the preview's own frame then
// adds no second name. A plain widget has no header of its own.
struct AttachmentViewer {
    AttachmentViewer(QWidget* widget = nullptr)
        : widget(widget) {}
    AttachmentViewer(QWidget* widget, std::function<QWidget*()> addRouteClose)
        : widget(widget)
        , addRouteClose(std::move(addRouteClose)) {}
    QWidget* widget;
    // Adds the close control and answers it.
    std::function<QWidget*()> addRouteClose;
};

class AttachmentViewers {
public:
    using Factory = std::function<AttachmentViewer(AttachmentViewerKind kind, const MediaFileEntity& file)>;
    static void set(Factory factory, const void* owner);
    static void clear(const void* owner);
    static AttachmentViewer create(AttachmentViewerKind kind, const MediaFileEntity& file);
};

// A circular download indicator: determinate with a fraction, else spinning.
class AttachmentProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit AttachmentProgressRing(int size, QWidget* parent = nullptr);
    void setFraction(std::optional<double> fraction);
    std::optional<double> fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> m_fraction;
    QVariantAnimation* m_spin;
    double m_angle = 0;
};

// The full-screen view that opens a message's file: the download with its progress and
// a way to give up, then the viewer of the file's kind, or why it cannot be shown.
class ConversationAttachmentPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute = routes::kChatAttachmentOpened;
    struct Progress {
        qint64 received = 0;
        qint64 expected = 0;
        bool operator==(const Progress&) const = default;
    };

    // `fromUrl`: fetched directly by its url (files known only by their URL); otherwise
    // through the media store by its id. `updateChatMessages`: the messages that carry the
    // file are rewritten once it became usable, so their bubbles refresh. The holder does
    // the fetching; the preview owns it.
    ConversationAttachmentPreview(MediaFileEntity file, bool fromUrl, bool updateChatMessages,
                                  std::unique_ptr<AttachmentPreviewCubit> holder, Navigator& navigator,
                                  QWidget* parent = nullptr);
    ~ConversationAttachmentPreview() override;

    // The route's arguments; the url goes without its query and fragment (tokens).
    static Json routeArguments(const MediaFileEntity& file, bool updateChatMessages);
    // Pushes the preview as its full-screen route (a barrier tap dismisses it).
    static RoutePtr push(Navigator& navigator, MediaFileEntity file,
                         std::unique_ptr<AttachmentPreviewCubit> holder, bool updateChatMessages = false);
    // A bubble's tap on its file: a deleted file shows the alert and opens nothing.
    static Task<> openFromMessage(Navigator& navigator, MediaFileEntity file,
                                  std::unique_ptr<AttachmentPreviewCubit> holder);

    // Shown inside another screen rather than as its own route: the frames keep the file's
    // name but drop their close controls, which would have no route to close, and the file
    // is shown for as long as the preview lives.
    void embed();

    // Another file starts a new preparation (with the same cancel token).
    void setMediaFile(MediaFileEntity file);
    // The fetch's progress report: received and expected bytes (expected below 1 when unknown).
    void reportProgress(qint64 received, qint64 expected);

    Progress progress() const { return m_progress; }
    bool isFinished() const { return m_finished; }
    const std::optional<MediaFileEntity>& result() const { return m_result; }
    CancelToken cancelToken() const { return m_cancel; }
    AttachmentProgressRing* progressRing() const { return m_ring; }
    // The downloading view's close control.
    QWidget* closeButton() const { return m_close; }
    QLabel* sizeLabel() const { return m_size; }
    QLabel* countLabel() const { return m_count; }
    // The viewer shown for a ready file, or null.
    QWidget* viewer() const { return m_viewer; }
    QWidget* unsupportedView() const { return m_unsupported; }
    QWidget* downloadingView() const { return m_downloading; }
    // The ready file under its name and close control (the viewer's own header, when it has one).
    QWidget* viewerFrame() const { return m_viewerFrame; }
    // The close control shown for the ready file: the frame's, or the one in the viewer's header.
    QWidget* viewerCloseButton() const;

private:
    Task<> prepare(MediaFileEntity file, int generation);
    Task<> askCancel();
    // Takes the cancel question away, answered as declined: it asks about a download that
    // has ended, or belongs to a preview that is going.
    void dismissQuestion();
    void render();
    void closeRoute();

    MediaFileEntity m_file;
    bool m_fromUrl;
    bool m_updateChatMessages;
    std::unique_ptr<AttachmentPreviewCubit> m_holder;
    Navigator& m_navigator;
    CancelToken m_cancel;
    Progress m_progress;
    bool m_finished = false;
    std::optional<MediaFileEntity> m_result;
    int m_generation = 0;
    // The open cancel question, if any, and whether its navigator is still there: the
    // navigator may go before this preview does.
    std::weak_ptr<Route> m_question;
    QPointer<Navigator> m_navigatorAlive;
    QStackedWidget* m_pages;
    QWidget* m_downloading;
    QWidget* m_unsupported;
    QWidget* m_viewerPage;
    // The viewer page under the file's name and a close control.
    QWidget* m_viewerFrame = nullptr;
    bool m_embedded = false;
    QWidget* m_viewer = nullptr;
    // The close control in the viewer's own header, when the viewer has one.
    QPointer<QWidget> m_viewerClose;
    bool m_viewerHeaded = false;
    AttachmentProgressRing* m_ring;
    QWidget* m_close = nullptr;
    QLabel* m_size;
    QLabel* m_count;
};

} // namespace orvo
