// The secrets of the BLE link as settings: the instrument's 128-bit GATT service UUID and the key
// matrix of the address transform.
//
// Both ship as defaults here. An installation that talks to instruments with another service or
// key puts them into the optional file "BleSettings.ini" (text lines "name=value", names without
// regard to case, ";" and "#" start comments, a missing name keeps its default):
//
//   ServiceUuid=0000000000000000A3C591E24D76B80F   32 hex digits (dashes allowed), the 16 UUID
//                                                  bytes in the order the module's events carry
//                                                  them: the eight zero bytes first
//   KeyMatrix=1.25,-0.5,0.75,2.0                   the 2 x 2 key, row by row
//
// A value that cannot be read keeps its default and is reported by its name only: the values are
// never written to a log or shown.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ble {

using TUuid128 = std::array<std::uint8_t, 16>;

// A matrix of up to 8 x 8 floats with its dimensions, as the component stores it (264 bytes).
struct FloatMatrix_Tag {
    std::int32_t Rows = 0;
    std::int32_t Cols = 0;
    float M[8][8] = {};
};
static_assert(sizeof(FloatMatrix_Tag) == 264);

struct TGattSettings {
    TUuid128 ServiceUuid{};
    FloatMatrix_Tag KeyMatrix{};
};

inline constexpr std::string_view GattSettingsFileName = "BleSettings.ini";

TGattSettings DefaultGattSettings();
// 32 hex digits, dashes ignored, into 16 bytes; nothing for any other text.
std::optional<TUuid128> ParseUuid128(std::string_view text);
// Reads the optional file over settings. A missing file is no error; the names of values that
// could not be read are returned (empty when all was well).
std::vector<std::string> LoadGattSettings(const std::filesystem::path& file, TGattSettings& settings);

} // namespace ble
