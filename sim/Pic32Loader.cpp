// The simulated PIC32 bootloader (see Pic32Loader.h).
#include "sim/Pic32Loader.h"

#include <cstdio>

namespace sim {

namespace {

constexpr std::uint8_t kPreamble = 0x55;
constexpr std::uint8_t kEscape = 0x05;
constexpr std::uint8_t kEnd = 0x04;

// Reads width bytes little-endian from position at. Bytes past the end read as 0, so a request
// shorter than 8 bytes gets zeros for its missing count or value. For example, bytes 09 00 with
// width 2 give 0x0009.
std::uint32_t Le(const std::vector<std::uint8_t>& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | (at + i < bytes.size() ? bytes[at + i] : 0);
    }
    return value;
}

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::string Hex32(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

} // namespace

namespace pic32 {

// The frame is four preamble bytes, then each payload byte (escaped where needed), then the
// checksum, then an unescaped end byte. The checksum is escaped too, because it can equal a
// special byte. For payload 03 00 the sum is 3 and the check byte is 0xFD, so the total is 0x100.
// damageChecksum adds 1, which leaves a sum of 1 mod 256.
std::string EncodeFrame(const std::vector<std::uint8_t>& payload, bool damageChecksum) {
    std::string frame(4, static_cast<char>(kPreamble));
    unsigned sum = 0;
    auto put = [&frame](std::uint8_t byte) {
        if (byte == kPreamble || byte == kEscape || byte == kEnd) {
            frame += static_cast<char>(kEscape);
        }
        frame += static_cast<char>(byte);
    };
    for (std::uint8_t byte : payload) {
        sum += byte;
        put(byte);
    }
    std::uint8_t check = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    if (damageChecksum) {
        check = static_cast<std::uint8_t>(check + 1);
    }
    put(check);
    frame += static_cast<char>(kEnd);
    return frame;
}

} // namespace pic32

Pic32Loader::Pic32Loader(const Profile& profile, FaultPlan& faults, LineHost& host)
    : profile_(profile), faults_(faults), host_(host), flash_(profile.pic32MemSize) {}

// Only the partial frame state is dropped. The flash contents and the erased_ and programmed_
// flags survive a reset.
void Pic32Loader::Reset() {
    inFrame_ = false;
    escaped_ = false;
    preambleRun_ = false;
    payload_.clear();
    raw_.clear();
}

// raw_ collects every byte, noise included, until a frame or probe is logged. An escaped byte is
// stored literally, even 0x55. An unescaped 0x55 restarts the frame and clears the payload, so a
// run of preamble bytes leaves the payload empty. The probe check runs once, after the whole chunk
// has been fed.
void Pic32Loader::Feed(std::string_view bytes) {
    for (char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        raw_ += c;
        if (escaped_) {
            escaped_ = false;
            payload_.push_back(byte);
            continue;
        }
        if (byte == kPreamble) {
            inFrame_ = true;
            preambleRun_ = true;
            payload_.clear();
            continue;
        }
        preambleRun_ = false;
        if (!inFrame_) {
            continue; // noise outside a frame; logged with the next unit
        }
        if (byte == kEscape) {
            escaped_ = true;
        } else if (byte == kEnd) {
            FrameComplete();
        } else {
            payload_.push_back(byte);
        }
    }
    // Preamble bytes with nothing behind them: the host measures the rate and waits for a byte.
    if (preambleRun_ && payload_.empty()) {
        host_.Received(raw_);
        raw_.clear();
        // With noBaudSync set, the probe bytes are still logged but no 0x55 is sent back.
        if (faults_.noBaudSync) {
            host_.Note("baud probe left unanswered on request");
        } else {
            host_.Note("baud probe");
            host_.Reply(std::string(1, static_cast<char>(kPreamble)));
        }
    }
}

// The payload still carries its checksum byte here, so all its bytes must sum to 0 mod 256. There
// must also be at least 5 bytes: the command and count words plus the checksum. The swap empties
// payload_ for the next frame, even when this frame is rejected.
void Pic32Loader::FrameComplete() {
    host_.Received(raw_);
    raw_.clear();
    inFrame_ = false;
    std::vector<std::uint8_t> frame;
    frame.swap(payload_);
    unsigned sum = 0;
    for (std::uint8_t byte : frame) {
        sum += byte;
    }
    if (frame.size() < 5 || (sum & 0xFF) != 0) {
        host_.Note("bad frame ignored (checksum or length)");
        return;
    }
    frame.pop_back(); // the checksum
    Serve(frame);
}

// FaultPlan::Take with loaderCorrupt decides per command byte whether this reply's checksum is
// damaged. delayMs is passed to the host unchanged.
void Pic32Loader::Answer(std::uint8_t command, const std::vector<std::uint8_t>& payload, int delayMs) {
    const bool damage = FaultPlan::Take(faults_.loaderCorrupt, command);
    if (damage) {
        host_.Note("reply checksum damaged on request");
    }
    host_.Reply(pic32::EncodeFrame(payload, damage), delayMs);
}

// code is the whole 16-bit field, and command is its low byte, used for fault matching and reply
// codes. Run (0x00) is exempt from loaderSilent because it never answers anyway. Unknown codes get
// no reply.
void Pic32Loader::Serve(const std::vector<std::uint8_t>& request) {
    const auto code = static_cast<std::uint16_t>(Le(request, 0, 2));
    const auto count = static_cast<std::uint16_t>(Le(request, 2, 2));
    const std::uint32_t value = Le(request, 4, 4);
    const auto command = static_cast<std::uint8_t>(code & 0xFF);
    if (code != 0x00 && FaultPlan::Take(faults_.loaderSilent, command)) {
        host_.Note("request " + Hex32(code) + " left unanswered on request");
        return;
    }
    switch (code) {
    case 0x09: {
        host_.Note("version");
        std::vector<std::uint8_t> reply;
        PutLe(reply, flash_.Size(), 4);
        reply.push_back(profile_.pic32VersionMinor);
        reply.push_back(profile_.pic32VersionMajor);
        Answer(command, reply);
        break;
    }
    // Clearing programmed_ here means ImageEnd only reports rows written after the latest erase.
    case 0x03:
        flash_.EraseAll();
        erased_ = true;
        programmed_ = false;
        host_.Note("erase");
        // The flash is busy for the erase time; the answer comes when it is done.
        Answer(command, {0x03, 0x00}, profile_.pic32EraseMs);
        break;
    case 0x02:
    case 0x22:
        Program(code, count, value, request);
        break;
    case 0x01:
        ReadBack(count, value);
        break;
    case 0x08:
        ImageEnd(value);
        break;
    case 0x00:
        host_.Note("run");
        // A blank flash keeps the instrument in the loader. Otherwise the application restarts at
        // PhysicalBase.
        if (flash_.Blank()) {
            host_.Note("no application in flash, the instrument stays in its loader");
        } else {
            host_.RestartApplication(Pic32Flash::PhysicalBase);
        }
        break;
    default:
        host_.Note("unknown request " + Hex32(code) + ", not answered");
        break;
    }
}

// count is in 32-bit words, so the request must be exactly 8 header bytes plus 4*count. For
// example, count 64 means 256 data bytes in a 264-byte request. A refused request gets no answer.
// programmed_ is set even when cells did not take their bytes.
void Pic32Loader::Program(std::uint16_t code, std::uint16_t count, std::uint32_t address,
                          const std::vector<std::uint8_t>& request) {
    std::uint32_t offset = 0;
    const std::uint32_t bytes = 4u * count;
    if (request.size() != 8 + bytes || !flash_.OffsetOf(address, bytes, offset)) {
        host_.Note("program " + Hex32(address) + " refused: outside the flash or wrong length");
        return;
    }
    const bool took = flash_.Program(offset, request.data() + 8, bytes);
    programmed_ = true;
    host_.Note(std::string(code == 0x22 ? "program blank " : "program ") + Hex32(address) +
               (took ? "" : " (cells not erased: reads back wrong)"));
    Answer(static_cast<std::uint8_t>(code), {static_cast<std::uint8_t>(code), 0x00});
}

// Reads are limited to 128 words (512 bytes). The reply repeats the header (0x01, count, address),
// so the data starts at index 8. The fault flips bit 4 of the middle data byte; for 16 bytes that
// is reply[16].
void Pic32Loader::ReadBack(std::uint16_t count, std::uint32_t address) {
    std::uint32_t offset = 0;
    const std::uint32_t bytes = 4u * count;
    if (count > 128 || !flash_.OffsetOf(address, bytes, offset)) {
        host_.Note("read " + Hex32(address) + " refused: outside the flash or too long");
        return;
    }
    host_.Note("read " + Hex32(address));
    std::vector<std::uint8_t> reply;
    PutLe(reply, 0x01, 2);
    PutLe(reply, count, 2);
    PutLe(reply, address, 4);
    for (std::uint32_t i = 0; i < bytes; ++i) {
        reply.push_back(flash_.Read(offset + i));
    }
    if (bytes > 0 && FaultPlan::Take(faults_.loaderBadData, 0x01)) {
        reply[8 + bytes / 2] ^= 0x10;
        host_.Note("read-back data damaged on request");
    }
    Answer(0x01, reply);
}

// A profile override of 0 or more takes precedence. Otherwise the status is 0x45 when the flash
// was never erased, 0x47 when it was erased but nothing was programmed since, and 0 otherwise. The
// length is only logged.
void Pic32Loader::ImageEnd(std::uint32_t length) {
    std::uint16_t status = 0x0000;
    if (profile_.pic32ImageEndReply >= 0) {
        status = static_cast<std::uint16_t>(profile_.pic32ImageEndReply);
    } else if (!erased_) {
        status = 0x0045;
    } else if (!programmed_) {
        status = 0x0047;
    }
    char text[64];
    std::snprintf(text, sizeof text, "image end %s, status 0x%04X", Hex32(length).c_str(), status);
    host_.Note(text);
    std::vector<std::uint8_t> reply;
    PutLe(reply, status, 2);
    Answer(0x08, reply);
}

} // namespace sim
