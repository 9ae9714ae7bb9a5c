#pragma once

#include "ui/navigation/navigator.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <type_traits>

namespace orvo {

class NavigatorUtils;

// What a route's builder shows.
struct NamedRoute {
    QWidget* content = nullptr;
    RouteKind kind = RouteKind::page;
    std::function<void(Route&)> configure;
};

// The arguments of a route that takes none.
struct NoArgs {};

// How a route's argument type goes into the route's settings (where the navigation log
// prints them, masked) and back for its builder. A type of its own has
// `Json toJson() const` and `static T fromJson(const Json&)`, written once beside it.
template <typename Args> struct RouteArguments {
    static std::optional<Json> toJson(const Args& args) { return args.toJson(); }
    static Args fromJson(const std::optional<Json>& json) {
        return Args::fromJson(json.value_or(Json::object()));
    }
};
template <> struct RouteArguments<NoArgs> {
    static std::optional<Json> toJson(const NoArgs&) { return std::nullopt; }
    static NoArgs fromJson(const std::optional<Json>&) { return {}; }
};

// A route: its name (the screen's class name, as the navigation log shows it) and the
// type of its arguments, pushed and bound only through NavigatorUtils. Features push
// the handles declared in features/app_services/app_routes.h; each handle is defined
// only beside the code that binds its builder, so pushing a route that nobody
// registers does not link. One object per route, never copied: the route's builder is
// bound to it.
class RouteHandleBase {
public:
    RouteHandleBase(const RouteHandleBase&) = delete;
    RouteHandleBase& operator=(const RouteHandleBase&) = delete;

    QString name() const { return QString::fromLatin1(m_name); }
    bool isBound() const { return static_cast<bool>(m_builder); }

    // The names of the handles defined in this program that no builder is bound to:
    // once the app is composed, a handle defined but never bound is a route its module
    // forgot (the composition logs them and a test checks there are none).
    static QStringList unbound();

protected:
    explicit RouteHandleBase(const char* name);
    ~RouteHandleBase();

private:
    friend class NavigatorUtils;
    using Builder = std::function<NamedRoute(const RouteSettings& settings)>;

    const char* m_name;
    // The builder bound now and what bound it; changed only on the GUI thread.
    mutable Builder m_builder;
    mutable const void* m_owner = nullptr;
};

template <typename Args> class RouteHandle : public RouteHandleBase {
    // Untyped arguments would let a misspelt key through to the builder's default.
    static_assert(!std::is_same_v<Args, Json>, "a route takes an argument struct, never JSON");

public:
    using Arguments = Args;
    using Builder = std::function<NamedRoute(const Args& arguments)>;

    explicit RouteHandle(const char* name)
        : RouteHandleBase(name) {}

    // The settings the route is pushed with: its name and its arguments as JSON.
    RouteSettings settings(const Args& arguments) const {
        return RouteSettings{name(), RouteArguments<Args>::toJson(arguments)};
    }
};

// Where a module's routes are bound for the module's life (its ModuleScreens): the
// features' register functions bind their routes through it, so each registration ends
// with the module that made it.
class RouteBinder {
public:
    template <typename Args>
    void route(const RouteHandle<Args>& handle, typename RouteHandle<Args>::Builder builder) {
        bindRoute(handle, [builder = std::move(builder)](const RouteSettings& settings) {
            return builder(RouteArguments<Args>::fromJson(settings.arguments));
        });
    }

protected:
    ~RouteBinder() = default;
    virtual void bindRoute(const RouteHandleBase& handle,
                           std::function<NamedRoute(const RouteSettings& settings)> builder) = 0;
};

} // namespace orvo
