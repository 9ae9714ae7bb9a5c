/*
 * Draws the type filter bar and the three service entries with QPainter, and lays the entries out
 * as tiles or rows. Application glyphs go through glyphText to become Material icons, and colours
 * are read from the current theme at paint time. A press is only reported through the callback
 * given at construction; the owner answers with setCurrent or setState, which push selection, form
 * and counts down to the buttons. Setting a selection or count that is already in place causes no
 * repaint.
 */
#include "features/files/files_services.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <optional>

namespace orvo {
namespace {

// Already a Material code point, so it goes straight to AppIcons::text; the glyphs of typeGlyph
// and of the service entries must pass through glyphText first.
constexpr char16_t kFolder = 0xE2C7;

// The application's glyph of a type, drawn as its Material icon.
char16_t typeGlyph(MediaFileType type) {
    // The unknown type leaves the switch and shares the last return with a value outside the
    // enumerators, so a glyph comes back in either case.
    switch (type) {
    case MediaFileType::all:
        return 0xE945;
    case MediaFileType::image:
        return 0xE94A;
    case MediaFileType::document:
        return 0xE948;
    case MediaFileType::video:
        return 0xE94B;
    case MediaFileType::audio:
        return 0xE946;
    case MediaFileType::unknown:
        break;
    }
    return 0xE949;
}

// A glyph without a Material counterpart is drawn as the plain file icon, so a button never ends
// up without a picture.
QString glyphText(char16_t orvoGlyph) {
    return AppIcons::text(AppIcons::materialFor(orvoGlyph).value_or(MaterialIcon::insertDriveFile));
}

QColor textColor() {
    return AppTheme::instance().current().palette().color(QPalette::Text);
}

// The folder picture with the service's glyph on it and, when large, the count.
void paintFolder(QPainter& painter, const QRect& box, char16_t glyph, std::optional<std::int64_t> count) {
    // Whether a count is given chooses the layout. In an 80 px box with a count the glyph is 80 /
    // 3 = 26 px high in a 30 px band starting 16 px down, and the count follows in an 18 px line
    // from 45 px down. In a 40 px box without a count the glyph is 20 px and centred.
    const AppThemeData& theme = AppTheme::instance().current();
    painter.setFont(AppIcons::font(box.height()));
    QColor folder = theme.primaryColor;
    // The folder and the glyph on it share the primary colour; the low alpha keeps the glyph
    // readable.
    folder.setAlphaF(0.22);
    painter.setPen(folder);
    painter.drawText(box, Qt::AlignCenter, AppIcons::text(kFolder));
    const int glyphSize = count ? box.height() / 3 : box.height() / 2;
    painter.setFont(AppIcons::font(glyphSize));
    painter.setPen(theme.primaryColor);
    QRect glyphBox = box;
    if (count) {
        glyphBox = QRect(box.left(), box.top() + box.height() / 5, box.width(), glyphSize + 4);
    }
    painter.drawText(glyphBox, Qt::AlignCenter, glyphText(glyph));
    if (count) {
        QFont small;
        small.setPixelSize(11);
        painter.setFont(small);
        painter.setPen(textColor());
        painter.drawText(QRect(box.left(), glyphBox.bottom(), box.width(), 18), Qt::AlignCenter,
                         uiPlural(QStringLiteral("label.files.qty"), static_cast<int>(*count)));
    }
}

} // namespace

FilesFilterButton::FilesFilterButton(char16_t glyph, const QString& label, QWidget* parent)
    : KitButton(parent)
    , m_glyph(glyph) {
    // The text is not drawn by the base class here: paintEvent and labelFont read it back through
    // text().
    setText(label);
    setAccessibleName(label);
}

void FilesFilterButton::setSelected(bool selected) {
    // setCurrent calls this on every button of the bar; with this check a switch from one type to
    // another repaints two of them.
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

void FilesFilterButton::paintEvent(QPaintEvent*) {
    const AppThemeData& theme = AppTheme::instance().current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = 40;
    // Centred across the width: a 64 px wide button puts the 40 px square at x = 12.
    const QRect square((width() - side) / 2, 2, side, side);
    QPainterPath path;
    path.addRoundedRect(square, 10, 10);
    if (m_selected) {
        painter.fillPath(path, theme.primaryColor);
    } else {
        // The painter has no brush set, so drawPath gives the outline alone.
        painter.setPen(QPen(theme.divider, 1));
        painter.drawPath(path);
    }
    painter.setFont(AppIcons::font(22));
    painter.setPen(m_selected ? theme.filledButtonForeground : theme.primaryColor);
    painter.drawText(square, Qt::AlignCenter, glyphText(m_glyph));
    painter.setFont(labelFont());
    painter.setPen(textColor());
    // The square's last pixel row is y = 41, so the label starts at 45 and has 23 px in a 68 px
    // high button.
    painter.drawText(QRect(0, square.bottom() + 4, width(), height() - square.bottom() - 4),
                     Qt::AlignHCenter | Qt::AlignTop,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, width()));
}

QFont FilesFilterButton::labelFont() const {
    QFont small = font();
    // Takes the first size at which the whole text fits. A label 70 px wide at 11 px and 63 px
    // wide at 10 px gets 10 px in a 64 px button. At 8 px the loop stops without regard to the
    // fit, and paintEvent elides what is still too long.
    for (int pixels = 11; pixels >= 8; --pixels) {
        small.setPixelSize(pixels);
        if (pixels == 8 || QFontMetrics(small).horizontalAdvance(text()) <= width()) {
            break;
        }
    }
    return small;
}

const std::array<MediaFileType, 6>& FileHeaderFilterBar::types() {
    // This is also the order of the buttons from left to right. The array is static, so the
    // returned reference stays valid.
    static const std::array<MediaFileType, 6> order{MediaFileType::all,      MediaFileType::image,
                                                    MediaFileType::document, MediaFileType::video,
                                                    MediaFileType::audio,    MediaFileType::unknown};
    return order;
}

FileHeaderFilterBar::FileHeaderFilterBar(std::function<void(MediaFileType)> onChanged, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("FileHeaderFilterBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 2);
    row->setSpacing(2);
    for (const MediaFileType type : types()) {
        // Text keys: label.files.filter_{all,unknown,document,image,audio,video}
        auto* button = new FilesFilterButton(
            typeGlyph(type), uiText(QStringLiteral("label.files.filter_") + toName(type)), this);
        button->setObjectName(QStringLiteral("filter_") + toName(type));
        // A press does not select the button by itself; the highlight moves when the owner calls
        // setCurrent.
        button->setOnPressed([onChanged, type] { onChanged(type); });
        // Equal stretch gives the buttons equal widths, which labelFont then fits the labels to.
        row->addWidget(button, 1);
        m_buttons.emplace_back(type, button);
    }
}

void FileHeaderFilterBar::setCurrent(MediaFileType type) {
    // Clears the other buttons in the same pass, so at most one is selected. It does not call
    // onChanged, so an owner may call it from that callback without a loop.
    for (const auto& [t, button] : m_buttons) {
        button->setSelected(t == type);
    }
}

FilesFilterButton* FileHeaderFilterBar::button(MediaFileType type) const {
    for (const auto& [t, button] : m_buttons) {
        if (t == type) {
            return button;
        }
    }
    // Reached only for a type that has no button in the bar.
    return nullptr;
}

FilesServiceEntry::FilesServiceEntry(char16_t glyph, const QString& label, QWidget* parent)
    : KitButton(parent)
    , m_glyph(glyph) {
    setText(label);
    setAccessibleName(label);
}

void FilesServiceEntry::setForm(bool tile, bool divider) {
    m_tile = tile;
    m_divider = divider;
    // sizeHint depends on the form, so the layout has to ask for it again; a repaint alone would
    // keep the old size.
    updateGeometry();
    update();
}

void FilesServiceEntry::setCount(std::int64_t count) {
    if (count != m_count) {
        m_count = count;
        update();
    }
}

QSize FilesServiceEntry::sizeHint() const {
    return m_tile ? QSize(100, 112) : QSize(200, 56);
}

void FilesServiceEntry::paintEvent(QPaintEvent*) {
    const AppThemeData& theme = AppTheme::instance().current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        // Applies to everything painted after it, so the folder, texts and divider fade together.
        painter.setOpacity(0.5);
    }
    QFont label = font();
    if (m_tile) {
        // The folder shrinks with a narrow tile and stops growing at 80 px. In a 100 px wide tile
        // it is 80 px at x = 10, and the label starts at y = 85.
        const int side = std::min(width() - 8, 80);
        const QRect folder((width() - side) / 2, 4, side, side);
        paintFolder(painter, folder, m_glyph, m_count);
        label.setPixelSize(13);
        painter.setFont(label);
        painter.setPen(textColor());
        painter.drawText(QRect(0, folder.bottom() + 2, width(), height() - folder.bottom() - 2),
                         Qt::AlignHCenter | Qt::AlignTop,
                         painter.fontMetrics().elidedText(text(), Qt::ElideRight, width()));
        return;
    }
    // No count is passed in the row form, as it is written as the subtitle below. The texts start
    // at 64: 12 px margin, 40 px folder, 12 px gap.
    paintFolder(painter, QRect(12, (height() - 40) / 2, 40, 40), m_glyph, std::nullopt);
    label.setPixelSize(15);
    label.setBold(true);
    painter.setFont(label);
    painter.setPen(textColor());
    painter.drawText(QRect(64, 8, width() - 72, 20), Qt::AlignLeft | Qt::AlignVCenter, text());
    QFont small = font();
    small.setPixelSize(12);
    painter.setFont(small);
    painter.setPen(theme.hintColor);
    painter.drawText(QRect(64, 30, width() - 72, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     uiPlural(QStringLiteral("label.files.qty"), static_cast<int>(m_count)));
    if (m_divider) {
        painter.setPen(theme.divider);
        // Starts at the text column and lies on the last pixel row inside the widget.
        painter.drawLine(64, height() - 1, width(), height() - 1);
    }
}

FilesServices::FilesServices(std::function<void(Entry)> onPressed, QWidget* parent)
    : QWidget(parent)
    , m_onPressed(std::move(onPressed))
    , m_grid(new QGridLayout(this)) {
    setObjectName(QStringLiteral("FilesServices"));
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    // The order must match the Entry values, because setState casts the index to Entry and entry()
    // indexes with it.
    const std::pair<const char*, char16_t> entries[] = {
        {"label.pellary", 0xE86C}, {"label.emr", 0xE86C}, {"label.snap_and_sign", 0xE8DA}};
    for (int i = 0; i < 3; ++i) {
        auto* entry =
            new FilesServiceEntry(entries[i].second, uiText(QString::fromLatin1(entries[i].first)), this);
        entry->setObjectName(QStringLiteral("service%1").arg(i));
        m_entries[static_cast<std::size_t>(i)] = entry;
    }
    // Must come after the entries exist. It places them as rows with zero counts, and m_placed
    // being false forces this first placement.
    setState(false, {0, 0, 0}, false);
}

void FilesServices::setState(bool grid, std::array<std::int64_t, 3> counts, bool snapAndSignOn) {
    // Entries are placed again only when the form changes; an update of the counts leaves the
    // layout alone.
    if (!m_placed || grid != m_placedAsTiles) {
        for (FilesServiceEntry* entry : m_entries) {
            m_grid->removeWidget(entry);
        }
        for (int i = 0; i < 3; ++i) {
            FilesServiceEntry* entry = m_entries[static_cast<std::size_t>(i)];
            // Rows get a divider below the first and second entry, not below the last; tiles get
            // none.
            entry->setForm(grid, !grid && i < 2);
            if (grid) {
                m_grid->addWidget(entry, 0, i);
            } else {
                m_grid->addWidget(entry, i, 0);
            }
        }
        for (int i = 0; i < 3; ++i) {
            // Column stretch outlasts the widgets of a column, so going back to rows must reset
            // columns 1 and 2 to 0, or they would keep taking two thirds of the width.
            m_grid->setColumnStretch(i, grid ? 1 : (i == 0 ? 1 : 0));
        }
        m_placed = true;
        m_placedAsTiles = grid;
    }
    for (int i = 0; i < 3; ++i) {
        FilesServiceEntry* entry = m_entries[static_cast<std::size_t>(i)];
        const bool sign = i == snapAndSign;
        // With counts {3, 5, 7} and signing off, the third entry shows 0 as a row and 7 as a tile.
        entry->setCount(sign && !snapAndSignOn && !grid ? 0 : counts[static_cast<std::size_t>(i)]);
        if (sign && !snapAndSignOn) {
            entry->setOnPressed({});
        } else if (!entry->isEnabled()) {
            entry->setOnPressed([this, i] { m_onPressed(static_cast<Entry>(i)); });
        }
    }
}

} // namespace orvo
