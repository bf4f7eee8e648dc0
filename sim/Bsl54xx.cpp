// The MSP430F54xx UART bootstrap loader (see Bsl54xx.h).
#include "sim/Bsl54xx.h"

#include "sim/LoaderChecksums.h"

#include <algorithm>

namespace sim {

namespace {

// The command codes, taken from core[0] of each frame.
enum Command : std::uint8_t {
    kRxData = 0x10,
    kRxPassword = 0x11,
    kEraseSegment = 0x12,
    kToggleInfoLock = 0x13,
    kMassErase = 0x15,
    kLoadPc = 0x17,
    kTxData = 0x18,
    kTxVersion = 0x19,
    kRxDataFast = 0x1B,
    kChangeBaud = 0x52,
};

// Single-byte replies, plus the first core byte of the answer frames built by Message and Data.
enum Reply : std::uint8_t {
    kAck = 0x00,
    kHeaderWrong = 0x51,
    kChecksumWrong = 0x52,
    kPacketEmpty = 0x53,
    kPacketTooLong = 0x54,
    kUnknownError = 0x55,
    kUnknownBaud = 0x56,
    kDataFollows = 0x3A,
    kMessageFollows = 0x3B,
};

// The message byte carried after kMessageFollows in a reply frame.
enum Message : std::uint8_t {
    kDone = 0x00,
    kWriteCheckFailed = 0x01,
    kLocked = 0x04,
    kPasswordWrong = 0x05,
    kUnknownCommand = 0x07,
    kTooLong = 0x08,
};

// This is the largest core a received frame may declare. It also caps a data request at kMaxCore -
// 1 bytes, so the answer core (0x3A plus the data) fits in the same size.
constexpr std::size_t kMaxCore = 260;

// Reads the 24-bit address from core[1..3], low byte first. Core 10 00 44 01 gives 0x014400.
// Execute's header check guarantees these bytes exist.
std::uint32_t Address(const std::vector<std::uint8_t>& core) {
    return core[1] | (core[2] << 8) | (core[3] << 16);
}

// The rate codes of the public protocol, and 0x04, which these instruments' loaders take for 38400.
unsigned BaudOfCode(std::uint8_t code) {
    // Unknown codes give 0, which Execute answers with kUnknownBaud.
    switch (code) {
    case 0x60:
        return 9600;
    case 0x61:
        return 19200;
    case 0x62:
        return 38400;
    case 0x63:
        return 57600;
    case 0x64:
        return 115200;
    case 0x04:
        return 38400;
    default:
        return 0;
    }
}

} // namespace

// The chip identity is placed as ROM, so a data request at 0x1A04 reads it back. A chipId of
// 0x5438 reads as 38 54.
Bsl54xx::Bsl54xx(const Profile& profile, FaultPlan& faults, FlashModel& flash, LineHost& host)
    : FramedLoader(faults, flash, host), profile_(profile) {
    // Device descriptor: the chip identity at 0x1A04, low byte first as the chip stores it.
    flash_.SetRom(0x1A04, {static_cast<std::uint8_t>(profile.chipId & 0xFF),
                           static_cast<std::uint8_t>(profile.chipId >> 8)});
}

// Clears half-received input and locks the loader again. The flash contents are kept.
void Bsl54xx::Reset() {
    buffer_.clear();
    unlocked_ = false;
}

// Three bytes are needed before the declared length is known, and a frame totals length + 5. For
// example, NL = 0x05 and NH = 0x00 wait for 10 bytes. A bad length discards the entire buffer,
// answers one error byte and returns false.
bool Bsl54xx::TakeUnit() {
    if (buffer_.size() < 3) {
        return false;
    }
    const std::size_t length =
        static_cast<std::uint8_t>(buffer_[1]) | (static_cast<std::uint8_t>(buffer_[2]) << 8);
    if (length == 0 || length > kMaxCore) {
        host_.Received(buffer_);
        host_.Note(length == 0 ? "empty frame" : "frame too long");
        buffer_.clear();
        Byte(length == 0 ? kPacketEmpty : kPacketTooLong);
        return false;
    }
    if (buffer_.size() < length + 5) {
        return false;
    }
    const std::string frame = buffer_.substr(0, length + 5);
    buffer_.erase(0, length + 5);
    host_.Received(frame);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data());
    // The CRC follows the core low byte first and covers only the core, not the 0x80 NL NH header.
    const std::uint16_t crc = static_cast<std::uint16_t>(bytes[length + 3] | (bytes[length + 4] << 8));
    if (Crc16CcittFalse(bytes + 3, length) != crc) {
        host_.Note("checksum wrong");
        Byte(kChecksumWrong);
        // A frame with a bad checksum is consumed but never run, and no CommandDone is reported
        // for it.
        return true;
    }
    HandleCore(std::vector<std::uint8_t>(bytes + 3, bytes + 3 + length));
    return true;
}

void Bsl54xx::HandleCore(const std::vector<std::uint8_t>& core) {
    const std::uint8_t command = core[0];
    // The fault plan picks a fate. Refuse answers kUnknownError, Serve executes, and any other
    // fate sends nothing. CommandDone is reported in every case.
    if (const Fate fate = FaultFor(command); fate == Fate::Refuse) {
        Byte(kUnknownError);
    } else if (fate == Fate::Serve) {
        Execute(core);
    }
    host_.CommandDone(FaultPlan::LoaderKey(command));
}

