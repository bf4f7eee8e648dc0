/*
 * Builds and takes apart the bootloader's frames. Little-endian writers put the code, count,
 * address and words into a request payload. EncodeFrame wraps that payload in preamble, escapes,
 * checksum and end byte, and ReceiveFrame undoes this one byte at a time from an IByteSource.
 * ClassifyImageEnd reads the status word of an image end reply. No function keeps state between
 * calls.
 */
#include "kaviro/Pic32Wire.h"

namespace kaviro {

namespace {

void PutLittleEndian16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLittleEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

// The byte itself goes out unchanged behind the escape, e.g. 0x55 becomes 05 55.
void PutEscaped(Bytes& out, std::uint8_t byte) {
    if (NeedsEscape(byte))
        out.push_back(FrameEscape);
    out.push_back(byte);
}

} // namespace

// Payload 03 00 00 00 sums to 3 and gives 0xFD, and 3 + 0xFD = 0x100 ≡ 0. A payload summing to 0
// gives 0x100, which the cast turns into 0.
std::uint8_t FrameChecksum(std::span<const std::uint8_t> payload) {
    std::uint8_t sum = 0;
    for (std::uint8_t byte : payload)
        sum = static_cast<std::uint8_t>(sum + byte);
    return static_cast<std::uint8_t>(0x100 - sum);
}

bool NeedsEscape(std::uint8_t byte) {
    return byte == FrameEnd || byte == FrameEscape || byte == FramePreamble;
}

Bytes EncodeFrame(std::span<const std::uint8_t> payload) {
    Bytes frame(PreambleLength, FramePreamble);
    // The worst case escapes every payload byte and the checksum (2n + 2), plus the end byte.
    frame.reserve(PreambleLength + 2 * payload.size() + 3);
    for (std::uint8_t byte : payload)
        PutEscaped(frame, byte);
    PutEscaped(frame, FrameChecksum(payload));
    frame.push_back(FrameEnd);
    return frame;
}

// ShortRequest(cmdEraseFlash, 0) gives 03 00 00 00.
Bytes ShortRequest(std::uint16_t code, std::uint16_t count) {
    Bytes request;
    PutLittleEndian16(request, code);
    PutLittleEndian16(request, count);
    return request;
}

Bytes AddressRequest(std::uint16_t code, std::uint16_t count, std::uint32_t value) {
    Bytes request = ShortRequest(code, count);
    PutLittleEndian32(request, value);
    return request;
}

// An empty span counts as blank, which gives cmdProgramBlank with count 0.
Bytes ProgramRequest(std::uint32_t address, std::span<const std::uint32_t> words) {
    bool blank = true;
    for (std::uint32_t word : words)
        blank = blank && word == 0xFFFFFFFFu;
    Bytes request = AddressRequest(blank ? cmdProgramBlank : cmdProgramBlock,
                                   static_cast<std::uint16_t>(words.size()), address);
    request.reserve(request.size() + 4 * words.size());
    for (std::uint32_t word : words)
        PutLittleEndian32(request, word);
    return request;
}

// An offset without four bytes behind it gives 0 instead of reading past the span; LittleEndian16
// does the same for two bytes.
std::uint32_t LittleEndian32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset + 4 > bytes.size())
        return 0;
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t LittleEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset + 2 > bytes.size())
        return 0;
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

int ReceiveFrame(IByteSource& source, std::span<std::uint8_t> buffer, int limit) {
    std::uint8_t sum = 0xFF; // a frame without any preamble byte only passes by chance
    int stored = 0;
    for (;;) {
        std::uint8_t byte = 0;
        int got = source.ReadByte(byte);
        if (got < 0)
            return ReceiveReadFailure;
        if (got == 0)
            return ReceiveTimeout;
        if (byte == FrameEnd)
            break;
        // Only a preamble byte sets sum to 0, and it also drops what was stored, so only the bytes
        // after the last unescaped 0x55 form the payload.
        if (byte == FramePreamble) {
            sum = 0;
            stored = 0;
            continue;
        }
        // The byte after an escape is stored as it is, so an escaped 0x04 or 0x55 neither ends nor
        // restarts the frame.
        if (byte == FrameEscape) {
            got = source.ReadByte(byte);
            if (got < 0)
                return ReceiveReadFailure;
            if (got == 0)
                return ReceiveTimeout;
        }
        // Indices 0 to limit may be filled (limit + 1 bytes); the next byte gives ReceiveTooLong.
        if (stored > limit || static_cast<std::size_t>(stored) >= buffer.size())
            return ReceiveTooLong;
        buffer[static_cast<std::size_t>(stored++)] = byte;
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    // The checksum is the last stored byte and is counted. Preamble followed directly by the end
    // byte gives 0.
    return sum == 0 ? stored : ReceiveChecksumError;
}

ImageEndOutcome ClassifyImageEnd(int receiveResult, std::span<const std::uint8_t> reply) {
    // The status word needs two payload bytes in front of the checksum; a shorter frame carries no
    // status at all and is no proof that the loader accepted the image.
    if (receiveResult < 3)
        return ImageEndOutcome::NoAnswer;
    // The status word is the first two payload bytes, so 47 00 gives NotProgrammed; any other word
    // is success.
    switch (LittleEndian16(reply, 0)) {
    case ImageEndNotErased:
        return ImageEndOutcome::NotErased;
    case ImageEndNotProgrammed:
        return ImageEndOutcome::NotProgrammed;
    default:
        return ImageEndOutcome::Success;
    }
}

} // namespace kaviro
