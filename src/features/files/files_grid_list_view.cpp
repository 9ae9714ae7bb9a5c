/*
 * Shows media files as list rows or as a grid of tiles, under day headers when the order in force
 * is by modification. setFiles and the view cubit's states lead to rebuild, which turns the files
 * into rows holding indices into the file list, and setRows passes the difference to the list
 * view. The delegate paints straight from those rows and from the owner's state, while the event
 * filter finds the pressed item with the same geometry, so the two must change together. The card
 * header writes order and mode to a view cubit, whose states bring the change back to its
 * listeners.
 */
#include "features/files/files_grid_list_view.h"

#include "ui/input/orvo_text_field.h"

#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/media_files_view_cubit.h"
#include "features/files/thumbnail_tiles.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/utils/byte_size.h"
#include "foundation/utils/changed_middle.h"
#include "foundation/utils/date_time_util.h"
#include "ui/frames/search_bars.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/scroll_to_top_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/reldatefmt.h>

#include <cmath>

namespace orvo {
namespace {

constexpr int kHeaderHeight = 36;
constexpr int kRowHeight = 68;
// Shared by the text layout, the painted button, hitAt and optionsRect, so the button is pressed
// where it is drawn.
constexpr int kOptionsWidth = 36;
constexpr int kGridMargin = 8;
constexpr int kBottomSpace = 80;
// Tile width to height: taller tiles in the two-column portrait layout.
constexpr double kTileRatio = 0.85;
constexpr double kPortraitTileRatio = 0.75;
constexpr QRgb kErrorColor = 0xFFE53935;
// These code points go to AppIcons as they are. The application glyphs further down first pass
// through glyphText, so a glyph must not be moved from one group to the other without changing how
// it is drawn.
constexpr char16_t kMoreVert = 0xE5D4;
constexpr char16_t kChatBubble = 0xE0CA;
constexpr char16_t kPlayCircle = 0xE038;
constexpr char16_t kWarning = 0xE002;
constexpr char16_t kCloudDownload = 0xE2C0;
constexpr char16_t kCloud = 0xE2BD;
constexpr char16_t kArrowDown = 0xE5C5;
constexpr char16_t kChevronDown = 0xE5CF;
constexpr char16_t kChevronRight = 0xE5CC;

// Application glyphs of the file lists.
constexpr char16_t kGlyphUploading = 0xE830;
constexpr char16_t kGlyphError = 0xE80D;
constexpr char16_t kGlyphInCloud = 0xE915;
constexpr char16_t kGlyphDone = 0xE90E;
constexpr char16_t kGlyphSearch = 0xE820;
constexpr char16_t kGlyphGridMode = 0xE8DB;
constexpr char16_t kGlyphListMode = 0xE86D;
constexpr char16_t kGlyphAudio = 0xE8F0;
constexpr char16_t kGlyphImage = 0xE94A;
constexpr char16_t kGlyphVideo = 0xE94B;
constexpr char16_t kGlyphDocument = 0xE94F;

// Translates an application glyph into its Material icon. A glyph without a counterpart becomes
// the plain file icon, so something is still drawn.
QString glyphText(char16_t orvoGlyph) {
    return AppIcons::text(AppIcons::materialFor(orvoGlyph).value_or(MaterialIcon::insertDriveFile));
}

QColor textColor() {
    return AppTheme::instance().current().palette().color(QPalette::Text);
}

QColor accentColor() {
    return AppTheme::instance().current().scheme.secondary;
}

// Gives the key by which files are grouped into days. The change to local time comes first: a file
// stamped 23:30 UTC belongs to the next day where the clock is two hours ahead.
QDateTime startOfDay(const QDateTime& time) {
    return time.toLocalTime().date().startOfDay();
}

// Draws the file's icon by type in `r` (`large` in the grid).
void paintFileIcon(QPainter* p, const QRect& r, const MediaFileEntity& file, bool large,
                   ThumbnailTiles& tiles) {
    // The list draws in a fixed 40 pixel square, the grid in a square as wide as the shorter side
    // of its area. Both are centred in r.
    const int glyphSize = large ? std::min(r.width(), r.height()) : 40;
    const QRect box(r.center().x() - glyphSize / 2, r.center().y() - glyphSize / 2, glyphSize, glyphSize);
    // Draws the document glyph first and then whatever it carries, so the type's mark or the
    // extension lies on top of the page.
    const auto generic = [&](const QColor& color, const std::function<void()>& carried) {
        p->setFont(AppIcons::font(glyphSize));
        p->setPen(color);
        p->drawText(box, Qt::AlignCenter, glyphText(kGlyphDocument));
        carried();
    };
    const auto glyphOn = [&](char16_t glyph) {
        // The glyph is copied because this closure is run after glyphOn has returned, when its
        // parameter is gone. What is held by reference lives in paintFileIcon, so the closure must
        // not be kept beyond that call.
        return [&, glyph] {
            p->setFont(AppIcons::font(glyphSize * 0.36));
            p->setPen(Qt::white);
            // Moving the top edge down by an eighth lowers the centred mark by a sixteenth: 2.5
            // pixels for a 40 pixel icon.
            p->drawText(box.adjusted(0, glyphSize / 8, 0, 0), Qt::AlignCenter, glyphText(glyph));
        };
    };
    switch (file.mediaType) {
    case MediaFileType::audio:
        generic(accentColor(), glyphOn(kGlyphAudio));
        return;
    case MediaFileType::image:
    case MediaFileType::video: {
        const bool video = file.mediaType == MediaFileType::video;
        // The size asked for is also the size drawn: the whole area in the grid, 40 by 40 in the
        // list.
        const QSize target = large ? r.size() : QSize(glyphSize, glyphSize);
        // Decoded and scaled on a worker, once; until it is there the type's glyph stands.
        const QImage scaled =
            file.status == MediaFileStatus::deleted
                ? QImage()
                : tiles.tile(file.thumbnailHigh.value_or(file.thumbnail.value_or(QString())), target);
        if (!scaled.isNull()) {
            const QRect area(r.center().x() - target.width() / 2, r.center().y() - target.height() / 2,
                             target.width(), target.height());
            // Takes the middle part of the scaled image without scaling it again. A 160 by 120
            // image for a 100 by 100 area is read from (30, 10), so the overhang is cut evenly on
            // both sides.
            const QRect source((scaled.width() - area.width()) / 2, (scaled.height() - area.height()) / 2,
                               area.width(), area.height());
            QPainterPath clip;
            clip.addRoundedRect(area, 6, 6);
            // The rounded clip is confined to the image by the save and restore; otherwise it
            // would also cut what is painted after it with the same painter.
            p->save();
            p->setClipPath(clip);
            p->drawImage(area, scaled, source);
            p->restore();
            if (video) {
                p->setFont(AppIcons::font(large ? 40 : 20));
                p->setPen(Qt::white);
                p->drawText(area, Qt::AlignCenter, AppIcons::text(kPlayCircle));
            }
            return;
        }
        generic(accentColor(), glyphOn(video ? kGlyphVideo : kGlyphImage));
        return;
    }
    default:
        break;
    }
    // Other types show their extension on a page in a colour chosen by that extension. The label
    // starts from the painter's font, which generic has just set to the icon font, so the family
    // must be replaced or the letters would be looked up among the icons. Its size is a fifth of
    // the icon, at least 8 pixels: 8 for a 40 pixel icon, 24 for a 120 pixel one.
    generic(Palette::fromExtension(file.fileExt), [&] {
        QFont label = p->font();
        label.setFamily(AppTheme::instance().current().fontFamily);
        label.setPixelSize(std::max(8, glyphSize / 5));
        label.setBold(true);
        p->setFont(label);
        p->setPen(Qt::white);
        p->drawText(box.adjusted(0, glyphSize / 8, 0, 0), Qt::AlignCenter,
                    FilesIcons::extensionLabel(file.fileExt));
    });
}

// The dark circle over a file icon that cannot open yet, with its ring while it downloads.
void paintDownloadState(QPainter* p, const QRect& r, const MediaFileEntity& file,
                        const std::optional<MediaFileDownloadInfo>& download) {
    // A present download is what counts as downloading here; downloadOf has already dropped the
    // ones that should no longer show. An openable file that is neither downloading nor failed
    // gets no overlay.
    const bool downloading = download.has_value();
    if (file.canBeOpened() && !downloading && !file.isFailed()) {
        return;
    }
    // The circle is at most 44 pixels wide, which fills the list's icon and stays a badge in the
    // middle of a larger tile.
    const int d = std::min({r.width(), r.height(), 44});
    const QRect circle(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(0, 0, 0, 120));
    p->drawEllipse(circle);
    p->setFont(AppIcons::font(d * 0.5));
    p->setPen(Qt::white);
    // Failure wins over a running download in the choice of glyph, while the ring below depends on
    // the download alone.
    const char16_t glyph = file.isFailed() ? kWarning : (downloading ? kCloudDownload : kCloud);
    p->drawText(circle, Qt::AlignCenter, AppIcons::text(glyph));
    if (downloading) {
        QPen ring(Qt::white, 3);
        ring.setCapStyle(Qt::RoundCap);
        p->setPen(ring);
        p->setBrush(Qt::NoBrush);
        const QRect arc = circle.adjusted(2, 2, -2, -2);
        // Qt measures arcs in sixteenths of a degree from three o'clock, counter-clockwise.
        // Starting at 90 * 16 is therefore twelve o'clock, and a negative span runs clockwise.
        // Below 5% a fixed quarter is drawn; from there the span follows the progress, so 0.5
        // gives -2880, half a circle. Values above 1.0 are capped at one full turn.
        if (download->progress < 0.05) {
            p->drawArc(arc, 90 * 16, -90 * 16);
        } else {
            p->drawArc(arc, 90 * 16, -static_cast<int>(360 * 16 * std::min(1.0, download->progress)));
        }
    }
    p->restore();
}

// Draws the glyphs from left to right starting at the given point. The painter's font and pen are
// left changed, so callers set their own again before drawing text.
void paintStatusGlyphs(QPainter* p, QPoint at, const std::vector<char16_t>& glyphs, int size,
                       const std::vector<MediaFileUploadEntity>& uploads, const MediaFileEntity& file) {
    const AppThemeData& theme = AppTheme::instance().current();
    p->setFont(AppIcons::font(size));
    int x = at.x();
    for (const char16_t glyph : glyphs) {
        QColor color = theme.primaryColor;
        QString text;
        // The star and the chat bubble are already Material code points and are drawn directly.
        // The upload marks are application glyphs and need glyphText.
        if (glyph == MaterialIcon::star) {
            text = AppIcons::text(MaterialIcon::star);
            color = QColor(0xFFFFB300);
        } else if (glyph == kChatBubble) {
            text = AppIcons::text(kChatBubble);
            color = theme.hintColor;
        } else {
            text = glyphText(glyph);
            if (glyph == kGlyphError) {
                color = QColor::fromRgba(kErrorColor);
            }
        }
        p->setPen(color);
        p->drawText(QRect(x, at.y(), size + 2, size + 2), Qt::AlignCenter, text);
        // The step is 20 pixels for the size of 16 that both callers pass. They reserve glyph
        // count times 20 for the strip, so a change here has to reach them too.
        x += size + 4;
    }
    (void)uploads;
    (void)file;
}

} // namespace

namespace FilesIcons {

// At most four letters fit on the page icon: "jpeg" becomes "JPEG" and "numbers" becomes "NUMB". A
// file without an extension shows a question mark.
QString extensionLabel(const QString& extension) {
    return extension.isEmpty() ? QStringLiteral("?") : extension.toUpper().left(4);
}

// A mark needs two things: the file's own status must be one of the three uploaded ones, and an
// upload record must carry its id. The first matching record decides, so the order of the uploads
// matters when a file has several.
std::optional<char16_t> uploadMark(const MediaFileEntity& file,
                                   const std::vector<MediaFileUploadEntity>& uploads) {
    if (file.status != MediaFileStatus::uploadedToPellary && file.status != MediaFileStatus::uploadedToEmr &&
        file.status != MediaFileStatus::uploadedToFax) {
        return std::nullopt;
    }
    for (const MediaFileUploadEntity& upload : uploads) {
        // A file without an id matches no record and ends up without a mark.
        if (!file.id || upload.mediaFileId != *file.id) {
            continue;
        }
        if (upload.status == MediaFileUploadStatus::uploading) {
            return kGlyphUploading;
        }
        if (isErrorOccurred(upload.status)) {
            return kGlyphError;
        }
        if (upload.status == MediaFileUploadStatus::uploadedToCloud) {
            return kGlyphInCloud;
        }
        if (upload.status == MediaFileUploadStatus::finalProcessingSuccessful ||
            upload.status == MediaFileUploadStatus::thirdPartySuccess) {
            return kGlyphDone;
        }
        // The search stops at the first matching record even if its status has no mark; later
        // records of the same file are not consulted.
        return std::nullopt;
    }
    return std::nullopt;
}

// The order of the pushes is the order on screen: star, chat bubble, upload mark. There are at
// most three, and both the list row and the tile size their strip by this count.
std::vector<char16_t> statusGlyphs(const MediaFileEntity& file,
                                   const std::vector<MediaFileUploadEntity>& uploads) {
    std::vector<char16_t> glyphs;
    if (file.isStarred) {
        glyphs.push_back(MaterialIcon::star);
    }
    if (file.isAttachment) {
        glyphs.push_back(kChatBubble);
    }
    if (const auto mark = uploadMark(file, uploads)) {
        glyphs.push_back(*mark);
    }
    return glyphs;
}

QString dayHeader(const QDateTime& dayStart, const QDateTime& now) {
    // Counts calendar days, not spans of 24 hours: from yesterday 23:50 to today 00:10 is one day.
    // The day start is expected in local time already, as startOfDay returns it, while now is
    // converted here. A day in the future gives a negative count and takes the text for today;
    // five days ago takes the third text with 5 and the date.
    const qint64 days = dayStart.date().daysTo(now.toLocalTime().date());
    const QString key = days <= 0   ? QStringLiteral("label.files.modified-0")
                        : days == 1 ? QStringLiteral("label.files.modified-1")
                                    : QStringLiteral("label.files.modified-2");
    return uiText(key, {{QStringLiteral("value"), QString::number(days)},
                        {QStringLiteral("date"), DateTimeUtil::formatDateFull(dayStart)}});
}

// The width meant here is that of the view, not of the window, so a narrow pane in a wide window
// still gets three columns.
int gridColumns(int width) {
    return width < LayoutBreakpoints::kPhone ? 3 : 5;
}

QString relativeTime(const QDateTime& time, const QDateTime& now) {
    // A time in the future is treated as zero seconds ago.
    const qint64 seconds = std::max<qint64>(0, time.secsTo(now));
    // ICU calls do nothing when handed a failed status, so it has to start as U_ZERO_ERROR. The
    // same variable is passed on to format below. On failure of either call the plain date is
    // shown instead.
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) {
        return DateTimeUtil::formatDashedDate(time);
    }
    double value = 0;
    UDateRelativeUnit unit = UDAT_RELATIVE_SECONDS;
    // Picks the largest unit that fits and drops the remainder through integer division: 5400
    // seconds are 1 hour, 45 days are 1 month. A month counts as 30 days and a year as 365, so 364
    // days read as 12 months.
    if (seconds < 60) {
        value = double(seconds);
    } else if (seconds < 3600) {
        value = double(seconds / 60);
        unit = UDAT_RELATIVE_MINUTES;
    } else if (seconds < 86400) {
        value = double(seconds / 3600);
        unit = UDAT_RELATIVE_HOURS;
    } else if (seconds < 30 * 86400) {
        value = double(seconds / 86400);
        unit = UDAT_RELATIVE_DAYS;
    } else if (seconds < 365 * 86400) {
        value = double(seconds / (30 * 86400));
        unit = UDAT_RELATIVE_MONTHS;
    } else {
        value = double(seconds / (365 * 86400));
        unit = UDAT_RELATIVE_YEARS;
    }
    icu::UnicodeString out;
    formatter.format(value, UDAT_DIRECTION_LAST, unit, out, status);
    if (U_FAILURE(status)) {
        return DateTimeUtil::formatDashedDate(time);
    }
    // The ICU buffer need not end in a null, so the length is passed along. QString copies the
    // characters, which lets the local string go out of scope.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

} // namespace FilesIcons

// Keeps the stored order if this list offers it and otherwise falls back to the first one offered,
// without changing the stored setting. An empty offer is refused because there would be no first
// element to take. The list and its header both resolve the order here, so with the same offer
// they agree.
MediaFileOrder effectiveOrder(MediaFileOrder stored, const std::vector<MediaFileOrder>& offered) {
    if (offered.empty()) {
        throw ArgumentError(QStringLiteral("A file list offers at least one order"));
    }
    return std::find(offered.begin(), offered.end(), stored) != offered.end() ? stored : offered.front();
}

// The orders are taken by value so that the coroutine owns them while the sheet is open. The
// navigator is held by reference and must stay alive for that time.
Task<std::optional<MediaFileOrder>> SortFilesSheet::show(Navigator& navigator,
                                                         std::vector<MediaFileOrder> orders) {
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("label.files.order_title"));
    for (const MediaFileOrder order : orders) {
        // Text keys: label.files.order_{modified,name,size,type}
        spec.rows << ActionSheetRow{uiText(QStringLiteral("label.files.order_") + toName(order)),
                                    QVariant(static_cast<int>(order))};
    }
    // The cancel row carries an invalid value, which is how the result below tells it from an
    // order. The orders travel as integers, and an enumerator equal to 0 is still a valid value.
    spec.cancel = ActionSheetRow{uiText(QStringLiteral("cta.cancel")), QVariant(), true};
    spec.width = 400;
    spec.settings = SortFilesSheet::kRoute.settings();
    const QVariant value = co_await showActionSheet(navigator, spec);
    if (!value.isValid()) {
        co_return std::nullopt;
    }
    co_return static_cast<MediaFileOrder>(value.toInt());
}

