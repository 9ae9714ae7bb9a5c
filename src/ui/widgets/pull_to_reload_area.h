#pragma once

#include <QScrollArea>

#include <functional>
#include <optional>

namespace orvo {

// A scroll area that reloads when pulled down past its top (a downward drag or a wheel
// turn upwards at the top), whether or not its content fills it.
class PullToReloadArea : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kPullDistance = 60;
    explicit PullToReloadArea(std::function<void()> onReload, QWidget* parent = nullptr);

protected:
    bool viewportEvent(QEvent* event) override;

private:
    std::function<void()> m_onReload;
    std::optional<int> m_pressY;
};

} // namespace orvo
