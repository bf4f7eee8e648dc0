// The BLE113 module personality of the simulator: a BGAPI peer with its own packet codec.
//
// It answers the commands a central sends (own address, scan parameters, discovery, connect,
// service and descriptor discovery, attribute writes, disconnect) with the module's responses and
// events, plays the peripherals of the profile (advertisements carrying the service UUID, scan
// responses carrying the name), switches indications on, and answers each application message
// the central writes to the data characteristic with attribute values (an echo, or the profile's
// answer). Faults: a protocol error 0x0184 in place of a write, reboots in place of a discovery,
// a link that drops with a given reason, refused connects.
#pragma once

#include "sim/Ble113Profile.h"
#include "sim/FaultPlan.h"
#include "sim/LineHost.h"
#include "sim/Loader.h"
#include "sim/Profile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Ble113Module : public Loader {
public:
    Ble113Module(const Profile& profile, LineHost& host);

    void Feed(std::string_view bytes) override;
    // The module starts afresh: nothing half received, no scan, no connection.
    void Reset() override;

    // Handles of the simulated instrument's attribute table.
    static constexpr std::uint16_t ServiceStart = 0x0010;
    static constexpr std::uint16_t DataHandle = 0x0012;
    static constexpr std::uint16_t ConfigHandle = 0x0013;
    static constexpr std::uint16_t ServiceEnd = 0x0014;

private:
    using Bytes = std::vector<std::uint8_t>;

    void Handle(std::uint8_t cls, std::uint8_t id, const Bytes& payload);
    void Respond(std::uint8_t cls, std::uint8_t id, const Bytes& payload, int delayMs = 0);
    void Event(std::uint8_t cls, std::uint8_t id, const Bytes& payload, int delayMs = 0);
    void Discover();
    void ConnectDirect(const Bytes& payload);
    void GroupSearch(std::uint8_t connection);
    void FindInformation(std::uint8_t connection, std::uint16_t start, std::uint16_t end);
    void AttributeWrite(std::uint8_t connection, std::uint16_t handle, const Bytes& value);
    void TakeMessageChunk(std::uint8_t connection, const Bytes& chunk);
    void Disconnect(std::uint8_t connection, std::uint16_t reason);
    void Boot();
    const BlePeripheral* Peer() const;

    const Profile& profile_;
    const Ble113Profile& ble_;
    LineHost& host_;
    std::string buffer_;
    bool discovering_ = false;
    bool connected_ = false;
    int discoverCount_ = 0;
    int writeCount_ = 0;
    BleAddress peer_{};
    Bytes message_; // the application message being received
};

} // namespace sim
