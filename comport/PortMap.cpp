/*
 * Maps COM numbers to Linux device paths. When a port directory is in force, its "comN" links
 * decide the mapping; otherwise the serial devices found under /dev are numbered from 1 in the
 * order they are found. PortCandidates chooses between these two sources, DevicePathOfPort looks
 * up one index in its result, and ListComPorts probes every candidate and drops those with no
 * terminal behind them. Nothing is cached, so every call scans the directory and /dev again.
 */
#include "comport/PortMap.h"

#include "comport/SerialDevice.h"
#include "comport/V24Types.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace comport {

namespace {

const char* const LinkPrefix = "com";

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr)
        return names;
    while (const dirent* entry = ::readdir(handle))
        names.emplace_back(entry->d_name);
    ::closedir(handle);
    return names;
}

// The number after a prefix, for names made only of the prefix and decimal digits; -1 otherwise.
long NumberAfter(const std::string& name, const std::string& prefix) {
    // The name must be longer than the prefix, so "com" alone gives -1. Leading zeros are
    // accepted: "com012" gives 12, just as "com12" does.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    std::string digits = name.substr(prefix.size());
    // Allowing at most four digits keeps strtol far from overflow; "com12345" gives -1.
    if (digits.size() > 4 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::strtol(digits.c_str(), nullptr, 10);
}

std::map<int, std::string> LinksInDirectory(const std::string& dir) {
    std::map<int, std::string> ports;
    for (const std::string& name : DirectoryEntries(dir)) {
        long number = NumberAfter(name, LinkPrefix);
        // Both "com0" and numbers above V24_MaxPorts give no port. When two names give the same
        // number ("com7" and "com007"), the entry read later from the directory overwrites the
        // earlier one.
        if (number >= 1 && number <= V24_MaxPorts)
            ports[static_cast<int>(number)] = dir + "/" + name;
    }
    return ports;
}

std::vector<std::string> DevicesNamed(const std::string& prefix) {
    std::vector<std::pair<long, std::string>> found;
    for (const std::string& name : DirectoryEntries("/dev")) {
        long number = NumberAfter(name, prefix);
        if (number >= 0)
            found.emplace_back(number, "/dev/" + name);
    }
    // Pairs sort by number first, so the order is numeric rather than by text: ttyUSB2 comes
    // before ttyUSB10.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

// COM numbers are handed out one after another across the groups. For example, ttyS0 and ttyS1
// with a UART plus ttyUSB0 give COM1, COM2 and COM3. Devices beyond V24_MaxPorts get no number.
std::map<int, std::string> DevicesPresent() {
    std::vector<std::string> devices;
    for (const std::string& path : DevicesNamed("ttyS"))
        if (HasUartBehind(path))
            devices.push_back(path);
    for (const char* prefix : {"ttyUSB", "ttyACM", "rfcomm"}) {
        auto group = DevicesNamed(prefix);
        devices.insert(devices.end(), group.begin(), group.end());
    }
    std::map<int, std::string> ports;
    for (std::size_t i = 0; i < devices.size() && i < static_cast<std::size_t>(V24_MaxPorts); ++i)
        ports[static_cast<int>(i) + 1] = devices[i];
    return ports;
}

} // namespace

std::string PortDirectory() {
    // A set COMPORT_DIR is returned as it is, with no check that it exists.
    if (const char* dir = std::getenv("COMPORT_DIR"))
        return dir;
    std::string config;
    // An empty XDG_CONFIG_HOME counts as unset, and HOME is used instead.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        config = std::string(home) + "/.config";
    if (config.empty())
        return {};
    std::string dir = config + "/comports";
    // A directory that does not exist gives an empty result, and PortCandidates then falls back to
    // scanning the devices.
    return IsDirectory(dir) ? dir : std::string();
}

std::map<int, std::string> PortCandidates() {
    // A set COMPORT_DIR is used even when it is missing: then there are no ports, rather than
    // the real devices of the machine a test or demo runs on.
    if (std::getenv("COMPORT_DIR") != nullptr)
        return LinksInDirectory(PortDirectory());
    std::string dir = PortDirectory();
    return dir.empty() ? DevicesPresent() : LinksInDirectory(dir);
}

std::string DevicePathOfPort(int portIndex) {
    // portIndex starts at 0, while the map's keys start at 1 (COM1 is index 0).
    if (portIndex < 0 || portIndex >= V24_MaxPorts)
        return {};
    auto ports = PortCandidates();
    auto it = ports.find(portIndex + 1);
    return it == ports.end() ? std::string() : it->second;
}

std::vector<TPortEntry> ListComPorts() {
    std::vector<TPortEntry> entries;
    for (const auto& [number, path] : PortCandidates()) {
        // Each candidate is opened and closed once here. Entries that are kept always have Present
        // set.
        DeviceOpenStatus status = ProbePortDevice(path);
        if (status == DeviceOpenStatus::Missing)
            continue;
        entries.push_back({number, path, true, status == DeviceOpenStatus::Opened, status});
    }
    return entries;
}

} // namespace comport
