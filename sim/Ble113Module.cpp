// The simulated BLE113 module (see Ble113Module.h). Packets: 4 header bytes (bit 7 of byte 0 set
// for an event, payload length in bits 2-0 of byte 0 and byte 1, class, ID), then the payload,
// little-endian.
#include "sim/Ble113Module.h"

#include "sim/Transcript.h"

#include <algorithm>

namespace sim {

namespace {

// Command and event classes, carried in byte 2 of each packet.
constexpr std::uint8_t kSystem = 0, kConnection = 3, kAttclient = 4, kSm = 5, kGap = 6;
// Result codes, used in responses, in the protocol error event and as a disconnect reason.
constexpr std::uint16_t kWrongState = 0x0181;
constexpr std::uint16_t kRepeatLastPacket = 0x0184;
constexpr std::uint16_t kLocalHostEnded = 0x0216;
// Bytes of message per indication.
constexpr std::size_t kChunk = 20;
constexpr int kStep = 5; // ms between the module's reports, as over the air

void Put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

unsigned Get16(const std::vector<std::uint8_t>& in, std::size_t at) {
    // A read past the payload gives 0, so a short command reads as zeros instead of failing.
    return at + 1 < in.size() ? static_cast<unsigned>(in[at] | in[at + 1] << 8) : 0;
}

// On the wire an address goes least significant byte first.
void PutAddress(std::vector<std::uint8_t>& out, const BleAddress& address) {
    // BleAddress holds the most significant byte first; reversing gives the wire order, and
    // GetAddress undoes it.
    out.insert(out.end(), address.rbegin(), address.rend());
}

BleAddress GetAddress(const std::vector<std::uint8_t>& in, std::size_t at) {
    BleAddress address{};
    // Bytes missing from the payload stay 0.
    for (std::size_t i = 0; i < 6 && at + i < in.size(); ++i)
        address[5 - i] = in[at + i];
    return address;
}

} // namespace

Ble113Module::Ble113Module(const Profile& profile, LineHost& host)
    : profile_(profile), ble_(profile.ble), host_(host) {
    // 10 bits per byte: start bit, 8 data bits, stop bit.
    host_.SetLineRate(profile_.loaderBaud, 10); // the module's UART: 8N1
}

void Ble113Module::Reset() {
    buffer_.clear();
    discovering_ = false;
    connected_ = false;
    // discoverCount_ and writeCount_ are not cleared, so they keep counting across module reboots.
    message_.clear();
}

void Ble113Module::Feed(std::string_view bytes) {
    buffer_.append(bytes);
    while (buffer_.size() >= 4) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(buffer_.data());
        // The payload length is 11 bits: the low 3 bits of byte 0 above byte 1, so the bytes 0x01
        // 0x02 give 258.
        const std::size_t length = static_cast<std::size_t>((b[0] & 0x07) << 8 | b[1]);
        // An incomplete packet stays in buffer_ until more bytes arrive.
        if (buffer_.size() < 4 + length)
            return;
        // Copied out before the erase, since the buffer may hold the start of the next packet.
        const std::string packet = buffer_.substr(0, 4 + length);
        buffer_.erase(0, 4 + length);
        // Every whole packet goes to the transcript, events from the host included.
        host_.Received(packet);
        if ((b[0] & 0x80) != 0) {
            host_.Note("an event from the host is no command: " + Transcript::Escape(packet));
            continue;
        }
        const Bytes payload(packet.begin() + 4, packet.end());
        Handle(static_cast<std::uint8_t>(packet[2]), static_cast<std::uint8_t>(packet[3]), payload);
    }
}

void Ble113Module::Respond(std::uint8_t cls, std::uint8_t id, const Bytes& payload, int delayMs) {
    // Bit 7 of byte 0 stays clear for a response; Event below sets it.
    std::string packet{static_cast<char>((payload.size() >> 8) & 0x07),
                       static_cast<char>(payload.size() & 0xFF), static_cast<char>(cls),
                       static_cast<char>(id)};
    packet.append(payload.begin(), payload.end());
    host_.Reply(packet, delayMs);
}

void Ble113Module::Event(std::uint8_t cls, std::uint8_t id, const Bytes& payload, int delayMs) {
    std::string packet{static_cast<char>(0x80 | ((payload.size() >> 8) & 0x07)),
                       static_cast<char>(payload.size() & 0xFF), static_cast<char>(cls),
                       static_cast<char>(id)};
    packet.append(payload.begin(), payload.end());
    host_.Reply(packet, delayMs);
}

