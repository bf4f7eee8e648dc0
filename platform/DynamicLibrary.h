// Loading a shared library at run time from one fixed file.
//
// The maker's updater library ships with a firmware bundle and is loaded only when an update
// needs it. It is opened by its full path, never by a bare name: a bare name would let the loader
// search LD_LIBRARY_PATH, the cache and the system directories, and a library found there is code
// we did not choose. Entry points are looked up by name; a missing one is reported, not guessed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class DynamicLibrary {
public:
    // Opens the library at path, which must be a full path. Nothing when it is relative, missing
    // or cannot be loaded; error then says why.
    static std::optional<DynamicLibrary> Open(const std::filesystem::path& path,
                                              std::string* error = nullptr);

    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    const std::filesystem::path& Path() const { return path_; }

    // The address of the exported symbol name, or null when the library does not export it.
    void* Symbol(const std::string& name) const;

    // The symbol as a function pointer of type F, or null.
    template <typename F> F Function(const std::string& name) const {
        return reinterpret_cast<F>(Symbol(name));
    }

private:
    DynamicLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

    void* handle_ = nullptr;
    std::filesystem::path path_;
};

} // namespace platform
