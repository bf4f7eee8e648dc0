// The XMODEM image loader (see XmodemLoader.h).
#include "sim/XmodemLoader.h"

#include "sim/LoaderChecksums.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

constexpr char kSoh = 0x01;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;
// SOH, block number, its complement, 128 data bytes and two CRC bytes.
constexpr std::size_t kBlockSize = 133;
constexpr std::size_t kDataSize = 128;
// The last six bytes of the image form its trailer; ChecksumReply reads the length from the first
// four of them.
constexpr std::size_t kTrailerSize = 6;
// An "A" line that grows past this many bytes without an LF is logged as received and discarded.
constexpr std::size_t kMaxLine = 256;
constexpr std::uint32_t kResetVector = 0xFFFE;
constexpr unsigned kBitsPerByte = 11; // 8N2
constexpr const char* kImageName = "xmodem-image.bin";

const std::uint8_t* Bytes(const std::string& text, std::size_t at = 0) {
    return reinterpret_cast<const std::uint8_t*>(text.data()) + at;
}

// "1.06" -> 1060: the loader's own reading of its version.
int VersionNumber(const std::string& text) {
    // 1.06 * 1000 + 0.5 = 1060.5, truncated to 1060; the added half keeps a value stored as
    // 1.0599... from falling to 1059. Text that is not a number gives 0.
    return static_cast<int>(std::strtod(text.c_str(), nullptr) * 1000.0 + 0.5);
}

} // namespace

XmodemLoader::XmodemLoader(const Profile& profile, FaultPlan& faults, FlashModel&, LineHost& host)
    : profile_(profile), faults_(faults), host_(host),
      needsAccessCode_(VersionNumber(profile.xmodemLoaderVersion) >= 1060) {}

// image_ is left as it is, so a "c" after a reset still reports the last image kept.
void XmodemLoader::Reset() {
    mode_ = Mode::Command;
    buffer_.clear();
    received_.clear();
    expected_ = 1;
    cancels_ = 0;
}

void XmodemLoader::Feed(std::string_view bytes) {
    buffer_.append(bytes);
    // Each Take call consumes a unit and returns true, or returns false when it needs more bytes;
    // the bytes it leaves wait in buffer_ for the next Feed.
    while (!buffer_.empty() && (mode_ == Mode::Receiving ? TakeTransferUnit() : TakeCommand())) {
    }
}

// Command mode: "A.2051" lines and the one-letter commands; everything else is dropped.
bool XmodemLoader::TakeCommand() {
    const char first = buffer_.front();
    if (first == 'A') {
        const std::size_t end = buffer_.find('\n');
        if (end == std::string::npos) {
            if (buffer_.size() > kMaxLine) {
                host_.Received(buffer_);
                buffer_.clear();
            }
            return false;
        }
        std::string line = buffer_.substr(0, end + 1);
        buffer_.erase(0, end + 1);
        host_.Received(line);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (line == "A.2051") {
            host_.Reply("I.251#" + profile_.xmodemLoaderVersion + "\r\n");
            host_.CommandDone(line);
        } else {
            host_.Note("loader: unknown command ignored");
        }
        return true;
    }
    if (first == 'u' || first == 'c' || first == 'r') {
        return TakeLetter(first);
    }
    // Line ends, NULs, late acknowledgements: nothing the loader acts on.
    std::size_t noise = 1;
    while (noise < buffer_.size() && buffer_[noise] != 'A' && buffer_[noise] != 'u' &&
           buffer_[noise] != 'c' && buffer_[noise] != 'r') {
        ++noise;
    }
    host_.Received(buffer_.substr(0, noise));
    buffer_.erase(0, noise);
    return true;
}

