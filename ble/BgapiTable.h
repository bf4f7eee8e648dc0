// The message table of the BLE113 module's BGAPI serial protocol.
//
// BgapiMessageTable and the two class lookup tables are generated at build time from the module's
// published API description (gen_bgapi_table.py); this header only gives them their types. A
// received packet finds its entry through the class tables; the entry's handler either hands the
// payload to the GATT client (with the client's code for that message) or drops it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ble {

inline constexpr std::size_t BgapiClassCount = 10;
inline constexpr std::size_t BgapiMessageCount = 245; // 105 commands, 105 responses, 35 events

// Parameter format codes, one 4-bit code per parameter, the first parameter lowest; 0 ends.
enum TBgapiFormat : std::uint8_t {
    fmtEnd = 0,
    fmtUint8 = 2,
    fmtInt8 = 3,
    fmtUint16 = 4,
    fmtInt16 = 5,
    fmtUint32 = 6,
    fmtInt32 = 7,
    fmtUint8Array = 8,
    fmtUint8ArrayAlt = 9,
    fmtBdAddr = 10,
    fmtUint16Array = 11,
};

// Whoever the handlers deliver to: the GATT client, or a test's recorder.
class TBgapiReceiver {
public:
    virtual ~TBgapiReceiver() = default;
    // code: the client's number for the message; payload: the packet from byte 4 on.
    virtual void ResponseRF(int code, const std::uint8_t* payload, std::uint16_t length) = 0;
};

struct TBgapiMessage;
using TBgapiHandler = void (*)(TBgapiReceiver& receiver, const TBgapiMessage& entry,
                               const std::uint8_t* payload, std::uint16_t length);

struct TBgapiMessage {
    std::array<std::uint8_t, 4> Header; // type and fixed payload length, class, ID
    std::uint32_t Format;
    TBgapiHandler Handler;
    std::uint8_t ClientCode; // 0: the client does not act on it
    const char* Name;
};

struct TBgapiClass {
    const TBgapiMessage* First;
    std::uint16_t Count;
};

extern const std::array<TBgapiMessage, BgapiMessageCount> BgapiMessageTable;
extern const std::array<TBgapiClass, BgapiClassCount> BgapiResponseClasses;
extern const std::array<TBgapiClass, BgapiClassCount> BgapiEventClasses;

// The two handlers the table uses.
void BgapiForwardToClient(TBgapiReceiver& receiver, const TBgapiMessage& entry, const std::uint8_t* payload,
                          std::uint16_t length);
void BgapiIgnore(TBgapiReceiver& receiver, const TBgapiMessage& entry, const std::uint8_t* payload,
                 std::uint16_t length);

} // namespace ble
