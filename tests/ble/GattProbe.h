// A BLE component without a line for the unit tests: it records every packet it writes, and the
// tests drive its state machine with the payloads the module would send.
#pragma once

#include "ble/BlueTooth.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bletest {

using Bytes = std::vector<std::uint8_t>;

// One packet as the output routine gets it: the header and fixed parameters, then the array.
inline Bytes JoinPacket(std::uint16_t headerLength, const std::uint8_t* block, std::uint16_t arrayLength,
                        const std::uint8_t* array) {
    Bytes packet(block, block + headerLength);
    if (arrayLength > 0)
        packet.insert(packet.end(), array, array + arrayLength);
    return packet;
}

class Probe : public ble::TBlueTooth {
public:
    explicit Probe(const ble::TGattSettings& settings = ble::DefaultGattSettings()) : TBlueTooth(settings) {}

    std::vector<Bytes> sent;
    int responseDecision = 0; // what NewResponsePacket answers

    void V24WriteToBLE113(std::uint16_t headerLength, const std::uint8_t* block, std::uint16_t arrayLength,
                          const std::uint8_t* array) override {
        sent.push_back(JoinPacket(headerLength, block, arrayLength, array));
        TBlueTooth::V24WriteToBLE113(headerLength, block, arrayLength, array); // keeps the repeat copy
    }
    int NewResponsePacket(const ble::ble_msg_gap_scan_response_evt_t*) override { return responseDecision; }

    void Feed(int code, const Bytes& payload) {
        ResponseRF(code, payload.data(), static_cast<std::uint16_t>(payload.size()));
    }
    const Bytes& Last() const { return sent.back(); }
    // Class and ID of the last packet written.
    std::pair<int, int> LastCommand() const { return {sent.back()[2], sent.back()[3]}; }
};

inline void Put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline Bytes ConnectionStatus(std::uint8_t flags, std::uint8_t connection = 0) {
    Bytes p{connection, flags, 1, 0, 0, 0xEE, 0xFF, 0xC0, 0};
    Put16(p, 400);
    Put16(p, 101);
    Put16(p, 0);
    p.push_back(0xFF);
    return p;
}

inline Bytes ProcedureCompleted(unsigned handle, unsigned result = 0) {
    Bytes p{0};
    Put16(p, result);
    Put16(p, handle);
    return p;
}

inline Bytes GroupFound(unsigned start, unsigned end, const ble::TUuid128& uuid) {
    Bytes p{0};
    Put16(p, start);
    Put16(p, end);
    p.push_back(16);
    p.insert(p.end(), uuid.begin(), uuid.end());
    return p;
}

inline Bytes InformationFound(unsigned handle, const Bytes& uuid) {
    Bytes p{0};
    Put16(p, handle);
    p.push_back(static_cast<std::uint8_t>(uuid.size()));
    p.insert(p.end(), uuid.begin(), uuid.end());
    return p;
}

inline Bytes AttributeValue(const Bytes& value, unsigned handle = 0x12) {
    Bytes p{0};
    Put16(p, handle);
    p.push_back(2);
    p.push_back(static_cast<std::uint8_t>(value.size()));
    p.insert(p.end(), value.begin(), value.end());
    return p;
}

inline Bytes ScanResponse(std::uint8_t packetType, const Bytes& data, std::int8_t rssi = -58) {
    Bytes p{static_cast<std::uint8_t>(rssi),       packetType, 1, 0, 0, 0xEE, 0xFF, 0xC0, 0, 0xFF,
            static_cast<std::uint8_t>(data.size())};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

inline Bytes NamedResponse(const std::string& name) {
    Bytes data{static_cast<std::uint8_t>(name.size() + 1), 0x09};
    data.insert(data.end(), name.begin(), name.end());
    return ScanResponse(4, data);
}

inline Bytes Disconnected(unsigned reason) {
    Bytes p{0};
    Put16(p, reason);
    return p;
}

// Brings the probe through connect and discovery to the ready report: service 0x10..0x14, data
// characteristic 0x12, its configuration descriptor 0x13.
inline void Connect(Probe& probe) {
    probe.Feed(2, ConnectionStatus(5));
    probe.Feed(5, GroupFound(0x10, 0x14, probe.ServiceUuid()));
    probe.Feed(7, ProcedureCompleted(0));
    const ble::TUuid128 data = probe.DataCharUuid();
    probe.Feed(6, InformationFound(0x12, Bytes(data.begin(), data.end())));
    probe.Feed(6, InformationFound(0x13, {0x02, 0x29}));
    probe.Feed(7, ProcedureCompleted(0x15));
    probe.Feed(7, ProcedureCompleted(0x13));
}

} // namespace bletest
