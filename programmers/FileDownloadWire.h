// The texts of the file download, as bytes: pure functions without I/O.
//
// An instrument that receives files by name gets each file announced with its name, its time
// stamp and its size, then its contents in raw chunks of 2000 bytes, each behind a short header
// "D.<n>,<c>#" whose checksum byte c is the adjusted 8-bit CRC of the chunk (never NUL, 'D', ','
// or '#', which the instrument's header parser would misread). The time stamp is the file's
// last-write time in the packed date and time of DOS file systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace programmers {

inline constexpr std::size_t FileImageCapacity = 3'000'000;
inline constexpr std::size_t FileChunkBytes = 2000;
inline constexpr std::uint32_t FileDownloadBaud = 38400;
inline constexpr std::uint32_t NoDosStamp = 0xFFFFFFFF; // the stamp of a file whose time cannot be read
// Loaders from version 1.06 on take the newer announcement; versions are kept as number x 1000.
inline constexpr std::int32_t NewHeaderLoaderVersion = 1060;

// "A.1300#<baud>\r\n": the instrument's line to that rate.
std::string FileRateCommand(std::uint32_t baud);
// The older header "A.1201#" is used when the device record asks for it or the instrument's loader
// is older than 1.06 (an instrument that reports no loader version counts as old).
bool UsesOldHeader(std::uint8_t oldHeaderFlag, std::int32_t deviceLoaderVersion);
// "A.1201#<name>,<stamp>,<size>\r\n" or the same with "A.1205#".
std::string FileAnnouncement(bool oldHeader, std::string_view name, std::uint32_t stamp, std::uint32_t size);
// "D.<n>,<checksum byte>#" followed by the n bytes.
std::vector<std::uint8_t> FileChunk(std::span<const std::uint8_t> bytes);
// The n bytes of the chunk that starts at position (the rest of the file for the last one).
std::span<const std::uint8_t> FileChunkAt(std::span<const std::uint8_t> file, std::size_t position);

// The DOS packed date (high word) and time (low word) of a local date-time: date = (year - 1980)
// << 9 | month << 5 | day, time = hour << 11 | minute << 5 | seconds / 2. NoDosStamp for a date
// outside 1980 to 2107, which the format cannot hold.
std::uint32_t DosDateTime(const std::tm& local);

} // namespace programmers
