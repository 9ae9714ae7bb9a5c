#pragma once

// Routes a test binds for as long as it holds them, as a module's screens bind its
// routes for the module's life: the features' register functions bind through it.
#include "features/app_services/navigator_utils.h"

#include <utility>
#include <vector>

namespace orvo::test {

class TestRoutes final : public RouteBinder {
public:
    TestRoutes() = default;
    TestRoutes(const TestRoutes&) = delete;
    TestRoutes& operator=(const TestRoutes&) = delete;
    ~TestRoutes() { reset(); }

    // Unbinds every route bound through this.
    void reset() {
        for (const RouteHandleBase* handle : std::exchange(m_bound, {})) {
            NavigatorUtils::unbind(*handle, this);
        }
    }

protected:
    void bindRoute(const RouteHandleBase& handle, NavigatorUtils::SettingsBuilder builder) override {
        NavigatorUtils::bindSettings(handle, std::move(builder), this);
        m_bound.push_back(&handle);
    }

private:
    std::vector<const RouteHandleBase*> m_bound;
};

} // namespace orvo::test
