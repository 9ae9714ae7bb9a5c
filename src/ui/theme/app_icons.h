#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QWidget;

namespace orvo {

// Code points of the standard icons in the Material Icons font that Debian's
// fonts-material-design-icons-iconfont installs.
namespace MaterialIcon {
inline constexpr char16_t accountCircle = 0xE853;
inline constexpr char16_t arrowBack = 0xE5C4;
inline constexpr char16_t arrowDropDown = 0xE5C5;
inline constexpr char16_t arrowForward = 0xE5C8;
inline constexpr char16_t arrowUpward = 0xE5D8;
inline constexpr char16_t assignment = 0xE85D;
inline constexpr char16_t assignmentInd = 0xE85E;
inline constexpr char16_t attachFile = 0xE226;
inline constexpr char16_t audiotrack = 0xE3A1;
inline constexpr char16_t cancel = 0xE5C9;
inline constexpr char16_t check = 0xE5CA;
inline constexpr char16_t checkBox = 0xE834;
inline constexpr char16_t checkBoxOutlineBlank = 0xE835;
inline constexpr char16_t checkCircle = 0xE86C;
inline constexpr char16_t chevronRight = 0xE5CC;
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t cloud = 0xE2BD;
inline constexpr char16_t cloudDone = 0xE2BF;
inline constexpr char16_t cloudOff = 0xE2C1;
inline constexpr char16_t cloudQueue = 0xE2C2;
inline constexpr char16_t contacts = 0xE0BA;
inline constexpr char16_t contentCopy = 0xE14D;
inline constexpr char16_t bugReport = 0xE868;
inline constexpr char16_t call = 0xE0B0;
inline constexpr char16_t chatBubble = 0xE0CA;
inline constexpr char16_t chatBubbleOutline = 0xE0CB;
inline constexpr char16_t delete_ = 0xE872;
inline constexpr char16_t description = 0xE873;
inline constexpr char16_t done = 0xE876;
inline constexpr char16_t doneAll = 0xE877;
inline constexpr char16_t email = 0xE0BE;
inline constexpr char16_t filterList = 0xE152;
inline constexpr char16_t folder = 0xE2C7;
inline constexpr char16_t error = 0xE000;
inline constexpr char16_t event = 0xE878;
inline constexpr char16_t errorOutline = 0xE001;
inline constexpr char16_t formatQuote = 0xE244;
inline constexpr char16_t forward = 0xE154;
inline constexpr char16_t groups = 0xF233;
inline constexpr char16_t insertDriveFile = 0xE24D;
inline constexpr char16_t keyboardArrowDown = 0xE313;
inline constexpr char16_t lock = 0xE897;
inline constexpr char16_t medicalServices = 0xF109;
inline constexpr char16_t menu = 0xE5D2;
inline constexpr char16_t noEncryption = 0xE641;
inline constexpr char16_t photoCamera = 0xE412;
inline constexpr char16_t photoLibrary = 0xE413;
inline constexpr char16_t place = 0xE55F;
inline constexpr char16_t notificationImportant = 0xE004;
inline constexpr char16_t person = 0xE7FD;
inline constexpr char16_t personOutline = 0xE7FF;
inline constexpr char16_t phone = 0xE0CD;
inline constexpr char16_t phoneInTalk = 0xE61D;
inline constexpr char16_t phonelinkLock = 0xE0DC;
inline constexpr char16_t pictureAsPdf = 0xE415;
inline constexpr char16_t personAdd = 0xE7FE;
inline constexpr char16_t print = 0xE8AD;
inline constexpr char16_t quickreply = 0xEF6C;
inline constexpr char16_t reply = 0xE15E;
inline constexpr char16_t search = 0xE8B6;
inline constexpr char16_t smartphone = 0xE32C;
inline constexpr char16_t star = 0xE838;
inline constexpr char16_t sync = 0xE627;
inline constexpr char16_t taskAlt = 0xE2E6;
inline constexpr char16_t undo = 0xE166;
inline constexpr char16_t visibility = 0xE8F4;
inline constexpr char16_t visibilityOff = 0xE8F5;
inline constexpr char16_t wifiLock = 0xE1E1;
} // namespace MaterialIcon

// The application's own icon-font glyphs, by the private-use code points the
// screens name them with. They overlap the Material font's code points, so they
// are never drawn as they are: `AppIcons::materialFor` maps each to its icon.
namespace OrvoGlyph {
inline constexpr char16_t roleGroup = 0xE802;
// The sources of the attachment sheet.
inline constexpr char16_t attachQuickForms = 0xE929;
inline constexpr char16_t attachCamera = 0xE832;
inline constexpr char16_t attachPhotos = 0xE833;
inline constexpr char16_t attachOrvoFiles = 0xE834;
inline constexpr char16_t attachFiles = 0xE945;
inline constexpr char16_t attachLocation = 0xE82E;
inline constexpr char16_t organizationGroup = 0xE804;
inline constexpr char16_t broadcast = 0xE806;
inline constexpr char16_t onCall = 0xE80B;
inline constexpr char16_t messageError = 0xE80D;
inline constexpr char16_t checkBoxChecked = 0xE821;
inline constexpr char16_t checkBoxUnchecked = 0xE831;
inline constexpr char16_t synced = 0xE838;
inline constexpr char16_t quickMessage = 0xE839;
inline constexpr char16_t guidance = 0xE87E;
inline constexpr char16_t error = 0xE84C;
// The rail's destinations, selected / unselected (the files tab's unselected icon is
// the generic file).
inline constexpr char16_t callsSelected = 0xE858;
inline constexpr char16_t calls = 0xE859;
inline constexpr char16_t chatSelected = 0xE85A;
inline constexpr char16_t chat = 0xE85B;
inline constexpr char16_t contactsSelected = 0xE85C;
inline constexpr char16_t contacts = 0xE85D;
inline constexpr char16_t filesSelected = 0xE85E;
inline constexpr char16_t genericFile = 0xE85F;
inline constexpr char16_t acknowledged = 0xE89D;
inline constexpr char16_t respond = 0xE89E;
inline constexpr char16_t file = 0xE89F;
inline constexpr char16_t forward = 0xE8A5;
inline constexpr char16_t deleteMessage = 0xE8A6;
inline constexpr char16_t star = 0xE8A7;
inline constexpr char16_t recalled = 0xE8A8;
inline constexpr char16_t copy = 0xE8A9;
inline constexpr char16_t print = 0xE8AA;
inline constexpr char16_t quote = 0xE8AB;
inline constexpr char16_t exportPdf = 0xE8BD;
inline constexpr char16_t arrowDown = 0xE8C9;
// The scroll-to-top pill's up arrow.
inline constexpr char16_t scrollToTop = 0xE8CA;
// The next-step circle's forward arrow.
inline constexpr char16_t nextStep = 0xE8CB;
inline constexpr char16_t onCallGroup = 0xE8D1;
inline constexpr char16_t audio = 0xE8F0;
inline constexpr char16_t undecipherable = 0xE8F5;
inline constexpr char16_t read = 0xE90E;
inline constexpr char16_t delivered = 0xE915;
} // namespace OrvoGlyph

// The interface's icons: the Material Icons font, loaded once at start, and the
// one table from the application's own glyphs to Material icons.
class AppIcons {
public:
    struct GlyphMapping {
        char16_t orvoGlyph;
        const char* materialName;
        char16_t material;
    };

