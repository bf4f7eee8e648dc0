// BGAPI packets: building commands, looking up received messages, cutting the byte stream.
#include "ble/BgapiCodec.h"

#include "ble/BgapiMessageIndex.h"

#include <algorithm>
#include <cstring>

namespace ble {

// Handler the table uses for messages the client acts on: it passes the entry's ClientCode and the
// untouched payload to the receiver.
void BgapiForwardToClient(TBgapiReceiver& receiver, const TBgapiMessage& entry, const std::uint8_t* payload,
                          std::uint16_t length) {
    receiver.ResponseRF(entry.ClientCode, payload, length);
}

void BgapiIgnore(TBgapiReceiver&, const TBgapiMessage&, const std::uint8_t*, std::uint16_t) {}

namespace {

// Gives the byte width of a numeric format code, and 0 for any other code, so callers use it both
// as a size and as a test for numbers.
std::size_t NumberWidth(std::uint8_t code) {
    switch (code) {
    case fmtUint8:
    case fmtInt8:
        return 1;
    case fmtUint16:
    case fmtInt16:
        return 2;
    case fmtUint32:
    case fmtInt32:
        return 4;
    default:
        return 0;
    }
}

bool IsArray(std::uint8_t code) {
    return code == fmtUint8Array || code == fmtUint8ArrayAlt || code == fmtUint16Array;
}

} // namespace

// The fixed part (header template plus each parameter) is built in block, while the array bytes
// are not copied but handed to the output separately with their length. For Format 0x842 (uint8,
// then uint16, then uint8 array), block gets 4 header bytes, then 1, 2 and a 1-byte array length,
// so used is 8.
bool SendBgapiMessage(TBgapiOutput& output, std::size_t index, std::initializer_list<TBgapiParam> params) {
    if (index >= msg::CommandCount)
        return false;
    const TBgapiMessage& entry = BgapiMessageTable[index];
    std::array<std::uint8_t, BgapiMaxPacket> block{};
    std::copy(entry.Header.begin(), entry.Header.end(), block.begin());
    std::size_t used = BgapiHeaderSize;
    const std::uint8_t* array = nullptr;
    std::size_t arrayLength = 0;

    auto param = params.begin();
    // Takes one 4-bit code per step, lowest first, and stops at the first 0 code, so params must
    // have exactly as many entries as there are codes before it.
    for (std::uint32_t format = entry.Format; (format & 0x0F) != fmtEnd; format >>= 4, ++param) {
        const auto code = static_cast<std::uint8_t>(format & 0x0F);
        if (param == params.end())
            return false;
        if (const std::size_t width = NumberWidth(code); width > 0) {
            if (param->kind() != TBgapiParam::Kind::Number)
                return false;
            // Little-endian: the lowest byte goes first, and only width bytes of the 32-bit value
            // are kept.
            for (std::size_t i = 0; i < width; ++i)
                block[used++] = static_cast<std::uint8_t>(param->value() >> (8 * i));
        } else if (code == fmtBdAddr) {
            if (param->kind() != TBgapiParam::Kind::Address)
                return false;
            std::memcpy(&block[used], param->bytes(), 6);
            used += 6;
        } else if (IsArray(code)) {
            const std::size_t limit = code == fmtUint16Array ? 0xFFFF : 0xFF;
            // Only one array per command is accepted, because only one array pointer reaches the
            // output.
            if (param->kind() != TBgapiParam::Kind::Array || param->length() > limit || array != nullptr)
                return false;
            array = param->bytes();
            arrayLength = param->length();
            block[used++] = static_cast<std::uint8_t>(arrayLength);
            if (code == fmtUint16Array)
                block[used++] = static_cast<std::uint8_t>(arrayLength >> 8);
        } else {
            return false;
        }
    }
    if (param != params.end() || used + arrayLength > BgapiMaxPacket)
        return false;
    // The template counts the fixed part; the array's bytes are added to the 11-bit length.
    const std::size_t payload = BgapiPayloadLength(block.data()) + arrayLength;
    // Example: a template length of 3 plus 5 array bytes gives 8. A payload of 0x105 puts 1 into
    // bits 2-0 of byte 0 and 0x05 into byte 1, and the other bits of byte 0 are kept.
    block[0] = static_cast<std::uint8_t>((block[0] & 0xF8) | ((payload >> 8) & 0x07));
    block[1] = static_cast<std::uint8_t>(payload & 0xFF);
    output.V24WriteToBLE113(static_cast<std::uint16_t>(used), block.data(),
                            static_cast<std::uint16_t>(arrayLength), array);
    return true;
}

const TBgapiMessage* FindBgapiHandler(const std::uint8_t* header) {
    // Bit 7 of byte 0 tells events from responses, and each kind is looked up in its own class
    // table.
    const auto& classes = (header[0] & 0x80) != 0 ? BgapiEventClasses : BgapiResponseClasses;
    const std::uint8_t classId = header[2];
    const std::uint8_t messageId = header[3];
    // Both indices are range-checked, so any header bytes give either an entry or null.
    if (classId >= BgapiClassCount || messageId >= classes[classId].Count)
        return nullptr;
    return classes[classId].First + messageId;
}

// Walks the format as SendBgapiMessage does, summing fixed widths and length prefixes, then adds
// the announced array length once at the end. Example: uint8 then uint16 array with a payload of
// 01 05 00 gives offset 3 and arrayLength 5, which fits when length is at least 8.
bool BgapiPayloadFits(const TBgapiMessage& entry, const std::uint8_t* payload, std::uint16_t length) {
    std::size_t offset = 0;
    std::size_t arrayLength = 0;
    for (std::uint32_t format = entry.Format; (format & 0x0F) != fmtEnd; format >>= 4) {
        const auto code = static_cast<std::uint8_t>(format & 0x0F);
        if (IsArray(code)) {
            const std::size_t lengthBytes = code == fmtUint16Array ? 2 : 1;
            // The length prefix itself must lie inside the payload before it is read.
            if (offset + lengthBytes > length)
                return false;
            arrayLength = payload[offset] | (lengthBytes == 2 ? payload[offset + 1] << 8 : 0);
            offset += lengthBytes;
        } else {
            offset += code == fmtBdAddr ? 6 : NumberWidth(code);
        }
    }
    return offset + arrayLength <= length;
}

// --- TBgapiStream ---

void TBgapiStream::Append(const std::uint8_t* data, std::size_t length, std::uint64_t nowMs) {
    // Bytes that are read past also count as activity, so an oversized packet still streaming in
    // is not expired meanwhile.
    if (length > 0)
        lastByteMs_ = nowMs;
    // The rest of an oversized packet is read past, never stored.
    const std::size_t skipped = std::min(skip_, length);
    // Example: with skip_ at 300 and 100 bytes arriving, all 100 are dropped and 200 remain to
    // skip.
    skip_ -= skipped;
    dropped_ += skipped;
    data += skipped;
    // Bytes beyond FreeRoom() are neither stored nor counted in DroppedBytes.
    length = std::min(length - skipped, FreeRoom());
    std::memcpy(buffer_.data() + fill_, data, length);
    fill_ += length;
    highWater_ = std::max(highWater_, static_cast<std::uint16_t>(fill_));
}

void TBgapiStream::Consume(std::size_t count) {
    // Requires count to be at most fill_. It uses memmove because source and destination overlap.
    std::memmove(buffer_.data(), buffer_.data() + count, fill_ - count);
    fill_ -= count;
}

bool TBgapiStream::NextPacket(std::array<std::uint8_t, BgapiMaxPacket>& packet, std::uint16_t& size) {
    for (;;) {
        if (fill_ < 2)
            return false;
        if ((buffer_[0] & 0x78) != 0) { // technology type not 0: not a packet start
            Consume(1);
            ++dropped_;
            continue;
        }
        const std::size_t whole = BgapiPayloadLength(buffer_.data()) + BgapiHeaderSize;
        // Example: a header announcing 0x7FF payload bytes makes whole 2051. With 100 bytes
        // buffered, those 100 go and skip_ becomes 1951, which Append then reads past.
        if (whole > BgapiMaxPacket) {
            const std::size_t here = std::min(whole, fill_);
            Consume(here);
            dropped_ += here;
            skip_ = whole - here;
            continue;
        }
        // A packet whose length is known but whose bytes are incomplete stays buffered, and only
        // more bytes or ExpireStale end that wait.
        if (fill_ < whole)
            return false;
        std::memcpy(packet.data(), buffer_.data(), whole);
        Consume(whole);
        size = static_cast<std::uint16_t>(whole);
        return true;
    }
}

bool TBgapiStream::ExpireStale(std::uint64_t nowMs) {
    // Expiry happens StaleMs after the last Append that brought bytes, and only while something is
    // buffered or still to skip.
    if ((fill_ == 0 && skip_ == 0) || nowMs < lastByteMs_ + StaleMs)
        return false;
    // Bytes still to skip were never received, so only the buffered ones are counted as dropped.
    dropped_ += fill_;
    fill_ = 0;
    skip_ = 0;
    return true;
}

void TBgapiStream::Clear() {
    // Unlike ExpireStale, this does not add the discarded bytes to DroppedBytes, and it keeps the
    // high-water mark and the last byte time.
    fill_ = 0;
    skip_ = 0;
}

} // namespace ble
