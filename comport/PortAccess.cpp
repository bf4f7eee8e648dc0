/*
 * Works out who holds a serial device or why it cannot be opened, and turns that into text for the
 * user in German (language 0) or English. FindPortHolder first looks in /proc/locks for a lock on
 * the device node's inode and drops a holder whose process has ended. It then falls back to
 * scanning every process's fd links for the resolved device path, preferring a process whose
 * fdinfo shows a lock. For a refused open, stat gives the device's group and mode bits, which
 * decide between advising the user to join the group and advising them to ask an administrator.
 * ConsoleLanguage picks the language from the locale environment variables.
 */
#include "comport/PortAccess.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace comport {

namespace {

// Returns an empty string when the file cannot be opened, for example the comm file of a process
// that has already ended.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The trailing newline of comm is stripped; the name is empty when the process is gone.
std::string ProcessName(int pid) {
    std::string name = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

// "maj:min:inode" of /proc/locks: major and minor in hex, the inode in decimal.
bool ParseLockedFile(const std::string& field, unsigned& major, unsigned& minor, unsigned long& inode) {
    // Major and minor are read as hex and the inode as decimal, and both separators must be
    // colons: "08:01:1234" gives 8, 1 and 1234.
    std::istringstream in(field);
    char colon1 = 0, colon2 = 0;
    in >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> inode;
    return !in.fail() && colon1 == ':' && colon2 == ':';
}

// A process that has the device open: the one whose descriptor carries a lock (its fdinfo lists
// it) when there is one, else the first found. Our own process does not count.
std::optional<int> ProcessWithDeviceOpen(const std::string& device) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return std::nullopt;
    std::optional<int> firstOpen;
    std::optional<int> locking;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only all-digit directory names with a positive value are process entries.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == ::getpid())
            continue;
        const std::string base = "/proc/" + std::string(entry->d_name);
        std::error_code error;
        std::filesystem::directory_iterator fds(base + "/fd", error);
        // An fd directory that cannot be listed, as is usual for other users' processes, quietly
        // skips that process.
        for (; !error && fds != std::filesystem::directory_iterator(); fds.increment(error)) {
            std::error_code linkError;
            auto target = std::filesystem::read_symlink(fds->path(), linkError);
            // The caller passes the resolved path, so a symlinked device name still matches the
            // target that the fd link shows.
            if (linkError || target != device)
                continue;
            if (!firstOpen)
                firstOpen = static_cast<int>(pid);
            // Searching for "\nlock:" with the leading newline requires the word to start a line
            // of fdinfo.
            if (ReadSmallFile(base + "/fdinfo/" + fds->path().filename().string()).find("\nlock:") !=
                std::string::npos)
                locking = static_cast<int>(pid);
        }
        // A locking process ends the scan at once; otherwise every process is visited and the
        // first opener is kept.
        if (locking)
            break;
    }
    ::closedir(proc);
    return locking ? locking : firstOpen;
}

// Whether members of the device's group may read and write it, and the group is not root's.
bool GroupMayOpen(const std::string& devicePath) {
    struct stat info {};
    if (::stat(devicePath.c_str(), &info) != 0)
        return false;
    return info.st_gid != 0 && (info.st_mode & S_IRGRP) != 0 && (info.st_mode & S_IWGRP) != 0;
}

std::string UserName() {
    if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_name != nullptr)
        return user->pw_name;
    // The literal $USER is expanded by the user's shell when the suggested command is pasted.
    return "$USER";
}

std::string HolderText(const std::optional<PortHolder>& holder, int language) {
    if (!holder)
        return {};
    std::string text = (language == 0 ? "Prozess " : "process ") + std::to_string(holder->Pid);
    if (!holder->Name.empty())
        text += " (" + holder->Name + ")";
    return text;
}

} // namespace

// Lines have the form "1: FLOCK ADVISORY WRITE 1234 00:05:87 0 EOF", with the pid in the fifth
// field and the file in the sixth. The first holder line that matches wins.
std::optional<int> LockHolderIn(const std::string& locksText, unsigned major, unsigned minor,
                                unsigned long inode) {
    std::istringstream lines(locksText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, pidText, file;
        fields >> id >> kind;
        if (kind == "->") // a request waiting for the lock, not its holder
            continue;
        fields >> mode >> access >> pidText >> file;
        unsigned fileMajor = 0, fileMinor = 0;
        unsigned long fileInode = 0;
        if (fields.fail() || !ParseLockedFile(file, fileMajor, fileMinor, fileInode))
            continue;
        if (fileMajor != major || fileMinor != minor || fileInode != inode)
            continue;
        char* end = nullptr;
        long pid = std::strtol(pidText.c_str(), &end, 10);
        // The pid field must be a whole positive number; a malformed one moves on to the next
        // line.
        if (end != pidText.c_str() && *end == '\0' && pid > 0)
            return static_cast<int>(pid);
    }
    return std::nullopt;
}

