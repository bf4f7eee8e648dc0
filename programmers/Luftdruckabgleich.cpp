/*
 * Looks up the reference air pressure an instrument gets back after an update. PressureIndex reads
 * the device and serial numbers as decimal integers. It checks the device number and its lowest
 * version against PressureDevices, then searches PressureTable for the serial number.
 * PressureValue turns the index PressureIndex returned into a pressure in hPa. It gives
 * DefaultPressure for -1 as well as for -10, so only the index itself tells an instrument that
 * takes no part from one that was not measured.
 */
#include "programmers/Luftdruckabgleich.h"

#include <cctype>
#include <limits>
#include <optional>

namespace {

// The decimal number at the start of text, read like the C library's atoi (leading blanks, an
// optional sign, digits) but without its overflow: a number beyond 32 bits reads as nothing.
std::optional<std::int32_t> LeadingDecimal(std::string_view text) {
    // Leading blanks are skipped first, then at most one sign is taken.
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    std::int64_t value = 0;
    // Reading stops at the first non-digit, so "28101.000" reads 28101. A text with no digits,
    // such as "" or "abc", reads 0 rather than nothing.
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
        value = value * 10 + (text[pos] - '0');
        // The 64-bit sum is checked after every digit, so "2147483648" reads as nothing.
        // "-2147483648" also reads as nothing, because the limit is tested before the sign is
        // applied.
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

// Each row holds a device number and the lowest device version that takes part. For example, 28160
// takes part from version 101 and the other two from 102.
const std::array<TPressureDevice, 3> PressureDevices = {{
    {28101, 102},
    {28154, 102},
    {28160, 101},
}};

// The rows are not sorted by serial number, and the search is linear. A row's index is its
// position, which is what the trailing comments count and what PressureIndex returns.
const std::array<TPressureRow, 76> PressureTable = {{
    {14111108, 961.7f}, // 0
    {14120331, 952.3f}, // 1
    {14120332, 952.3f}, // 2
    {14120333, 948.5f}, // 3
    {14120334, 949.6f}, // 4
    {14120335, 949.2f}, // 5
    {14120336, 949.6f}, // 6
    {14120338, 948.9f}, // 7
    {14120339, 948.1f}, // 8
    {14120340, 948.1f}, // 9
    {14120341, 957.9f}, // 10
    {14120522, 958.0f}, // 11
    {14120524, 958.6f}, // 12
    {14120525, 958.5f}, // 13
    {14120527, 959.5f}, // 14
    {14120528, 959.3f}, // 15
    {14120530, 959.2f}, // 16
    {14120337, 959.4f}, // 17
    {14120342, 959.3f}, // 18
    {14120529, 956.7f}, // 19
    {14120521, 956.0f}, // 20
    {14120531, 957.0f}, // 21
    {14120526, 954.7f}, // 22
    {14120523, 953.7f}, // 23
    {14120532, 952.4f}, // 24
    {14180233, 943.6f}, // 25
    {14180238, 943.4f}, // 26
    {14180243, 943.4f}, // 27
    {14180242, 943.4f}, // 28
    {14180241, 942.8f}, // 29
    {14180240, 943.5f}, // 30
    {14180237, 943.7f}, // 31
    {14180239, 943.8f}, // 32
    {14180236, 942.9f}, // 33
    {14180235, 947.5f}, // 34
    {14180234, 947.2f}, // 35
    {14180456, 947.0f}, // 36
    {14180457, 947.1f}, // 37
    {14180455, 947.4f}, // 38
    {14180452, 946.8f}, // 39
    {14180453, 947.4f}, // 40
    {14180450, 946.9f}, // 41
    {14180451, 946.6f}, // 42
    {14180448, 947.1f}, // 43
    {14180446, 947.1f}, // 44
    {14180447, 947.5f}, // 45
    {14180449, 946.7f}, // 46
    {14180454, 945.5f}, // 47
    {14210045, 945.2f}, // 48
    {14210053, 945.1f}, // 49
    {14210052, 944.7f}, // 50
    {14210046, 947.9f}, // 51
    {14210042, 948.1f}, // 52
    {14210049, 948.4f}, // 53
    {14210048, 948.7f}, // 54
    {14210652, 948.3f}, // 55
    {14210047, 948.3f}, // 56
    {14210651, 948.6f}, // 57
    {14210650, 948.3f}, // 58
    {14210649, 948.4f}, // 59
    {14210648, 948.2f}, // 60
    {14210647, 948.5f}, // 61
    {14210646, 949.1f}, // 62
    {14210643, 948.7f}, // 63
    {14210644, 947.7f}, // 64
    {14210642, 948.4f}, // 65
    {14210641, 947.3f}, // 66
    {14210051, 946.6f}, // 67
    {14210043, 947.3f}, // 68
    {14210645, 949.7f}, // 69
    {14210050, 949.3f}, // 70
    {14210044, 948.8f}, // 71
    {14190952, 951.4f}, // 72
    {14220411, 945.0f}, // 73
    {14191067, 944.7f}, // 74
    {14201275, 945.1f}, // 75
}};

std::int32_t PressureIndex(std::string_view DeviceNumber, std::string_view SerialNumber,
                           std::int32_t deviceVersion) {
    // An unreadable device number never equals a listed one, so listed stays null and the result
    // is -1.
    const auto device = LeadingDecimal(DeviceNumber);
    const TPressureDevice* listed = nullptr;
    for (const auto& candidate : PressureDevices) {
        if (device && *device == candidate.DeviceNumber) {
            listed = &candidate;
        }
    }
    // For example, device "28160" with version 100 gives -1, while version 101 goes on to the
    // serial lookup.
    if (listed == nullptr || deviceVersion < listed->LowestVersion) {
        return PressureNoCalibration;
    }
    const auto serial = LeadingDecimal(SerialNumber);
    // An unreadable serial number skips the loop and gives -10. Otherwise the first matching row
    // wins, so "14120331" gives 1.
    for (std::size_t row = 0; serial && row < PressureTable.size(); ++row) {
        if (PressureTable[row].SerialNumber == *serial) {
            return static_cast<std::int32_t>(row);
        }
    }
    return PressureNotInTable;
}

// The negative results -1 and -10, and any index of 76 or more, fall back to 947.0. Index 1 gives
// 952.3.
float PressureValue(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= PressureTable.size()) {
        return DefaultPressure;
    }
    return PressureTable[static_cast<std::size_t>(index)].Pressure;
}
