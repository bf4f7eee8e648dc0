// The scan and connection settings of the BLE central component.
//
// TBlueToothParam holds what an application may tune: whether advertisements are evaluated, the
// discovery mode, scan interval and window, active scanning, the connection interval range and
// supervision time-out, and the name prefix that scan responses must carry. The component takes
// a snapshot (TBTParamValues) at the next scan start or connect, so a change never disturbs a
// procedure under way. The values are stored as "name=value" lines in a fixed order.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ble {

enum gap_discover_mode : std::uint8_t {
    gap_discover_limited = 0,
    gap_discover_generic = 1,
    gap_discover_observation = 2,
    gap_discover_mode_max = 3,
};

// Kept for the application; the component does not evaluate it.
enum ScanTyp : std::uint8_t { scanAll = 0, scanSensor = 1, scanBorrit = 2, scanQevDevice = 3 };

inline constexpr std::size_t ScanSearchCapacity = 40; // characters, the last one a NUL

// A snapshot of the settings as the GATT client uses them.
struct TBTParamValues {
    bool Gattname = false;
    gap_discover_mode Gap_discover_mode = gap_discover_generic;
    std::uint16_t Scan_interval = 200; // 125 ms in units of 0.625 ms
    std::uint16_t Scan_window = 100;   // 62.5 ms
    bool Scan_active = true;
    std::uint16_t Conn_interval_min = 6;   // 7.5 ms in units of 1.25 ms
    std::uint16_t Conn_interval_max = 400; // 500 ms
    std::uint16_t Conn_timeout = 101;      // 1010 ms in units of 10 ms
    std::array<char, ScanSearchCapacity> ScanSearch{'Q', 'e', 'v'};
    ScanTyp ScanType = scanAll;
};

class TBlueToothParam {
public:
    TBlueToothParam() = default;
    TBlueToothParam(const TBlueToothParam&) = delete;
    TBlueToothParam& operator=(const TBlueToothParam&) = delete;

    bool Gattname() const;
    void SetGattname(bool value);
    gap_discover_mode Gap_discover_mode() const;
    // A value beyond gap_discover_observation is refused (kept as it was).
    void SetGap_discover_mode(gap_discover_mode value);
    std::uint16_t Scan_interval() const;
    void SetScan_interval(std::uint16_t value);
    std::uint16_t Scan_window() const;
    void SetScan_window(std::uint16_t value);
    bool Scan_active() const;
    void SetScan_active(bool value);
    std::uint16_t Conn_interval_min() const;
    void SetConn_interval_min(std::uint16_t value);
    std::uint16_t Conn_interval_max() const;
    void SetConn_interval_max(std::uint16_t value);
    std::uint16_t Conn_timeout() const;
    void SetConn_timeout(std::uint16_t value);
    std::string ScanSearchstr() const;
    // Also fills the 40-character array the name filter compares with (39 characters at most).
    void SetScanSearchstr(const std::string& value);
    ScanTyp GetScanTyp() const;
    void SetScanTyp(ScanTyp value);

    TBTParamValues Values() const;

    // "name=value" lines in the stored order: Gattname, Gap_discover_mode, Scan_interval,
    // Scan_window, Scan_active, Conn_interval_min, Conn_interval_max, Conn_timeout, ScanSearchstr,
    // ScanTyp.
    std::vector<std::string> Store() const;
    // Takes the lines Store writes; a line that cannot be read keeps its value. False when any
    // line was refused.
    bool Load(const std::vector<std::string>& lines);

private:
    mutable std::mutex lock_; // the application sets, the receive thread reads
    TBTParamValues values_;
    std::string scanSearchstr_ = "Qev";
};

} // namespace ble
