/*
 * Loads the Material Icons font and turns its code points into fonts, pixmaps and icons.
 * loadFont() stores the family name in one string for the whole process; font() reads it through
 * family(), and the pixmap, icon and apply helpers build on font(). Loading should therefore come
 * first, since a font made earlier keeps the fallback family. The glyph table is separate: it
 * translates code points of the app's own icon set into Material ones.
 */
#include "ui/theme/app_icons.h"

#include "foundation/log/app_log.h"
#include "ui/theme/app_text_theme.h"

#include <QAbstractButton>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace orvo {
namespace {

const QString kFontPath =
    QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
const QString kFallbackFamily = QStringLiteral("Material Icons");

// The string is created at the first call, so it does not depend on the order in which static
// objects are built. Empty means that no font has been loaded.
QString& loadedFamily() {
    static QString family;
    return family;
}

} // namespace

QString AppIcons::defaultFontPath() {
    return kFontPath;
}

bool AppIcons::loadFont(const QString& path) {
    const QString file = path.isEmpty() ? kFontPath : path;
    // A missing file gets the -1 that Qt returns for an unreadable font, so both end in the same
    // error below. A family loaded earlier stays in use then.
    const int id = QFile::exists(file) ? QFontDatabase::addApplicationFont(file) : -1;
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty()) {
        AppLog::error(QStringLiteral("The Material Icons font is missing at %1: install the Debian package "
                                     "fonts-material-design-icons-iconfont (scripts/setup)")
                          .arg(file));
        return false;
    }
    // The name is taken from the file, so a font at another path may carry a different family
    // name.
    loadedFamily() = families.first();
    return true;
}

bool AppIcons::isLoaded() {
    return !loadedFamily().isEmpty();
}

QString AppIcons::family() {
    // Before a successful load Qt is asked for the usual name, which it can still find among the
    // system's installed fonts.
    return isLoaded() ? loadedFamily() : kFallbackFamily;
}

