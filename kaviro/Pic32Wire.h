// The PIC32 bootloader's frames, as pure functions without any I/O.
//
// Both directions use the same frame: a preamble of 0x55 bytes, the payload, a checksum that makes
// payload and checksum sum to 0 mod 256, and 0x04 at the end. Payload and checksum bytes 0x04, 0x05
// and 0x55 travel behind the escape byte 0x05, so the end byte and the preamble stay unique on the
// line. A request payload is a 16-bit command code, a 16-bit count, and for the block commands and
// the image end a 32-bit address or value, all little-endian, followed by the data words of a
// program request. The loader's workflow (TKaviroForm) only decides what to send next; the bytes
// are made and taken apart here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kaviro {

inline constexpr std::uint8_t FramePreamble = 0x55;
inline constexpr std::uint8_t FrameEscape = 0x05;
inline constexpr std::uint8_t FrameEnd = 0x04;
inline constexpr int PreambleLength = 4;

// Command codes of the bootloader.
inline constexpr std::uint16_t cmdRun = 0x00;
inline constexpr std::uint16_t cmdReadBlock = 0x01;
inline constexpr std::uint16_t cmdProgramBlock = 0x02;
inline constexpr std::uint16_t cmdEraseFlash = 0x03;
inline constexpr std::uint16_t cmdImageEnd = 0x08;
inline constexpr std::uint16_t cmdReadVersion = 0x09;
inline constexpr std::uint16_t cmdProgramBlank = 0x22;

// Reply payload limits of the exchanges.
inline constexpr int ShortReplyLimit = 16;
inline constexpr int ImageEndReplyLimit = 32;
// A read reply carries 8 bytes the loader does not examine in front of the words, and room behind.
inline constexpr int ReadReplyHeader = 8;
inline constexpr int ReadReplyLimit(std::uint32_t words) {
    return static_cast<int>(4 * words + 24);
}

// Image end reply words that report a refusal; any other word is success.
inline constexpr std::uint16_t ImageEndNotErased = 0x0045;     // "E"
inline constexpr std::uint16_t ImageEndNotProgrammed = 0x0047; // "G"

using Bytes = std::vector<std::uint8_t>;

// The checksum byte of a payload: (0x100 - sum mod 256) mod 256.
std::uint8_t FrameChecksum(std::span<const std::uint8_t> payload);
bool NeedsEscape(std::uint8_t byte);
// The whole frame as it goes on the wire: preamble, escaped payload, escaped checksum, end byte.
Bytes EncodeFrame(std::span<const std::uint8_t> payload);

// A request of 4 bytes: code and count only (version, erase, run).
Bytes ShortRequest(std::uint16_t code, std::uint16_t count);
// A request of 8 bytes: code, count and the address or value field (read block, image end).
Bytes AddressRequest(std::uint16_t code, std::uint16_t count, std::uint32_t value);
// A program request with its words; the code is cmdProgramBlank when every word is 0xFFFFFFFF
// (the words are still sent), else cmdProgramBlock.
Bytes ProgramRequest(std::uint32_t address, std::span<const std::uint32_t> words);

std::uint32_t LittleEndian32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint16_t LittleEndian16(std::span<const std::uint8_t> bytes, std::size_t offset);

// Where bytes of a reply come from: one byte at a time, with the one-byte read time-out of the
// line. 1 a byte was stored, 0 none came in time, -1 the line failed.
class IByteSource {
public:
    virtual ~IByteSource() = default;
    virtual int ReadByte(std::uint8_t& byte) = 0;
};

// Results of ReceiveFrame besides the count of stored bytes.
inline constexpr int ReceiveReadFailure = -1;
inline constexpr int ReceiveTimeout = -2;
inline constexpr int ReceiveTooLong = -3;
inline constexpr int ReceiveChecksumError = -4;

// Takes one frame from source into buffer (which holds limit + 1 bytes: the payload and its
// checksum). Every unescaped 0x55 starts the frame anew, so noise and any number of preamble bytes
// in front are dropped. Returns the number of stored bytes, the checksum included, or one of the
// negative results above. A buffer smaller than limit + 1 bytes gives ReceiveTooLong before it
// could overflow.
int ReceiveFrame(IByteSource& source, std::span<std::uint8_t> buffer, int limit);

// The outcome of the image end exchange.
enum class ImageEndOutcome { Success, NoAnswer, NotErased, NotProgrammed };
// receiveResult and the reply as ReceiveFrame left them.
ImageEndOutcome ClassifyImageEnd(int receiveResult, std::span<const std::uint8_t> reply);

} // namespace kaviro
