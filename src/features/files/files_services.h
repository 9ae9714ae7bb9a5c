#pragma once

#include "domain/media/media_file_type.h"
#include "ui/widgets/kit_buttons.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QGridLayout;

namespace orvo {

// A type of the filter bar: a rounded square with the type's glyph, its label under it;
// filled in the primary colour while selected.
class FilesFilterButton : public KitButton {
    Q_OBJECT
public:
    FilesFilterButton(char16_t glyph, const QString& label, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return {64, 68}; }
    // The label's type: 11 px, smaller (down to 8) where the label would not fit the
    // button's width whole; cut with an ellipsis only below that.
    QFont labelFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t m_glyph;
    bool m_selected = false;
};

// The type filter bar of the Files page: one button per type, spread across the row.
class FileHeaderFilterBar : public QWidget {
    Q_OBJECT
public:
    explicit FileHeaderFilterBar(std::function<void(MediaFileType)> onChanged, QWidget* parent = nullptr);
    void setCurrent(MediaFileType type);
    FilesFilterButton* button(MediaFileType type) const;

    static const std::array<MediaFileType, 6>& types();

private:
    std::vector<std::pair<MediaFileType, FilesFilterButton*>> m_buttons;
};

// One service entry: in the tile form a large folder with the count under the glyph and
// the label below; in the row form a small folder, the label and the count as subtitle.
class FilesServiceEntry : public KitButton {
    Q_OBJECT
public:
    FilesServiceEntry(char16_t glyph, const QString& label, QWidget* parent = nullptr);
    void setForm(bool tile, bool divider);
    void setCount(std::int64_t count);
    bool isTile() const { return m_tile; }
    std::int64_t count() const { return m_count; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t m_glyph;
    bool m_tile = false;
    bool m_divider = false;
    std::int64_t m_count = 0;
};

// The three file services above the files: cloud store, EMR, fill-and-sign.
class FilesServices : public QWidget {
    Q_OBJECT
public:
    enum Entry { pellary = 0, emr = 1, snapAndSign = 2 };

    explicit FilesServices(std::function<void(Entry)> onPressed, QWidget* parent = nullptr);
    // The fill-and-sign entry is tappable only while `snapAndSignOn`; its row form then
    // reads 0 while the tile form keeps the stored count.
    void setState(bool grid, std::array<std::int64_t, 3> counts, bool snapAndSignOn);
    FilesServiceEntry* entry(Entry entry) const { return m_entries[entry]; }

private:
    std::function<void(Entry)> m_onPressed;
    std::array<FilesServiceEntry*, 3> m_entries{};
    QGridLayout* m_grid;
    bool m_placedAsTiles = false;
    bool m_placed = false;
};

} // namespace orvo
