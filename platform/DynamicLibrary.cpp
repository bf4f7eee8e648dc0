/*
 * Loads a shared library from one absolute path and owns its handle. Open checks that the path is
 * absolute and names a regular file, then calls dlopen, and only a successful handle becomes a
 * DynamicLibrary. The object is move-only: moves hand the handle over and null the source, so
 * exactly one object closes it, and Symbol looks names up with dlsym while the handle is live.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <system_error>

namespace platform {

std::optional<DynamicLibrary> DynamicLibrary::Open(const std::filesystem::path& path, std::string* error) {
    // Every failure goes through fail, which fills error only when the caller passed one and
    // returns an empty optional.
    auto fail = [&](std::string text) -> std::optional<DynamicLibrary> {
        if (error != nullptr) {
            *error = std::move(text);
        }
        return std::nullopt;
    };
    if (!path.is_absolute()) {
        return fail(path.string() + ": not a full path");
    }
    std::error_code ec;
    // Passing ec keeps a stat failure from throwing; it counts as "no such library file", as a
    // directory or device does.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return fail(path.string() + ": no such library file");
    }
    // A name with a "/" is never searched for; RTLD_NOW reports a missing dependency here rather
    // than at the first call on the worker thread.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror gives the loader's own message for the failed dlopen; the fallback text covers a
        // null reply.
        const char* reason = ::dlerror();
        return fail(reason != nullptr ? reason : path.string() + ": cannot be loaded");
    }
    return DynamicLibrary(handle, path);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
    // Nulling the source keeps its destructor from closing the handle this object now owns.
    other.handle_ = nullptr;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        // The handle held before the move is closed first, or nothing would be left to close it;
        // the self check keeps a self-move from closing the handle it keeps.
        if (handle_ != nullptr) {
            ::dlclose(handle_);
        }
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = nullptr;
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

void* DynamicLibrary::Symbol(const std::string& name) const {
    // A moved-from object has a null handle and reports every symbol as missing instead of passing
    // null to dlsym.
    if (handle_ == nullptr) {
        return nullptr;
    }
    return ::dlsym(handle_, name.c_str());
}

} // namespace platform
