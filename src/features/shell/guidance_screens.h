#pragma once

#include "ui/guidance/guidance_layout.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace orvo {

// Which of the three coach-mark overlays the user has seen.
struct GuidanceFlags {
    bool isMainShown = false;
    bool isMenuShown = false;
    bool isChatShown = false;
    bool operator==(const GuidanceFlags&) const = default;
};

enum class GuidanceKind { mainScreen, sideMenu, conversation };

// The pages of an overlay from the targets present now (each absent target is skipped),
// in the coordinates of `overlay` over the main window's body `root`.
struct GuidanceTargets {
    std::vector<GuidanceHighlight> highlights;
    std::vector<GuidancePage> pages;
};
GuidanceTargets guidanceTargets(GuidanceKind kind, const QWidget& root, const QWidget& overlay);

// One overlay over the main window's body: empty and passing input through until it is
// shown (500 ms after `showGuidance`) and painted, then a GuidanceLayout of the present targets,
// rebuilt on resize and on settings changes. Every tap on the shade goes to the next page
// (or finishes on the last); nothing drawn under the shade is pressed, and Skip ends the tour.
class GuidanceScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShowDelayMs = 500;

    GuidanceScreen(GuidanceKind kind, QWidget& root, std::function<void()> finishAction,
                   QWidget* parent = nullptr);

    GuidanceKind kind() const { return m_kind; }
    // Cancels a pending show and shows the overlay 500 ms later.
    void showGuidance();
    // Cancels a pending show and hides the overlay.
    void onFinished();
    bool isShown() const { return m_shown; }
    bool isShowPending() const { return m_timer.isActive(); }
    // The coach marks drawn now, or null (not shown, or no target present).
    GuidanceLayout* guidance() const { return m_layout; }
    // Whether presses on the overlay are its own: only once its shade has been painted, so
    // an overlay not on screen never keeps a press from what is drawn under it.
    bool takesInput() const {
        return m_layout != nullptr && !testAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Builds the layout again from the targets present now.
    void rebuild();
    // Applies the settings change from `previous` (none: the first load) to `now`.
    void followSettings(const std::optional<GuidanceFlags>& previous, const GuidanceFlags& now);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setShown(bool shown);

    GuidanceKind m_kind;
    QWidget& m_root;
    std::function<void()> m_finishAction;
    QTimer m_timer;
    // While shown without a target: looks again, since a target (an opened
    // conversation) may come without a settings change.
    QTimer m_retry;
    bool m_shown = false;
    QPointer<GuidanceLayout> m_layout;
};

} // namespace orvo