std::optional<PortHolder> FindPortHolder(const std::string& devicePath) {
    struct stat info {};
    if (::stat(devicePath.c_str(), &info) != 0)
        return std::nullopt;
    // st_dev (the file system that holds the node), not st_rdev, because /proc/locks names a
    // locked file by the device of its inode.
    std::optional<int> pid = LockHolderIn(ReadSmallFile("/proc/locks"), ::major(info.st_dev),
                                          ::minor(info.st_dev), static_cast<unsigned long>(info.st_ino));
    // A lock outlives the process that took it when that process handed the descriptor on and
    // ended (flock(1) does): then the holder is whoever has the device open now.
    if (pid && !std::filesystem::exists("/proc/" + std::to_string(*pid)))
        pid.reset();
    if (!pid)
        pid = ProcessWithDeviceOpen(ResolvedDevicePath(devicePath));
    if (!pid)
        return std::nullopt;
    return PortHolder{*pid, ProcessName(*pid)};
}

// Falls back to the numeric gid as text when the group has no name, and returns empty when stat
// fails.
std::string DeviceGroup(const std::string& devicePath) {
    struct stat info {};
    if (::stat(devicePath.c_str(), &info) != 0)
        return {};
    if (const group* owner = ::getgrgid(info.st_gid); owner != nullptr && owner->gr_name != nullptr)
        return owner->gr_name;
    return std::to_string(info.st_gid);
}

// Symbolic links are resolved; on any error the path comes back unchanged.
std::string ResolvedDevicePath(const std::string& devicePath) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(devicePath, error);
    return error ? devicePath : resolved.string();
}

std::string PortProblemText(int comNumber, const std::string& devicePath, DeviceOpenStatus status,
                            int language) {
    const std::string port = "COM" + std::to_string(comNumber) + " (" + ResolvedDevicePath(devicePath) + ")";
    const bool german = language == 0;
    if (status == DeviceOpenStatus::NotPermitted) {
        std::string group = DeviceGroup(devicePath);
        // Group read and write rights are both needed, and a root-owned group does not count.
        if (!GroupMayOpen(devicePath)) {
            // Joining the group would not help (or would mean joining root's group): only an
            // administrator can open the device to users.
            if (german)
                return port +
                       ": keine Berechtigung, die Schnittstelle zu öffnen. Nur der Administrator darf "
                       "das Gerät öffnen: ihn bitten, es einer Gruppe wie \"dialout\" zu geben (udev-Regel) "
                       "und den Benutzer in diese Gruppe aufzunehmen.";
            return port +
                   ": no permission to open the port. Only the administrator may open the device: ask "
                   "them to give it to a group such as \"dialout\" (a udev rule) and to add your user to "
                   "that group.";
        }
        std::string join = "sudo usermod -aG " + group + " " + UserName();
        if (german)
            return port +
                   ": keine Berechtigung, die Schnittstelle zu öffnen. Das Gerät gehört der Gruppe \"" +
                   group + "\": den Benutzer in diese Gruppe aufnehmen (" + join +
                   ") und sich danach neu anmelden.";
        return port + ": no permission to open the port. The device belongs to the group \"" + group +
               "\": add your user to that group (" + join + ") and log in again.";
    }
    if (status == DeviceOpenStatus::Busy) {
        std::string holder = HolderText(FindPortHolder(devicePath), language);
        if (german)
            return port + " wird von einem anderen Programm benutzt" +
                   (holder.empty() ? "" : " (" + holder + ")") +
                   ". Das Programm beenden oder die Schnittstelle dort schließen.";
        return port + " is in use by another program" + (holder.empty() ? "" : " (" + holder + ")") +
               ". End that program or close the port there.";
    }
    // Any other status gives an empty text.
    return {};
}

// Gives the short state word for port lists, adding the holder to "busy" when one is found.
std::string PortStateText(const std::string& devicePath, DeviceOpenStatus status, int language) {
    const bool german = language == 0;
    switch (status) {
    case DeviceOpenStatus::Opened:
        return german ? "frei" : "usable";
    case DeviceOpenStatus::Busy: {
        std::string holder = HolderText(FindPortHolder(devicePath), language);
        std::string text = german ? "belegt" : "busy";
        return holder.empty() ? text : text + ": " + holder;
    }
    case DeviceOpenStatus::NotPermitted:
        return (german ? "keine Berechtigung: Gruppe " : "not permitted: group ") + DeviceGroup(devicePath);
    // Missing, and any value outside the listed cases, ends up as "missing".
    case DeviceOpenStatus::Missing:
        break;
    }
    return german ? "nicht vorhanden" : "missing";
}

// The first non-empty variable of LC_ALL, LC_MESSAGES and LANG decides: LANG=de_DE.UTF-8 gives 0
// and en_US gives 1. A non-German LC_ALL overrides a German LANG, and 1 is returned when none of
// them is set.
int ConsoleLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        return std::string(value).rfind("de", 0) == 0 ? 0 : 1;
    }
    return 1;
}

} // namespace comport
