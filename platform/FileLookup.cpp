/*
 * Finds files by name without regard to ASCII case and reads or writes them whole.
 * ResolveCaseInsensitive scans one directory for a name. ResolveExistingPath applies it to the
 * last component of a path that does not exist, and ResolveUnder walks a relative name component
 * by component so each directory level is matched in turn. ReadWholeFile and WriteWholeFile report
 * failures through an optional error string built from errno.
 */
#include "platform/FileLookup.h"

#include <algorithm>

#include "platform/TextEncoding.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace platform {
namespace {

std::string DescribeFailure(std::string_view what, const std::filesystem::path& path) {
    // Reads errno when called, so it is meant to be called right after the failing operation.
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

void SetError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

} // namespace

std::optional<std::filesystem::path> ResolveCaseInsensitive(const std::filesystem::path& directory,
                                                            std::string_view name) {
    std::error_code ec;
    // An empty directory is searched as the current one, but results are built from directory
    // itself, so they come back as the bare entry name.
    const std::filesystem::path base = directory.empty() ? std::filesystem::path(".") : directory;
    const std::filesystem::path exact = directory / std::filesystem::path(name);
    // An exact match is taken without scanning, so it wins over every case variant.
    if (std::filesystem::exists(base / std::filesystem::path(name), ec)) {
        return exact;
    }
    std::optional<std::string> best;
    std::filesystem::directory_iterator it(base, ec);
    // The scan stops on the first error from opening or advancing and keeps whatever matched so
    // far.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        // Keeping the smallest name in byte order makes the choice independent of directory order:
        // of "meter.txt" and "Meter.txt", "Meter.txt" wins because 'M' sorts before 'm'.
        if (EqualsIgnoreAsciiCase(candidate, name) && (!best || candidate < *best)) {
            best = candidate;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return directory / *best;
}

std::filesystem::path ResolveExistingPath(const std::filesystem::path& path) {
    std::error_code ec;
    // An empty or existing path is returned untouched, and no directory is scanned.
    if (path.empty() || std::filesystem::exists(path, ec)) {
        return path;
    }
    const auto resolved = ResolveCaseInsensitive(path.parent_path(), path.filename().string());
    return resolved ? *resolved : path;
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string* error,
                   std::size_t maxBytes) {
    // Only a regular file is read: opening a FIFO would block until a writer comes, a device
    // would never end, and a directory opens but cannot be read.
    std::error_code statusError;
    const std::filesystem::file_status status = std::filesystem::status(path, statusError);
    // A missing file passes this check and fails at the open below, which gives the errno message.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        SetError(error, "cannot read " + path.string() + ": " +
                            (std::filesystem::is_directory(status) ? "it is a directory"
                                                                   : "it is not a regular file"));
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetError(error, DescribeFailure("cannot open", path));
        return false;
    }
    std::vector<std::uint8_t> content;
    char chunk[16384];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = static_cast<std::size_t>(in.gcount());
        // The limit is checked before each chunk is appended, so a file of exactly maxBytes is
        // accepted and a larger one is refused without holding more than maxBytes.
        if (content.size() + got > maxBytes) {
            SetError(error,
                     "file " + path.string() + " is larger than " + std::to_string(maxBytes) + " bytes");
            return false;
        }
        content.insert(content.end(), chunk, chunk + got);
    }
    // End of file sets failbit, which ends the loop normally; only badbit counts as a read error.
    if (in.bad()) {
        SetError(error, DescribeFailure("cannot read", path));
        return false;
    }
    // bytes changes only on success.
    bytes = std::move(content);
    return true;
}

bool WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                    std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        SetError(error, DescribeFailure("cannot create", path));
        return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so errors that show up only at flush are caught by the check
    // after it.
    out.close();
    if (!out) {
        SetError(error, DescribeFailure("cannot write", path));
        return false;
    }
    return true;
}

std::filesystem::path ProgramDirectory() {
    std::error_code ec;
    // /proc/self/exe links to the running executable; its parent is the program directory.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || executable.empty()) {
        return std::filesystem::current_path(ec);
    }
    return executable.parent_path();
}

std::string JoinPath(std::string_view directory, std::string_view name) {
    if (directory.empty()) {
        return std::string(name);
    }
    std::string joined(directory);
    // JoinPath("dir/", "a") gives "dir/a", not "dir//a".
    if (joined.back() != '/') {
        joined += '/';
    }
    joined += name;
    return joined;
}

std::filesystem::path ResolveUnder(const std::filesystem::path& directory, std::string_view name) {
    std::string slashed(name);
    // Backslashes become separators, so Windows-style names split into components.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::filesystem::path relative(slashed);
    if (relative.is_absolute())
        return ResolveExistingPath(relative);
    std::filesystem::path resolved = directory;
    for (const std::filesystem::path& component : relative) {
        auto found = ResolveCaseInsensitive(resolved, component.string());
        // A component that is not found is appended as given, so the result still names the
        // requested file and later components are looked up below it.
        resolved = found ? *found : resolved / component;
    }
    return resolved;
}

} // namespace platform
