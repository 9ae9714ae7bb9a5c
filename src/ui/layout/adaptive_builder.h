#pragma once

#include "ui/layout/layout_breakpoints.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace orvo {

enum class Orientation { portrait, landscape };

// Hosts the view a builder makes for the window's metrics and orientation, and
// builds it again when those change. Widgets follow pixel changes through their
// layouts, so "changed" means a different answer of the breakpoint tests or of
// the orientation, not every pixel of a resize.
class AdaptiveBuilder : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(const LayoutBreakpoints& metrics, Orientation orientation)>;
    explicit AdaptiveBuilder(Builder builder, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    int buildCount() const { return m_builds; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The answers a layout decision can depend on.
    struct Answers {
        bool phone, smallPhone, smallTablet, landscape, twoColumnSupport;
        bool operator==(const Answers&) const = default;
    };
    static Answers answersFor(const LayoutBreakpoints& metrics);
    void watchWindow();
    void rebuildIfChanged(bool force);

    Builder m_builder;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_window;
    std::optional<Answers> m_answers;
    int m_builds = 0;
};

// The contract of the adaptive screens and bars: a wide-screen and a mobile
// build. This desktop build only ever shows the wide-screen one; narrow windows
// are handled inside it with the breakpoint tests.
class AdaptiveView : public QWidget {
    Q_OBJECT
public:
    explicit AdaptiveView(QWidget* parent = nullptr);

    virtual QWidget* buildWidescreen(const LayoutBreakpoints& metrics, Orientation orientation) = 0;
    virtual QWidget* buildMobile(const LayoutBreakpoints& metrics, Orientation orientation) = 0;

protected:
    // Call once the subclass is constructed (a virtual build cannot run from here).
    void buildAdaptive();
    AdaptiveBuilder* adaptiveBuilder() const { return m_builder; }

private:
    AdaptiveBuilder* m_builder = nullptr;
};

} // namespace orvo
