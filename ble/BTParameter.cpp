// Settings of the BLE central component (see BTParameter.h).
#include "ble/BTParameter.h"

#include <algorithm>
#include <charconv>

namespace ble {

namespace {

// Every getter and setter copies the field under the one lock, so the application writing and the
// receive thread reading never meet a half-written value.
template <typename T> T Get(std::mutex& lock, const T& field) {
    std::lock_guard guard(lock);
    return field;
}

template <typename T> void Set(std::mutex& lock, T& field, T value) {
    std::lock_guard guard(lock);
    field = value;
}

// from_chars takes plain digits only: no sign, space or "0x". The whole text must be used and the
// value must not exceed limit. For example, "12a" stops at 'a' and fails, an empty text fails, and
// a number too large for unsigned long fails as out of range.
bool ParseNumber(const std::string& text, unsigned long limit, unsigned long& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value <= limit;
}

} // namespace

bool TBlueToothParam::Gattname() const {
    return Get(lock_, values_.Gattname);
}
void TBlueToothParam::SetGattname(bool value) {
    Set(lock_, values_.Gattname, value);
}
gap_discover_mode TBlueToothParam::Gap_discover_mode() const {
    return Get(lock_, values_.Gap_discover_mode);
}
void TBlueToothParam::SetGap_discover_mode(gap_discover_mode value) {
    // Values above gap_discover_observation, such as gap_discover_mode_max (3), leave the stored
    // mode unchanged.
    if (value <= gap_discover_observation)
        Set(lock_, values_.Gap_discover_mode, value);
}
std::uint16_t TBlueToothParam::Scan_interval() const {
    return Get(lock_, values_.Scan_interval);
}
void TBlueToothParam::SetScan_interval(std::uint16_t value) {
    Set(lock_, values_.Scan_interval, value);
}
std::uint16_t TBlueToothParam::Scan_window() const {
    return Get(lock_, values_.Scan_window);
}
void TBlueToothParam::SetScan_window(std::uint16_t value) {
    Set(lock_, values_.Scan_window, value);
}
bool TBlueToothParam::Scan_active() const {
    return Get(lock_, values_.Scan_active);
}
void TBlueToothParam::SetScan_active(bool value) {
    Set(lock_, values_.Scan_active, value);
}
std::uint16_t TBlueToothParam::Conn_interval_min() const {
    return Get(lock_, values_.Conn_interval_min);
}
void TBlueToothParam::SetConn_interval_min(std::uint16_t value) {
    Set(lock_, values_.Conn_interval_min, value);
}
std::uint16_t TBlueToothParam::Conn_interval_max() const {
    return Get(lock_, values_.Conn_interval_max);
}
void TBlueToothParam::SetConn_interval_max(std::uint16_t value) {
    Set(lock_, values_.Conn_interval_max, value);
}
std::uint16_t TBlueToothParam::Conn_timeout() const {
    return Get(lock_, values_.Conn_timeout);
}
void TBlueToothParam::SetConn_timeout(std::uint16_t value) {
    Set(lock_, values_.Conn_timeout, value);
}
ScanTyp TBlueToothParam::GetScanTyp() const {
    return Get(lock_, values_.ScanType);
}
void TBlueToothParam::SetScanTyp(ScanTyp value) {
    // Values above scanQevDevice (3) leave the stored type unchanged.
    if (value <= scanQevDevice)
        Set(lock_, values_.ScanType, value);
}

std::string TBlueToothParam::ScanSearchstr() const {
    std::lock_guard guard(lock_);
    return scanSearchstr_;
}

void TBlueToothParam::SetScanSearchstr(const std::string& value) {
    std::lock_guard guard(lock_);
    scanSearchstr_ = value;
    // Zeroing first means a shorter string leaves no tail of the previous one. Copying at most 39
    // characters keeps the last array slot a NUL. A 50-character value is kept whole in
    // scanSearchstr_, while the array holds only its first 39.
    values_.ScanSearch.fill('\0');
    const std::size_t count = std::min(value.size(), ScanSearchCapacity - 1);
    std::copy_n(value.begin(), count, values_.ScanSearch.begin());
}

TBTParamValues TBlueToothParam::Values() const {
    // One lock around the whole copy, so the snapshot never mixes old and new fields.
    std::lock_guard guard(lock_);
    return values_;
}

std::vector<std::string> TBlueToothParam::Store() const {
    const TBTParamValues v = Values();
    // ScanSearchstr() takes the lock again on its own, so a change made between the two reads can
    // pair a new name string with older numeric values.
    return {"Gattname=" + std::to_string(v.Gattname ? 1 : 0),
            "Gap_discover_mode=" + std::to_string(v.Gap_discover_mode),
            "Scan_interval=" + std::to_string(v.Scan_interval),
            "Scan_window=" + std::to_string(v.Scan_window),
            "Scan_active=" + std::to_string(v.Scan_active ? 1 : 0),
            "Conn_interval_min=" + std::to_string(v.Conn_interval_min),
            "Conn_interval_max=" + std::to_string(v.Conn_interval_max),
            "Conn_timeout=" + std::to_string(v.Conn_timeout),
            "ScanSearchstr=" + ScanSearchstr(),
            "ScanTyp=" + std::to_string(v.ScanType)};
}

bool TBlueToothParam::Load(const std::vector<std::string>& lines) {
    bool allRead = true;
    // Lines are applied in order, so a name given twice keeps its last readable value; an empty
    // list returns true.
    for (const std::string& line : lines) {
        // The name ends at the first '=', and the rest is the value, so "ScanSearchstr=a=b" sets
        // the text "a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            allRead = false;
            continue;
        }
        const std::string name = line.substr(0, equals);
        const std::string text = line.substr(equals + 1);
        // The name filter text is taken before any number parsing, so any text, even an empty one,
        // is accepted.
        if (name == "ScanSearchstr") {
            SetScanSearchstr(text);
            continue;
        }
        unsigned long value = 0;
        const bool flag = name == "Gattname" || name == "Scan_active";
        // The limit depends on the name: 1 for the two flags, 2 for the mode, 3 for the scan type,
        // and 0xFFFF otherwise. So "Gattname=2" and "Scan_interval=70000" are both refused.
        const unsigned long limit = flag                          ? 1
                                    : name == "Gap_discover_mode" ? gap_discover_observation
                                    : name == "ScanTyp"           ? scanQevDevice
                                                                  : 0xFFFF;
        if (!ParseNumber(text, limit, value)) {
            allRead = false;
            continue;
        }
        // This cast cannot lose bits for the names that use it, because their limit is 0xFFFF.
        const auto word = static_cast<std::uint16_t>(value);
        if (name == "Gattname")
            SetGattname(value != 0);
        else if (name == "Gap_discover_mode")
            SetGap_discover_mode(static_cast<gap_discover_mode>(value));
        else if (name == "Scan_interval")
            SetScan_interval(word);
        else if (name == "Scan_window")
            SetScan_window(word);
        else if (name == "Scan_active")
            SetScan_active(value != 0);
        else if (name == "Conn_interval_min")
            SetConn_interval_min(word);
        else if (name == "Conn_interval_max")
            SetConn_interval_max(word);
        else if (name == "Conn_timeout")
            SetConn_timeout(word);
        else if (name == "ScanTyp")
            SetScanTyp(static_cast<ScanTyp>(value));
        else
            allRead = false;
    }
    // An unknown name is also counted as refused, even when its value is a valid number.
    return allRead;
}

} // namespace ble
