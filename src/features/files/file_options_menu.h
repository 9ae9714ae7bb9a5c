#pragma once

#include "features/files/media_file_preview_option.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QAbstractButton>
#include <QFont>
#include <QFrame>
#include <QRect>

#include <optional>
#include <vector>

namespace orvo {

// One entry of the menu: the icon, then the translated label.
class FileOptionsMenuRow : public QAbstractButton {
    Q_OBJECT
public:
    FileOptionsMenuRow(const FileOptionsMenuEntry& entry, QWidget* parent = nullptr);
    const FileOptionsMenuEntry& entry() const { return m_entry; }
    QSize sizeHint() const override;
    // The label's font: the body style at its designed size whatever the desktop's text size.
    static QFont labelFont();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    FileOptionsMenuEntry m_entry;
    bool m_hovered = false;
};

// The popup's card: the rows of the entries, top to bottom in menu order.
class FileOptionsMenu : public QFrame {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"FileOptionsMenu"};
    FileOptionsMenu(const std::vector<FileOptionsMenuEntry>& entries, QWidget* parent = nullptr);
    const std::vector<FileOptionsMenuRow*>& rows() const { return m_rows; }
    FileOptionsMenuRow* row(MediaFilePreviewOption option) const;

Q_SIGNALS:
    void chosen(MediaFilePreviewOption option);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<FileOptionsMenuRow*> m_rows;
};

// Where the card goes in a window of `window` size: its top-left at the anchor's
// left and top, moved only as far as it takes to keep the card 8 px inside the window.
QRect fileOptionsMenuGeometry(QSize window, const QRect& anchor, QSize card);

// Opens the menu for the options at `position` (left, top, right of the pressed
// control, in window coordinates) as a popup route; yields the chosen option, or
// none when it was dismissed.
Task<std::optional<MediaFilePreviewOption>>
showFilePreviewOptionsMenu(Navigator& navigator, bool isStarred, std::vector<MediaFilePreviewOption> options,
                           QRect position);

} // namespace orvo
