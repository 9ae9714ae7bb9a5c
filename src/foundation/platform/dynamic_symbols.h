#pragma once

#include <dlfcn.h>

#include <string>

namespace orvo {

// Points `target` at the entry point `name` of a library opened with dlopen; the first name
// that cannot be found is kept in `missing`, so a loader names it in its error.
template <typename Function>
void resolveSymbol(void* library, const char* name, Function& target, std::string& missing) {
    target = reinterpret_cast<Function>(::dlsym(library, name));
    if (target == nullptr && missing.empty()) {
        missing = name;
    }
}

} // namespace orvo