bool XmodemLoader::TakeLetter(char letter) {
    if (!needsAccessCode_) {
        host_.Received(buffer_.substr(0, 1));
        buffer_.erase(0, 1);
        Letter(letter);
        return true;
    }
    // The letter, the access code, CR LF and a NUL; with the code "XYZ", "u" expects the seven
    // bytes "uXYZ\r\n\0".
    const std::string expected =
        std::string(1, letter) + profile_.xmodemAccessCode + "\r\n" + std::string(1, '\0');
    // While the bytes received so far are a prefix of the expected sequence, the loader waits for
    // the rest.
    if (buffer_.size() < expected.size() && expected.compare(0, buffer_.size(), buffer_) == 0) {
        return false; // the rest of the access code is still on its way
    }
    // On a mismatch only the letter is dropped, and the remaining bytes are scanned again as new
    // input.
    if (buffer_.compare(0, expected.size(), expected) != 0) {
        host_.Received(buffer_.substr(0, 1));
        buffer_.erase(0, 1);
        host_.Note(std::string("loader: '") + letter + "' without its access code ignored");
        return true;
    }
    host_.Received(buffer_.substr(0, expected.size()));
    buffer_.erase(0, expected.size());
    Letter(letter);
    return true;
}

void XmodemLoader::Letter(char letter) {
    if (letter == 'u') {
        mode_ = Mode::Receiving;
        received_.clear();
        expected_ = 1;
        cancels_ = 0;
        host_.Note("loader: XMODEM receiver started");
        // "C" asks the sender for CRC-mode XMODEM blocks.
        host_.Reply("C");
    } else if (letter == 'c') {
        host_.Reply(ChecksumReply());
    } else {
        host_.Note("loader: new firmware started");
        host_.RestartApplication(kResetVector);
    }
    host_.CommandDone(std::string(1, letter));
}

// CRC-16/XMODEM over the first L bytes of the image, L as its trailer gives it.
std::string XmodemLoader::ChecksumReply() const {
    std::uint16_t crc = 0;
    // An image shorter than its trailer reports the CRC of zero bytes.
    if (image_.size() >= kTrailerSize) {
        const std::size_t at = image_.size() - kTrailerSize;
        std::size_t length = 0;
        // The length is little-endian: trailer bytes 00 04 00 00 give 0x400 = 1024.
        for (int i = 3; i >= 0; --i) {
            length = length << 8 | static_cast<std::uint8_t>(image_[at + static_cast<std::size_t>(i)]);
        }
        // The length is clamped so the CRC never reads past the data in front of the trailer.
        if (length > at) {
            host_.Note("loader: the trailer's length lies beyond the image");
            length = at;
        }
        crc = Crc16Xmodem(Bytes(image_), length);
    }
    if (faults_.xmodemWrongChecksum) {
        host_.Note("loader: checksum reported wrong on request");
        // The uint16_t cast wraps 0xFFFF round to 0.
        crc = static_cast<std::uint16_t>(crc + 1);
    }
    char text[24];
    std::snprintf(text, sizeof text, "I.1205#%04X\r\n", crc);
    return text;
}

// Receiving: blocks, EOT and CAN; other bytes are line noise.
bool XmodemLoader::TakeTransferUnit() {
    const char first = buffer_.front();
    if (first == kSoh) {
        // A block stays in the buffer until all 133 of its bytes have arrived.
        if (buffer_.size() < kBlockSize) {
            return false;
        }
        TakeBlock();
        return true;
    }
    host_.Received(buffer_.substr(0, 1));
    buffer_.erase(0, 1);
    if (first == kCan) {
        // Only two CANs in a row cancel the transfer; any other byte resets the count, so a single
        // CAN is ignored.
        if (++cancels_ >= 2) {
            mode_ = Mode::Command;
            host_.Note("loader: transfer cancelled by the sender");
        }
        return true;
    }
    cancels_ = 0;
    if (first == kEot) {
        EndOfTransfer();
    }
    return true;
}

