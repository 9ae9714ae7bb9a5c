#pragma once

#include "features/app_services/navigator_utils.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace orvo {

class Navigator;

// A route's builder bound for the life of this object: the registration ends with it,
// so a route cannot outlive the holders its builder reads.
class RouteRegistration {
public:
    RouteRegistration(const RouteHandleBase& handle, NavigatorUtils::SettingsBuilder builder,
                      const void* owner);
    RouteRegistration(RouteRegistration&& other) noexcept;
    RouteRegistration& operator=(RouteRegistration&& other) noexcept;
    RouteRegistration(const RouteRegistration&) = delete;
    RouteRegistration& operator=(const RouteRegistration&) = delete;
    ~RouteRegistration();

    const RouteHandleBase& handle() const { return *m_handle; }

private:
    void end();

    const RouteHandleBase* m_handle = nullptr;
    const void* m_owner = nullptr;
};

// Everything a module hands out that reads its holders: the screens, dialogs and
// overlays it builds and the routes it binds. A module declares it after its
// holders, so it is destroyed first: the routes are unregistered, then every screen it
// handed out that is still alive is deleted, wherever it sits in the window.
class ModuleScreens final : public RouteBinder {
public:
    explicit ModuleScreens(Navigator& navigator);
    ~ModuleScreens();
    ModuleScreens(const ModuleScreens&) = delete;
    ModuleScreens& operator=(const ModuleScreens&) = delete;

    // What this module's routes and feature registrations are told apart by.
    const void* owner() const { return this; }
    Navigator& navigator() const { return m_navigator; }

    // Keeps `object` (a screen, an overlay, a handler) to delete at the module's end
    // unless it has gone before; returns it.
    template <typename T> T* track(T* object) {
        trackObject(object);
        return object;
    }
    template <typename T, typename... Args> T* make(Args&&... args) {
        return track(new T(std::forward<Args>(args)...));
    }

    // Binds routes (`route(handle, builder)`, from RouteBinder) until the module ends;
    // the screens they build are tracked.
    using RouteBinder::route;
    // Screens a feature pushes itself under `route` (no builder): tracked as they are pushed.
    void followRoute(const RouteName& route);
    // Overlays a feature builds as children of `parent` that `matches`: tracked as they
    // show (a widget's parent hears of it once it is polished).
    void followChildren(QWidget* parent, std::function<bool(QObject*)> matches);
    template <typename T> void followChildrenOf(QWidget* parent) {
        followChildren(parent, [](QObject* child) { return dynamic_cast<T*>(child) != nullptr; });
    }

    // Ends the routes and deletes the screens still alive, as the destructor does; the
    // module may do it earlier, before it closes its holders.
    void release();

protected:
    void bindRoute(const RouteHandleBase& handle, NavigatorUtils::SettingsBuilder builder) override;

private:
    class Watcher;
    void trackObject(QObject* object);
    void trackPushed();

    Navigator& m_navigator;
    std::vector<RouteRegistration> m_routes;
    QSet<QString> m_followed;
    std::vector<QPointer<QObject>> m_tracked;
    std::unique_ptr<Watcher> m_watcher;
};

} // namespace orvo
