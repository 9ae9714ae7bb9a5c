/*
 * Gathers a module's screens in one list of weak pointers and destroys the survivors on release().
 * Objects reach the list through trackObject(): from the wrapped builder of a bound route, from a
 * scan of the navigator's routes when they change, or from an event filter on followed parents.
 * Since the pointers are weak, an object deleted elsewhere simply drops out. release() stops these
 * sources before it deletes anything.
 */
#include "app/module_screens.h"

#include "ui/navigation/navigator.h"

#include <QChildEvent>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace orvo {

RouteRegistration::RouteRegistration(const RouteHandleBase& handle, NavigatorUtils::SettingsBuilder builder,
                                     const void* owner)
    : m_handle(&handle)
    , m_owner(owner) {
    NavigatorUtils::bindSettings(handle, std::move(builder), m_owner);
}

// A null owner marks a registration that has been moved from. Without the exchange, the moves a
// growing vector makes would let the old element's destructor unbind a route that its new element
// still holds.
RouteRegistration::RouteRegistration(RouteRegistration&& other) noexcept
    : m_handle(other.m_handle)
    , m_owner(std::exchange(other.m_owner, nullptr)) {}

RouteRegistration& RouteRegistration::operator=(RouteRegistration&& other) noexcept {
    if (this != &other) {
        end();
        m_handle = other.m_handle;
        m_owner = std::exchange(other.m_owner, nullptr);
    }
    return *this;
}

RouteRegistration::~RouteRegistration() {
    end();
}

void RouteRegistration::end() {
    if (m_owner != nullptr) {
        NavigatorUtils::unbind(*m_handle, std::exchange(m_owner, nullptr));
    }
}

// Hears the navigator's pushes and the polished children of the followed parents.
class ModuleScreens::Watcher : public QObject {
public:
    explicit Watcher(ModuleScreens& screens)
        : m_screens(screens) {}

    void follow(QWidget* parent, std::function<bool(QObject*)> matches) {
        m_parents.push_back(Followed{QPointer<QWidget>(parent), std::move(matches)});
        parent->installEventFilter(this);
    }

    ~Watcher() override {
        for (const Followed& followed : m_parents) {
            if (followed.parent) {
                followed.parent->removeEventFilter(this);
            }
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // ChildAdded would be too early: Qt sends it while the child's base constructor runs, when
        // a dynamic_cast to the derived type still fails.
        if (event->type() == QEvent::ChildPolished) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            // A parent may be followed more than once with different matchers. Qt keeps a filter
            // installed only once per object, so the event arrives once and each entry is tried
            // here.
            for (const Followed& followed : m_parents) {
                if (followed.parent == watched && followed.matches(child)) {
                    m_screens.trackObject(child);
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct Followed {
        QPointer<QWidget> parent;
        std::function<bool(QObject*)> matches;
    };
    ModuleScreens& m_screens;
    std::vector<Followed> m_parents;
};

ModuleScreens::ModuleScreens(Navigator& navigator)
    : m_navigator(navigator)
    , m_watcher(std::make_unique<Watcher>(*this)) {
    QObject::connect(&m_navigator, &Navigator::routesChanged, m_watcher.get(), [this] { trackPushed(); });
}

ModuleScreens::~ModuleScreens() {
    release();
}

void ModuleScreens::bindRoute(const RouteHandleBase& handle, NavigatorUtils::SettingsBuilder builder) {
    m_routes.emplace_back(
        handle,
        [this, builder = std::move(builder)](const RouteSettings& settings) {
            // The wrapper captures this, so the binding must not outlive the object; clearing
            // m_routes in release() ends it. A route built without content is passed on untracked.
            NamedRoute built = builder(settings);
            if (built.content != nullptr) {
                trackObject(built.content);
            }
            return built;
        },
        owner());
}

void ModuleScreens::followRoute(const RouteName& route) {
    m_followed.insert(route.name());
}

void ModuleScreens::followChildren(QWidget* parent, std::function<bool(QObject*)> matches) {
    // After release() the watcher is gone, and further requests are ignored.
    if (parent != nullptr && m_watcher) {
        m_watcher->follow(parent, std::move(matches));
    }
}

void ModuleScreens::trackObject(QObject* object) {
    if (object == nullptr) {
        return;
    }
    // Entries whose object has died are dropped on each insertion, which keeps the list from
    // growing as screens come and go.
    m_tracked.erase(std::remove_if(m_tracked.begin(), m_tracked.end(),
                                   [](const QPointer<QObject>& tracked) { return tracked.isNull(); }),
                    m_tracked.end());
    if (std::none_of(m_tracked.begin(), m_tracked.end(),
                     [object](const QPointer<QObject>& tracked) { return tracked == object; })) {
        m_tracked.emplace_back(object);
    }
}

// Looks at all current routes on each change, not just the new one, so a screen is met repeatedly
// while it stays open; trackObject() ignores the repeats.
void ModuleScreens::trackPushed() {
    if (m_followed.isEmpty()) {
        return;
    }
    for (const RoutePtr& pushed : m_navigator.routes()) {
        if (pushed->content() != nullptr && m_followed.contains(pushed->nameOrEmpty())) {
            trackObject(pushed->content());
        }
    }
}

void ModuleScreens::release() {
    // No screen is tracked or built from here on.
    m_watcher.reset();
    m_followed.clear();
    m_routes.clear();
    // The newest first: a later screen may sit inside an earlier one, and a parent's
    // deletion clears its children's pointers here.
    std::vector<QPointer<QObject>> tracked = std::move(m_tracked);
    m_tracked.clear();
    // Walks the local list, so anything tracked while a screen is being destroyed cannot
    // invalidate these iterators.
    for (auto it = tracked.rbegin(); it != tracked.rend(); ++it) {
        QObject* screen = it->data();
        if (screen == nullptr) {
            continue;
        }
        // The route showing it closes first: its barrier goes with it, and a feature awaiting
        // its result (a dialog it pushed) resumes now, finding its screen gone, rather than
        // when the navigator ends, after the holders.
        RoutePtr shown;
        for (const RoutePtr& route : m_navigator.routes()) {
            if (route->content() == screen) {
                shown = route;
                break;
            }
        }
        // The removal waits until the search loop has ended, because it changes the navigator's
        // routes.
        if (shown) {
            m_navigator.removeRoute(shown);
        }
        delete screen;
    }
}

} // namespace orvo
