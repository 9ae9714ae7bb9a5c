/*
 * Shows a chat room's messages as list rows: the model turns the room state into rows, and the
 * delegate measures and paints them as day headers, event boxes and bubbles. setState builds one
 * line per shown message, reuses the lines that did not change and tells the view only about the
 * differing rows. setContent brings in thumbnails and FAQs, which can change heights, so it
 * invalidates the sizes kept on the lines. bubbleRect, partsOf, sizeHint and paint share one
 * geometry built on specsOf, so a change of a height or gap has to reach them together.
 */
#include "features/ombrix/room/widgets/ombrix_messages_model.h"

#include "features/conversation/widgets/chat_message_attachment_file.h"
#include "features/conversation/widgets/chat_message_voice.h"
#include "features/conversation/widgets/chat_message_voice_view.h"
#include "features/conversation/widgets/message_bubble.h"
#include "features/ombrix/ombrix_message_text.h"
#include "features/ombrix/room/widgets/ombrix_attachments.h"
#include "foundation/utils/changed_middle.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvo {
namespace {

constexpr int kSide = 16;
constexpr int kGap = 8;
constexpr int kInAvatar = 40;
constexpr int kOutAvatar = 24;
// Space between a bubble's edge and its content, on all four sides; the width left for text or
// parts is the bubble's width less 20.
constexpr int kOmbrixMessagesModelPadding = 10;
// Height of the line above a bubble for the name and of the one below it for the time and status;
// bubbleRect and sizeHint both reserve it.
constexpr int kSmallLine = 16;
constexpr int kEventWidth = 255;
constexpr int kHeaderHeight = 32;
constexpr char16_t kReadIcon = 0xe877;      // done_all
constexpr char16_t kDeliveredIcon = 0xe876; // done
constexpr char16_t kBrokenIcon = 0xe3ad;    // broken_image
constexpr char16_t kFormIcon = 0xe85d;      // assignment
constexpr char16_t kCalendarIcon = 0xe878;  // event
constexpr char16_t kAttachIcon = 0xe226;    // attach_file
constexpr char16_t kChevronIcon = 0xe5cc;   // chevron_right
constexpr int kPartGap = 8;

QFont sized(const QFont& base, int pixels, bool bold = false) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QString initials(const QString& name) {
    return avatarInitials(name);
}

using Kind = OmbrixMessagesModel::Kind;

Kind kindOf(const QModelIndex& index) {
    return Kind(index.data(OmbrixMessagesModel::KindRole).toInt());
}

// Half of the given width, but not below 120: 768 gives 384, and 200 gives 120. The caller still
// takes the avatar and gap off the result.
int bubbleMaxWidth(int rowWidth) {
    return std::max(120, rowWidth / 2);
}

// The text area of a bubble: wrapped at the bubble's width less its padding.
QRect wrappedBounds(const QFont& font, const QString& text, int maxWidth) {
    // The tall rectangle leaves the height open, so only the width wraps the text. Empty text is
    // measured as one blank, which gives it the height of a line instead of none.
    return QFontMetrics(font).boundingRect(QRect(0, 0, maxWidth - 2 * kOmbrixMessagesModelPadding, 100000),
                                           Qt::TextWordWrap, text.isEmpty() ? QStringLiteral(" ") : text);
}

using Part = OmbrixBubblePart::Kind;
using VcAttachment = ::orvo_protobuf::chat::Attachment;

// One part of a bubble before it has a place: what it is, how high it is and its own copy of the
// attachment. The FAQ and unsupported parts carry an empty attachment.
struct PartSpec {
    Part kind;
    int height;
    VcAttachment attachment;
};

// Null when the index belongs to another kind of model, such as a proxy. Callers then measure
// without the kept values or leave the parts out.
const OmbrixMessagesModel* modelOf(const QModelIndex& index) {
    return dynamic_cast<const OmbrixMessagesModel*>(index.model());
}

// A row's text bounds, kept by its model where it has one.
QRect textBounds(const QModelIndex& index, const QFont& font, int maxWidth) {
    if (const OmbrixMessagesModel* model = modelOf(index)) {
        return model->textBounds(index.row(), font, maxWidth);
    }
    return wrappedBounds(font, index.data().toString(), maxWidth);
}

// A message's time and local day, parsed once per built line.
struct Stamp {
    QString time;
    QDate day;
};

Stamp stampOf(const std::string& createdAt) {
    const QString raw = QString::fromStdString(createdAt);
    const QDateTime time = QDateTime::fromString(raw, Qt::ISODateWithMs);
    if (!time.isValid()) {
        // An unreadable time is shown as it came. Its day stays invalid, so setState starts no day
        // header for it.
        return {raw, {}};
    }
    // The day is taken after the change to local time, so a message sent late in the evening in
    // UTC can fall under the next day's header.
    const QDateTime local = time.toLocalTime();
    // Hours and minutes in the locale's order and clock.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // A short format that includes seconds loses them: "HH:mm:ss" becomes "HH:mm".
    format.remove(QStringLiteral(":ss"));
    return {QLocale().toString(local.time(), format), local.date()};
}

quint64 lineKey(const OmbrixRoomMessage& entry) {
    // Pending entries are known by their local key and the others by message id. The top bit keeps
    // the two apart: local key 5 and message id 5 give different keys.
    return entry.isPending() ? (quint64(1) << 63) | entry.localKey : quint64(entry.message.id());
}

std::string revisionOf(const OmbrixRoomMessage& entry) {
    std::string revision = entry.message.SerializeAsString();
    // The failed flag is not part of the serialized message, so it is added here; otherwise a
    // pending message that fails would keep its old line.
    revision.push_back(entry.failed ? '1' : '0');
    return revision;
}

// The parts above a bubble's text and their heights, for a block `width` wide.
std::vector<PartSpec> specsOf(const QModelIndex& index, int width) {
    std::vector<PartSpec> specs;
    const OmbrixMessagesModel* model = modelOf(index);
    const OmbrixRoomMessage* entry = model ? model->entryAt(index.row()) : nullptr;
    // Day headers and rows of other models have no entry and therefore no parts.
    if (entry == nullptr) {
        return specs;
    }
    const VcMessage& message = entry->message;
    // A bot's FAQ takes the place of the message's attachments.
    if (message.payload().bot_payload().has_faq()) {
        specs.push_back({Part::faq, 56, {}});
    } else if (message.attachments_size() > 0) {
        const OmbrixMessageAttachments sorted = sortOmbrixAttachments(message);
        if (sorted.empty()) {
            specs.push_back({Part::unsupported, 40, {}});
        }
        if (sorted.quickForm) {
            // The order of these pushes is the order from top to bottom in the bubble: form, file,
            // scheduler. The loops in blockHeight and partsOf keep it.
            specs.push_back({Part::quickForm, 48, *sorted.quickForm});
        }
        if (sorted.file) {
            switch (ombrixFileView(*sorted.file)) {
            case OmbrixFileView::picture: {
                // A picture takes 120 until its thumbnail is loaded, then the height that keeps
                // its proportions, held between 24 and 320. At a width of 300, a 600 by 400 image
                // gets 200, and a 200 by 400 image would need 600 and gets 320. The 64-bit product
                // keeps large images from overflowing an int.
                int height = 120;
                const auto& thumbnails = model->content().thumbnails;
                const auto found = thumbnails.find(sorted.file->id());
                if (found != thumbnails.end() && found->second.status == OmbrixThumbnail::Status::loaded &&
                    found->second.image.width() > 0) {
                    const QImage& image = found->second.image;
                    height = std::clamp(int(qint64(width) * image.height() / image.width()), 24, 320);
                }
                specs.push_back({Part::picture, height, *sorted.file});
                break;
            }
            case OmbrixFileView::voice:
                specs.push_back({Part::voice, int(ChatMessageVoiceGeometry::kHeight), *sorted.file});
                break;
            case OmbrixFileView::audio:
                specs.push_back({Part::file, int(ChatMessageAttachmentAudio::kTile), *sorted.file});
                break;
            case OmbrixFileView::placeholder:
                specs.push_back({Part::file, int(ChatMessageAttachmentPlaceholder::kGlyph), *sorted.file});
                break;
            default:
                specs.push_back({Part::file, int(ChatMessageAttachmentFile::kThumbnail), *sorted.file});
                break;
            }
        }
        if (sorted.scheduler) {
            specs.push_back({Part::scheduler, 48, *sorted.scheduler});
        }
    }
    return specs;
}

int blockHeight(const std::vector<PartSpec>& specs) {
    int height = 0;
    for (const PartSpec& spec : specs) {
        // The gap follows each part, the last one too, and so also separates the block from the
        // text. A form and a scheduler give 48 + 8 + 48 + 8 = 112.
        height += spec.height + kPartGap;
    }
    return height;
}

QString formName(const VcAttachment& attachment) {
    if (attachment.has_form()) {
        return ombrixLocalized(attachment.form().name());
    }
    // Protobuf getters return an empty default for an unset field, so an attachment with neither
    // form gives an empty name, and paintPart then shows its general label.
    return ombrixLocalized(attachment.form_submission().form().name());
}

void drawGlyph(QPainter* painter, char16_t glyph, const QRect& rect, const QColor& color) {
    // The pixmap is made for the rectangle's height, so callers pass squares. The device's pixel
    // ratio keeps it sharp on dense screens.
    const QPixmap icon =
        AppIcons::pixmap(glyph, rect.height(), color, painter->device()->devicePixelRatioF());
    painter->drawPixmap(rect, icon);
}

void drawSpinner(QPainter* painter, const QPoint& centre, double fraction, const QColor& color) {
    const QRect mark(centre.x() - 10, centre.y() - 10, 20, 20);
    painter->setPen(QPen(color, 2));
    painter->setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, from three o'clock and counter-clockwise.
    // The arc starts at the top and a negative span runs clockwise: a fraction of 0.25 gives
    // -1440, a quarter turn. A negative fraction means unknown progress and draws a fixed
    // three-quarter arc.
    painter->drawArc(mark, 90 * 16, fraction >= 0 ? -int(360 * 16 * fraction) : 270 * 16);
}

} // namespace

int OmbrixMessagesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant OmbrixMessagesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size())) {
        return {};
    }
    const Row& row = m_rows[std::size_t(index.row())];
    // A row without a line is a day header. It answers the message roles with empty values of the
    // matching type, so a reader need not check the row's kind first.
    if (!row.line) {
        switch (role) {
        case TextRole:
            return row.header;
        case KindRole:
            return int(row.kind);
        case SenderRole:
        case TimeRole:
        case StatusRole:
            return QString();
        case SendingRole:
        case FailedRole:
        case LoadingRole:
        case NotificationRole:
        case HasAttachmentRole:
            return false;
        case MessageIdRole:
            return quint32(0);
        case LocalKeyRole:
            return quint64(0);
        case TextLengthRole:
            return 0;
        default:
            return {};
        }
    }
    const Line& line = *row.line;
    const auto& message = line.entry.message;
    switch (role) {
    case TextRole:
        return line.text;
    case KindRole:
        return int(row.kind);
    case SenderRole:
        return line.sender;
    case TimeRole:
        return line.time;
    case StatusRole: {
        // Only own messages report a status, and only once the service has given one that names a
        // chat message. Reading wins over delivery: a read time gives "read" even when the
        // delivered time is empty, and neither time gives "sent".
        if (row.kind != Kind::outgoing || !message.has_actual_status() ||
            message.actual_status().chat_message_id() == 0) {
            return QString();
        }
        if (!message.actual_status().read_time().empty()) {
            return QStringLiteral("read");
        }
        return message.actual_status().delivered_time().empty() ? QStringLiteral("sent")
                                                                : QStringLiteral("delivered");
    }
    case SendingRole:
        // An own message counts as being sent until it has an id or has failed, so sending and
        // failed are not both true for one row.
        return row.kind == Kind::outgoing && message.id() == 0 && !line.entry.failed;
    case FailedRole:
        return line.entry.failed;
    case LoadingRole:
        return row.loading;
    case NotificationRole:
        return message.message_type() == ::orvo_protobuf::chat::NOTIFICATION;
    case MessageIdRole:
        return quint32(message.id());
    case LocalKeyRole:
        return quint64(line.entry.localKey);
    case HasAttachmentRole:
        return message.attachments_size() > 0 || message.payload().bot_payload().has_faq();
    case TextLengthRole:
        // Counts the bytes of the message's own UTF-8 text, not the letters of the prepared text
        // that the row shows.
        return int(message.text().size());
    default:
        return {};
    }
}

