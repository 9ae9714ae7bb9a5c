/*
 * Builds the widgets for what a quoted message carries: its file, a message it quotes in turn, or
 * a shared location. The file and the quoted message are looked up by coroutines started in the
 * constructors, so those widgets begin with a progress ring or with no size at all and fill in
 * when the answer comes. A widget can be destroyed during that wait, so both coroutines check a
 * QPointer before they touch members again. The location widget has no such lookup and reads its
 * payload at each size query and paint.
 */
#include "features/conversation/widgets/chat_quote_message_attachment.h"

#include "features/conversation/widgets/chat_message_attachment_file.h"
#include "features/conversation/widgets/chat_message_payload.h"
#include "features/conversation/widgets/message_payload_views.h"
#include "foundation/async/detached.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/map_tiles.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace orvo {
namespace {

// Material "insert_drive_file": a file that could not be found.
constexpr char16_t kFileGlyph = 0xe24d;
constexpr int kLeading = 40;

// Works on a copy of the label's own font, so the family stays and only size and weight change.
QFont infoFont(QFont font, double points, QFont::Weight weight) {
    setLogicalPointSize(font, points, kAppTextScaleDamping);
    font.setWeight(weight);
    return font;
}

} // namespace

// The tile belongs to parent. Its icon is painted once, here, for the pixel ratio the parent has
// at this moment, or 1 without a parent.
QLabel* chatMediaFileTile(const MediaFileEntity& file, QWidget* parent) {
    auto* tile = new QLabel(parent);
    tile->setFixedSize(kLeading, kLeading);
    // The small tile of a quoted or shared file is never in the deleted look; it is the
    // file's type icon as its own row draws it.
    ChatMessageAttachmentFile row = ChatMessageAttachmentFile::fromMediaFile(file, false);
    row.deleted = false;
    const qreal ratio = parent != nullptr ? parent->devicePixelRatioF() : 1.0;
    // Sized in device pixels, 60 by 60 at a ratio of 1.5. Setting the ratio before the painter
    // opens lets the drawing below use coordinates from 0 to 40.
    QPixmap icon(QSize(kLeading, kLeading) * ratio);
    icon.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, so it is cleared before an icon that may not cover it
    // all.
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    row.paintIcon(painter, QRectF(0, 0, kLeading, kLeading), tile->font().family(), row.thumbnailImage());
    // The painter has to let go of the pixmap before the label takes it.
    painter.end();
    tile->setPixmap(icon);
    return tile;
}

