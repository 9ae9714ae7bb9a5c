#pragma once

#include "foundation/async/task.h"

#include <map>

namespace orvo {

enum class Permission { microphone, camera };
enum class PermissionStatus { granted, denied, permanentlyDenied };

// The host's permission prompts for the calls' devices.
class PermissionService {
public:
    virtual ~PermissionService() = default;
    virtual Task<PermissionStatus> status(Permission permission) = 0;
    // Asks for the permission where the host asks the user; the resulting status.
    virtual Task<PermissionStatus> request(Permission permission) = 0;
};

// The Linux desktop has no per-application prompts for these devices: a process
// that can open them has them.
class DesktopPermissionService : public PermissionService {
public:
    Task<PermissionStatus> status(Permission) override { co_return PermissionStatus::granted; }
    Task<PermissionStatus> request(Permission) override { co_return PermissionStatus::granted; }
};

// Denials for state-holder tests: a permission not set is granted.
class FakePermissionService : public PermissionService {
public:
    Task<PermissionStatus> status(Permission permission) override { co_return lookup(permission); }
    Task<PermissionStatus> request(Permission permission) override {
        ++requests[permission];
        co_return lookup(permission);
    }
    std::map<Permission, PermissionStatus> statuses;
    std::map<Permission, int> requests;

private:
    PermissionStatus lookup(Permission permission) const {
        const auto it = statuses.find(permission);
        return it == statuses.end() ? PermissionStatus::granted : it->second;
    }
};

} // namespace orvo
