// The rules of the download paths of the update form, without the form: which part of the
// download list an instrument with a current loader does not need, and whether every file of the
// list can go to the instrument.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace update {

// Removes the lab start-program block (entries blockStart to blockEnd, both included) from the
// download list; the entries behind it move up. A block start of 0 means the list has no such
// block: nothing is removed. Returns how many entries were removed.
std::size_t RemoveLabBlock(std::vector<std::string>& downloadList, std::size_t blockStart, std::size_t blockEnd);

// The instrument's loader is current: its version is known and not below the one the bundle brings.
bool LoaderIsCurrent(std::int32_t deviceLoaderVersion, std::int32_t fileLoaderVersion);

// The first entry of the download list that cannot be sent: outside the bundle directory,
// missing, unreadable or larger than maxBytes. Empty name when every entry can be sent.
struct TDownloadListProblem {
    std::string Name;
    std::string Reason;
};
TDownloadListProblem FindDownloadListProblem(const std::filesystem::path& bundle,
                                             const std::vector<std::string>& downloadList, std::size_t maxBytes);

} // namespace update