QRect OmbrixMessagesModel::textBounds(int row, const QFont& font, int maxWidth) const {
    if (row < 0 || row >= int(m_rows.size())) {
        return wrappedBounds(font, QString(), maxWidth);
    }
    const Row& shown = m_rows[std::size_t(row)];
    if (!shown.line) {
        return wrappedBounds(font, shown.header, maxWidth);
    }
    const Line& line = *shown.line;
    // Each line remembers one measurement, for the last width and font asked. The text is not
    // compared because a line's text is fixed once built; a changed message gets a new line.
    // Asking in turn for two widths would measure every time.
    if (line.boundsWidth != maxWidth || line.boundsFont != font) {
        line.bounds = wrappedBounds(font, line.text, maxWidth);
        line.boundsWidth = maxWidth;
        line.boundsFont = font;
    }
    return line.bounds;
}

std::optional<QSize> OmbrixMessagesModel::keptSize(int row, const QFont& font, int width) const {
    if (row < 0 || row >= int(m_rows.size()) || !m_rows[std::size_t(row)].line) {
        return std::nullopt;
    }
    const Line& line = *m_rows[std::size_t(row)].line;
    // A kept size holds for one width, one font and one revision of the content. The revision is
    // part of it because a thumbnail that arrives changes the height while the message stays the
    // same.
    if (line.sizeWidth != width || line.sizeContent != m_contentRevision || line.sizeFont != font) {
        return std::nullopt;
    }
    return line.size;
}

void OmbrixMessagesModel::keepSize(int row, const QFont& font, int width, QSize size) const {
    if (row < 0 || row >= int(m_rows.size()) || !m_rows[std::size_t(row)].line) {
        return;
    }
    // The line is shared and const; its measurements can still be written because they are a cache
    // and not part of what the row says. Day headers have no line, and sizeHint gives them a fixed
    // height.
    const Line& line = *m_rows[std::size_t(row)].line;
    line.sizeFont = font;
    line.sizeWidth = width;
    line.sizeContent = m_contentRevision;
    line.size = size;
}

void OmbrixMessagesModel::setOwnUserId(const QString& userId) {
    // Shown rows are not touched here. The new id takes effect at the next setState, which finds a
    // changed context and builds the lines again.
    m_ownUserId = userId;
}