void Ble113Module::Handle(std::uint8_t cls, std::uint8_t id, const Bytes& payload) {
    // Commands with a connection carry it in payload byte 0; an empty payload counts as connection
    // 0.
    const std::uint8_t connection = payload.empty() ? 0 : payload[0];
    if (cls == kSystem && id == 0) { // reset: no response, the module boots again
        Reset();
        Boot();
    } else if (cls == kSystem && id == 1) { // hello
        Respond(kSystem, 1, {});
    } else if (cls == kSystem && id == 2) { // address_get
        Bytes out;
        PutAddress(out, ble_.address);
        Respond(kSystem, 2, out);
    } else if (cls == kGap && id == 7) { // set_scan_parameters
        Respond(kGap, 7, {0, 0});
    } else if (cls == kGap && id == 2) {
        Discover();
    } else if (cls == kGap && id == 4) { // end_procedure
        // Ending a procedure when no discovery runs reports kWrongState.
        const unsigned result = discovering_ ? 0 : kWrongState;
        discovering_ = false;
        Bytes out;
        Put16(out, result);
        Respond(kGap, 4, out);
    } else if (cls == kGap && id == 3) {
        ConnectDirect(payload);
    } else if (cls == kAttclient && id == 1) { // read_by_group_type
        Respond(kAttclient, 1, {connection, 0, 0});
        GroupSearch(connection);
    } else if (cls == kAttclient && id == 3) { // find_information
        Respond(kAttclient, 3, {connection, 0, 0});
        FindInformation(connection, static_cast<std::uint16_t>(Get16(payload, 1)),
                        static_cast<std::uint16_t>(Get16(payload, 3)));
    } else if (cls == kAttclient && id == 5) { // attribute_write
        // Byte 3 is the value length; the value is cut to what the payload actually holds.
        const std::size_t length = payload.size() > 3 ? payload[3] : 0;
        const Bytes value(payload.begin() + std::min<std::size_t>(4, payload.size()),
                          payload.begin() + std::min<std::size_t>(4 + length, payload.size()));
        AttributeWrite(connection, static_cast<std::uint16_t>(Get16(payload, 1)), value);
    } else if (cls == kConnection && id == 0) { // disconnect
        Respond(kConnection, 0, {connection, 0, 0});
        // The response always goes; the disconnected event goes only when a link exists.
        if (connected_)
            Disconnect(connection, kLocalHostEnded);
    } else if (cls == kSm && id == 0) { // encrypt_start
        Respond(kSm, 0, {connection, 0, 0});
    } else {
        host_.Note("BLE113: command " + std::to_string(cls) + "/" + std::to_string(id) + " not simulated");
    }
}

void Ble113Module::Boot() {
    host_.Note("BLE113: module reboots");
    Bytes out;
    for (unsigned v : {1U, 3U, 2U, 122U, 3U}) // major, minor, patch, build, link layer
        Put16(out, v);
    out.push_back(1); // protocol version
    out.push_back(2); // hardware
    Event(kSystem, 0, out, 50);
}

void Ble113Module::Discover() {
    // The first rebootOnDiscover discover commands reboot the module instead of scanning; later
    // ones scan.
    if (++discoverCount_ <= ble_.rebootOnDiscover) {
        Reset();
        Boot();
        return;
    }
    Respond(kGap, 2, {0, 0});
    discovering_ = true;
    for (const BlePeripheral& peer : ble_.peripherals) {
        if (peer.service) { // advertisement: flags, then the complete list of 128-bit services
            // A flags structure (length 2, type 1, value 6), then the length 0x11 = 17, which
            // covers the type byte 7 and the 16 UUID bytes appended below.
            Bytes data{0x02, 0x01, 0x06, 0x11, 0x07};
            data.insert(data.end(), ble_.serviceUuid.begin(), ble_.serviceUuid.end());
            // Each report holds the RSSI, the packet type (0 here, 4 for the scan response), the
            // address, address type 0, bond 0xFF, the data length and the data.
            Bytes out{static_cast<std::uint8_t>(peer.rssi), 0};
            PutAddress(out, peer.address);
            out.insert(out.end(), {0, 0xFF, static_cast<std::uint8_t>(data.size())});
            out.insert(out.end(), data.begin(), data.end());
            Event(kGap, 0, out, kStep);
        }
        // Name structure: its length counts the type byte 0x09 plus the name.
        Bytes name{static_cast<std::uint8_t>(peer.name.size() + 1), 0x09};
        name.insert(name.end(), peer.name.begin(), peer.name.end());
        Bytes out{static_cast<std::uint8_t>(peer.rssi), 4}; // scan response
        PutAddress(out, peer.address);
        out.insert(out.end(), {0, 0xFF, static_cast<std::uint8_t>(name.size())});
        out.insert(out.end(), name.begin(), name.end());
        Event(kGap, 0, out, kStep);
    }
}

