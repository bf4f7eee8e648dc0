// Reference air pressures of calibrated instruments.
//
// Instruments of three device numbers carry an air-pressure calibration that a firmware update
// must not lose. After the update tool has read an instrument's serial number it looks the
// instrument up here; after the update it sends the instrument's reference pressure back with
// "A.6162#". Instruments that take part but were not measured get a default pressure.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// A device number that takes part, from the given device version on.
struct TPressureDevice {
    std::int32_t DeviceNumber;
    std::int32_t LowestVersion;
};

// Reference pressure (hPa) of one instrument, by serial number.
struct TPressureRow {
    std::int32_t SerialNumber;
    float Pressure;
};

inline constexpr std::int32_t PressureNoCalibration = -1; // the instrument takes no part
inline constexpr std::int32_t PressureNotInTable = -10;   // takes part, serial number unknown
inline constexpr float DefaultPressure = 947.0f;

extern const std::array<TPressureDevice, 3> PressureDevices;
extern const std::array<TPressureRow, 76> PressureTable;

// -1 when the instrument takes no part (device number not listed, or device version below the
// listed one), -10 when it takes part but its serial number is not in the table, else the row.
// Both texts are read as decimal integers from their leading digits ("28101.000" reads 28101).
std::int32_t PressureIndex(std::string_view DeviceNumber, std::string_view SerialNumber,
                           std::int32_t deviceVersion);

// The pressure of a row; DefaultPressure for -10 and for any index that is not a row.
float PressureValue(std::int32_t index);