void OmbrixMessagesModel::setState(const OmbrixChatRoomState& state) {
    // Set before the loop, which compares each message's conversation with it. The delegate also
    // uses it for voice player ids.
    m_conversationId = state.conversation.id();
    const QString unknownName = uiText(QStringLiteral("label.unknown_name"));
    // A line's kind, text and sender follow the agent and the participants too: a change of
    // them builds every line again.
    std::string context = m_ownUserId.toStdString() + '\x1e' + unknownName.toStdString();
    // The separator characters keep neighbouring values from running together in the context. Each
    // participant goes in whole, so a changed name also reaches the sender labels and event texts.
    for (const auto& participant : state.conversation.participants()) {
        context.push_back('\x1f');
        context += participant.SerializeAsString();
    }
    if (context != m_linesContext) {
        // Without old lines, the loop below finds nothing to reuse and builds each one anew.
        m_lines.clear();
        m_linesContext = std::move(context);
    }
    std::unordered_map<quint64, std::shared_ptr<const Line>> lines;
    lines.reserve(state.messages.size());
    std::vector<Row> rows;
    rows.reserve(state.messages.size() + 16);
    QDate day;
    // The state lists the newest message first and the rows run from the oldest down, hence the
    // reverse walk.
    for (auto it = state.messages.rbegin(); it != state.messages.rend(); ++it) {
        const VcMessage& message = it->message;
        const bool event = isOmbrixEventMessage(message);
        if (!event && !isOmbrixTextMessage(message)) {
            continue;
        }
        // A reply may carry messages of other conversations: they are not this room's.
        if (message.has_conversation_id() && message.conversation_id() != m_conversationId) {
            continue;
        }
        const quint64 key = lineKey(*it);
        std::shared_ptr<const Line> line;
        std::string revision;
        const auto found = m_lines.find(key);
        // An entry at the address its line was last matched with counts as unchanged, which spares
        // serializing it. This relies on entries being replaced and not edited in place. Otherwise
        // the serialized content decides, and a match keeps the line together with its measured
        // sizes.
        if (found != m_lines.end() && found->second->source == &*it) {
            line = found->second;
        } else if (revision = revisionOf(*it);
                   found != m_lines.end() && found->second->revision == revision) {
            // The same message in a copied page: only its place is new.
            found->second->source = &*it;
            line = found->second;
        } else {
            auto built = std::make_shared<Line>();
            built->kind = Kind::event;
            built->entry = *it;
            if (event) {
                built->text = prepareOmbrixMessage(message, state.conversation);
            } else {
                // Without a known own id, or for a sender without one, the message is shown as
                // incoming.
                const bool own = !m_ownUserId.isEmpty() && message.sender().has_id() &&
                                 QString::number(message.sender().id()) == m_ownUserId;
                built->kind = own ? Kind::outgoing : Kind::incoming;
                // A booking's message says what its booked button shows: the text stays out.
                const bool booking =
                    std::any_of(message.attachments().begin(), message.attachments().end(),
                                [](const VcAttachment& a) { return a.content_type() == "self_scheduler"; });
                built->text = booking ? QString() : ombrixMessageText(message);
                built->sender = ombrixParticipantName(message.sender(), unknownName);
            }
            Stamp stamp = stampOf(message.created_at());
            built->time = std::move(stamp.time);
            built->day = stamp.day;
            built->revision = std::move(revision);
            built->source = &*it;
            line = std::move(built);
        }
        // A header goes before the first message of each new day. Two messages on Monday and one
        // on Tuesday give header, message, message, header, message. A line without a valid day
        // gets no header and leaves the current day as it was.
        if (line->day.isValid() && line->day != day) {
            day = line->day;
            rows.push_back(
                Row{Kind::dayHeader, nullptr, QLocale().toString(day, QLocale::LongFormat), false});
        }
        lines.emplace(key, line);
        // Braces evaluate from left to right, so the kind is read before the line is moved away.
        // The line has to be in the new map by then, as the variable is empty afterwards.
        rows.push_back(Row{line->kind, std::move(line), {}, false});
    }
    // The new map replaces the old one, so lines of messages that are no longer shown are dropped
    // here.
    m_lines = std::move(lines);
    m_messages = state.messages;
    if (state.pagination.isLoadingMore) {
        for (Row& row : rows) {
            if (row.kind != Kind::dayHeader) {
                // The first row is usually a day header, so the loop passes over it to reach a
                // message. The delegate draws its progress mark on this row.
                row.loading = true; // the oldest message row
                break;
            }
        }
    }
    if (rows == m_rows) {
        return;
    }
    // The view hears only what changed: an arrival or an older page inserts its rows and
    // keeps the others (a reset lays every row out again and loses the view's place).
    const ChangedMiddle middle = changedMiddle(m_rows, rows, std::equal_to<Row>());
    const int first = int(middle.first);
    const int oldCount = int(middle.oldCount);
    const int newCount = int(middle.newCount);
    // The lists differ at this point, so equal counts are at least one and the range given to
    // dataChanged is not empty. Three messages added at the end of ten rows give first 10, old
    // count 0 and new count 3, and go on to the insertion below.
    if (oldCount == newCount) {
        // Rows changed in place may change height too: the view lays them out again.
        Q_EMIT layoutAboutToBeChanged();
        m_rows = std::move(rows);
        Q_EMIT layoutChanged();
        Q_EMIT dataChanged(index(first), index(first + newCount - 1));
        return;
    }
    // Removal comes first, so the new rows can go in at the same position. In both steps m_rows
    // changes between the begin and end calls, as Qt requires; changing it outside them would
    // leave the view with wrong row numbers.
    if (oldCount > 0) {
        beginRemoveRows({}, first, first + oldCount - 1);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + first + oldCount);
        endRemoveRows();
    }
    if (newCount > 0) {
        beginInsertRows({}, first, first + newCount - 1);
        m_rows.insert(m_rows.begin() + first, std::make_move_iterator(rows.begin() + first),
                      std::make_move_iterator(rows.begin() + first + newCount));
        endInsertRows();
    }
}

