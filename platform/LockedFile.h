// Records appended to a shared file by programs that run at the same time.
//
// The update history is one file that every run of `Update` adds a line to, fleets included. A
// line goes in with one write while the file is locked (flock), so two runs never interleave;
// before it, a line left without its end by a run that died while writing is closed, so one crash
// costs at most its own line and every later line stays whole. Readers take a shared lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Writes all of bytes to fd, going on after short writes and interruptions; false on an error.
bool WriteWhole(int fd, std::string_view bytes);

// Appends line (which ends in '\n') to file, creating file and its directory when missing. Waits
// for the lock up to lockTimeoutMs. The error text, empty on success.
std::string AppendLineLocked(const std::filesystem::path& file, const std::string& line, int lockTimeoutMs);

// The whole file, read under a shared lock; false (with the error text) when it cannot be read.
// A missing file reads as empty.
bool ReadFileLocked(const std::filesystem::path& file, std::string& text, std::string* error,
                    int lockTimeoutMs);

} // namespace platform
