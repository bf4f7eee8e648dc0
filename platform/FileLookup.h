// Finding and reading the files that ship next to the programs.
//
// The update tool upper-cases the firmware file names of its device table and was written for a
// file system that ignores case; on Linux a firmware bundle may hold "Meter.txt" where the table
// says "METER.TXT". A name is therefore resolved inside its directory without regard to case, an
// exact match always winning. Files are read whole into memory (firmware images, configuration
// and language files) and closed at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Upper bound for a file read whole; firmware and configuration files are far smaller.
inline constexpr std::size_t MaxWholeFileBytes = 64u * 1024u * 1024u;

// The entry of directory called name: the exact name when it exists, else the entry whose name
// equals name ignoring ASCII case (the first in byte order when several do). Nothing when no
// entry matches or the directory cannot be read.
std::optional<std::filesystem::path> ResolveCaseInsensitive(const std::filesystem::path& directory,
                                                            std::string_view name);

// path itself when it exists, else its last component resolved case-insensitively in its
// directory, else path unchanged (so that a later open reports the missing file by its name).
std::filesystem::path ResolveExistingPath(const std::filesystem::path& path);

// A relative name ("SUB/FILE.BIN", backslashes allowed) inside directory, every component resolved
// case-insensitively where it exists; an absolute name resolved by ResolveExistingPath.
std::filesystem::path ResolveUnder(const std::filesystem::path& directory, std::string_view name);

// Reads the whole file (at most maxBytes). false with a message in error when it cannot be opened
// or read or is larger.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                   std::string* error = nullptr, std::size_t maxBytes = MaxWholeFileBytes);

// Creates or overwrites the file with bytes. false with a message in error when that fails.
bool WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                    std::string* error = nullptr);

// The directory of the running executable (/proc/self/exe); the current directory when that link
// cannot be read.
std::filesystem::path ProgramDirectory();

// directory + "/" + name, without doubling a "/" that directory already ends with; name alone
// when directory is empty.
std::string JoinPath(std::string_view directory, std::string_view name);

} // namespace platform