// ---- rows ----

FilesGridRowsModel::FilesGridRowsModel(QObject* parent)
    : QAbstractListModel(parent) {}

int FilesGridRowsModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so Qt expects 0 rows under a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// Offers a row as text: the title of a header, or the names of its files joined by spaces. The
// delegate does not use this; it reads the row and the files directly.
QVariant FilesGridRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row& r = m_rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        if (r.kind == Kind::header) {
            return r.title;
        }
        QStringList names;
        for (const std::size_t i : r.files) {
            names << m_files[i].fileName;
        }
        return names.join(QLatin1Char(' '));
    }
    if (role == RowRole) {
        return static_cast<int>(r.kind);
    }
    return {};
}

// Compares the positions of files, not their contents. Two rows count as equal even when another
// file now stands at the same position, which is why setRows has the kept rows repainted.
bool FilesGridRowsModel::sameRow(const Row& a, const Row& b) {
    return a.kind == b.kind && a.divider == b.divider && a.collapsed == b.collapsed && a.files == b.files &&
           a.day == b.day && a.title == b.title;
}

// The rows are diffed against the shown ones: rows equal at both ends stay, the middle is
// removed and inserted. A new page of files appends rows this way, so the view neither
// resets nor loses what it has laid out above.
int FilesGridRowsModel::setRows(SharedMediaFiles files, std::vector<Row> rows) {
    const std::size_t newCount = rows.size();
    // For example, an ungrouped list of 10 files that grows to 11 keeps rows 0 to 8. Row 9 differs
    // because it now has a divider, so one row is removed and two are inserted at 9, and the
    // spacer at the end stays.
    const ChangedMiddle middle = changedMiddle(m_rows, rows, &FilesGridRowsModel::sameRow);
    const int first = static_cast<int>(middle.first);
    const int oldMiddle = static_cast<int>(middle.oldCount);
    const int newMiddle = static_cast<int>(middle.newCount);
    // Qt takes the last row inclusively, hence the -1, and an empty range must not be announced.
    // The rows have to be erased between the begin and end calls, or the view's bookkeeping no
    // longer matches the model.
    if (oldMiddle > 0) {
        beginRemoveRows({}, first, first + oldMiddle - 1);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + first + oldMiddle);
        endRemoveRows();
    }
    // Rows that stay keep their places in the files; what a file shows is painted from the new
    // files, so the kept rows are repainted below rather than compared file by file.
    m_files = std::move(files);
    // By now the new files are in place. Inserted rows may point past the end of the old list, and
    // a view that reacts to the insertion can already ask for them.
    if (newMiddle > 0) {
        beginInsertRows({}, first, first + newMiddle - 1);
        m_rows.insert(m_rows.begin() + first, std::make_move_iterator(rows.begin() + first),
                      std::make_move_iterator(rows.begin() + first + newMiddle));
        endInsertRows();
    }
    // Without rows there is no last index to name, so an empty model sends no change.
    if (newCount > 0) {
        Q_EMIT dataChanged(index(0), index(static_cast<int>(newCount) - 1));
    }
    // Tells rebuild the first row that changed, or -1 when the rows stayed as they were.
    return oldMiddle > 0 || newMiddle > 0 ? first : -1;
}

