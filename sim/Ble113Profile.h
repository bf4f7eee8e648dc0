// What the simulated BLE113 module and the instruments around it look like: the module's own
// address, the peripherals its scan finds, the instruments' service UUID, and the faults it plays.
// Filled from the "ble" object of a JSON profile (format in Ble113ProfileHelpText()).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

using BleAddress = std::array<std::uint8_t, 6>; // as written, most significant byte first

struct BlePeripheral {
    std::string name;
    BleAddress address{};
    int rssi = -60;
    bool service = true; // offers the instrument's service (and advertises its UUID)
};

struct Ble113Profile {
    BleAddress address{0x00, 0x07, 0x80, 0x5E, 0x11, 0x22};
    std::vector<BlePeripheral> peripherals{{"QevSensor", {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01}, -58, true}};
    // The 16 UUID bytes in the order the module's events carry them (the eight zero bytes first).
    std::array<std::uint8_t, 16> serviceUuid{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xA3, 0xC5, 0x91, 0xE2, 0x4D, 0x76, 0xB8, 0x0F};
    int protocolErrorAtWrite = 0; // the Nth attribute write is answered by protocol error 0x0184
    int rebootOnDiscover = 0;     // the first N discover commands reboot the module instead
    std::string dropLinkAfter;    // "connect", "ready" or "message": the link then drops
    std::uint16_t dropLinkReason = 0x0208;
    std::uint16_t refuseConnect = 0; // result of every connect request (0: accepted)
    std::map<std::uint8_t, std::vector<std::uint8_t>> answers; // command -> reply payload; else echo
};

// Reads the JSON text of the "ble" object over profile. Throws std::runtime_error.
void LoadBle113Profile(const std::string& json, Ble113Profile& profile);
std::string Ble113ProfileHelpText();

} // namespace sim
