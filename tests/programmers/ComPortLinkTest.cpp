// The back-ends' view of the port component, over a pseudo-terminal: bytes both ways unchanged
// (NUL and 0x80 included) and the line settings the loaders ask for.
#include "comport/ComPort.h"
#include "platform/PlainMessageLoop.h"
#include "programmers/ProgrammerUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace programmers;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test gets a pseudo-terminal: its slave side is linked as com9 in a per-process temp
// directory, and that directory is exported as COMPORT_DIR before the port is created and opened.
// The master descriptor then plays the device end of the line.
class ComPortLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetCurrentLoop(&loop);
        dir = std::filesystem::temp_directory_path() / ("bsl-link-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // POSIX requires grantpt and unlockpt on the master before the slave named by ptsname can
        // be opened; any failure stops the test in SetUp.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        std::filesystem::create_symlink(::ptsname(master), dir / "com9");
        ::setenv("COMPORT_DIR", dir.c_str(), 1);
        port = std::make_unique<comport::TComPort>(&loop);
        // The port needs a message target to open, but these tests never look at its messages, so
        // the handler does nothing.
        target = loop.RegisterTarget([](const platform::Message&) {});
        ASSERT_NE(port->Open(target, 0, 8, false), comport::INVALID_HANDLE_VALUE);
        link = MakeComPortLink(*port);
    }
    void TearDown() override {
        // The link was made from *port, so it is dropped before the port; the loop is cleared only
        // after both are gone.
        link.reset();
        port.reset();
        ::close(master);
        ::unsetenv("COMPORT_DIR");
        std::filesystem::remove_all(dir);
        platform::SetCurrentLoop(nullptr);
    }

    // What the master side receives, waiting for `count` bytes within a generous bound.
    Bytes MasterReceives(std::size_t count) const {
        // Polls at most 100 times for 50 ms each, so it gives up after about five seconds. A poll
        // timeout or error only uses up a try. A short result is returned as it is and then fails
        // the caller's comparison.
        Bytes got;
        for (int tries = 0; tries < 100 && got.size() < count; ++tries) {
            pollfd fd{master, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            std::uint8_t chunk[64];
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n > 0)
                got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }

    // Calls the link's Read until count bytes have arrived or 100 tries have passed, sleeping 10
    // ms after each read that yields nothing or fails.
    Bytes LinkReads(std::size_t count) const {
        Bytes got;
        for (int tries = 0; tries < 100 && got.size() < count; ++tries) {
            std::uint8_t chunk[64];
            const int n = link->Read(chunk);
            if (n > 0)
                got.insert(got.end(), chunk, chunk + n);
            else
                ::usleep(10000);
        }
        return got;
    }

    platform::PlainMessageLoop loop;
    std::filesystem::path dir;
    int master = -1;
    platform::TargetHandle target = 0;
    std::unique_ptr<comport::TComPort> port;
    std::unique_ptr<IProgrammerPort> link;
};

// The frame holds 0x00, 0x80 and 0xFF bytes under even parity. Both directions must carry each
// byte with no translation, or the vectors differ.
TEST_F(ComPortLinkTest, LoaderBytesPassUnchangedBothWays) {
    link->ChangeV24Parameter(9600, TStopBits::One, TParity::Even, false);
    const Bytes frame = {0x80, 0x10, 0x00, 0x00, 0x13, 0x11, 0xFF};
    EXPECT_EQ(link->Write(frame), static_cast<int>(frame.size()));
    EXPECT_EQ(MasterReceives(frame.size()), frame);

    const Bytes reply = {0x90, 0x00, 0x80, 0x00, 0x0A};
    ASSERT_EQ(::write(master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    EXPECT_EQ(LinkReads(reply.size()), reply);
}

TEST_F(ComPortLinkTest, LineSettingsReachThePort) {
    struct Case {
        std::uint32_t baud;
        TStopBits stop;
        TParity parity;
        bool noNull;
    };
    const Case cases[] = {
        {9600, TStopBits::One, TParity::Even, false},
        {38400, TStopBits::One, TParity::Even, false},
        {9600, TStopBits::Two, TParity::None, true},
        {115200, TStopBits::One, TParity::None, false},
    };
    // The starting DCB is saved through the link and read back from the port, so restoring at the
    // end must give an equal DCB.
    link->SaveLastV24Parameter();
    const comport::DCB saved = port->LoadV24Parameter();
    for (const auto& c : cases) {
        link->ChangeV24Parameter(c.baud, c.stop, c.parity, c.noNull);
        const comport::DCB dcb = port->LoadV24Parameter();
        EXPECT_EQ(dcb.BaudRate, c.baud);
        // The enums are compared to the DCB fields through a cast, so their underlying values must
        // be the codes the port stores.
        EXPECT_EQ(dcb.StopBits, static_cast<std::uint8_t>(c.stop));
        EXPECT_EQ(dcb.Parity, static_cast<std::uint8_t>(c.parity));
        EXPECT_EQ(dcb.fNull, c.noNull);
    }
    link->LoadLastV24Parameter();
    EXPECT_EQ(port->LoadV24Parameter(), saved);
}

} // namespace