void OmbrixMessagesModel::setContent(const OmbrixRoomContentState& content) {
    // Equal content returns early, which spares the view a full layout.
    if (content == m_content) {
        return;
    }
    // Sizes follow the loaded thumbnails: the rows are laid out again, nothing is reset.
    Q_EMIT layoutAboutToBeChanged();
    m_content = content;
    // The revision has to rise before layoutChanged: the view asks for sizes again in response,
    // and keptSize would still hand out the old ones. Text measurements stay valid, as they do not
    // depend on the content.
    ++m_contentRevision;
    Q_EMIT layoutChanged();
}

const OmbrixRoomMessage* OmbrixMessagesModel::entryAt(int row) const {
    // Null for a day header or a row out of range. The entry belongs to its line, so the pointer
    // must not be kept across a setState, which may drop that line.
    if (row < 0 || row >= int(m_rows.size()) || !m_rows[std::size_t(row)].line) {
        return nullptr;
    }
    return &m_rows[std::size_t(row)].line->entry;
}

int OmbrixMessagesModel::rowOfMessage(quint32 id) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const Line* line = m_rows[i].line.get();
        // Pending entries are passed over because they are known by local key, not by message id.
        // The result is -1 when no row shows the message.
        if (line != nullptr && !line->entry.isPending() && line->entry.message.id() == id) {
            return int(i);
        }
    }
    return -1;
}

// Places a bubble from the row's top and its horizontal extent alone. The row's height is not
// read, which lets sizeHint call it with a height of 0 to find out how high the row must be. Day
// headers have no bubble and give an empty rectangle.
QRect OmbrixMessageDelegate::bubbleRect(const QRect& row, const QModelIndex& index) {
    const Kind kind = kindOf(index);
    if (kind == Kind::dayHeader) {
        return {};
    }
    const QFont base = QFont();
    if (kind == Kind::event) {
        // An event box has a fixed width and is centred; its text wraps at 255 - 20 = 235.
        const QRect text = textBounds(index, sized(base, 16), kEventWidth);
        return QRect(row.center().x() - kEventWidth / 2, row.top() + kGap, kEventWidth,
                     text.height() + 2 * kOmbrixMessagesModelPadding);
    }
    // The widest the bubble may be, leaving room for its avatar. In a row 800 wide, 768 remain
    // between the sides and half of that is 384; an incoming bubble gets 384 - 40 - 8 = 336 and an
    // outgoing one 384 - 24 - 8 = 352.
    const int maxWidth =
        bubbleMaxWidth(row.width() - 2 * kSide) - (kind == Kind::incoming ? kInAvatar : kOutAvatar) - kGap;
    const QString text = index.data().toString();
    const bool attachment = index.data(OmbrixMessagesModel::HasAttachmentRole).toBool();
    const QRect bounds = textBounds(index, sized(base, 16), maxWidth);
    const int minimum = kind == Kind::incoming ? 100 : 120;
    // A block of attachments takes the bubble's whole width.
    const int width = attachment
                          ? maxWidth
                          : std::clamp(bounds.width() + 2 * kOmbrixMessagesModelPadding, minimum, maxWidth);
    const int block = attachment ? blockHeight(specsOf(index, width - 2 * kOmbrixMessagesModelPadding)) : 0;
    // Empty text adds nothing although its bounds are one line high, so a bubble with only parts
    // has no blank line. A text of 20 under a quick form gives 20 + 56 + 20 = 96.
    const int height = (text.isEmpty() ? 0 : bounds.height()) + block + 2 * kOmbrixMessagesModelPadding;
    // Leaves the gap and the name line free, so a bubble starts 24 below its row's top.
    const int top = row.top() + kGap + kSmallLine;
    if (kind == Kind::incoming) {
        return QRect(row.left() + kSide + kInAvatar + kGap, top, width, height);
    }
    return QRect(row.right() - kSide - kOutAvatar - kGap - width, top, width, height);
}

// Gives each part its rectangle in the same coordinates as the row. It takes the specs at the
// width bubbleRect used, the bubble less its padding, so the heights add up to the block the
// bubble has room for. Rows without attachments or an FAQ give an empty list.
std::vector<OmbrixBubblePart> OmbrixMessageDelegate::partsOf(const QRect& row, const QModelIndex& index) {
    std::vector<OmbrixBubblePart> parts;
    const Kind kind = kindOf(index);
    if ((kind != Kind::incoming && kind != Kind::outgoing) ||
        !index.data(OmbrixMessagesModel::HasAttachmentRole).toBool()) {
        return parts;
    }
    const QRect bubble = bubbleRect(row, index);
    const int width = bubble.width() - 2 * kOmbrixMessagesModelPadding;
    int top = bubble.top() + kOmbrixMessagesModelPadding;
    for (PartSpec& spec : specsOf(index, width)) {
        parts.push_back({spec.kind,
                         QRect(bubble.left() + kOmbrixMessagesModelPadding, top, width, spec.height),
                         std::move(spec.attachment)});
        top += spec.height + kPartGap;
    }
    return parts;
}

