// Payloads of the BGAPI events the BLE component hands to the application, laid out as the
// module's API defines them (packed, little-endian). A scan response's advertising data follow
// the structure directly; ScanResponseData gives them as bytes.
#pragma once

#include "ble/BgapiCodec.h"

#include <cstdint>
#include <span>

namespace ble {

#pragma pack(push, 1)
struct ble_msg_gap_scan_response_evt_t {
    std::int8_t rssi;
    std::uint8_t packet_type;
    bd_addr sender;
    std::uint8_t address_type;
    std::uint8_t bond;
    std::uint8_t data_len; // the data bytes follow
};

struct ble_msg_connection_status_evt_t {
    std::uint8_t connection;
    std::uint8_t flags;
    bd_addr address;
    std::uint8_t address_type;
    std::uint16_t conn_interval;
    std::uint16_t timeout;
    std::uint16_t latency;
    std::uint8_t bonding;
};

struct ble_msg_connection_disconnected_evt_t {
    std::uint8_t connection;
    std::uint16_t reason;
};

struct ble_msg_attclient_procedure_completed_evt_t {
    std::uint8_t connection;
    std::uint16_t result;
    std::uint16_t chrhandle;
};

// A scan response event with room for the longest advertising data.
struct TScanResponseReport {
    ble_msg_gap_scan_response_evt_t Event;
    std::uint8_t Data[255];
};
#pragma pack(pop)

static_assert(sizeof(ble_msg_gap_scan_response_evt_t) == 11);
static_assert(sizeof(ble_msg_connection_status_evt_t) == 16);
static_assert(sizeof(ble_msg_connection_disconnected_evt_t) == 3);
static_assert(sizeof(ble_msg_attclient_procedure_completed_evt_t) == 5);

// The advertising data of a scan response event that the component reported.
inline std::span<const std::uint8_t> ScanResponseData(const ble_msg_gap_scan_response_evt_t* event) {
    const auto* report = reinterpret_cast<const TScanResponseReport*>(event);
    return {report->Data, event->data_len};
}

} // namespace ble
