// The "ble" object of a simulator profile (see Ble113Profile.h).
#include "sim/Ble113Profile.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim {

namespace {

using nlohmann::json;

// Every parse failure ends here with text prefixed by the object's name. Being [[noreturn]] lets
// Integer end on a call to Bad with no return after it.
[[noreturn]] void Bad(const std::string& what) {
    throw std::runtime_error("profile: \"ble\": " + what);
}

// Exactly 17 characters are required: six two-digit hex pairs at offsets 0, 3, …, 15, separated by
// ':' at 2, 5, …, 14. Bytes are stored in written order, so "C0:FF:EE:00:00:01" gives address[0] =
// 0xC0.
BleAddress ParseAddress(const json& value) {
    if (!value.is_string())
        Bad("an address must be a text XX:XX:XX:XX:XX:XX");
    const std::string text = value.get<std::string>();
    BleAddress address{};
    if (text.size() != 17)
        Bad("bad address " + text);
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != ':')
            Bad("bad address " + text);
        try {
            std::size_t used = 0;
            // std::stoul reports a bad pair through invalid_argument or out_of_range, which both
            // derive from logic_error. The runtime_error thrown by Bad is not a logic_error, so it
            // passes through the catch.
            address[i] = static_cast<std::uint8_t>(std::stoul(text.substr(3 * i, 2), &used, 16));
            // A pair such as "1:" parses only one digit, and this check rejects it.
            if (used != 2)
                Bad("bad address " + text);
        } catch (const std::logic_error&) {
            Bad("bad address " + text);
        }
    }
    return address;
}

// Spaces, dashes and colons may appear anywhere and are dropped, then an even count of hex digits
// is required. "01 02-0a" gives {0x01, 0x02, 0x0A}, and empty text gives no bytes.
std::vector<std::uint8_t> ParseHex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '-' && c != ':')
            digits += c;
    if (digits.size() % 2 != 0 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Bad("bad hex bytes " + text);
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// An absent key yields the fallback, and a JSON integer is taken as it is. Text is read with base
// 0, so "0x0208" is hex, "010" octal and "5" decimal. A float, a bool or text with no leading
// number ends in Bad.
int Integer(const json& j, const char* key, int fallback) {
    if (!j.contains(key))
        return fallback;
    const json& v = j.at(key);
    if (v.is_number_integer())
        return v.get<int>();
    if (v.is_string()) {
        try {
            return static_cast<int>(std::stol(v.get<std::string>(), nullptr, 0));
        } catch (const std::logic_error&) {
        }
    }
    Bad(std::string("\"") + key + "\" must be a number");
}

} // namespace

// The JSON is laid over p. Only keys that are present change fields, so the defaults or an earlier
// load stay for the rest. Each scalar fault field passes its current value as the fallback for
// that reason.
void LoadBle113Profile(const std::string& text, Ble113Profile& p) {
    const json j = json::parse(text);
    if (!j.is_object())
        Bad("must be an object");
    if (j.contains("address"))
        p.address = ParseAddress(j.at("address"));
    if (j.contains("peripherals")) {
        // A given "peripherals" list replaces the whole previous list instead of merging with it.
        p.peripherals.clear();
        for (const json& item : j.at("peripherals")) {
            BlePeripheral peripheral;
            peripheral.name = item.value("name", "");
            // "address" is required in each item. The name defaults to empty, rssi to -60 and
            // service to true.
            peripheral.address = ParseAddress(item.at("address"));
            peripheral.rssi = Integer(item, "rssi", -60);
            peripheral.service = item.value("service", true);
            p.peripherals.push_back(peripheral);
        }
    }
    if (j.contains("serviceUuid")) {
        const auto bytes = ParseHex(j.at("serviceUuid").get<std::string>());
        // The 16 bytes are copied in the order written, with no reordering.
        if (bytes.size() != 16)
            Bad("\"serviceUuid\" must be 16 bytes");
        std::copy(bytes.begin(), bytes.end(), p.serviceUuid.begin());
    }
    p.protocolErrorAtWrite = Integer(j, "protocolErrorAtWrite", p.protocolErrorAtWrite);
    p.rebootOnDiscover = Integer(j, "rebootOnDiscover", p.rebootOnDiscover);
    p.dropLinkAfter = j.value("dropLinkAfter", p.dropLinkAfter);
    // The empty string passes this check as well as the three words.
    if (!p.dropLinkAfter.empty() && p.dropLinkAfter != "connect" && p.dropLinkAfter != "ready" &&
        p.dropLinkAfter != "message")
        Bad("\"dropLinkAfter\" must be \"connect\", \"ready\" or \"message\"");
    // Integer accepts text like "0x0208", and the result is then narrowed to the 16-bit field.
    p.dropLinkReason = static_cast<std::uint16_t>(Integer(j, "dropLinkReason", p.dropLinkReason));
    p.refuseConnect = static_cast<std::uint16_t>(Integer(j, "refuseConnect", p.refuseConnect));
    if (j.contains("answers")) {
        // Answers merge into the existing map. A key must be hex text of one byte such as "05",
        // and a repeated byte overwrites the earlier payload. An empty value gives an empty reply
        // payload.
        for (const auto& [key, value] : j.at("answers").items()) {
            const auto command = ParseHex(key);
            if (command.size() != 1)
                Bad("an answer is keyed by one command byte");
            p.answers[command[0]] = ParseHex(value.get<std::string>());
        }
    }
}

std::string Ble113ProfileHelpText() {
    return R"(
BLE113 module (profile "loader": "ble113"; the module listens at "loaderBaud", e.g. 115200, 8N1),
described by the profile's "ble" object:
  address               the module's own address ("00:07:80:5E:11:22")
  peripherals           [{"name": "QevSensor", "address": "C0:FF:EE:00:00:01", "rssi": -58,
                        "service": true}]: what a scan finds; each one with the service is
                        advertised with the service UUID, then reported with its name
  serviceUuid           the instruments' service, 16 bytes in hex as the module's events carry
                        them (the component's default)
  protocolErrorAtWrite  N: the Nth attribute write is answered by protocol error 0x0184 instead
  rebootOnDiscover      N: the first N discover commands reboot the module (boot event) instead
  dropLinkAfter         "connect", "ready" or "message": then the link drops with dropLinkReason
  dropLinkReason        disconnection reason (0x0208, the connection time-out)
  refuseConnect         result of every connect request (0: accepted)
  answers               {"05": "0102"}: reply payload for a command code; other messages are echoed
)";
}

} // namespace sim
