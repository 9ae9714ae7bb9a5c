// A module's screens and routes end before its holders: whatever it built and handed out
// (tracked screens, screens of its routes, screens a feature pushed under a followed name,
// overlays over the window) is deleted when the module goes, its holders still whole then;
// its routes are unbound, another owner's binding of the same route is kept.
#include "app/module_screens.h"
#include "features/app_services/navigator_utils.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"
#include "ui/ui_test_support.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

constexpr RouteName kProbePushed{"ProbePushed"};

// A holder that says when it goes.
struct ProbeHolder {
    explicit ProbeHolder(QStringList& log)
        : log(log) {}
    ~ProbeHolder() { log << QStringLiteral("holder"); }
    QStringList& log;
};

// A module's shape: the holder first, the screens after it.
struct ProbeModule {
    ProbeModule(QStringList& log, Navigator& navigator)
        : holder(std::make_unique<ProbeHolder>(log))
        , screens(navigator) {}
    std::unique_ptr<ProbeHolder> holder;
    ModuleScreens screens;
};

// A screen that reads the holder as it goes, as a screen's teardown does.
QWidget* screenOf(ProbeModule& module, const QString& name, QStringList& log, QWidget* parent = nullptr) {
    auto* screen = new QWidget(parent);
    screen->setObjectName(name);
    QObject::connect(screen, &QObject::destroyed, [&log, &module, name] {
        log << name + (module.holder ? QStringLiteral(" before the holder") : QStringLiteral(" after it"));
    });
    return screen;
}

// A feature's register function: it binds through whatever binder the module hands it.
void registerProbeFeature(RouteBinder& binder, const RouteHandle<NoArgs>& handle,
                          std::function<QWidget*()> build) {
    binder.route(handle, [build = std::move(build)](const NoArgs&) {
        NamedRoute route;
        route.content = build();
        return route;
    });
}

class ModuleScreensTest : public ::testing::Test {
protected:
    test::NavigatorWindow m_window;
    QStringList m_log;
};

TEST_F(ModuleScreensTest, EveryScreenTheModuleHandedOutGoesBeforeItsHolder) {
    const RouteHandle<NoArgs> probeRoute{"ProbeRoute"};
    const RouteHandle<NoArgs> probeFeatureRoute{"ProbeFeatureRoute"};
    Navigator& navigator = *m_window.navigator;
    auto module = std::make_unique<ProbeModule>(m_log, navigator);
    ModuleScreens& screens = module->screens;
    // Tracked by hand, kept by the window.
    screens.track(screenOf(*module, QStringLiteral("tab"), m_log, &m_window.window));
    // Built by the module's own route.
    screens.route(probeRoute, [&](const NoArgs&) {
        NamedRoute route;
        route.content = screenOf(*module, QStringLiteral("route"), m_log);
        route.kind = RouteKind::modalPage;
        return route;
    });
    // Bound by a feature's register function through the module's screens.
    registerProbeFeature(screens, probeFeatureRoute,
                         [&] { return screenOf(*module, QStringLiteral("feature route"), m_log); });
    // Pushed by a feature itself under a followed name.
    screens.followRoute(kProbePushed);
    // An overlay a feature builds over the window.
    screens.followChildren(&m_window.window,
                           [](QObject* child) { return child->objectName() == QLatin1String("overlay"); });

    NavigatorUtils::push(navigator, probeRoute);
    NavigatorUtils::push(navigator, probeFeatureRoute);
    navigator.push(kProbePushed.settings(), screenOf(*module, QStringLiteral("pushed"), m_log),
                   RouteKind::modalPage);
    QWidget* overlay = screenOf(*module, QStringLiteral("overlay"), m_log, &m_window.window);
    overlay->show();
    // A screen of the route closed and deleted before the module goes is not deleted twice.
    QPointer<QWidget> closed = screenOf(*module, QStringLiteral("closed"), m_log, &m_window.window);
    screens.track(closed.data());
    delete closed.data();
    // Another window child, not the module's, stays.
    QPointer<QWidget> other = new QWidget(&m_window.window);
    ASSERT_EQ(navigator.depth(), 4);

    module.reset();

    EXPECT_EQ(m_log.size(), 7);
    EXPECT_TRUE(m_log.contains(QStringLiteral("closed before the holder")));
    for (const char* screen : {"tab", "route", "feature route", "pushed", "overlay"}) {
        EXPECT_TRUE(m_log.contains(QString::fromLatin1(screen) + QStringLiteral(" before the holder")))
            << screen << ": " << m_log.join(QStringLiteral(", ")).toStdString();
    }
    EXPECT_EQ(m_log.last(), QStringLiteral("holder"));
    EXPECT_EQ(navigator.depth(), 1) << "the routes of the module's screens closed with them";
    EXPECT_FALSE(other.isNull());
    EXPECT_FALSE(probeRoute.isBound());
    EXPECT_FALSE(probeFeatureRoute.isBound());
}

// A dialog a feature pushed and awaits closes with the module, its screen before the holder:
// the feature resumes at once with no result and finds its dialog gone, instead of resuming
// when the navigator ends, long after the holders its dialog read.
TEST_F(ModuleScreensTest, ADialogAFeatureAwaitsClosesWithTheModuleAndItsFeatureFindsItGone) {
    Navigator& navigator = *m_window.navigator;
    auto module = std::make_unique<ProbeModule>(m_log, navigator);
    module->screens.followRoute(kProbePushed);
    struct Outcome {
        bool resumed = false;
        bool dialogAlive = true;
        QVariant result = QStringLiteral("unset");
    };
    auto outcome = std::make_shared<Outcome>();
    QCoro::Task<> feature = [](Navigator& navigator, QPointer<QWidget> dialog,
                               std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
        outcome->result =
            co_await navigator.pushAndWait(kProbePushed.settings(), dialog.data(), RouteKind::dialog);
        outcome->resumed = true;
        outcome->dialogAlive = !dialog.isNull();
    }(navigator, screenOf(*module, QStringLiteral("dialog"), m_log), outcome);
    ASSERT_EQ(navigator.depth(), 2);

    module.reset();

    EXPECT_EQ(m_log, QStringList({QStringLiteral("dialog before the holder"), QStringLiteral("holder")}));
    EXPECT_EQ(navigator.depth(), 1) << "the dialog's route outlived its module";
    ASSERT_TRUE(test::waitUntil([&] { return outcome->resumed; }))
        << "the feature still awaits a dialog whose module ended";
    EXPECT_FALSE(outcome->dialogAlive);
    EXPECT_FALSE(outcome->result.isValid());
}

TEST_F(ModuleScreensTest, ARegistrationEndsOnceAndLeavesALaterOwnersBuilder) {
    const RouteHandle<NoArgs> probeShared{"ProbeShared"};
    const RouteHandle<NoArgs> probeRoute{"ProbeRoute"};
    {
        RouteRegistration registration(
            probeShared, [](const RouteSettings&) { return NamedRoute{}; }, this);
        RouteRegistration moved = std::move(registration);
        EXPECT_TRUE(probeShared.isBound());
    }
    EXPECT_FALSE(probeShared.isBound());
    // The next scope's module bound the same route before this one went: it keeps it.
    ModuleScreens screens(*m_window.navigator);
    screens.route(probeRoute, [](const NoArgs&) { return NamedRoute{}; });
    NavigatorUtils::bindSettings(
        probeRoute, [](const RouteSettings&) { return NamedRoute{}; }, &m_log);
    screens.release();
    EXPECT_TRUE(probeRoute.isBound());
    NavigatorUtils::unbind(probeRoute, &m_log);
}

} // namespace
} // namespace orvo
