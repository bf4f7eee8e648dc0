// Opening a document with the desktop's chosen application.
//
// The update tool's Help menu shows the read-me of the firmware bundle. On the desktop the
// "open" action belongs to xdg-open, which picks the user's document viewer. It is started from
// its fixed place with the file as one argument (no shell), and the result is read the way a user
// would see it: an opener that fails at once (no viewer, no such file) is a failure; one that is
// still busy after a short grace time has shown the document and is left to run.
#pragma once

#include "platform/MessageLoop.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// Where the desktop opener is installed (Debian package xdg-utils).
inline constexpr const char* DefaultDesktopOpener = "/usr/bin/xdg-open";

struct ShellOpenResult {
    bool Opened = false;
    std::string Error; // why not, for the log; empty when opened
};

// Opens document with opener (full path). Waits up to graceMs through the loop for an opener
// that ends at once; an opener still running then is left to run and reaped in the background.
ShellOpenResult ShellOpen(const std::filesystem::path& document, MessageLoop& loop,
                          const std::filesystem::path& opener = DefaultDesktopOpener,
                          std::uint32_t graceMs = 3000);

} // namespace platform