void XmodemLoader::TakeBlock() {
    const std::string block = buffer_.substr(0, kBlockSize);
    buffer_.erase(0, kBlockSize);
    host_.Received(block);
    cancels_ = 0;
    const auto number = static_cast<std::uint8_t>(block[1]);
    const auto complement = static_cast<std::uint8_t>(block[2]);
    const std::uint16_t crc = Crc16Xmodem(Bytes(block, 3), kDataSize);
    // The CRC travels with its high byte first.
    const bool crcGood = static_cast<std::uint8_t>(block[131]) == (crc >> 8) &&
                         static_cast<std::uint8_t>(block[132]) == (crc & 0xFF);
    // Block numbers wrap at 256, so the 256th block is expected with the number 0.
    const auto expectedNumber = static_cast<std::uint8_t>(expected_ & 0xFF);
    // The sum is computed in int: 0x01 + 0xFE = 0xFF. Damaged blocks are refused before the
    // sequence is checked.
    if (number + complement != 0xFF || !crcGood) {
        host_.Note("loader: damaged block " + std::to_string(number) + ", NAK");
        host_.Reply(std::string(1, kNak));
        return;
    }
    if (number == expectedNumber) {
        // A positive count rejects the block that many more times, a negative count never runs
        // out, and 0 lets the block through.
        if (auto fault = faults_.xmodemBadCrc.find(static_cast<int>(expected_));
            fault != faults_.xmodemBadCrc.end() && fault->second != 0) {
            if (fault->second > 0) {
                --fault->second;
            }
            host_.Note("loader: block " + std::to_string(expected_) + " taken as damaged on request, NAK");
            host_.Reply(std::string(1, kNak));
            return;
        }
        // The data is kept in full, including any padding in the last block.
        received_.append(block, 3, kDataSize);
        host_.Reply(std::string(1, kAck));
        host_.CommandDone("block:" + std::to_string(expected_));
        ++expected_;
        return;
    }
    // A repeat of the previous block means the sender lost the ACK; it is acknowledged again but
    // not stored a second time.
    if (expected_ > 1 && number == static_cast<std::uint8_t>((expected_ - 1) & 0xFF)) {
        host_.Note("loader: block " + std::to_string(number) + " repeated, ACK");
        host_.Reply(std::string(1, kAck));
        return;
    }
    host_.Note("loader: block " + std::to_string(number) + " out of order (expected " +
               std::to_string(expectedNumber) + "), transfer cancelled");
    // The transfer is cancelled and image_ keeps the previous image, since it is only replaced at
    // EOT.
    host_.Reply(std::string(2, kCan));
    mode_ = Mode::Command;
}

void XmodemLoader::EndOfTransfer() {
    mode_ = Mode::Command;
    // The image is replaced only when EOT arrives, so a cancelled or unfinished transfer never
    // changes what "c" reports.
    image_ = received_;
    host_.Note("loader: image received, " + std::to_string(image_.size() / kDataSize) + " blocks");
    host_.KeepFile(kImageName, image_);
    host_.Reply(std::string(1, kAck));
    host_.CommandDone("EOT");
}

// Argument "3" selects 9600 bit/s and "7" selects 115200; any other argument is answered "?". Keys
// other than the three row commands return false so the caller goes on to handle them.
bool AnswerXmodemRowCommand(LineHost& host, const std::string& key, const std::string& argument) {
    const bool loaderRow = key == "A.1250" || key == "A.1255";
    if (!loaderRow && key != "A.1256") {
        return false;
    }
    unsigned rate = 0;
    if (argument == "3") {
        rate = 9600;
    } else if (argument == "7") {
        rate = 115200;
    }
    if (rate == 0) {
        host.Note("row command without a known rate");
        host.Reply("?\r\n");
        return true;
    }
    // The echo is requested before the loader is entered and the rate changes, so it leaves at the
    // old rate.
    host.Reply(key + "#" + argument + "\r\n");
    if (loaderRow) {
        host.EnterLoader();
        host.SetLineRate(rate, kBitsPerByte);
    } else {
        host.Note("other image started");
        host.SetLineRate(9600, kBitsPerByte);
    }
    return true;
}

} // namespace sim
