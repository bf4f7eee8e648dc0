/*
 * Opens a document by starting the opener with the file as its only argument and watching it
 * through the message loop for up to graceMs.
 */
#include "platform/ShellOpen.h"

#include "platform/Process.h"

namespace platform {

ShellOpenResult ShellOpen(const std::filesystem::path& document, MessageLoop& loop,
                          const std::filesystem::path& opener, std::uint32_t graceMs) {
    ShellOpenResult result;
    std::string error;
    std::optional<ChildProcess> child = ChildProcess::Start(opener, {document.string()}, &error);
    if (!child) {
        result.Error = error;
        return result;
    }
    const std::uint64_t start = loop.NowMs();
    while (loop.NowMs() - start < graceMs) {
        if (auto outcome = child->Poll()) {
            result.Opened = outcome->ExitedWith(0);
            if (!result.Opened) {
                result.Error = opener.filename().string() + " " + outcome->Describe();
            }
            return result;
        }
        // A loop asked to quit ends the wait early; the child is then detached and the document
        // counted as opened, just as after the grace time.
        if (!loop.WaitAndProcess(50)) {
            break;
        }
    }
    // Still running: some openers stay in the foreground with the viewer they started.
    child->Detach();
    result.Opened = true;
    return result;
}

} // namespace platform
