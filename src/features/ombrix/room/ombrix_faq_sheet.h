#pragma once

#include "features/conversation/widgets/chat_message_attachment_file.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"
#include "vcclient/proto/common.pb.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QTextBrowser;

namespace orvo {

// The embedded file of an FAQ drawn as a message's attachment tile: the type tile, the
// name, and the unsupported-file notice for a kind that cannot be previewed; a press opens it.
class OmbrixFaqFileTile : public QWidget {
public:
    OmbrixFaqFileTile(ChatMessageAttachmentFile file, std::function<void()> onPress,
                      QWidget* parent = nullptr);
    const ChatMessageAttachmentFile& attachment() const { return m_file; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ChatMessageAttachmentFile m_file;
    std::function<void()> m_onPress;
};

// Opens a file known by its address in the attachment preview (the room's seam).
using OmbrixOpenFile = std::function<Task<>(Navigator&, QString fileName, QString url, QString mime)>;

// The body of the sheet of an FAQ a bot answered with: the answer as rich text (no
// scripts, no remote pictures; http and https links open in the web page), the video
// (a YouTube video opens its watch page; any other address plays in the file preview),
// the embedded file's tile and the FAQ's buttons.
class OmbrixFaqSheet : public QWidget {
public:
    OmbrixFaqSheet(::orvo_protobuf::Faq faq, Navigator& navigator, OmbrixOpenFile openFile,
                   QWidget* parent = nullptr);

    // A scrollable bottom sheet headed by the question; completes when it closes.
    static Task<> show(Navigator& navigator, ::orvo_protobuf::Faq faq, OmbrixOpenFile openFile);

    QTextBrowser* answer() const { return m_answer; }
    // The video's control, or null without a video.
    QPushButton* video() const { return m_video; }
    const std::optional<QString>& youtubeId() const { return m_youtubeId; }
    OmbrixFaqFileTile* embeddedFile() const { return m_file; }
    const QList<QPushButton*>& buttons() const { return m_buttons; }

private:
    Task<> openEmbeddedFile();
    Task<> openVideo(QString address);

    ::orvo_protobuf::Faq m_faq;
    Navigator& m_navigator;
    OmbrixOpenFile m_openFile;
    QTextBrowser* m_answer = nullptr;
    QPushButton* m_video = nullptr;
    std::optional<QString> m_youtubeId;
    OmbrixFaqFileTile* m_file = nullptr;
    QList<QPushButton*> m_buttons;
};

} // namespace orvo
