// The wire side of the XMODEM image loader: the image an instrument's boot loader expects, the
// 133-byte blocks of XMODEM-CRC, and the sender's answer to each byte the receiver sends.
//
// The boot loader takes the firmware as one image of whole 128-byte blocks: the file, 0xFF
// padding, and a 6-byte trailer with the image length and its CRC-16/XMODEM, both little-endian,
// which the loader checks after the transfer. The image travels in XMODEM-CRC blocks: SOH, block
// number, its complement, 128 data bytes and the CRC of the data, high byte first. The receiver
// starts the transfer with 'C' and answers each block with ACK or NAK; the sender ends with EOT.
//
// Everything here is pure: no port, no clock. TXmodemSender only decides what goes on the line
// next; the back-end (EMF_LoadUnit) writes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace programmers {

inline constexpr std::uint8_t XmodemSoh = 0x01;
inline constexpr std::uint8_t XmodemEot = 0x04;
inline constexpr std::uint8_t XmodemAck = 0x06;
inline constexpr std::uint8_t XmodemNak = 0x15;
inline constexpr std::uint8_t XmodemCan = 0x18;
inline constexpr std::uint8_t XmodemCrcStart = 'C';

inline constexpr std::size_t XmodemBlockBytes = 128;
inline constexpr std::size_t XmodemFrameBytes = 133;
inline constexpr std::size_t XmodemTrailerBytes = 6;
// The loader's image buffer: padding and trailer included.
inline constexpr std::size_t XmodemImageCapacity = 1'500'000;

// Where the parts of an image lie for a file of a given size.
struct TXmodemLayout {
    std::size_t FileSize = 0;   // S
    std::size_t Padding = 0;    // P, 1 to 128 bytes of 0xFF
    std::size_t Length = 0;     // L = S + P, where the trailer starts
    std::size_t BlockCount = 0; // N = (L + 6) / 128
};
TXmodemLayout XmodemLayoutFor(std::size_t fileSize);

// The largest file whose image fits the loader's buffer.
std::size_t XmodemLargestFile();

struct TXmodemImage {
    std::vector<std::uint8_t> Bytes; // N x 128 bytes
    std::uint32_t Length = 0;        // L
    std::uint16_t Crc = 0;           // CRC-16/XMODEM of bytes 0 to L - 1, as in the trailer
    std::size_t BlockCount = 0;      // N
};
// The file, its padding and the trailer. The caller has checked the size against
// XmodemLargestFile.
TXmodemImage BuildXmodemImage(std::span<const std::uint8_t> file);

using TXmodemFrame = std::array<std::uint8_t, XmodemFrameBytes>;

// The block number on the wire: the low 8 bits of the 1-based block counter, so block 256 goes out
// as 0 with the complement 255.
std::uint8_t XmodemBlockNumber(std::size_t blockCounter);

// Block `blockCounter` (1-based) of the image: its 128 bytes, 0xFF where the image ends early.
TXmodemFrame BuildXmodemFrame(std::span<const std::uint8_t> image, std::size_t blockCounter);

// What the sender writes next.
enum class TXmodemAction {
    None,      // nothing: a byte that answers nothing we sent
    SendFrame, // the current block (first time or again)
    SendEot,   // every block is acknowledged (or the EOT was refused and goes again)
    Finished,  // the receiver acknowledged the EOT: the transfer is complete
    GiveUp,    // a block or the EOT was refused too often: cancel the transfer
    Cancelled  // the receiver cancelled (two CAN in a row)
};

// The sender's side of one XMODEM-CRC transfer of an image.
class TXmodemSender {
public:
    enum class TState { WaitingForStart, Sending, EotSent, Done, Failed };

    // The image is borrowed: it must outlive the sender. retryLimit: how often one block (or the
    // EOT) may be refused before the sender gives up.
    explicit TXmodemSender(std::span<const std::uint8_t> image, int retryLimit = 10);

    // One byte from the receiver.
    TXmodemAction OnReceiverByte(std::uint8_t byte);
    // What the receiver sent in one read: the first byte that asks for something is acted on, the
    // rest is dropped. A receiver answers each frame once; more answers in the same read are
    // repeats of the same request (a 'C' sent again while waiting), and acting on them as well
    // would put a second frame on the line that the receiver then takes as the next one.
    TXmodemAction OnReceiverBytes(std::span<const std::uint8_t> bytes);

    const TXmodemFrame& Frame() const { return frame_; }
    TState State() const { return state_; }
    std::size_t BlockCounter() const { return blockCounter_; }
    std::size_t BlockCount() const { return blockCount_; }
    // Refusals of the current block (or of the EOT) so far.
    int Retries() const { return retries_; }

private:
    TXmodemAction Retry(TXmodemAction again);
    TXmodemAction NextBlock();

    std::span<const std::uint8_t> image_;
    std::size_t blockCount_ = 0;
    std::size_t blockCounter_ = 0;
    int retryLimit_ = 10;
    int retries_ = 0;
    int cancels_ = 0;
    TState state_ = TState::WaitingForStart;
    TXmodemFrame frame_{};
};

} // namespace programmers