QSize OmbrixMessageDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A view that has no width yet is treated as 320 wide. The width is part of the kept size's
    // key, so the real one is measured when it comes.
    const int width = std::max(option.rect.width(), 320);
    const OmbrixMessagesModel* model = modelOf(index);
    const QFont font; // the bubbles' fonts derive from the application's
    if (model != nullptr) {
        if (const auto kept = model->keptSize(index.row(), font, width)) {
            return *kept;
        }
    }
    const Kind kind = kindOf(index);
    if (kind == Kind::dayHeader) {
        return QSize(width, kHeaderHeight);
    }
    const QRect bubble = bubbleRect(QRect(0, 0, width, 0), index);
    // A message row also needs the line under the bubble. A bubble 40 high starts at 24 and has
    // its bottom at 63, as QRect's bottom is the last pixel inside, which gives 63 + 16 + 8 + 4 =
    // 91. An event row adds only the gap.
    const QSize size = kind == Kind::event ? QSize(width, bubble.bottom() + kGap)
                                           : QSize(width, bubble.bottom() + kSmallLine + kGap + 4);
    if (model != nullptr) {
        model->keepSize(index.row(), font, width, size);
    }
    return size;
}

void OmbrixMessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const auto& theme = AppTheme::instance().current();
    const bool dark = theme.isDark();
    const QColor blue = theme.scheme.primary;
    const QColor grey = dark ? QColor(0x9e9e9e) : QColor(0x757575);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const Kind kind = kindOf(index);
    const QString text = index.data().toString();
    const QFont base = option.font;
    if (kind == Kind::dayHeader) {
        painter->setFont(sized(base, 12, true));
        painter->setPen(grey);
        painter->drawText(option.rect, Qt::AlignCenter, text);
        // Headers leave early and need their own restore to match the save above.
        painter->restore();
        return;
    }
    const QRect bubble = bubbleRect(option.rect, index);
    if (kind == Kind::event) {
        const bool notification = index.data(OmbrixMessagesModel::NotificationRole).toBool();
        painter->setPen(QPen(notification ? QColor(0x1c1c1e) : blue, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(bubble, 8, 8);
        painter->setFont(sized(base, 16));
        painter->setPen(notification ? QColor(Qt::red) : (dark ? QColor(Qt::white) : blue));
        painter->drawText(bubble.adjusted(kOmbrixMessagesModelPadding, kOmbrixMessagesModelPadding,
                                          -kOmbrixMessagesModelPadding, -kOmbrixMessagesModelPadding),
                          Qt::AlignCenter | Qt::TextWordWrap, text);
    } else {
        const bool incoming = kind == Kind::incoming;
        const QString sender = index.data(OmbrixMessagesModel::SenderRole).toString();
        // Avatar: initials on blue.
        const int avatarSize = incoming ? kInAvatar : kOutAvatar;
        const QRect avatar = incoming
                                 ? QRect(option.rect.left() + kSide, bubble.top(), avatarSize, avatarSize)
                                 : QRect(bubble.right() + kGap, bubble.top(), avatarSize, avatarSize);
        painter->setPen(Qt::NoPen);
        painter->setBrush(blue);
        painter->drawEllipse(avatar);
        painter->setPen(theme.scheme.onPrimary);
        painter->setFont(sized(base, incoming ? 14 : 10, true));
        painter->drawText(avatar, Qt::AlignCenter, initials(sender));
        // Above the bubble: the sender's name, or "you".
        painter->setFont(sized(base, 10));
        painter->setPen(theme.scheme.onSurface);
        const QRect above(bubble.left(), bubble.top() - kSmallLine, bubble.width(), kSmallLine);
        painter->drawText(above, (incoming ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                          incoming ? isolatedText(sender) : uiText(QStringLiteral("cta.you")));
        // The bubble.
        const bool failed = index.data(OmbrixMessagesModel::FailedRole).toBool();
        QColor fill = incoming ? (dark ? QColor(0x3a3a3c) : QColor(0xececec))
                               : (dark ? QColor(0x1c1c1e) : QColor(0xd6e9ff));
        painter->setPen(failed ? QPen(QColor(Qt::red), 1) : Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(bubble, 12, 12);
        int textTop = bubble.top() + kOmbrixMessagesModelPadding;
        const std::vector<OmbrixBubblePart> parts = partsOf(option.rect, index);
        for (const OmbrixBubblePart& part : parts) {
            paintPart(painter, option, index, part);
            // Text starts under the last part, with the same gap that blockHeight counted. A part
            // 48 high at 34 has its bottom at 81, so the text begins at 81 + 1 + 8 = 90.
            textTop = part.rect.bottom() + 1 + kPartGap;
        }
        // paintPart leaves its own font, pen and brush behind, so both are set again before the
        // text.
        painter->setFont(sized(base, 16));
        painter->setPen(dark || !incoming ? (dark ? QColor(Qt::white) : theme.scheme.onSurface)
                                          : QColor(0x1c1c1e));
        painter->drawText(QRect(bubble.left() + kOmbrixMessagesModelPadding, textTop,
                                bubble.width() - 2 * kOmbrixMessagesModelPadding, bubble.bottom() - textTop),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        // Under the bubble.
        const QRect under(bubble.left(), bubble.bottom() + 2, bubble.width(), kSmallLine);
        painter->setFont(sized(base, 10));
        const QString time = index.data(OmbrixMessagesModel::TimeRole).toString();
        if (incoming) {
            painter->setPen(grey);
            painter->drawText(under, Qt::AlignRight | Qt::AlignVCenter, time);
        } else {
            QString left;
            QColor leftColor = grey;
            // A failed message shows only the failure, in red.
            if (failed) {
                left = uiText(QStringLiteral("ombrix.message_not_sent"));
                leftColor = QColor(Qt::red);
            } else if (index.data(OmbrixMessagesModel::SendingRole).toBool()) {
                left = uiText(QStringLiteral("ombrix.sending_message"));
            }
            painter->setPen(leftColor);
            painter->drawText(under, Qt::AlignLeft | Qt::AlignVCenter, left);
            painter->setPen(grey);
            const int timeWidth = QFontMetrics(painter->font()).horizontalAdvance(time);
            painter->drawText(under, Qt::AlignRight | Qt::AlignVCenter, time);
            const QString status = index.data(OmbrixMessagesModel::StatusRole).toString();
            if (!status.isEmpty()) {
                // "sent" has no label of its own: the text stays empty and the icon alone tells
                // it.
                const QString label =
                    status == QLatin1String("read")
                        ? uiText(QStringLiteral("label.read"))
                        : (status == QLatin1String("delivered") ? uiText(QStringLiteral("label.delivered"))
                                                                : QString());
                const int labelWidth = QFontMetrics(painter->font()).horizontalAdvance(label);
                // The row under the bubble is laid out from the right: time, a space of 16, label,
                // icon. With the right edge at 500, a time 30 wide and a label 40 wide, the label
                // runs from 414 to 454 and the icon starts at 400.
                const int right = under.right() - timeWidth - 16;
                painter->setPen(blue);
                painter->drawText(QRect(right - labelWidth, under.top(), labelWidth, under.height()),
                                  Qt::AlignRight | Qt::AlignVCenter, label);
                const QPixmap icon =
                    AppIcons::pixmap(status == QLatin1String("read") ? kReadIcon : kDeliveredIcon, 12, blue,
                                     painter->device()->devicePixelRatioF());
                painter->drawPixmap(right - labelWidth - 14, under.top() + 2, 12, 12, icon);
            }
        }
    }
    // Drawn last, so the mark lies over the row's content.
    if (index.data(OmbrixMessagesModel::LoadingRole).toBool()) {
        // An older page is loading: a progress mark centred on the oldest row.
        const QRect mark(option.rect.center().x() - 10, option.rect.center().y() - 10, 20, 20);
        painter->setPen(QPen(blue, 3));
        painter->setBrush(Qt::NoBrush);
        painter->drawArc(mark, 90 * 16, 270 * 16);
    }
    painter->restore();
}

void OmbrixMessageDelegate::paintPart(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index, const OmbrixBubblePart& part) const {
    const auto& theme = AppTheme::instance().current();
    const bool dark = theme.isDark();
    const QColor grey = dark ? QColor(0x9e9e9e) : QColor(0x757575);
    const QColor text = dark ? QColor(Qt::white) : QColor(0x1c1c1e);
    const QFont base = option.font;
    const OmbrixMessagesModel* model = modelOf(index);
    const OmbrixRoomMessage* entry = model ? model->entryAt(index.row()) : nullptr;
    // The parts need the message and the room's content, which only this model has.
    if (entry == nullptr) {
        return;
    }
    const QRect& r = part.rect;
    const auto tile = [&] {
        // One pixel less on the right and bottom keeps the border line inside the part.
        painter->setPen(QPen(grey, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(r.adjusted(0, 0, -1, -1), 8, 8);
    };
    switch (part.kind) {
    case Part::unsupported:
        drawGlyph(painter, kAttachIcon, QRect(r.left(), r.top() + 4, 32, 32), grey);
        break;
    case Part::quickForm: {
        tile();
        drawGlyph(painter, kFormIcon, QRect(r.left() + 8, r.top() + 12, 24, 24), theme.scheme.primary);
        painter->setFont(sized(base, 14, true));
        painter->setPen(text);
        const QString name = formName(part.attachment);
        // The text starts 40 from the left, past the icon, and ends 8 before the right edge; the
        // width for the cut is therefore the part's width less 48.
        painter->drawText(
            r.adjusted(40, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(painter->font())
                .elidedText(name.isEmpty() ? uiText(QStringLiteral("ombrix.quick_form")) : isolatedText(name),
                            Qt::ElideRight, r.width() - 48));
        break;
    }
    case Part::picture: {
        const QString url = QString::fromStdString(part.attachment.thumbnail_url());
        // Painting is what asks for a thumbnail, so pictures that are not painted are not
        // requested from here. The call repeats with each paint, also after loading or failure, so
        // the receiver has to cope with the same id again.
        if (onThumbnailNeeded) {
            onThumbnailNeeded(part.attachment.id(), url);
        }
        const auto& thumbnails = model->content().thumbnails;
        const auto found = thumbnails.find(part.attachment.id());
        if (found != thumbnails.end() && found->second.status == OmbrixThumbnail::Status::loaded) {
            QPainterPath clip;
            clip.addRoundedRect(r, 12, 12);
            // The inner save and restore confine the clip to the picture; without them it would
            // also cut off the text and later parts.
            painter->save();
            painter->setClipPath(clip);
            painter->drawImage(r, found->second.image);
            painter->restore();
        } else if (found != thumbnails.end() && found->second.status == OmbrixThumbnail::Status::failed) {
            // The failed-picture view.
            painter->setPen(Qt::NoPen);
            painter->setBrush(dark ? QColor(0x2c2c2e) : QColor(0xdcdcdc));
            painter->drawRoundedRect(r, 12, 12);
            drawGlyph(painter, kBrokenIcon, QRect(r.center().x() - 20, r.center().y() - 20, 40, 40), grey);
        } else {
            // Covers both a picture still loading and one without an entry yet; the latter has no
            // progress and gets the fixed arc.
            drawSpinner(painter, r.center(), found != thumbnails.end() ? found->second.progress : -1,
                        theme.scheme.primary);
        }
        break;
    }
    case Part::voice: {
        const QString url = QString::fromStdString(part.attachment.url());
        ChatMessageVoice* voice =
            voiceFor ? voiceFor(ombrixVoicePlayerId(model->conversationId(), entry->message.id(),
                                                    part.attachment.id()),
                                url)
                     : nullptr;
        // Without a player the voice message falls through and is drawn as a file tile, inside the
        // rectangle measured for the voice view.
        if (voice != nullptr) {
            paintChatMessageVoice(*painter, QRectF(r), voice->look(), BubbleStyle::fromTheme(theme, 1.0));
            break;
        }
        [[fallthrough]];
    }
    case Part::file: {
        const QString name = QString::fromStdString(part.attachment.file_name());
        // File parts cover three looks with different heights, so the view is worked out again
        // here by the same function specsOf used.
        const OmbrixFileView view = ombrixFileView(part.attachment);
        if (view == OmbrixFileView::audio) {
            ChatMessageAttachmentAudio{name}.paint(*painter, QRectF(r), theme.fontFamily, text);
            break;
        }
        if (view == OmbrixFileView::placeholder) {
            ChatMessageAttachmentPlaceholder{name}.paint(*painter, QRectF(r), theme.fontFamily,
                                                         BubbleStyle::fromTheme(theme, 1.0).title);
            break;
        }
        ChatMessageAttachmentFile file;
        file.fileExt = ombrixAttachmentExtension(part.attachment);
        file.fileName = QString::fromStdString(part.attachment.file_name());
        file.mediaType = ombrixAttachmentMediaType(part.attachment);
        file.previewable = ombrixFileView(part.attachment) != OmbrixFileView::placeholder;
        file.paint(*painter, QRectF(r), theme.fontFamily, text, theme.hintColor, QImage());
        break;
    }
    case Part::scheduler:
        tile();
        drawGlyph(painter, kCalendarIcon, QRect(r.left() + 8, r.top() + 12, 24, 24), theme.scheme.primary);
        painter->setFont(sized(base, 14, true));
        painter->setPen(text);
        painter->drawText(r.adjusted(40, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          uiText(QStringLiteral("ombrix.booked")));
        break;
    case Part::faq: {
        const QString uuid = QString::fromStdString(entry->message.payload().bot_payload().faq().uuid());
        // As with thumbnails, painting triggers the request and repeats it. The entry is found by
        // message id, while the uuid names the FAQ to the receiver.
        if (onFaqShown) {
            onFaqShown(entry->message.id(), uuid);
        }
        painter->setPen(Qt::NoPen);
        painter->setBrush(dark ? QColor(0x424242) : QColor(0xe0e0e0));
        painter->drawRoundedRect(r, 8, 8);
        const auto& faqs = model->content().faqs;
        const auto found = faqs.find(entry->message.id());
        if (found == faqs.end()) {
            break; // not asked for yet
        }
        if (found->second.status == OmbrixFaqEntry::Status::loading) {
            drawSpinner(painter, r.center(), -1, theme.scheme.primary);
        } else if (found->second.status == OmbrixFaqEntry::Status::failed) {
            painter->setFont(sized(base, 14));
            painter->setPen(theme.textTheme.inputError.color);
            painter->drawText(r.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                              uiText(QStringLiteral("ombrix.faq_loading_error")));
        } else {
            // The part is 56 high; 8 off the top and bottom leave 40, which the question's 22 and
            // the caption's 18 fill exactly. The 40 kept free on the right hold the chevron.
            const QRect inner = r.adjusted(12, 8, -40, -8);
            painter->setFont(sized(base, 15, true));
            painter->setPen(text);
            painter->drawText(QRect(inner.left(), inner.top(), inner.width(), 22),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(painter->font())
                                  .elidedText(isolatedText(ombrixLocalized(found->second.faq.question())),
                                              Qt::ElideRight, inner.width()));
            painter->setFont(sized(base, 12));
            painter->setPen(grey);
            painter->drawText(QRect(inner.left(), inner.top() + 22, inner.width(), 18),
                              Qt::AlignLeft | Qt::AlignVCenter, uiText(QStringLiteral("ombrix.faq")));
            drawGlyph(painter, kChevronIcon, QRect(r.right() - 32, r.center().y() - 12, 24, 24), grey);
        }
        break;
    }
    }
}

} // namespace orvo