void Bsl54xx::Execute(const std::vector<std::uint8_t>& core) {
    const std::uint8_t command = core[0];
    const bool needsAddress = command == kRxData || command == kRxDataFast || command == kEraseSegment ||
                              command == kLoadPc || command == kTxData;
    // Address commands need three address bytes, and a data request also needs its two count
    // bytes. A short core gets kHeaderWrong before any acknowledge.
    if ((needsAddress && core.size() < 4) || (command == kTxData && core.size() < 6)) {
        Byte(kHeaderWrong);
        return;
    }
    // A baud change is honoured even while locked. The acknowledge is sent before SetLineRate, so
    // it still goes out at the old rate.
    if (command == kChangeBaud) {
        const unsigned baud = core.size() == 2 ? BaudOfCode(core[1]) : 0;
        if (baud == 0) {
            Byte(kUnknownBaud);
            return;
        }
        Byte(kAck, true);
        host_.SetLineRate(baud, 11);
        return;
    }
    // Every remaining command is acknowledged first, even when locked, and then answered. Load PC
    // and fast data send no frame afterwards, so their acknowledge is marked as the last reply for
    // the damage rule in Byte.
    Byte(kAck, command == kLoadPc || command == kRxDataFast);
    const bool open = command == kRxPassword || command == kMassErase || command == kTxVersion;
    if (!unlocked_ && !open) {
        host_.Note("locked: password first");
        Message(kLocked);
        return;
    }
    switch (command) {
    case kRxPassword: {
        const auto vectors = flash_.VectorBytes();
        // The core must hold exactly 32 bytes after the command, equal to the flash's vector
        // bytes. A wrong attempt also relocks a loader that was already unlocked.
        unlocked_ = core.size() == 33 && std::equal(vectors.begin(), vectors.end(), core.begin() + 1);
        if (unlocked_) {
            host_.Note("password accepted");
            Message(kDone);
        } else {
            if (profile_.massEraseOnWrongPassword) {
                flash_.MassErase();
            }
            host_.Note(profile_.massEraseOnWrongPassword ? "password wrong, main flash erased"
                                                         : "password wrong");
            Message(kPasswordWrong);
        }
        break;
    }
    case kRxData:
    case kRxDataFast: {
        const std::uint32_t at = Address(core);
        const std::size_t count = core.size() - 4;
        // Data is programmed and then each byte is read back. When Program fails, the read-back is
        // skipped.
        bool ok = flash_.Program(at, core.data() + 4, count);
        for (std::size_t i = 0; ok && i < count; ++i) {
            ok = flash_.Read(at + static_cast<std::uint32_t>(i)) == core[4 + i];
        }
        if (!ok) {
            host_.Note("write at " + Hex(at) + " failed");
        }
        // Fast data gets no message frame, only the acknowledge sent above.
        if (command == kRxData) {
            Message(ok ? kDone : kWriteCheckFailed);
        }
        break;
    }
    case kEraseSegment: {
        const std::uint32_t at = Address(core);
        const bool ok = flash_.EraseSegment(at);
        host_.Note(ok ? "segment at " + Hex(at) + " erased" : "no flash segment at " + Hex(at));
        Message(ok ? kDone : kWriteCheckFailed);
        break;
    }
    case kToggleInfoLock:
        Message(kDone);
        break;
    case kMassErase:
        flash_.MassErase();
        host_.Note("main flash erased");
        Message(kDone);
        break;
    case kLoadPc: {
        const std::uint32_t at = Address(core);
        // Only a target inside the flash region restarts the application. Any other address leaves
        // the loader running, with just the acknowledge already sent.
        if (flash_.RegionOf(at) == FlashModel::Region::Flash) {
            host_.Note("load PC " + Hex(at) + ": application starts");
            host_.RestartApplication(at);
        } else {
            host_.Note("load PC " + Hex(at) + ": jump into RAM or ROM, the loader goes on");
        }
        break;
    }
    case kTxData: {
        const std::uint32_t at = Address(core);
        // The count is read low byte first from core[4..5]. A count of 0 or above 259 answers
        // message kTooLong, and 0x0100 (256) is served.
        const std::size_t count = core[4] | (core[5] << 8);
        if (count == 0 || count > kMaxCore - 1) {
            Message(kTooLong);
            break;
        }
        std::vector<std::uint8_t> data;
        for (std::size_t i = 0; i < count; ++i) {
            data.push_back(flash_.Read(at + static_cast<std::uint32_t>(i)));
        }
        Data(data);
        break;
    }
    case kTxVersion:
        Data({profile_.bsl54xxVersion.begin(), profile_.bsl54xxVersion.end()});
        break;
    default:
        Message(kUnknownCommand);
    }
}

void Bsl54xx::Byte(std::uint8_t byte, bool lastReply) {
    // A command answered by its acknowledge alone gets a damaged byte, neither acknowledge nor
    // refusal; otherwise the frame that follows carries the damage.
    const bool damage = corrupt_ && lastReply && byte == kAck;
    host_.Reply(std::string(1, static_cast<char>(damage ? 0x08 : byte)));
}

void Bsl54xx::Message(std::uint8_t message) {
    Frame({kMessageFollows, message});
}

void Bsl54xx::Data(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> core{kDataFollows};
    core.insert(core.end(), data.begin(), data.end());
    Frame(std::move(core));
}

// The length follows 0x80 low byte first. In corrupt mode the CRC's low byte is inverted, so the
// receiver sees a checksum mismatch on every frame.
void Bsl54xx::Frame(std::vector<std::uint8_t> core) {
    std::uint16_t crc = Crc16CcittFalse(core.data(), core.size());
    if (corrupt_) {
        crc ^= 0x00FF;
    }
    std::string frame{'\x80', static_cast<char>(core.size() & 0xFF), static_cast<char>(core.size() >> 8)};
    frame.append(core.begin(), core.end());
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    host_.Reply(frame);
}

} // namespace sim
