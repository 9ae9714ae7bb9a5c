#pragma once

#include "ui/theme/app_theme.h"

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace orvo {

// Word-wrapped plain text of at most two lines; text past the second line is cut with an
// ellipsis at the end of that line.
class SettingsTwoLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit SettingsTwoLineLabel(const QString& text, QWidget* parent = nullptr);
    // The lines as drawn at the current width.
    QStringList shownLines() const { return linesFor(contentsRect().width()); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int width) const;
};

// One row of a settings list: an optional icon, a title of at most two lines, an
// optional trailing control (or a chevron), an optional control under it, a divider
// and the selected look. The whole row is the tap target.
class SettingsListItem : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        std::optional<char16_t> icon;
        QWidget* bottom = nullptr;
        std::optional<QColor> color;
        int minHeight = 24;
        QWidget* trailing = nullptr;
        bool divider = false;
        bool chevron = false;
        bool selected = false;
        std::function<void()> onTap;
    };
    explicit SettingsListItem(Options options, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_options.selected; }
    // Replaces the trailing control (the row takes ownership; null removes it).
    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return m_options.trailing; }
    QString title() const { return m_options.title; }
    QLabel* titleLabel() const { return m_title; }
    void setOnTap(std::function<void()> onTap) { m_options.onTap = std::move(onTap); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refreshLook();

    Options m_options;
    QHBoxLayout* m_row = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_chevron = nullptr;
    bool m_pressed = false;
};

// A row's value text, in the list's value style.
class SettingsListItemValue : public QWidget {
    Q_OBJECT
public:
    // In `color`, the theme's hint colour when unset; either followed through changes of the theme.
    explicit SettingsListItemValue(const QString& value, QWidget* parent = nullptr,
                                   std::optional<ThemeColor> color = std::nullopt, bool bold = false);
    QString text() const;

private:
    QLabel* m_label;
};

// A section caption; the page's first one sits closer to the top.
class SettingsListSection : public QWidget {
    Q_OBJECT
public:
    SettingsListSection(const QString& title, bool isFirst, QWidget* parent = nullptr);
    QString title() const;

private:
    QLabel* m_label;
};

// A large icon over a centred caption, tappable as a whole.
class SettingsIconButton : public QWidget {
    Q_OBJECT
public:
    // The glyph in `color`, the theme's primary colour when unset.
    SettingsIconButton(char16_t icon, const QString& caption, std::function<void()> onTap,
                       std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
};

// The small spinner a row shows while its value loads.
class SettingsItemProgress : public QWidget {
    Q_OBJECT
public:
    explicit SettingsItemProgress(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int m_angle = 0;
};

// The background of a settings dialog or screen, in the theme in force.
class SettingsSurface : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSurface(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A scrolling column of settings rows, the body of every settings page.
class SettingsColumn : public QWidget {
    Q_OBJECT
public:
    explicit SettingsColumn(QWidget* parent = nullptr);
    void add(QWidget* widget);
    void addSpacing(int pixels);
    // Ends the column: what follows is empty space.
    void finish();
    QVBoxLayout* layout() const { return m_column; }

private:
    QVBoxLayout* m_column;
};

} // namespace orvo
