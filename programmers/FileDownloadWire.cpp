// Texts of the file download; see FileDownloadWire.h.
#include "programmers/FileDownloadWire.h"

#include "programmers/Checksums.h"

#include <algorithm>

namespace programmers {

// For example, 38400 gives "A.1300#38400\r\n".
std::string FileRateCommand(std::uint32_t baud) {
    return "A.1300#" + std::to_string(baud) + "\r\n";
}

bool UsesOldHeader(std::uint8_t oldHeaderFlag, std::int32_t deviceLoaderVersion) {
    return oldHeaderFlag == 1 || deviceLoaderVersion < NewHeaderLoaderVersion;
}

std::string FileAnnouncement(bool oldHeader, std::string_view name, std::uint32_t stamp, std::uint32_t size) {
    return std::string(oldHeader ? "A.1201#" : "A.1205#") + std::string(name) + "," + std::to_string(stamp) +
           "," + std::to_string(size) + "\r\n";
}

// For three bytes, the chunk is "D.3,", the checksum byte, '#' and the three bytes, nine bytes in
// all. The length is written in decimal digits.
std::vector<std::uint8_t> FileChunk(std::span<const std::uint8_t> bytes) {
    const std::string head = "D." + std::to_string(bytes.size()) + ",";
    std::vector<std::uint8_t> chunk(head.begin(), head.end());
    chunk.push_back(FileChunkChecksum(bytes));
    chunk.push_back('#');
    chunk.insert(chunk.end(), bytes.begin(), bytes.end());
    return chunk;
}

// With a 4500-byte file, position 4000 gives the last 500 bytes, and position 4500 or beyond gives
// an empty span.
std::span<const std::uint8_t> FileChunkAt(std::span<const std::uint8_t> file, std::size_t position) {
    if (position >= file.size())
        return {};
    return file.subspan(position, std::min(FileChunkBytes, file.size() - position));
}

// tm_year counts from 1900 and tm_mon from 0, hence the +1900 and the +1. Seconds are halved, so
// 59 s is stored as 29.
std::uint32_t DosDateTime(const std::tm& local) {
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107)
        return NoDosStamp;
    const std::uint32_t date = static_cast<std::uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    const std::uint32_t time =
        static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return date << 16 | time;
}

} // namespace programmers