// ---- painting ----

class FilesGridDelegate : public QStyledItemDelegate {
public:
    explicit FilesGridDelegate(FilesGridListView& owner)
        : QStyledItemDelegate(&owner)
        , m_owner(owner) {}

    // The width comes from the viewport, not from the option handed in. Tile heights depend on it,
    // so a change of width needs a new layout, which resizeEvent starts.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const auto& row = m_owner.m_model->row(index.row());
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, m_owner.m_list->viewport()->width(), 0);
        switch (row.kind) {
        case FilesGridRowsModel::Kind::header:
            return {option.rect.width(), kHeaderHeight};
        case FilesGridRowsModel::Kind::file:
            return {option.rect.width(), kRowHeight};
        case FilesGridRowsModel::Kind::spacer:
            return {option.rect.width(), kBottomSpace};
        case FilesGridRowsModel::Kind::tiles:
            break;
        }
        // The ratio is width to height, so the height is the width divided by it: a tile 120 wide
        // is 141 high at 0.85 and 160 high at 0.75.
        return {option.rect.width(),
                static_cast<int>(std::lround(m_owner.tileWidth() / m_owner.tileRatio()))};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& row = m_owner.m_model->row(index.row());
        const AppThemeData& theme = AppTheme::instance().current();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setRenderHint(QPainter::TextAntialiasing);
        const QRect r = option.rect;
        const auto& files = m_owner.m_model->files();
        if (row.kind == FilesGridRowsModel::Kind::header) {
            p->fillRect(r, theme.secondaryHeader);
            p->setFont(AppIcons::font(20));
            p->setPen(theme.hintColor);
            p->drawText(QRect(r.left() + 8, r.top(), 24, r.height()), Qt::AlignCenter,
                        AppIcons::text(row.collapsed ? kChevronRight : kChevronDown));
            QFont font = option.font;
            font.setPixelSize(13);
            font.setBold(true);
            p->setFont(font);
            p->setPen(textColor());
            p->drawText(r.adjusted(36, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, row.title);
        } else if (row.kind == FilesGridRowsModel::Kind::spacer) {
            // Nothing: room for a floating button.
        } else if (row.kind == FilesGridRowsModel::Kind::file) {
            // rebuild gives a file row exactly one index, so front() is valid here.
            paintListRow(p, option, r, files[row.files.front()], row.divider);
        } else {
            for (std::size_t c = 0; c < row.files.size(); ++c) {
                paintTile(p, option, m_owner.tileRect(index.row(), static_cast<int>(c)), files[row.files[c]]);
            }
        }
        p->restore();
    }