QFont AppIcons::font(double logicalPixels) {
    QFont f = appFont(family(), logicalPixels);
    // Icons are pictures: a larger desktop text size does not grow them.
    setFixedLogicalPixelSize(f, logicalPixels);
    // Icons are single glyphs of this font: no substitute face may stand in.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

const std::vector<AppIcons::GlyphMapping>& AppIcons::glyphTable() {
    namespace M = MaterialIcon;
    namespace O = OrvoGlyph;
    // Built once, at the first call. Several of the app's glyphs share one Material icon, as calls
    // and callsSelected do, so the table cannot be read backwards without ambiguity.
    static const std::vector<GlyphMapping> table = {
        {O::roleGroup, "assignment_ind", M::assignmentInd},
        {O::attachQuickForms, "assignment", M::assignment},
        {O::attachCamera, "photo_camera", M::photoCamera},
        {O::attachPhotos, "photo_library", M::photoLibrary},
        {O::attachOrvoFiles, "folder", M::folder},
        {O::attachFiles, "attach_file", M::attachFile},
        {O::attachLocation, "place", M::place},
        {O::organizationGroup, "groups", M::groups},
        {O::onCall, "medical_services", M::medicalServices},
        {O::messageError, "error_outline", M::errorOutline},
        {O::checkBoxChecked, "check_box", M::checkBox},
        {O::checkBoxUnchecked, "check_box_outline_blank", M::checkBoxOutlineBlank},
        {O::synced, "cloud_done", M::cloudDone},
        {O::quickMessage, "quickreply", M::quickreply},
        {O::error, "error", M::error},
        {O::callsSelected, "call", M::call},
        {O::calls, "call", M::call},
        {O::chatSelected, "chat_bubble", M::chatBubble},
        {O::chat, "chat_bubble_outline", M::chatBubbleOutline},
        {O::contactsSelected, "person", M::person},
        {O::contacts, "person_outline", M::personOutline},
        {O::filesSelected, "description", M::description},
        {O::genericFile, "description", M::description},
        {O::acknowledged, "task_alt", M::taskAlt},
        {O::respond, "reply", M::reply},
        {O::file, "insert_drive_file", M::insertDriveFile},
        {O::forward, "forward", M::forward},
        {O::deleteMessage, "delete", M::delete_},
        {O::star, "star", M::star},
        {O::recalled, "undo", M::undo},
        {O::copy, "content_copy", M::contentCopy},
        {O::print, "print", M::print},
        {O::quote, "format_quote", M::formatQuote},
        {O::exportPdf, "picture_as_pdf", M::pictureAsPdf},
        {O::arrowDown, "keyboard_arrow_down", M::keyboardArrowDown},
        {O::scrollToTop, "arrow_upward", M::arrowUpward},
        {O::nextStep, "arrow_forward", M::arrowForward},
        {O::broadcast, "campaign", 0xEF49},
        {O::guidance, "help_outline", 0xE8FD},
        {O::onCallGroup, "phone_in_talk", M::phoneInTalk},
        {O::audio, "audiotrack", M::audiotrack},
        {O::undecipherable, "no_encryption", M::noEncryption},
        {O::read, "done_all", M::doneAll},
        {O::delivered, "done", M::done},
        // The file lists' own glyphs, by code point.
        {0xE820, "search", M::search},
        {0xE830, "cloud_upload", 0xE2C3},
        {0xE86D, "view_module", 0xE8F0},
        {0xE8DB, "view_list", 0xE8EF},
        {0xE8E7, "search_off", 0xEA76},
        {0xE94A, "image", 0xE3F4},
        {0xE94B, "videocam", 0xE04B},
        {0xE94F, "insert_drive_file", M::insertDriveFile},
    };
    return table;
}

std::optional<char16_t> AppIcons::materialFor(char16_t orvoGlyph) {
    // The first matching row wins, so a second row for the same app glyph would have no effect. A
    // glyph outside the table gives nullopt, which the caller has to handle.
    for (const GlyphMapping& mapping : glyphTable()) {
        if (mapping.orvoGlyph == orvoGlyph) {
            return mapping.material;
        }
    }
    return std::nullopt;
}

QColor AppIcons::disabledColor(const QColor& color) {
    QColor dimmed = color;
    // Scales the colour's own alpha instead of replacing it: 0.5 becomes 0.19.
    dimmed.setAlphaF(color.alphaF() * 0.38f);
    return dimmed;
}

QPixmap AppIcons::pixmap(char16_t material, int size, const QColor& color, qreal devicePixelRatio) {
    // The size is logical: 24 at a ratio of 2 makes 48 x 48 real pixels. With the ratio set on the
    // pixmap the painter still works in 0..24, so the drawing below needs no scaling.
    QPixmap out(QSize(size, size) * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined until it is filled.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color);
    painter.setFont(font(size));
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, text(material));
    return out;
}

QIcon AppIcons::icon(char16_t material, int size, const QColor& color) {
    QIcon out;
    // Holds both densities so that QIcon can pick a sharp one. The disabled pixmaps are supplied
    // too, since Qt would otherwise derive its own greyed version.
    for (const qreal ratio : {1.0, 2.0}) {
        out.addPixmap(pixmap(material, size, color, ratio), QIcon::Normal);
        out.addPixmap(pixmap(material, size, disabledColor(color), ratio), QIcon::Disabled);
    }
    return out;
}

void AppIcons::apply(QLabel* label, char16_t material, int size) {
    // Keeps the label from guessing whether its text is rich text. The glyph stays text here, so
    // its colour follows the label's own.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(size));
    label->setText(text(material));
}

void AppIcons::apply(QAbstractButton* button, char16_t material, int size, const QColor& color) {
    // Clears any earlier text, which could otherwise appear beside the icon. The colour is baked
    // into the pixmaps, so a new colour needs another call.
    button->setText(QString());
    button->setIcon(icon(material, size, color));
    button->setIconSize(QSize(size, size));
}

QPixmap AppIcons::appIcon(int size, qreal radius, qreal devicePixelRatio) {
    // Loaded from the resources once, at the first call, which must come after the GUI application
    // exists because QPixmap needs it.
    static const QPixmap source(QStringLiteral(":/assets/images/app_icon.png"));
    // Rounds for fractional ratios: 25 at 1.5 gives 38 pixels.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap result(pixels, pixels);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    // The clip must be set before the image is drawn; what lies outside the rounded corners stays
    // transparent. The radius is in logical pixels, like the size.
    painter.setClipPath(corners);
    painter.drawPixmap(QRectF(0, 0, size, size), source, QRectF(source.rect()));
    return result;
}

} // namespace orvo