// Looks up the peripheral by the address last asked to connect; returns null when none matches.
const BlePeripheral* Ble113Module::Peer() const {
    for (const BlePeripheral& peer : ble_.peripherals)
        if (peer.address == peer_)
            return &peer;
    return nullptr;
}

void Ble113Module::ConnectDirect(const Bytes& payload) {
    // A real module refuses to connect while it scans.
    const unsigned result = discovering_ ? kWrongState : ble_.refuseConnect;
    Bytes out;
    Put16(out, result);
    out.push_back(0);
    Respond(kGap, 3, out);
    if (result != 0)
        return;
    // The peripheral's address is the first 6 payload bytes.
    peer_ = GetAddress(payload, 0);
    if (Peer() == nullptr) {
        // No status event follows, so the host sees no connection.
        host_.Note("BLE113: no such peripheral, the connect attempt goes on without end");
        return;
    }
    connected_ = true;
    Bytes status{0, 5}; // connection 0, flags: connected and completed
    PutAddress(status, peer_);
    status.push_back(0);
    // The status copies the payload's 16-bit values at offsets 9 and 11, which follow the 6-byte
    // address.
    Put16(status, Get16(payload, 9));  // interval: the maximum asked for
    Put16(status, Get16(payload, 11)); // supervision time-out
    Put16(status, 0);
    status.push_back(0xFF);
    Event(kConnection, 0, status, kStep);
    // dropLinkAfter names the point where the link drops: "connect" here, "ready" after the
    // configuration write, and "message" after a reply.
    if (ble_.dropLinkAfter == "connect")
        Disconnect(0, ble_.dropLinkReason);
}

void Ble113Module::GroupSearch(std::uint8_t connection) {
    Bytes gap{connection};
    Put16(gap, 0x0001);
    Put16(gap, 0x0007);
    // A first group for handles 1 to 7, with the 16-bit UUID 0x1800 sent little-endian.
    gap.insert(gap.end(), {2, 0x00, 0x18}); // generic access
    Event(kAttclient, 2, gap, kStep);
    const BlePeripheral* peer = Peer();
    // The service group appears only for a connected peripheral that advertises the service.
    if (peer != nullptr && peer->service) {
        Bytes group{connection};
        Put16(group, ServiceStart);
        Put16(group, ServiceEnd);
        group.push_back(16);
        group.insert(group.end(), ble_.serviceUuid.begin(), ble_.serviceUuid.end());
        Event(kAttclient, 2, group, kStep);
    }
    // Procedure completed, with result 0 and handle 0.
    Bytes done{connection};
    Put16(done, 0);
    Put16(done, 0);
    Event(kAttclient, 1, done, kStep);
}

void Ble113Module::FindInformation(std::uint8_t connection, std::uint16_t start, std::uint16_t end) {
    // Handles of the simulated service, from its declaration to its end; the data handle's UUID is
    // filled in below.
    std::vector<std::pair<std::uint16_t, Bytes>> table{{ServiceStart, {0x00, 0x28}},
                                                       {ServiceStart + 1, {0x03, 0x28}},
                                                       {DataHandle, {}},
                                                       {ConfigHandle, {0x02, 0x29}},
                                                       {ServiceEnd, {0x01, 0x29}}};
    table[2].second.assign(ble_.serviceUuid.begin(), ble_.serviceUuid.end());
    // The first UUID byte is replaced, so the data characteristic's UUID differs from the
    // service's.
    table[2].second[0] = 0x03; // the data characteristic
    for (const auto& [handle, uuid] : table) {
        // Only handles inside the asked range are reported; an empty range still completes.
        if (handle < start || handle > end)
            continue;
        Bytes out{connection};
        Put16(out, handle);
        out.push_back(static_cast<std::uint8_t>(uuid.size()));
        out.insert(out.end(), uuid.begin(), uuid.end());
        Event(kAttclient, 4, out, kStep);
    }
    Bytes done{connection};
    Put16(done, 0);
    // end + 1 is unsigned; for end 0xFFFF it is 0x10000, and Put16 keeps 0.
    Put16(done, end + 1U);
    Event(kAttclient, 1, done, kStep);
}