private:
    // The id has to be present, because two empty optionals compare equal and a file without an id
    // would match a chosen file without one.
    bool selected(const MediaFileEntity& file) const {
        if (!m_owner.m_options.highlightSelected || !file.id) {
            return false;
        }
        const auto& chosen = m_owner.m_selection.state().file;
        return chosen && chosen->id == file.id;
    }
    std::optional<MediaFileDownloadInfo> downloadOf(const MediaFileEntity& file) const {
        // Asks isDownloading first, so a finished download in a grouped grid no longer draws its
        // overlay even though its info may still be there.
        if (!file.id || !m_owner.isDownloading(file)) {
            return std::nullopt;
        }
        return m_owner.m_filesHolder.getDownloadInfo(*file.id);
    }

    void paintListRow(QPainter* p, const QStyleOptionViewItem& option, const QRect& r,
                      const MediaFileEntity& file, bool divider) const {
        const AppThemeData& theme = AppTheme::instance().current();
        if (selected(file)) {
            QColor tint = accentColor();
            tint.setAlphaF(0.14);
            p->fillRect(r, tint);
            p->fillRect(QRect(r.left(), r.top(), 3, r.height()), accentColor());
        }
        const QRect icon(r.left() + 12, r.top() + 12, 44, 44);
        paintFileIcon(p, icon, file, false, *m_owner.m_tiles);
        paintDownloadState(p, icon, file, downloadOf(file));
        const bool options = !m_owner.m_options.picker;
        // The right side holds 96 pixels for the time and 36 for the options button, which the
        // picker leaves out. In a row 400 wide the text gets 400 - 68 - 132 = 200 pixels, or 236
        // in the picker.
        const int trailing = 96 + (options ? kOptionsWidth : 0);
        const QRect text(r.left() + 68, r.top() + 8, r.width() - 68 - trailing, r.height() - 16);
        QFont title = option.font;
        title.setPixelSize(14);
        title.setBold(true);
        p->setFont(title);
        p->setPen(textColor());
        // Must follow setFont, since the painter's metrics measure the font set at that moment.
        const QString name =
            p->fontMetrics().elidedText(isolatedText(file.fileName), Qt::ElideRight, text.width());
        p->drawText(QRect(text.left(), text.top(), text.width(), 20), Qt::AlignLeft | Qt::AlignVCenter, name);
        const auto glyphs = FilesIcons::statusGlyphs(file, m_owner.m_uploads);
        paintStatusGlyphs(p, QPoint(text.left(), text.top() + 26), glyphs, 16, m_owner.m_uploads, file);
        QFont small = option.font;
        small.setPixelSize(12);
        p->setFont(small);
        p->setPen(theme.hintColor);
        // The size starts after the status glyphs at 20 pixels apiece: with two of them it moves
        // 40 pixels to the right, with none it stands at the text's left edge.
        const int subtitleLeft = text.left() + static_cast<int>(glyphs.size()) * 20;
        p->drawText(QRect(subtitleLeft, text.top() + 26, text.right() - subtitleLeft, 18),
                    Qt::AlignLeft | Qt::AlignVCenter, formatByteSize(file.size));
        const QRect date(r.right() - trailing, r.top() + 8, 96, 36);
        p->drawText(date, Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap,
                    FilesIcons::relativeTime(file.timestampLocal(), QDateTime::currentDateTime()));
        if (options) {
            p->setFont(AppIcons::font(20));
            p->setPen(theme.appBarActionIcon);
            // hitAt and optionsRect compute this same rectangle for list rows.
            p->drawText(QRect(r.right() - kOptionsWidth, r.top() + 4, kOptionsWidth, 28), Qt::AlignCenter,
                        AppIcons::text(kMoreVert));
        }
        if (divider) {
            p->setPen(theme.divider);
            p->drawLine(r.left() + 68, r.bottom(), r.right(), r.bottom());
        }
    }

    void paintTile(QPainter* p, const QStyleOptionViewItem& option, const QRect& tile,
                   const MediaFileEntity& file) const {
        const AppThemeData& theme = AppTheme::instance().current();
        // hitAt and optionsRect use the same inset of 4 to find the tile's button.
        const QRect frame = tile.adjusted(4, 4, -4, -4);
        // An empty m_hovered equals an absent id, so without the first test files lacking an id
        // would look hovered whenever the pointer is over none.
        const bool hovered = file.id && m_owner.m_hovered == file.id;
        if (selected(file)) {
            QColor tint = accentColor();
            tint.setAlphaF(0.14);
            p->setPen(QPen(accentColor(), 2));
            p->setBrush(tint);
            p->drawRoundedRect(frame, 8, 8);
        } else if (hovered) {
            p->setPen(QPen(theme.divider, 1));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(frame, 8, 8);
        }
        const int titleHeight = 36;
        // Leaves 10 pixels at the sides and top, and 50 at the bottom for the title and its gap. A
        // tile of 120 by 141 has a frame of 112 by 133 and an icon area of 92 by 73.
        const QRect iconArea = frame.adjusted(10, 10, -10, -titleHeight - 14);
        paintFileIcon(p, iconArea, file, true, *m_owner.m_tiles);
        paintDownloadState(p, iconArea, file, downloadOf(file));
        const auto glyphs = FilesIcons::statusGlyphs(file, m_owner.m_uploads);
        if (!glyphs.empty()) {
            // Room for the glyph strip plus 4 pixels on both sides: two glyphs make a pill 48
            // wide. It sits across the lower edge of the icon, so it has to be painted after the
            // icon.
            const int w = static_cast<int>(glyphs.size()) * 20 + 8;
            const QRect pill(iconArea.center().x() - w / 2, iconArea.bottom() - 10, w, 22);
            p->setPen(Qt::NoPen);
            p->setBrush(theme.card);
            p->drawRoundedRect(pill, 11, 11);
            paintStatusGlyphs(p, QPoint(pill.left() + 4, pill.top() + 2), glyphs, 16, m_owner.m_uploads,
                              file);
        }
        QFont title = option.font;
        title.setPixelSize(12);
        p->setFont(title);
        p->setPen(textColor());
        const QRect titleRect(frame.left() + 4, frame.bottom() - titleHeight - 2, frame.width() - 8,
                              titleHeight);
        QString shown = isolatedText(file.fileName);
        const QFontMetrics metrics(title);
        // Measures the wrapped name first and shortens it only if it is higher than the title
        // area. The limit is the width of two lines less an average character, as a wrapped line
        // may not be filled to its edge: a title area of 104 gives 208 minus that character.
        if (metrics.boundingRect(titleRect, Qt::AlignHCenter | Qt::TextWrapAnywhere, shown).height() >
            titleRect.height()) {
            shown =
                metrics.elidedText(shown, Qt::ElideRight, titleRect.width() * 2 - metrics.averageCharWidth());
        }
        p->drawText(titleRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere, shown);
        if (hovered && !m_owner.m_options.picker) {
            p->setFont(AppIcons::font(20));
            p->setPen(theme.appBarActionIcon);
            p->drawText(QRect(frame.right() - kOptionsWidth, frame.top() + 2, kOptionsWidth, 28),
                        Qt::AlignCenter, AppIcons::text(kMoreVert));
        }
    }

    FilesGridListView& m_owner;
};

