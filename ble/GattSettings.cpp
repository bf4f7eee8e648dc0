// Defaults and the optional settings file of the BLE link (see GattSettings.h).
#include "ble/GattSettings.h"

#include "platform/LineList.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace ble {

TGattSettings DefaultGattSettings() {
    TGattSettings settings;
    settings.ServiceUuid = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0xA3, 0xC5, 0x91, 0xE2, 0x4D, 0x76, 0xB8, 0x0F};
    // A row and column count of 2 marks the 2 x 2 part of the 8 x 8 array that holds the key; the
    // other entries stay zero.
    settings.KeyMatrix.Rows = 2;
    settings.KeyMatrix.Cols = 2;
    settings.KeyMatrix.M[0][0] = 1.25F;
    settings.KeyMatrix.M[0][1] = -0.5F;
    settings.KeyMatrix.M[1][0] = 0.75F;
    settings.KeyMatrix.M[1][1] = 2.0F;
    return settings;
}

namespace {

// Reads four comma-separated floats row by row: item i goes to M[i / 2][i % 2], so "1,2,3,4" gives
// M[0][0]=1, M[0][1]=2, M[1][0]=3, M[1][1]=4. Fewer than four items, or a fifth value, gives
// nothing.
std::optional<FloatMatrix_Tag> ParseKey(const std::string& text) {
    std::istringstream in(text);
    FloatMatrix_Tag key;
    key.Rows = 2;
    key.Cols = 2;
    std::string item;
    for (int i = 0; i < 4; ++i) {
        if (!std::getline(in, item, ','))
            return std::nullopt;
        try {
            std::size_t used = 0;
            // stof skips leading whitespace and throws on text without digits or out of float
            // range; the catch turns either into nothing.
            const float value = std::stof(item, &used);
            // Rejects "inf" and "nan", which stof accepts, and any text after the number other
            // than spaces and tabs.
            if (!std::isfinite(value) || item.find_first_not_of(" \t", used) != std::string::npos)
                return std::nullopt;
            key.M[i / 2][i % 2] = value;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (std::getline(in, item))
        return std::nullopt;
    return key;
}

} // namespace

std::optional<TUuid128> ParseUuid128(std::string_view text) {
    TUuid128 uuid{};
    std::size_t digits = 0;
    for (char c : text) {
        if (c == '-')
            continue;
        unsigned value = 0;
        // The digits >= 32 test stops a 33rd digit before it would write past uuid[15]. from_chars
        // over the single char accepts a hex digit of either case and nothing else.
        if (digits >= 32 || std::from_chars(&c, &c + 1, value, 16).ptr != &c + 1)
            return std::nullopt;
        // Digits fill each byte high nibble first: "A3" makes the byte 0x0A, then 0xA3. Dashes may
        // stand anywhere, and empty text fails on the count of 32.
        uuid[digits / 2] = static_cast<std::uint8_t>(uuid[digits / 2] << 4 | value);
        ++digits;
    }
    if (digits != 32)
        return std::nullopt;
    return uuid;
}

std::vector<std::string> LoadGattSettings(const std::filesystem::path& file, TGattSettings& settings) {
    std::vector<std::string> unreadable;
    std::error_code ignored;
    // The error_code overload does not throw, so an unreachable path counts as a missing file:
    // nothing is reported and settings stay as they were.
    if (!std::filesystem::exists(file, ignored))
        return unreadable;
    platform::LineList lines;
    if (!lines.LoadFromFile(file))
        return {std::string(GattSettingsFileName)};
    // Only names present in the file are parsed. A value that fails keeps whatever settings
    // already held.
    if (lines.IndexOfName("ServiceUuid") >= 0) {
        if (auto uuid = ParseUuid128(lines.Value("ServiceUuid")))
            settings.ServiceUuid = *uuid;
        else
            unreadable.emplace_back("ServiceUuid");
    }
    if (lines.IndexOfName("KeyMatrix") >= 0) {
        if (auto key = ParseKey(lines.Value("KeyMatrix")))
            settings.KeyMatrix = *key;
        else
            unreadable.emplace_back("KeyMatrix");
    }
    return unreadable;
}

} // namespace ble
