/*
 * Shows one FAQ in a bottom sheet: the answer as rich text, then a video button, a file tile and
 * link buttons where the FAQ has them. `show` builds the sheet inside a modal and waits for it.
 * Links from the answer and the buttons pass `isWebLink` before a web view opens, while the file
 * and videos without a known YouTube id go to the `openFile` function given by the caller. Presses
 * start detached tasks, so the handlers check through a guarded pointer that the sheet still
 * exists.
 */
#include "features/ombrix/room/ombrix_faq_sheet.h"

#include "domain/media/media_file_type.h"
#include "features/ombrix/room/ombrix_chat_room_state.h"
#include "features/ombrix/room/widgets/ombrix_attachments.h"
#include "foundation/async/detached.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/sheets/bottom_sheet.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace orvo {
namespace {

// A rich-text view that loads nothing: no picture or style sheet, remote or local, so an
// answer can neither make the client reach a third party nor show the device's files.
// Every resource is answered with an empty one of its kind: an empty answer would let the
// document read a local address itself, and a picture that fails to load is read again
// straight from its name.
class OfflineTextBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl&) override {
        if (type == QTextDocument::ImageResource) {
            // A real pixel is needed, as a null image would count as a failed load and start the
            // second read described above.
            QImage blank(1, 1, QImage::Format_ARGB32);
            blank.fill(Qt::transparent);
            return blank;
        }
        if (type == QTextDocument::StyleSheetResource) {
            return QString(QLatin1String(""));
        }
        return QByteArray("");
    }
};

// QUrl stores the scheme in lower case, so "HTTPS" passes as well. Relative links, an empty
// address and schemes such as file or mailto are refused.
bool isWebLink(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

} // namespace