// The pinned day header: the header row painted again over the list's top edge. Presses go
// through to the list, which hit-tests it as that header row.
class StickyDayHeader : public QWidget {
public:
    // Being a child of the viewport, it shares the coordinates of visualRect. The row is asked for
    // at painting time through the callback, and a negative one paints nothing.
    StickyDayHeader(QListView& list, std::function<int()> row)
        : QWidget(list.viewport())
        , m_list(list)
        , m_row(std::move(row)) {
        setObjectName(QStringLiteral("stickyDayHeader"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const int row = m_row();
        if (row < 0) {
            return;
        }
        QPainter painter(this);
        QStyleOptionViewItem option;
        option.initFrom(&m_list);
        option.font = m_list.font();
        option.rect = rect();
        // The option's rectangle is this widget's own, not the row's place in the list. That works
        // because the delegate's header branch draws inside option.rect alone.
        m_list.itemDelegate()->paint(&painter, option, m_list.model()->index(row, 0));
    }

private:
    QListView& m_list;
    std::function<int()> m_row;
};

// ---- the view ----

FilesGridListView::FilesGridListView(MediaFilesViewCubit& view, MediaFilesSelectionCubit& selection,
                                     MediaFilesCubit& files, Options options, QWidget* emptyView,
                                     QWidget* parent)
    : QWidget(parent)
    , m_view(view)
    , m_selection(selection)
    , m_filesHolder(files)
    , m_options(std::move(options))
    , m_model(new FilesGridRowsModel(this))
    , m_list(new QListView)
    , m_stack(new QStackedLayout(this))
    , m_empty(emptyView) {
    // Tests the member, as the parameter has been moved from. rebuild at the end of the
    // constructor needs at least one order.
    if (m_options.orders.empty()) {
        throw ArgumentError(QStringLiteral("A file list offers at least one order"));
    }
    setObjectName(QStringLiteral("FilesGridListView"));
    // The tiles get this callback to ask for a repaint; painting then requests the tile again. It
    // must exist before the first paint, since the delegate dereferences it.
    m_tiles = std::make_unique<ThumbnailTiles>([this] { m_list->viewport()->update(); });
    m_list->setObjectName(QStringLiteral("filesGridListView"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FilesGridDelegate(*this));
    // The chosen file is kept in the selection cubit and drawn by the delegate, so the list's own
    // selection is switched off.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    // Scroll values are pixels in this mode, which lets rebuild put back the exact place.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setMouseTracking(true);
    // Moves without a pressed button reach the event filter only with tracking on; hovering
    // depends on them.
    m_list->viewport()->setMouseTracking(true);
    m_list->viewport()->installEventFilter(this);
    m_list->setSpacing(0);
    if (m_options.background != nullptr) {
        const auto apply = [this] {
            QPalette palette = m_list->palette();
            palette.setColor(QPalette::Base, m_options.background(AppTheme::instance().current()));
            m_list->setPalette(palette);
        };
        apply();
        connect(&AppTheme::instance(), &AppTheme::changed, this, apply);
    }
    // The order of the two pages matters: 0 is the list and 1 the empty view, and rebuild and
    // isEmptyShown use these numbers.
    m_stack->addWidget(m_list);
    if (m_empty == nullptr) {
        m_empty = new QWidget;
    }
    auto* emptyHolder = new QWidget;
    auto* emptyColumn = new QVBoxLayout(emptyHolder);
    // Full width, centred by its own texts: a column sizes a wrapped text for its whole
    // width, so a narrower centred box would cut the text's lower lines.
    emptyColumn->addStretch();
    emptyColumn->addWidget(m_empty);
    emptyColumn->addStretch();
    m_stack->addWidget(emptyHolder);
    // Over the list itself: the stack raises the page it shows above its other children.
    m_toTop = new ScrollToTopButton(m_list);
    m_toTop->setObjectName(QStringLiteral("scrollToTop"));
    m_toTop->floatOverParent();
    m_toTop->follow(m_list, [this] {
        // Looked up when it is called, so the handler can be set after construction.
        if (onScrolledToTop) {
            onScrolledToTop();
        }
    });

    m_stickyHeader = new StickyDayHeader(*m_list, [this] { return m_stickyRow; });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeStickyHeader(); });
    m_toTop->raise();

    // The listeners check this pointer, so a state that arrives after the view is gone has no
    // effect.
    QPointer<FilesGridListView> self(this);
    const auto again = [self](const auto&) {
        if (self) {
            self->rebuild();
        }
    };
    m_viewStates = m_view.listen(again);
    // A new selection or download state changes how rows look but not which rows there are, so a
    // repaint is enough. The files themselves arrive through setFiles.
    m_selectionStates = m_selection.listen([self](const MediaFilesSelectionState&) {
        if (self) {
            self->m_list->viewport()->update();
        }
    });
    m_fileStates = m_filesHolder.listen([self](const MediaFilesState&) {
        if (self) {
            self->m_list->viewport()->update();
        }
    });
    // Comes last because it uses the model, the stack and the sticky header created above.
    rebuild();
}

// Defined here, where ThumbnailTiles is a complete type, as destroying m_tiles requires.
FilesGridListView::~FilesGridListView() = default;

void FilesGridListView::setFiles(SharedMediaFiles files, std::vector<MediaFileUploadEntity> uploads) {
    // The holder's states that change only its paging or counters bring the same files: laying
    // out thousands of rows again for them would stall the frame that scrolls.
    if (files == m_files && uploads == m_uploads && m_model->rowCount() > 0) {
        // An empty model does not take this exit and is rebuilt again, which costs little without
        // rows.
        return;
    }
    m_files = std::move(files);
    m_uploads = std::move(uploads);
    rebuild();
}

int FilesGridListView::columns() const {
    return m_columns;
}

// Splits what the two margins leave: a viewport of 376 with 3 columns gives 360 / 3 = 120. The
// lower bound of 40 keeps the width positive in a very narrow view, so hitAt can divide by it.
int FilesGridListView::tileWidth() const {
    const int width = m_list->viewport()->width() - 2 * kGridMargin;
    return std::max(40, width / std::max(1, m_columns));
}

double FilesGridListView::tileRatio() const {
    // Decided by the size of the whole window, unlike the number of columns, which follows the
    // view.
    const QWidget* top = window();
    return top != nullptr && LayoutBreakpoints{QSizeF(top->size())}.isTwoColumnPortrait() ? kPortraitTileRatio
                                                                                          : kTileRatio;
}

// visualRect already includes the scroll offset, so the result is in viewport coordinates. With
// tiles 120 wide in a row starting at 0, column 2 begins at 8 + 240 = 248.
QRect FilesGridListView::tileRect(int row, int column) const {
    const QRect r = m_list->visualRect(m_model->index(row));
    const int w = tileWidth();
    return QRect(r.left() + kGridMargin + column * w, r.top(), w, r.height());
}

// Decides both the painted overlay and whether a press on the file does something, so the two stay
// in step. In a list or an ungrouped grid an entry counts for as long as the cubit holds it,
// completed or not.
bool FilesGridListView::isDownloading(const MediaFileEntity& file) const {
    if (!file.id) {
        return false;
    }
    const auto& downloads = m_filesHolder.state().downloadMediaFiles;
    const auto found = downloads.find(*file.id);
    if (found == downloads.end()) {
        return false;
    }
    // A grouped grid lets a tile go as soon as its download has completed.
    return !(m_grid && m_grouped && found->second.isCompleted());
}

void FilesGridListView::rebuild() {
    // Mode, grouping and columns are stored before the rows are built, because the geometry, the
    // sticky header and isDownloading read them later and must match the rows shown.
    const MediaFilesViewState& settings = m_view.state();
    m_grid = settings.viewMode == FilesViewMode::grid;
    m_grouped = effectiveOrder(settings.filesOrder, m_options.orders) == MediaFileOrder::modified;
    m_columns = FilesIcons::gridColumns(width());
    std::vector<FilesGridRowsModel::Row> rows;
    const auto addFiles = [&](const std::vector<std::size_t>& indices, bool dividers) {
        if (m_grid) {
            // Cuts the indices into rows of one column count: seven files in three columns make
            // rows of 3, 3 and 1. Under day headers this is done per day, so a new day starts a
            // new row.
            for (std::size_t at = 0; at < indices.size(); at += static_cast<std::size_t>(m_columns)) {
                FilesGridRowsModel::Row row;
                row.kind = FilesGridRowsModel::Kind::tiles;
                for (std::size_t c = at;
                     c < std::min(indices.size(), at + static_cast<std::size_t>(m_columns)); ++c) {
                    row.files.push_back(indices[c]);
                }
                rows.push_back(std::move(row));
            }
            return;
        }
        for (std::size_t k = 0; k < indices.size(); ++k) {
            FilesGridRowsModel::Row row;
            row.kind = FilesGridRowsModel::Kind::file;
            row.files = {indices[k]};
            row.divider = dividers ? k + 1 < indices.size() : k + 1 < indices.size();
            rows.push_back(std::move(row));
        }
    };
    if (!m_grouped) {
        // The files keep the order in which they were handed in; nothing is sorted here.
        std::vector<std::size_t> all(m_files.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = i;
        }
        addFiles(all, true);
    } else {
        const QDateTime now = QDateTime::currentDateTime();
        // A vector keeps the days in the order they first appear. A day met again later joins its
        // earlier section: files of Monday, Sunday, Monday give Monday with 0 and 2, then Sunday
        // with 1.
        std::vector<std::pair<QDateTime, std::vector<std::size_t>>> sections;
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            const QDateTime day = startOfDay(m_files[i].timestamp);
            auto found =
                std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == day; });
            if (found == sections.end()) {
                sections.emplace_back(day, std::vector<std::size_t>{});
                found = std::prev(sections.end());
            }
            found->second.push_back(i);
        }
        for (const auto& [day, indices] : sections) {
            FilesGridRowsModel::Row header;
            header.kind = FilesGridRowsModel::Kind::header;
            header.day = day;
            header.title = FilesIcons::dayHeader(day, now);
            // Collapsed days are remembered by the second their day starts, the same key the event
            // filter toggles, so they stay collapsed when the rows are rebuilt.
            header.collapsed = m_collapsedDays.count(day.toSecsSinceEpoch()) > 0;
            // Copied because the header is moved from on the next line.
            const bool collapsed = header.collapsed;
            rows.push_back(std::move(header));
            if (!collapsed) {
                addFiles(indices, true);
            }
        }
    }
    // Without files there are no rows at all, not even the spacer; setFiles relies on this when it
    // checks the row count.
    if (!rows.empty()) {
        FilesGridRowsModel::Row spacer;
        spacer.kind = FilesGridRowsModel::Kind::spacer;
        rows.push_back(std::move(spacer));
    }
    // A new page of files keeps the place the list was scrolled to.
    const int scrolled = m_list->verticalScrollBar()->value();
    // Read before setRows changes the list. The index still holds the old row number afterwards,
    // and that is the number the first changed row is compared with.
    const QModelIndex top = m_list->indexAt(QPoint(0, 0));
    const int firstChanged = m_model->setRows(m_files, std::move(rows));
    m_stack->setCurrentIndex(m_files.empty() ? 1 : 0);
    // Rows changed above the first one shown would move the place; rows added below do not,
    // and laying out the whole list again for them would stall the frame.
    const bool aboveTop = firstChanged >= 0 && (!top.isValid() || firstChanged <= top.row());
    // With row 40 at the top, a change from row 100 on leaves the position alone, while one from
    // row 12 on lays the list out again. The layout must come before setValue, which would
    // otherwise clamp to the old scroll range.
    if (scrolled > 0 && !m_files.empty() && aboveTop) {
        m_list->doItemsLayout();
        m_list->verticalScrollBar()->setValue(scrolled);
    }
    placeStickyHeader();
    // Once the list has laid the new rows out.
    QTimer::singleShot(0, this, [this] { placeStickyHeader(); });
}