void Ble113Module::AttributeWrite(std::uint8_t connection, std::uint16_t handle, const Bytes& value) {
    // writeCount_ is never cleared by Reset. The matching write gets only the protocol error, with
    // no response and no completion, and its value is dropped; a setting of 0 never matches, as
    // the count starts at 1.
    if (++writeCount_ == ble_.protocolErrorAtWrite) {
        host_.Note("BLE113: write " + std::to_string(writeCount_) + " answered by protocol error 0x0184");
        Bytes out;
        Put16(out, kRepeatLastPacket);
        Event(kSystem, 6, out);
        return;
    }
    // The response comes before the chunk is taken, so it precedes any indications of the reply.
    Respond(kAttclient, 5, {connection, 0, 0});
    if (handle == DataHandle)
        TakeMessageChunk(connection, value);
    Bytes done{connection};
    Put16(done, 0);
    Put16(done, handle);
    Event(kAttclient, 1, done, kStep);
    if (handle == ConfigHandle) {
        // Bit 1 of the first value byte switches indications on.
        host_.Note(!value.empty() && (value[0] & 0x02) ? "BLE113: indications on"
                                                       : "BLE113: indications off");
        if (ble_.dropLinkAfter == "ready")
            Disconnect(connection, ble_.dropLinkReason);
    }
}

// The peripheral's side of the message transfer: chunks of 20 bytes, the first starting with the
// command and the 16-bit total length.
void Ble113Module::TakeMessageChunk(std::uint8_t connection, const Bytes& chunk) {
    message_.insert(message_.end(), chunk.begin(), chunk.end());
    // The total length in bytes 1-2 includes the 3-byte header, so a body of 5 bytes gives length
    // 8; until that length is reached, the chunks wait in message_.
    if (message_.size() < 3 || message_.size() < Get16(message_, 1))
        return;
    const std::uint8_t command = message_[0];
    Bytes reply{command, 0, 0};
    if (auto it = ble_.answers.find(command); it != ble_.answers.end())
        reply.insert(reply.end(), it->second.begin(), it->second.end());
    else
        reply.insert(reply.end(), message_.begin() + 3, message_.begin() + Get16(message_, 1));
    message_.clear();
    // The reply's own length, header included, overwrites bytes 1-2, little-endian.
    reply[1] = static_cast<std::uint8_t>(reply.size() & 0xFF);
    reply[2] = static_cast<std::uint8_t>(reply.size() >> 8);
    host_.Note("BLE113: message " + std::to_string(command) + " of " + std::to_string(reply.size()) +
               " bytes answered");
    // A reply of 45 bytes goes as indications of 20, 20 and 5 bytes.
    for (std::size_t at = 0; at < reply.size(); at += kChunk) {
        const std::size_t size = std::min(kChunk, reply.size() - at);
        Bytes out{connection};
        Put16(out, DataHandle);
        out.push_back(2); // an indication
        out.push_back(static_cast<std::uint8_t>(size));
        out.insert(out.end(), reply.begin() + static_cast<std::ptrdiff_t>(at),
                   reply.begin() + static_cast<std::ptrdiff_t>(at + size));
        Event(kAttclient, 5, out, kStep);
    }
    if (ble_.dropLinkAfter == "message")
        Disconnect(connection, ble_.dropLinkReason);
}

// Both a local disconnect and a configured drop come through here; the event carries the reason.
void Ble113Module::Disconnect(std::uint8_t connection, std::uint16_t reason) {
    connected_ = false;
    // A half-received message is dropped with the link.
    message_.clear();
    Bytes out{connection};
    Put16(out, reason);
    Event(kConnection, 4, out, kStep);
}

} // namespace sim
