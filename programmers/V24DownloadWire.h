// The texts of the V24 download, as bytes: pure functions without I/O.
//
// An instrument that takes its firmware through its own command set gets the image as
// hexadecimal text lines of 128 bytes, each with the CRC-16/XMODEM of its bytes, after an
// announcement of the image length; a closing header carries the CRC of the whole image and the
// time stamp of the download. The image is the firmware file padded with 0xFF so that its length
// plus 6 is a multiple of 128 (the instruments' boot loaders keep a 6-byte trailer behind it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace programmers {

inline constexpr std::size_t V24ImageCapacity = 1'500'000; // file and padding
inline constexpr std::size_t V24LineBytes = 128;
inline constexpr std::size_t V24LoaderTextLength = 15;
inline constexpr int V24BaudIndexFast = 7; // 115200 bit/s
inline constexpr int V24BaudIndexSlow = 3; // 9600 bit/s

// P = 128 - ((S + 6) mod 128) bytes of 0xFF behind a file of S bytes (1 to 128).
std::size_t V24PaddingBytes(std::size_t fileSize);
// The largest file whose padded image still fits the instrument's buffer.
std::size_t V24LargestFile();
// The file followed by its padding.
std::vector<std::uint8_t> V24Image(std::span<const std::uint8_t> file);

// "A.1301#<index>\r\n": the instrument's line to baud index 7 (115200) or 3 (9600).
std::string V24BaudCommand(int baudIndex);
// "A.1260#Will receive\r\rprogdata: \r\rof!<L> bytes,<loader text>\r\n".
std::string V24Announcement(std::uint32_t imageLength, std::string_view loaderText);
// "A.1261#<n>,<crc>,<2n upper-case hex digits>\r\n" for the n bytes of one line.
std::string V24DataLine(std::span<const std::uint8_t> bytes);
// What the log shows of a data line: up to the second comma.
std::string V24DataLineLogText(std::string_view dataLine);
// "A.1262#<key>,<L>,<crc>,<seconds>\r\n"; crc is the CRC of the whole image.
std::string V24ClosingHeader(std::string_view key, std::uint32_t imageLength, std::uint16_t crc,
                             std::int64_t seconds);
// The closing header as the log shows it: the key replaced.
std::string V24ClosingHeaderLogText(std::uint32_t imageLength, std::uint16_t crc, std::int64_t seconds);

// The first bytes of the image from position on, at most one line.
std::span<const std::uint8_t> V24LineAt(std::span<const std::uint8_t> image, std::size_t position);

} // namespace programmers
