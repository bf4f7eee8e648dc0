// Building and taking apart the packets of the BLE113 module's BGAPI serial protocol.
//
// A command goes out as a 4-byte header (type and payload length, class, ID) and its parameters
// in the order the module's API defines, little-endian; SendBgapiMessage builds it from the
// generated message table and hands it to the owner's output routine. Received bytes collect in
// a TBgapiStream until a whole packet is there; FindBgapiHandler then looks up what to do with it.
// The protocol has no checksum and no start marker, so the stream also decides how to find its
// feet again after a byte was lost on the line (see TBgapiStream).
#pragma once

#include "ble/BgapiTable.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace ble {

// A Bluetooth device address, least significant byte first as the module sends it.
struct bd_addr {
    std::array<std::uint8_t, 6> addr{};
    friend bool operator==(const bd_addr&, const bd_addr&) = default;
};
using bd_addr_t = bd_addr;

// Longest packet the codec builds or takes in: a received packet larger than this is skipped.
inline constexpr std::size_t BgapiMaxPacket = 256;
inline constexpr std::size_t BgapiHeaderSize = 4;

// Where SendBgapiMessage delivers a built command: the GATT client joins, keeps and writes it.
class TBgapiOutput {
public:
    virtual ~TBgapiOutput() = default;
    virtual void V24WriteToBLE113(std::uint16_t headerLength, const std::uint8_t* block,
                                  std::uint16_t arrayLength, const std::uint8_t* array) = 0;
};

// One parameter value for SendBgapiMessage: a number, an address (by reference) or a byte array.
class TBgapiParam {
public:
    template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T> TBgapiParam(T value)
        : value_(static_cast<std::uint32_t>(value)) {}
    TBgapiParam(const bd_addr& address) : bytes_(address.addr.data()), length_(6), kind_(Kind::Address) {}
    TBgapiParam(std::span<const std::uint8_t> array)
        : bytes_(array.data()), length_(array.size()), kind_(Kind::Array) {}

    enum class Kind { Number, Address, Array };
    Kind kind() const { return kind_; }
    std::uint32_t value() const { return value_; }
    const std::uint8_t* bytes() const { return bytes_; }
    std::size_t length() const { return length_; }

private:
    std::uint32_t value_ = 0;
    const std::uint8_t* bytes_ = nullptr;
    std::size_t length_ = 0;
    Kind kind_ = Kind::Number;
};

// Builds the command at table position index from its parameters and hands it to output.
// False (nothing sent) when index is no command, the parameters do not match the entry's format,
// or the packet would exceed BgapiMaxPacket.
bool SendBgapiMessage(TBgapiOutput& output, std::size_t index, std::initializer_list<TBgapiParam> params);

// The table entry of a received packet from its 4 header bytes, or null (unknown class or ID).
const TBgapiMessage* FindBgapiHandler(const std::uint8_t* header);

// True when the payload holds the entry's fixed part and the bytes its array length announces.
bool BgapiPayloadFits(const TBgapiMessage& entry, const std::uint8_t* payload, std::uint16_t length);

// Payload length from the header: bits 2-0 of byte 0 and byte 1.
inline std::uint16_t BgapiPayloadLength(const std::uint8_t* header) {
    return static_cast<std::uint16_t>(((header[0] & 0x07) << 8) | header[1]);
}

// The receive buffer: bytes read from the port and not yet taken out as packets.
//
// Finding the packet boundaries again after a lost byte, in bounded time:
// - a header whose technology bits (6-3 of byte 0) are not 0 cannot start a BLE packet: that byte
//   is dropped and the next one looked at;
// - an unfinished packet that gets no further byte for StaleMs is dropped whole. The module sends
//   a packet in one burst, so such a pause means the length byte was wrong (or a byte was lost)
//   and the next burst starts on a packet boundary again;
// - a packet longer than BgapiMaxPacket is read past and dropped.
class TBgapiStream {
public:
    static constexpr std::size_t ReceiveBufferSize = 1024;
    static constexpr std::uint64_t StaleMs = 250;

    std::size_t FreeRoom() const { return ReceiveBufferSize - fill_; }
    // Appends at most FreeRoom() bytes.
    void Append(const std::uint8_t* data, std::size_t length, std::uint64_t nowMs);
    // Moves the next whole packet into packet; false when none is complete.
    bool NextPacket(std::array<std::uint8_t, BgapiMaxPacket>& packet, std::uint16_t& size);
    // Drops an unfinished packet that has waited StaleMs without a byte; true when it did.
    bool ExpireStale(std::uint64_t nowMs);
    // Milliseconds until an unfinished packet would go stale; 0 when nothing waits.
    std::uint64_t StaleDeadline() const { return fill_ > 0 || skip_ > 0 ? lastByteMs_ + StaleMs : 0; }
    void Clear();

    std::uint16_t Fill() const { return static_cast<std::uint16_t>(fill_); }
    std::uint16_t HighWater() const { return highWater_; }
    std::uint64_t DroppedBytes() const { return dropped_; }

private:
    void Consume(std::size_t count);

    std::array<std::uint8_t, ReceiveBufferSize + 1> buffer_{}; // + 1: the spare byte a Read may add
    std::size_t fill_ = 0;
    std::uint16_t highWater_ = 0;
    std::size_t skip_ = 0; // bytes of an oversized packet still to read past
    std::uint64_t lastByteMs_ = 0;
    std::uint64_t dropped_ = 0;
};

} // namespace ble