OmbrixFaqSheet::OmbrixFaqSheet(::orvo_protobuf::Faq faq, Navigator& navigator, OmbrixOpenFile openFile,
                               QWidget* parent)
    : QWidget(parent)
    , m_faq(std::move(faq))
    , m_navigator(navigator)
    , m_openFile(std::move(openFile)) {
    setObjectName(QStringLiteral("OmbrixFaqSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignTop);

    auto* answer = new OfflineTextBrowser(this);
    m_answer = answer;
    m_answer->setObjectName(QStringLiteral("faqAnswer"));
    // Keeps the browser from following links by itself, which would replace the answer; a click
    // still emits `anchorClicked`, and the handler below decides what happens.
    m_answer->setOpenLinks(false);
    m_answer->setOpenExternalLinks(false);
    m_answer->setFrameShape(QFrame::NoFrame);
    m_answer->setReadOnly(true);
    // Scripts never run in a QTextDocument; the HTML is set as the service sent it.
    m_answer->setHtml(ombrixLocalized(m_faq.answer()));
    m_answer->setMinimumHeight(120);
    // Becomes null when the sheet is destroyed. The file tile's callback is a plain function with
    // no signal connection for Qt to cut, so it relies on this check.
    QPointer<OmbrixFaqSheet> self(this);
    connect(m_answer, &QTextBrowser::anchorClicked, this, [self](const QUrl& url) {
        if (self && isWebLink(url)) {
            runDetached(WebViewBottomSheet::show(self->m_navigator, url.toString()),
                        QStringLiteral("Opening an FAQ link failed"));
        }
    });
    column->addWidget(m_answer, 1);

    // An FAQ without a video address has no video: the lookup would answer its "not found" text.
    const QString embed = m_faq.embed_url().empty() ? QString() : ombrixLocalized(m_faq.embed_url());
    if (!embed.isEmpty()) {
        // Kept as a member because `openVideo` chooses its route by it when the button is pressed.
        m_youtubeId = youtubeVideoId(embed);
        m_video = new QPushButton(this);
        m_video->setObjectName(QStringLiteral("faqVideo"));
        followThemedIcon(m_video, 0xe037 /* play_arrow */, 24, &primaryColorOf);
        m_video->setText(uiText(QStringLiteral("ombrix.faq_play_video")));
        // A known id is put into a standard watch address, whatever form the service sent; without
        // one the address is used as it came.
        const QString address =
            m_youtubeId ? QStringLiteral("https://www.youtube.com/watch?v=") + *m_youtubeId : embed;
        connect(m_video, &QPushButton::clicked, this, [self, address] {
            if (self) {
                runDetached(self->openVideo(address), QStringLiteral("Opening an FAQ video failed"));
            }
        });
        column->addWidget(m_video, 0, Qt::AlignLeft);
    }

    if (m_faq.has_embedded_file()) {
        ChatMessageAttachmentFile tile;
        tile.fileName = QString::fromStdString(m_faq.embedded_file().file_name());
        // Only the part after the last dot counts, in lower case: "Guide.PDF" gives "pdf", and a
        // name without a dot gives an empty extension.
        tile.fileExt = QFileInfo(tile.fileName).suffix().toLower();
        // An extension that maps to no media type becomes `unknown`, and the next line then marks
        // the tile as not previewable.
        tile.mediaType = mediaFileTypeFromExtension(tile.fileExt).value_or(MediaFileType::unknown);
        tile.previewable = tile.mediaType != MediaFileType::unknown && tile.mediaType != MediaFileType::all;
        m_file = new OmbrixFaqFileTile(
            std::move(tile),
            [self] {
                if (self) {
                    runDetached(self->openEmbeddedFile(), QStringLiteral("Opening an FAQ file failed"));
                }
            },
            this);
        m_file->setObjectName(QStringLiteral("faqFile"));
        column->addWidget(m_file, 0, Qt::AlignLeft);
    }

    if (!m_faq.buttons().empty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        for (int i = 0; i < m_faq.buttons_size(); ++i) {
            // Without a localized option the button still appears, with no label, so the buttons
            // stay in step with the indices of `m_faq`.
            const std::optional<::orvo_protobuf::Faq::Button::LocalizedOption> option =
                ombrixLocalizedOption(m_faq.buttons(i));
            auto* button = new QPushButton(option ? QString::fromStdString(option->text()) : QString(), this);
            button->setObjectName(QStringLiteral("faqButton"));
            // Captures the index, not the option; it stays valid only as long as the buttons in
            // `m_faq` are left unchanged.
            connect(button, &QPushButton::clicked, this, [self, i] {
                if (!self) {
                    return;
                }
                // Looked up again at the press, as the label was.
                const auto pressed = ombrixLocalizedOption(self->m_faq.buttons(i));
                // A missing option gives an empty QUrl, which is invalid, so `isWebLink` refuses
                // it and the press does nothing.
                const QUrl url(pressed ? QString::fromStdString(pressed->url()) : QString());
                if (isWebLink(url)) {
                    runDetached(WebViewBottomSheet::show(self->m_navigator, url.toString()),
                                QStringLiteral("Opening an FAQ button failed"));
                }
            });
            m_buttons << button;
            row->addWidget(button);
        }
        row->addStretch(1);
        column->addLayout(row);
    }
}

OmbrixFaqFileTile::OmbrixFaqFileTile(ChatMessageAttachmentFile file, std::function<void()> onPress,
                                     QWidget* parent)
    : QWidget(parent)
    , m_file(std::move(file))
    , m_onPress(std::move(onPress)) {
    setCursor(Qt::PointingHandCursor);
    // The fixed vertical policy makes the height from `sizeHint` binding, so the tile is as tall
    // as the area `paintEvent` draws; the width may vary.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize OmbrixFaqFileTile::sizeHint() const {
    return QSize(320, int(ChatMessageAttachmentFile::kThumbnail));
}

void OmbrixFaqFileTile::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = currentTheme();
    // The sheet fetches no thumbnail for this file, so a null image is passed. Colours come from
    // the current theme at each paint.
    m_file.paint(painter, QRectF(0, 0, width(), ChatMessageAttachmentFile::kThumbnail), font().family(),
                 theme.scheme.onSurface, theme.scheme.onSurfaceVariant, QImage());
}

void OmbrixFaqFileTile::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed even when the pointer has left it; the
    // `rect()` test lets a user cancel by dragging off the tile. Other buttons go to the base
    // class.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onPress) {
        m_onPress();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

Task<> OmbrixFaqSheet::show(Navigator& navigator, ::orvo_protobuf::Faq faq, OmbrixOpenFile openFile) {
    // Read before `faq` is moved into the sheet, since the header builder may run after the body
    // builder.
    const QString question = ombrixLocalized(faq.question());
    // The builder moves `faq` and `openFile` out of this coroutine's frame, so it can make a
    // proper sheet only once. Capturing by reference works because the frame lives until the
    // modal's wait ends.
    const ViewBuilder body = [&] {
        return new OmbrixFaqSheet(std::move(faq), navigator, std::move(openFile));
    };
    const ViewBuilder header = [&] { return new BottomSheetHeader(question); };
    BottomSheetOptions options;
    options.isScrollable = true;
    co_await showBottomSheetModal(navigator, body, &AppThemeData::card, true, header, options);
}

// The address is taken by value, so the coroutine owns its copy even if the button and its handler
// are gone while it waits.
Task<> OmbrixFaqSheet::openVideo(QString address) {
    // Each route ends with its wait and reads no member afterwards, since the sheet may have been
    // closed in the meantime.
    if (m_youtubeId) {
        // No embedded player in this build: the watch page opens in the browser.
        co_await WebViewBottomSheet::show(m_navigator, address);
        co_return;
    }
    // An address that cannot be fetched ends in an alert here and never reaches `m_openFile`.
    if (!isOmbrixFetchableUrl(address)) {
        AlertModal::Options options;
        options.message = QStringLiteral("ombrix.cannot_be_loaded_or_unsupported");
        options.useTranslate = true;
        co_await AlertModal::show(m_navigator, QStringLiteral("ombrix.unable_to_open_attachment"), options);
        co_return;
    }
    // `fileName` takes the last part of the path without any query. A name with a dot is kept, so
    // "clip.webm" stays, while "clip" becomes "clip.mp4".
    const QString name = QUrl(address).fileName();
    co_await m_openFile(m_navigator, name.contains(QLatin1Char('.')) ? name : name + QStringLiteral(".mp4"),
                        address, QStringLiteral("video/mp4"));
}

// Started only from the file tile, which exists only when the FAQ has an embedded file. The
// content type is left empty, unlike for videos, so `m_openFile` gets just the name and the
// address to go by.
Task<> OmbrixFaqSheet::openEmbeddedFile() {
    const QString name = QString::fromStdString(m_faq.embedded_file().file_name());
    co_await m_openFile(m_navigator, name, QString::fromStdString(m_faq.embedded_file().file_url()),
                        QString());
}

} // namespace orvo
