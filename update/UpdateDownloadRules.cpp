// Rules of the download paths; see UpdateDownloadRules.h.
#include "update/UpdateDownloadRules.h"

#include "platform/FileLookup.h"
#include "programmers/ProgrammerUnit.h"
#include "update/FirmwareFiles.h"

#include <cstdint>

namespace update {

// Removes nothing and returns 0 when blockStart is 0, lies after blockEnd or is past the list's
// end, so entry 0 can never be removed.
std::size_t RemoveLabBlock(std::vector<std::string>& downloadList, std::size_t blockStart, std::size_t blockEnd) {
    if (blockStart == 0 || blockStart > blockEnd || blockStart >= downloadList.size())
        return 0;
    // A blockEnd past the list is clipped: with 10 entries and a block from 7 to 12, entries 7 to
    // 9 go and 3 is returned.
    const std::size_t end = std::min(blockEnd + 1, downloadList.size());
    downloadList.erase(downloadList.begin() + static_cast<std::ptrdiff_t>(blockStart),
                       downloadList.begin() + static_cast<std::ptrdiff_t>(end));
    return end - blockStart;
}

bool LoaderIsCurrent(std::int32_t deviceLoaderVersion, std::int32_t fileLoaderVersion) {
    // A device version of 0 or below counts as unknown and is never current, even when the file's
    // version is also 0.
    return deviceLoaderVersion > 0 && deviceLoaderVersion >= fileLoaderVersion;
}

TDownloadListProblem FindDownloadListProblem(const std::filesystem::path& bundle,
                                             const std::vector<std::string>& downloadList, std::size_t maxBytes) {
    // Each entry is checked against the bundle before its file is read; the first failure ends the
    // scan with that check's reason.
    for (const std::string& name : downloadList) {
        std::string reason;
        if (!programmers::NameStaysInBundle(bundle, name, reason))
            return {name, reason};
        std::vector<std::uint8_t> bytes;
        if (!platform::ReadWholeFile(ResolveFirmwarePath(bundle, name), bytes, &reason, maxBytes))
            return {name, reason};
    }
    return {};
}

} // namespace update