    static QString defaultFontPath();
    // Loads the icon font from its installed path (`path` overrides it). A missing
    // or unreadable file logs an error naming the package and answers false.
    static bool loadFont(const QString& path = QString());
    static bool isLoaded();
    static QString family();

    // The icon font at a size in logical pixels.
    static QFont font(double logicalPixels);
    static QString text(char16_t material) { return QString(QChar(material)); }

    // Every application glyph with its Material icon.
    static const std::vector<GlyphMapping>& glyphTable();
    // The Material icon of an application glyph; none for a code point outside the table.
    static std::optional<char16_t> materialFor(char16_t orvoGlyph);

    // The colour an icon takes while its control is disabled: the same hue at 38 %.
    static QColor disabledColor(const QColor& color);
    // One icon drawn centred in a square of `size` logical pixels.
    static QPixmap pixmap(char16_t material, int size, const QColor& color, qreal devicePixelRatio = 1.0);
    // Normal and disabled looks of one icon.
    static QIcon icon(char16_t material, int size, const QColor& color);

    // Shows an icon on a label (its text becomes the glyph in the icon font).
    static void apply(QLabel* label, char16_t material, int size);
    // Shows an icon on a button; the disabled look is the dimmed colour.
    static void apply(QAbstractButton* button, char16_t material, int size, const QColor& color);

    // The application's own icon (the asset "assets/images/app_icon.png") in a square of
    // `size` logical pixels, its corners rounded by `radius`.
    static QPixmap appIcon(int size, qreal radius, qreal devicePixelRatio = 1.0);
};

} // namespace orvo
