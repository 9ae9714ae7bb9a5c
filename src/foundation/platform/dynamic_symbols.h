#pragma once

#include <dlfcn.h>

#include <string>

namespace orvo {

// Opens the library at `file`, its symbols resolved now and kept to itself; on a failure
// returns null and says why in `error` ("Cannot load the <what> library <file>: <reason>").
inline void* openLibrary(const std::string& file, const char* what, std::string& error) {
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        error = std::string("Cannot load the ") + what + " library " + file + ": " +
                (reason != nullptr ? reason : "unknown error");
    }
    return library;
}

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
