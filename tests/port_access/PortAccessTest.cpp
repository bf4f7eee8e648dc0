// Finding who holds a port and wording why a port cannot be used.
#include "comport/PortAccess.h"
#include "../comport/PtyHarness.h"
#include "comport/PortMap.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace comport {
namespace {

// Lines as /proc/locks shows them: a flock holder, a POSIX lock, and a request waiting for a lock.
constexpr const char* LocksText = "1: POSIX  ADVISORY  WRITE 812 00:1a:4711 0 EOF\n"
                                  "2: FLOCK  ADVISORY  WRITE 4242 00:19:7 0 EOF\n"
                                  "2: -> FLOCK  ADVISORY  WRITE 5151 00:19:7 0 EOF\n"
                                  "3: FLOCK  ADVISORY  WRITE 99 fd:01:123456 0 EOF\n"
                                  "garbage line\n";

// Each case gives a file's device numbers and inode. The holder is matched on the
// major:minor:inode field, with the device numbers read as hex, while the "->" line of a waiting
// request and the garbage line are skipped.
TEST(LockHolder, FindsTheHolderOfTheLockOnThatFile) {
    struct Case {
        unsigned major, minor;
        unsigned long inode;
        std::optional<int> pid;
    };
    const Case cases[] = {
        {0x00, 0x19, 7, 4242},         // the holder, not the waiting request
        {0x00, 0x1a, 4711, 812},       // POSIX locks count too
        {0xfd, 0x01, 123456, 99},      // hex major and minor
        {0x00, 0x19, 8, std::nullopt}, // same file system, other file
        {0x01, 0x19, 7, std::nullopt}, // same inode, other file system
    };
    // The message prints the device numbers in hex, so a failure reads like the /proc/locks field.
    for (const Case& c : cases)
        EXPECT_EQ(LockHolderIn(LocksText, c.major, c.minor, c.inode), c.pid)
            << std::hex << c.major << ":" << c.minor << ":" << std::dec << c.inode;
}

TEST(PortAccess, ABusyPortNamesTheProcessThatLockedIt) {
    comporttest::TempPortDir dir;
    comporttest::PtyLine line(dir, 3);
    std::string path = dir.Path() + "/com3";
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Taking an exclusive flock on the port makes this process the holder that FindPortHolder must
    // report.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    std::optional<PortHolder> holder = FindPortHolder(path);
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->Pid, ::getpid());

    // Exactly one port is listed here, and the lock above makes it Busy.
    std::vector<TPortEntry> ports = ListComPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].Status, DeviceOpenStatus::Busy);
    std::string pid = std::to_string(::getpid());
    // The last argument picks the language: 1 gives the English texts checked here, and 0 gives
    // the German one below.
    EXPECT_EQ(PortStateText(path, DeviceOpenStatus::Busy, 1),
              "busy: process " + pid + " (" + holder->Name + ")");
    std::string english = PortProblemText(3, path, DeviceOpenStatus::Busy, 1);
    // rfind at position 0 is a starts-with check. The message names the port both as COM3 and by
    // its resolved device path.
    EXPECT_EQ(english.rfind(
                  "COM3 (" + ResolvedDevicePath(path) + ") is in use by another program (process " + pid, 0),
              0u)
        << english;
    std::string german = PortProblemText(3, path, DeviceOpenStatus::Busy, 0);
    EXPECT_NE(german.find("wird von einem anderen Programm benutzt (Prozess " + pid), std::string::npos)
        << german;
    ::close(fd);
}

// The device node as a USB adapter has it on Debian: root's, group dialout, mode 0660.
bool GiveToDialout(const std::string& path) {
    // chown with uid -1 leaves the owner unchanged and sets only the group. The && chain returns
    // false as soon as the group is missing or a call fails, and the caller then skips the test.
    const group* dialout = ::getgrnam("dialout");
    return dialout != nullptr && ::chown(path.c_str(), static_cast<uid_t>(-1), dialout->gr_gid) == 0 &&
           ::chmod(path.c_str(), 0660) == 0;
}

TEST(PortAccess, APortNotPermittedNamesTheGroupAndHowToJoinIt) {
    comporttest::TempPortDir dir;
    comporttest::PtyLine line(dir, 2);
    std::string path = dir.Path() + "/com2";
    if (!GiveToDialout(line.SlavePath()))
        GTEST_SKIP() << "needs root and a group dialout";

    // With the device in group dialout and mode 0660, the advice names that group, the usermod
    // command to join it and the need to log in again.
    std::string english = PortProblemText(2, path, DeviceOpenStatus::NotPermitted, 1);
    EXPECT_NE(english.find("COM2 (" + ResolvedDevicePath(path) + "): no permission"), std::string::npos)
        << english;
    EXPECT_NE(english.find("group \"dialout\""), std::string::npos) << english;
    EXPECT_NE(english.find("usermod -aG dialout "), std::string::npos) << english;
    EXPECT_NE(english.find("log in again"), std::string::npos) << english;
    std::string german = PortProblemText(2, path, DeviceOpenStatus::NotPermitted, 0);
    EXPECT_NE(german.find("Gruppe \"dialout\""), std::string::npos) << german;
    EXPECT_NE(german.find("neu anmelden"), std::string::npos) << german;
    EXPECT_EQ(PortStateText(path, DeviceOpenStatus::NotPermitted, 1), "not permitted: group dialout");
    // A usable port needs no explanation.
    EXPECT_EQ(PortProblemText(2, path, DeviceOpenStatus::Opened, 1), "");
}

TEST(PortAccess, ADeviceOnlyRootMayOpenSendsTheUserToTheAdministrator) {
    comporttest::TempPortDir dir;
    comporttest::PtyLine line(dir, 2);
    std::string path = dir.Path() + "/com2";
    // Group 0 and mode 0600 give access to root alone, so joining a group would not help, and the
    // test is skipped when these changes are not allowed.
    if (::chown(line.SlavePath().c_str(), static_cast<uid_t>(-1), 0) != 0 ||
        ::chmod(line.SlavePath().c_str(), 0600) != 0)
        GTEST_SKIP() << "needs root";

    // The text must send the user to the administrator rather than suggest a usermod command.
    std::string english = PortProblemText(2, path, DeviceOpenStatus::NotPermitted, 1);
    EXPECT_NE(english.find("no permission"), std::string::npos) << english;
    EXPECT_NE(english.find("administrator"), std::string::npos) << english;
    EXPECT_EQ(english.find("usermod"), std::string::npos) << english; // joining root's group is no advice
}

} // namespace
} // namespace comport