ChatQuoteMessageAttachment::ChatQuoteMessageAttachment(ChatMessageEntity message, FindMediaFile findMediaFile,
                                                       QWidget* parent)
    : QWidget(parent)
    , m_message(std::move(message)) {
    setObjectName(QStringLiteral("ChatQuoteMessageAttachment"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    m_row = row;
    row->setSpacing(10);
    // m_leading is whatever stands in the first slot: the ring now, later the file's tile or the
    // glyph.
    m_leading = new ProgressRing(kLeading, this);
    row->addWidget(m_leading);
    auto* info = new QVBoxLayout;
    info->setSpacing(0);
    // The lines of a bubble's attachment row: the name on one line cut with an ellipsis (a long
    // name must not widen the composer), the size and the notice in smaller type.
    m_name = new ClampedLabel(uiText(QStringLiteral("label.conversation.attachment.processing")), this, 1);
    m_name->setObjectName(QStringLiteral("quoteAttachmentName"));
    m_name->setLineHeight(std::nullopt);
    // Its hint is the whole name, so the row takes the strip's width; its least width is an
    // ellipsis, so it never widens the strip.
    m_name->setFont(infoFont(m_name->font(), 14, QFont::Normal));
    m_size = new QLabel(this);
    m_size->setFont(infoFont(m_size->font(), 10, QFont::Normal));
    // Stays hidden until showFile has a size above 0 to put in it.
    m_size->hide();
    m_notice = new QLabel(uiText(QStringLiteral("label.conversation.attachment.unsupported_file")), this);
    m_notice->setFont(infoFont(m_notice->font(), 10, QFont::DemiBold));
    m_notice->setStyleSheet(QStringLiteral("color: #EE7623;"));
    m_notice->hide();
    info->addWidget(m_name);
    info->addWidget(m_size);
    info->addWidget(m_notice);
    row->addLayout(info, 1);
    column->addLayout(row);
    if (!m_message.text.isEmpty()) {
        auto* text = new ClampedLabel(m_message.text, this);
        text->setObjectName(QStringLiteral("quoteAttachmentText"));
        text->setLineHeight(std::nullopt);
        text->setToolTipWhenCut(false);
        // With its width hint ignored, a long text takes the width it is given instead of asking
        // for more.
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QFont font = text->font();
        // As the strip's own quoted text: it grows with the desktop's text size.
        setLogicalPixelSize(font, 16);
        text->setFont(font);
        column->addWidget(text);
    }
    // Started last: should the lookup answer without suspending, load could run to its end right
    // here, and it uses the row and the labels made above.
    runDetached(load(std::move(findMediaFile)), QStringLiteral("Error while looking up a quoted file"));
}

ChatQuoteMessageAttachment::~ChatQuoteMessageAttachment() {}

// Ends in one of three ways: the widget is gone and nothing happens, the file is found and
// showFile takes over, or the glyph and the unable-to-process text appear. The last also covers a
// message without a file id and an empty findMediaFile. The finder is taken by value, so the
// coroutine keeps it through the wait.
Task<> ChatQuoteMessageAttachment::load(FindMediaFile findMediaFile) {
    const QPointer alive(this);
    std::optional<MediaFileEntity> file;
    if (m_message.mediaFileId && findMediaFile) {
        // Copied into the coroutine's frame, so the lookup does not depend on a member of a widget
        // that may go away.
        const std::int64_t id = *m_message.mediaFileId;
        file = co_await findMediaFile(id);
    }
    if (!alive) {
        co_return;
    }
    if (file) {
        showFile(*file);
        co_return;
    }
    m_shown = Shown::unableToProcess;
    auto* glyph = new QLabel(this);
    followTheme(glyph, [glyph](const AppThemeData& theme) {
        glyph->setPixmap(
            AppIcons::pixmap(kFileGlyph, kLeading, theme.primaryColor, glyph->devicePixelRatioF()));
    });
    glyph->setFixedSize(kLeading, kLeading);
    m_row->replaceWidget(m_leading, glyph);
    m_leading->deleteLater();
    m_leading = glyph;
    m_name->setText(uiText(QStringLiteral("label.conversation.attachment.unable_process")));
}

// Runs at most once per widget, from load, while m_leading is still the ring.
void ChatQuoteMessageAttachment::showFile(const MediaFileEntity& file) {
    m_shown = Shown::file;
    QLabel* tile = chatMediaFileTile(file, this);
    m_row->replaceWidget(m_leading, tile);
    m_leading->deleteLater();
    m_leading = tile;
    QString name = file.fileName;
    // No-break spaces leave the name no ordinary space to wrap at. The replacement works in place,
    // hence the copy of the file's name.
    m_name->setText(isolatedText(name.replace(QLatin1Char(' '), QChar(0x00A0))));
    // A size of 0 keeps the line hidden. In an English locale 1536 bytes reads 1.50 KiB.
    if (file.size > 0) {
        m_size->setText(QLocale().formattedDataSize(file.size));
        m_size->show();
    }
    const bool previewable =
        file.mediaType == MediaFileType::image || file.mediaType == MediaFileType::video ||
        file.mediaType == MediaFileType::audio || file.mediaType == MediaFileType::document;
    m_notice->setVisible(!previewable && !file.isUnsupported());
}

// Without a quoted uuid in the payload, or without a finder, no lookup starts and the widget stays
// at 0 by 0.
ChatQuotedQuoteWidget::ChatQuotedQuoteWidget(const QString& payload, FindMessage find, Present present,
                                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("quoteQuotedMessage"));
    if (const std::optional<QString> uuid = quotedMessageUuid(payload); uuid && find) {
        runDetached(load(*uuid, std::move(find), std::move(present)),
                    QStringLiteral("Error while looking up a quoted message"));
    }
}

// The arguments are taken by value, so they live in the coroutine's frame through the wait even
// when the widget does not.
Task<> ChatQuotedQuoteWidget::load(QString uuid, FindMessage find, Present present) {
    const QPointer alive(this);
    const std::optional<ChatMessageItem> quoted = co_await find(uuid);
    // A message that is not found, or an empty present, leaves m_view unset, so the widget goes on
    // taking no room.
    if (!alive || !quoted || !present) {
        co_return;
    }
    m_view = ChatQuoteMessageView::make(present(*quoted), true);
    // The hint has just changed from 0 by 0, so the layout must ask for it again; update() alone
    // would repaint the old, empty area.
    updateGeometry();
    update();
}

QSize ChatQuotedQuoteWidget::sizeHint() const {
    if (!m_view) {
        return QSize(0, 0);
    }
    const AppThemeData& theme = currentTheme();
    // Measured with the same style values paintEvent draws with. A change to one must be made to
    // the other, or the text will not fit its widget.
    return m_view
        ->size(PayloadPaintStyle{theme.fontFamily, theme.isDark(), theme.textTheme.body.color, m_textScale},
               420)
        .toSize();
}

// The factor enters both the measured size and the drawing, so a new one needs a layout pass as
// well as a repaint.
void ChatQuotedQuoteWidget::setTextScale(double factor) {
    if (factor == m_textScale) {
        return;
    }
    m_textScale = factor;
    updateGeometry();
    update();
}

void ChatQuotedQuoteWidget::paintEvent(QPaintEvent*) {
    if (!m_view) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = currentTheme();
    // Painted at the hint's size, not the widget's, so a layout that stretches the widget does not
    // stretch the quote.
    m_view->paint(
        painter, QRectF(QPointF(0, 0), QSizeF(sizeHint())),
        PayloadPaintStyle{theme.fontFamily, theme.isDark(), theme.textTheme.body.color, m_textScale});
}

ChatMessageSharedLocationWidget::ChatMessageSharedLocationWidget(QString payload, QWidget* parent)
    : QWidget(parent)
    , m_payload(std::move(payload)) {
    setObjectName(QStringLiteral("ChatMessageSharedLocation"));
    // Tiles can arrive after the first paint, so a loaded tile asks for another. MapTiles is
    // shared, so tiles loaded for other views trigger it too.
    connect(&MapTiles::instance(), &MapTiles::tileLoaded, this, qOverload<>(&QWidget::update));
}

bool ChatMessageSharedLocationWidget::hasPlace() const {
    return sharedLocation(m_payload).has_value();
}

// A payload without a place takes no room, in step with paintEvent, which then draws nothing.
QSize ChatMessageSharedLocationWidget::sizeHint() const {
    return hasPlace() ? QSize(260, int(ChatMessageSharedLocationView::kThumbnail)) : QSize(0, 0);
}

void ChatMessageSharedLocationWidget::paintEvent(QPaintEvent*) {
    const std::optional<LocationMessagePayload> place = sharedLocation(m_payload);
    if (!place) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = currentTheme();
    // Built afresh for each paint from the payload just parsed, so there is no stored view to keep
    // in step.
    const ChatMessageSharedLocationView view{*place, false};
    view.paint(painter, QRectF(rect()),
               PayloadPaintStyle{theme.fontFamily, theme.isDark(), theme.textTheme.body.color, 1.0});
}

} // namespace orvo