// Walks up from the row at the top edge to the nearest header, which is the day being scrolled
// through. m_stickyRow is -1 while nothing is pinned, and both painting and hit testing go by it.
void FilesGridListView::placeStickyHeader() {
    m_stickyRow = -1;
    const QModelIndex top = m_list->indexAt(QPoint(0, 0));
    if (m_grouped && top.isValid()) {
        for (int i = top.row(); i >= 0; --i) {
            if (m_model->row(i).kind == FilesGridRowsModel::Kind::header) {
                m_stickyRow = i;
                break;
            }
        }
    }
    // A header at the very top is drawn by the list itself.
    if (m_stickyRow < 0 || m_list->visualRect(m_model->index(m_stickyRow)).top() >= 0) {
        m_stickyRow = -1;
        m_stickyHeader->hide();
        return;
    }
    // The next day's header pushes the pinned one out. If its top is at 20, the pinned header
    // moves to 20 - 36 = -16 and the two just touch. Rows that begin at 36 or lower cannot overlap
    // it, so the search ends there.
    int y = 0;
    for (int i = m_stickyRow + 1; i < m_model->rowCount(); ++i) {
        const int rowTop = m_list->visualRect(m_model->index(i)).top();
        if (rowTop >= kHeaderHeight) {
            break;
        }
        if (m_model->row(i).kind == FilesGridRowsModel::Kind::header) {
            y = rowTop - kHeaderHeight;
            break;
        }
    }
    m_stickyHeader->setGeometry(0, y, m_list->viewport()->width(), kHeaderHeight);
    m_stickyHeader->show();
    m_stickyHeader->update();
    m_toTop->raise();
}

void FilesGridListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Grid rows hold a fixed number of files, so a new column count needs new rows. Otherwise the
    // same rows are just measured again for the new width.
    if (FilesIcons::gridColumns(width()) != m_columns) {
        rebuild();
    } else {
        m_list->doItemsLayout();
        placeStickyHeader();
    }
}

FilesGridListView::Hit FilesGridListView::hitAt(QPoint position) const {
    Hit hit;
    // The pinned header is tested first because it covers the row that indexAt would find at that
    // point.
    if (m_stickyRow >= 0 && m_stickyHeader->isVisible() && m_stickyHeader->geometry().contains(position)) {
        hit.row = m_stickyRow;
        return hit;
    }
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid()) {
        return hit;
    }
    hit.row = index.row();
    const auto& row = m_model->row(index.row());
    const QRect r = m_list->visualRect(index);
    if (row.kind == FilesGridRowsModel::Kind::file) {
        hit.file = row.files.front();
        hit.options = !m_options.picker &&
                      QRect(r.right() - kOptionsWidth, r.top() + 4, kOptionsWidth, 28).contains(position);
    } else if (row.kind == FilesGridRowsModel::Kind::tiles) {
        // With tiles 120 wide in a row starting at 0, x = 250 gives (250 - 8) / 120 = 2. In a last
        // row that holds one file this column is empty, so the hit has a row but no file.
        const int column = (position.x() - r.left() - kGridMargin) / tileWidth();
        if (column >= 0 && column < static_cast<int>(row.files.size())) {
            hit.file = row.files[static_cast<std::size_t>(column)];
            const QRect frame = tileRect(index.row(), column).adjusted(4, 4, -4, -4);
            hit.options =
                !m_options.picker &&
                QRect(frame.right() - kOptionsWidth, frame.top() + 2, kOptionsWidth, 28).contains(position);
        }
    }
    return hit;
}

// Watches the viewport's mouse events. Returning true keeps the event from the list, returning
// false lets the list handle it as well.
bool FilesGridListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_list->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseMove) {
        const Hit hit = hitAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        std::optional<std::int64_t> hovered;
        if (hit.file) {
            hovered = m_model->files()[*hit.file].id;
        }
        // Repaints when the pointer reaches another file, not at every move.
        if (hovered != m_hovered) {
            m_hovered = hovered;
            m_list->viewport()->update();
        }
        return false;
    }
    if (event->type() == QEvent::Leave) {
        m_hovered.reset();
        m_list->viewport()->update();
        return false;
    }
    // The release alone triggers an action, at the place where the button is let go; the place of
    // the press is not recorded.
    if (event->type() != QEvent::MouseButtonRelease) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    const Hit hit = hitAt(mouse->position().toPoint());
    if (hit.row < 0) {
        return false;
    }
    const auto& row = m_model->row(hit.row);
    if (row.kind == FilesGridRowsModel::Kind::header) {
        const qint64 key = row.day.toSecsSinceEpoch();
        // erase returns 0 for a day that was not collapsed, so one press collapses it and the next
        // opens it again.
        if (!m_collapsedDays.erase(key)) {
            m_collapsedDays.insert(key);
        }
        // This can replace the model's rows, so the row reference above must not be used after it.
        rebuild();
        return true;
    }
    if (!hit.file) {
        // A release on an empty cell of a tile row is consumed, one on the spacer goes on to the
        // list.
        return row.kind != FilesGridRowsModel::Kind::spacer;
    }
    // A copy, because a handler may lead to new files being set while the file is still in use.
    const MediaFileEntity file = m_model->files()[*hit.file];
    const bool downloading = isDownloading(file);
    const bool optionsEnabled = !downloading && !m_options.picker;
    if (hit.options || mouse->button() == Qt::RightButton) {
        // While the file downloads, or in the picker, the press is consumed without an action, so
        // a press on the options button does not turn into a tap.
        if (!optionsEnabled) {
            return true;
        }
        if (hit.options && onOptions) {
            // The menu opens over the pressed item, at its top-left corner.
            const QRect anchor = fileRect(file.id.value_or(-1));
            // The rectangle is in viewport coordinates; the corner is translated into those of the
            // window and the size stays.
            onOptions(file, QRect(m_list->viewport()->mapTo(window(), anchor.topLeft()), anchor.size()));
        } else if (!hit.options && onSecondary) {
            onSecondary(file);
        }
        return true;
    }
    if (mouse->button() == Qt::LeftButton && !downloading && onTap) {
        onTap(file);
    }
    return true;
}

