// The old MSP430 ROM bootstrap loader (see RomBsl.h).
#include "sim/RomBsl.h"

#include "sim/LoaderChecksums.h"

#include <algorithm>

namespace sim {

namespace {

// These are the command byte values found in byte 1 of a frame.
enum Command : std::uint8_t {
    kRxPassword = 0x10,
    kRxData = 0x12,
    kTxData = 0x14,
    kEraseSegment = 0x16,
    kMassErase = 0x18,
    kLoadPc = 0x1A,
    kTxVersion = 0x1E,
    kChangeBaud = 0x20,
    kMemoryOffset = 0x21,
};

// This is the largest data length L1 that a frame may carry; longer headers are refused.
constexpr std::size_t kMaxFrameData = 254;
// The change-baud code byte indexes this table, so codes 0 to 2 give 9600, 19200 or 38400, and any
// higher code is refused.
constexpr unsigned kBaudByCode[] = {9600, 19200, 38400};

// Reads a word low byte first: the bytes 0x34, 0x12 give 0x1234.
std::uint16_t Word(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

} // namespace

RomBsl::RomBsl(const Profile& profile, FaultPlan& faults, FlashModel& flash, LineHost& host)
    : FramedLoader(faults, flash, host), profile_(profile) {
    // The identity block the loader reports: chip identity high byte first, version at +10 and +11.
    std::vector<std::uint8_t> identity(16, 0xFF);
    // With the default `chipId` 0xF149, byte 0x0FF0 holds 0xF1 and byte 0x0FF1 holds 0x49. The
    // version bytes land at 0x0FFA and 0x0FFB, which is where TX version reads them back.
    identity[0] = static_cast<std::uint8_t>(profile.chipId >> 8);
    identity[1] = static_cast<std::uint8_t>(profile.chipId & 0xFF);
    identity[10] = profile.bslVersionMajor;
    identity[11] = profile.bslVersionMinor;
    flash_.SetRom(0x0FF0, identity);
}

// Drops any partial frame and returns to the locked, unsynced state with no memory offset.
void RomBsl::Reset() {
    buffer_.clear();
    synced_ = false;
    unlocked_ = false;
    offset_ = 0;
}

bool RomBsl::Known(std::uint8_t command) const {
    switch (command) {
    case kRxPassword:
    case kRxData:
    case kTxData:
    case kEraseSegment:
    case kMassErase:
    case kLoadPc:
    case kTxVersion:
    case kChangeBaud:
    case kMemoryOffset:
        return true;
    default:
        return false;
    }
}

// Takes one unit from the front of `buffer_`. A lone byte, or a byte followed by SYNC, is taken as
// a SYNC. A frame needs L1 + 6 bytes: byte 0, the command, L1, L2, the data and two checksum
// bytes, so L1 = 4 means 10 bytes. Returning false means "wait for more bytes", or that the buffer
// was just dropped.
bool RomBsl::TakeUnit() {
    if (buffer_.size() == 1 || static_cast<std::uint8_t>(buffer_[1]) == kSync) {
        buffer_.erase(0, 1);
        Sync();
        return true;
    }
    if (buffer_.size() < 4) {
        return false;
    }
    const auto command = static_cast<std::uint8_t>(buffer_[1]);
    const auto l1 = static_cast<std::uint8_t>(buffer_[2]);
    const auto l2 = static_cast<std::uint8_t>(buffer_[3]);
    // A header is accepted only with a known command, L1 equal to L2, an even length and no more
    // than 254 data bytes. Otherwise the whole buffer is dropped, sync is lost and a NAK is sent.
    if (!Known(command) || l1 != l2 || l1 % 2 != 0 || l1 > kMaxFrameData) {
        host_.Received(buffer_);
        host_.Note("bad frame header");
        buffer_.clear();
        synced_ = false;
        Answer(kNak);
        return false;
    }
    const std::size_t total = std::size_t{l1} + 6;
    if (buffer_.size() < total) {
        return false;
    }
    const std::string frame = buffer_.substr(0, total);
    buffer_.erase(0, total);
    HandleFrame(frame);
    return true;
}

void RomBsl::Sync() {
    host_.Received(std::string(1, static_cast<char>(kSync)));
    // A fault plan may swallow the SYNC or answer NAK. Only a served SYNC sets `synced_`, which a
    // later frame may need.
    switch (FaultFor(kSync)) {
    case Fate::Silent:
        break;
    case Fate::Refuse:
        Answer(kNak);
        break;
    case Fate::Serve:
        synced_ = true;
        Answer(kAck);
        break;
    }
    host_.CommandDone(FaultPlan::LoaderKey(kSync));
}

// Every frame uses up the preceding SYNC, whatever its outcome. The checks run in a fixed order:
// checksum, then SYNC when the profile requires it, then the fault plan. A silent fate sends no
// answer.
void RomBsl::HandleFrame(const std::string& text) {
    host_.Received(text);
    const auto* frame = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    const std::uint8_t command = frame[1];
    const bool wasSynced = synced_;
    synced_ = false;
    // The checksum covers everything except the last two bytes and is compared with those two
    // bytes read low first.
    if (RomBslChecksum(frame, length - 2) != Word(frame + length - 2)) {
        host_.Note("checksum wrong, refused");
        Answer(kNak);
    } else if (profile_.requireSync && !wasSynced) {
        host_.Note("frame without SYNC refused");
        Answer(kNak);
    } else if (const Fate fate = FaultFor(command); fate == Fate::Refuse) {
        Answer(kNak);
    } else if (fate == Fate::Serve) {
        Execute(command, frame, length);
    }
    host_.CommandDone(FaultPlan::LoaderKey(command));
}

// The address sits in frame bytes 4–5 and the count in bytes 6–7. The memory offset selects a 64
// KiB page, so offset 1 with address 0x1000 gives 0x11000. Until the password is accepted, only
// the password, mass erase and TX version commands are served.
void RomBsl::Execute(std::uint8_t command, const std::uint8_t* frame, std::size_t length) {
    const std::uint16_t address = Word(frame + 4);
    const std::uint16_t count = Word(frame + 6);
    const std::uint32_t at = address + offset_ * 0x10000;
    const bool locked =
        !unlocked_ && command != kRxPassword && command != kMassErase && command != kTxVersion;
    if (locked) {
        host_.Note("locked: password first");
        Answer(kNak);
        return;
    }
    switch (command) {
    case kRxPassword: {
        const auto vectors = flash_.VectorBytes();
        // A password frame must be 42 bytes long: 4 header bytes, 4 address and count bytes, the
        // 32 vector bytes, and 2 checksum bytes. Its 32 bytes from offset 8 must equal the flash's
        // vector bytes.
        unlocked_ = length == 4 + 36 + 2 && std::equal(vectors.begin(), vectors.end(), frame + 8);
        host_.Note(unlocked_ ? "password accepted" : "password wrong");
        Answer(unlocked_ ? kAck : kNak);
        break;
    }
    case kRxData: {
        const std::uint8_t* data = frame + 8;
        // L1 must equal count + 4, so that the data length agrees with the header; for example, 16
        // data bytes need L1 = 20. Address and count must be even. Each byte is read back after
        // programming because a cell that is not erased keeps its old bits.
        bool ok =
            count + 4u == frame[2] && address % 2 == 0 && count % 2 == 0 && flash_.Program(at, data, count);
        for (std::uint32_t i = 0; ok && i < count; ++i) {
            ok = flash_.Read(at + i) == data[i]; // the cells could not take the bytes: not erased
        }
        if (!ok) {
            host_.Note("write at " + Hex(at) + " failed");
        }
        Answer(ok ? kAck : kNak);
        break;
    }
    case kTxData: {
        // A read must ask for an even count between 2 and 254 bytes, so that the reply fits one
        // frame.
        if (count == 0 || count % 2 != 0 || count > kMaxFrameData) {
            Answer(kNak);
            break;
        }
        std::vector<std::uint8_t> data;
        for (std::uint32_t i = 0; i < count; ++i) {
            data.push_back(flash_.Read(at + i));
        }
        DataReply(data);
        break;
    }
    case kEraseSegment:
        if (flash_.EraseSegment(at)) {
            host_.Note("segment at " + Hex(at) + " erased");
            Answer(kAck);
        } else {
            host_.Note("no flash segment at " + Hex(at));
            Answer(kNak);
        }
        break;
    case kMassErase:
        flash_.EraseAll();
        host_.Note("flash erased");
        Answer(kAck);
        break;
    case kLoadPc:
        Answer(kAck);
        // A PC inside flash starts the application at that address. A PC in RAM or ROM leaves the
        // loader running, after it has already acknowledged.
        if (flash_.RegionOf(address) == FlashModel::Region::Flash) {
            host_.Note("load PC " + Hex(address) + ": application starts");
            host_.RestartApplication(address);
        } else {
            host_.Note("load PC " + Hex(address) + ": jump into RAM or ROM, the loader goes on");
        }
        break;
    case kTxVersion: {
        // Loaders before 1.50 do not know this command.
        if ((profile_.bslVersionMajor << 8 | profile_.bslVersionMinor) < 0x0150) {
            Answer(kNak);
            break;
        }
        std::vector<std::uint8_t> identity;
        for (std::uint32_t i = 0; i < 16; ++i) {
            identity.push_back(flash_.Read(0x0FF0 + i));
        }
        DataReply(identity);
        break;
    }
    case kChangeBaud: {
        // The rate code is taken from frame byte 6, the low byte of the count field. The ACK is
        // sent before the rate changes.
        const std::uint8_t code = frame[6];
        if (code >= std::size(kBaudByCode)) {
            Answer(kNak);
            break;
        }
        Answer(kAck);
        host_.SetLineRate(kBaudByCode[code], 11);
        break;
    }
    case kMemoryOffset:
        // Only the low byte of the count field is used, and it applies to all later addresses
        // until `Reset`.
        offset_ = frame[6];
        host_.Note("memory offset " + std::to_string(offset_));
        Answer(kAck);
        break;
    default:
        Answer(kNak);
    }
}

// When `corrupt_` is set, an ACK becomes ACK + 1 while a NAK is sent unchanged.
void RomBsl::Answer(std::uint8_t byte) {
    // A damaged acknowledge is a byte that is neither ACK nor NAK.
    host_.Reply(std::string(1, static_cast<char>(corrupt_ && byte == kAck ? byte + 1 : byte)));
}

// The reply frame is SYNC, 0x00, the length twice, the data, then the checksum low byte first.
// When `corrupt_` is set, the low checksum byte is inverted so the receiver sees a bad frame.
void RomBsl::DataReply(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> frame{kSync, 0x00, static_cast<std::uint8_t>(data.size()),
                                    static_cast<std::uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    std::uint16_t checksum = RomBslChecksum(frame.data(), frame.size());
    if (corrupt_) {
        checksum ^= 0x00FF;
    }
    frame.push_back(static_cast<std::uint8_t>(checksum & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(checksum >> 8));
    host_.Reply(std::string(frame.begin(), frame.end()));
}

} // namespace sim
