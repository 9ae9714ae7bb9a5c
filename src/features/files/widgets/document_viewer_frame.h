#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QStackedLayout;

namespace orvo {

// The body shared by the table viewers: a busy indicator while the file is read, then the
// content, or a placeholder (with retry for a failed read). Keeps the fixed light look.
class DocumentViewerFrame : public QWidget {
    Q_OBJECT
public:
    explicit DocumentViewerFrame(QWidget* parent = nullptr);

    void showBusy();
    // Replaces the content; the frame owns it.
    void showContent(QWidget* content);
    void showEmpty();
    void showFailure(std::function<void()> retry);
    QWidget* current() const;
    bool isBusy() const;

    // Gives `widget` the viewers' fixed look: the default light theme on white.
    static void applyLightLook(QWidget* widget);
    // The colour of the floating choices box in that look.
    static QColor choicesBoxColor();
    // A drop-down of the rows-per-page choices (10, 25, 50, 100), starting at 10.
    static QComboBox* rowsPerPageChoice(QWidget* parent);

private:
    QStackedLayout* m_stack;
    QWidget* m_busy;
    QWidget* m_content = nullptr;
};

} // namespace orvo