std::vector<QString> FilesGridListView::headers() const {
    std::vector<QString> out;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        if (m_model->row(i).kind == FilesGridRowsModel::Kind::header) {
            out.push_back(m_model->row(i).title);
        }
    }
    return out;
}

// Searches the rows shown, so a file in a collapsed day gives an empty rectangle just like an
// unknown id. A tile returns its cell, a list file its whole row, both in viewport coordinates.
QRect FilesGridListView::fileRect(std::int64_t id) const {
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const auto& row = m_model->row(i);
        for (std::size_t c = 0; c < row.files.size(); ++c) {
            if (m_model->files()[row.files[c]].id == id) {
                return row.kind == FilesGridRowsModel::Kind::tiles ? tileRect(i, static_cast<int>(c))
                                                                   : m_list->visualRect(m_model->index(i));
            }
        }
    }
    return {};
}

// Repeats the painted button's geometry for the current mode, inset by the tile frame in the grid.
// It tells where the button belongs without checking for hover or the picker.
QRect FilesGridListView::optionsRect(std::int64_t id) const {
    const QRect r = fileRect(id);
    if (r.isEmpty()) {
        return {};
    }
    if (m_grid) {
        const QRect frame = r.adjusted(4, 4, -4, -4);
        return QRect(frame.right() - kOptionsWidth, frame.top() + 2, kOptionsWidth, 28);
    }
    return QRect(r.right() - kOptionsWidth, r.top() + 4, kOptionsWidth, 28);
}

// Returns the place of the row in the list, not of the pinned copy, so it can lie above the
// visible area. The first header with the title wins.
QRect FilesGridListView::headerRect(const QString& title) const {
    for (int i = 0; i < m_model->rowCount(); ++i) {
        if (m_model->row(i).kind == FilesGridRowsModel::Kind::header && m_model->row(i).title == title) {
            return m_list->visualRect(m_model->index(i));
        }
    }
    return {};
}

bool FilesGridListView::isEmptyShown() const {
    return m_stack->currentIndex() == 1;
}

// Mirrors the two ways the ring is drawn: below 5% it is the fixed quarter and no value is
// returned, from there on the progress itself. So 0.04 gives nothing and 0.5 gives 0.5.
std::optional<double> FilesGridListView::downloadRing(std::int64_t id) const {
    const auto info = m_filesHolder.getDownloadInfo(id);
    if (!info || info->progress < 0.05) {
        return std::nullopt;
    }
    return info->progress;
}

// ---- header ----

PrimarySearchBar* filesSearchBar() {
    // Created without a parent; the column layout of FilesCardHeader adopts the bar it is given.
    auto* bar = new PrimarySearchBar;
    bar->setObjectName(QStringLiteral("searchBar"));
    bar->toolbar()->field()->setObjectName(QStringLiteral("searchField"));
    // The header's own margins frame it.
    bar->setPadding(QMargins(0, 0, 0, 0));
    return bar;
}

FilesCardHeader::FilesCardHeader(Navigator& navigator, MediaFilesViewCubit& view, PrimarySearchBar* search,
                                 std::vector<MediaFileOrder> orders, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_view(view)
    , m_orders(std::move(orders))
    , m_order(new QToolButton)
    , m_searchButton(new QToolButton)
    , m_mode(new QToolButton)
    , m_search(search) {
    if (m_orders.empty() || m_search == nullptr) {
        throw ArgumentError(QStringLiteral("A file list header needs its orders and search field"));
    }
    setObjectName(QStringLiteral("FilesCardHeader"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 8, 4);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    m_order->setObjectName(QStringLiteral("orderButton"));
    m_order->setAutoRaise(true);
    m_order->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The icon stands before the text in reading direction, so turning the direction puts the
    // arrow to the right of the label.
    m_order->setLayoutDirection(Qt::RightToLeft);
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    m_searchButton->setAutoRaise(true);
    m_mode->setObjectName(QStringLiteral("viewModeButton"));
    m_mode->setAutoRaise(true);
    row->addWidget(m_order);
    row->addStretch();
    row->addWidget(m_searchButton);
    row->addWidget(m_mode);
    column->addLayout(row);

    m_search->cancelButton()->setObjectName(QStringLiteral("cancelSearch"));
    column->addWidget(m_search);
    // Each header starts with the search bar hidden.
    m_search->hide();

    // The slot cannot wait for the sheet, so the coroutine runs detached, with a text for its
    // failure.
    connect(m_order, &QToolButton::clicked, this,
            [this] { runDetached(chooseOrder(), QStringLiteral("Choosing the file order failed")); });
    connect(m_searchButton, &QToolButton::clicked, this, [this] {
        m_search->show();
        m_search->setShowCancel(true);
        m_search->toolbar()->field()->setFocus();
    });
    // The kit's cancel then drops the focus and clears the text, which clears the search.
    m_search->onCancel = [this] {
        m_search->hide();
        m_search->setShowCancel(false);
    };
    // The button changes the cubit and nothing else. Its new look comes back through the listener
    // below, which calls refresh.
    connect(m_mode, &QToolButton::clicked, this, [this] { m_view.toggleViewMode(); });
    QPointer<FilesCardHeader> self(this);
    m_viewStates = m_view.listen([self](const MediaFilesViewState&) {
        if (self) {
            self->refresh();
        }
    });
    // The icons are drawn in the theme's colours: again at every change of the theme.
    followTheme(this, [this](const AppThemeData&) { refresh(); });
}

FilesCardHeader::~FilesCardHeader() = default;

QWidget* FilesCardHeader::cancelSearchButton() const {
    return m_search->cancelButton();
}

void FilesCardHeader::refresh() {
    const AppThemeData& theme = AppTheme::instance().current();
    // Shows the order in force, not the stored one, which this list may not offer.
    const MediaFileOrder order = effectiveOrder(m_view.state().filesOrder, m_orders);
    m_order->setText(uiText(QStringLiteral("label.files.order_") + toName(order)));
    m_order->setIcon(AppIcons::icon(kArrowDown, 18, theme.hintColor));
    // The icon stands for the mode now in use, not for the one a press leads to.
    const bool grid = m_view.state().viewMode == FilesViewMode::grid;
    AppIcons::apply(m_searchButton, AppIcons::materialFor(kGlyphSearch).value_or(MaterialIcon::search), 22,
                    theme.appBarActionIcon);
    AppIcons::apply(
        m_mode, AppIcons::materialFor(grid ? kGlyphGridMode : kGlyphListMode).value_or(MaterialIcon::menu),
        22, theme.appBarActionIcon);
}

Task<> FilesCardHeader::chooseOrder() {
    // The header may be destroyed while the sheet is open. After the wait its members may be
    // touched only if this pointer is still set, and that includes m_view.
    QPointer<FilesCardHeader> self(this);
    const std::optional<MediaFileOrder> chosen = co_await SortFilesSheet::show(m_navigator, m_orders);
    // Without a choice the order stays as it was. With one, the cubit's new state updates the
    // label through the listener.
    if (self && chosen) {
        m_view.setFilesOrder(*chosen);
    }
}

} // namespace orvo
