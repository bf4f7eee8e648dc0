/*
 * These tests map the comN entries of a port directory to terminal devices, then check TComPort on
 * pseudo-terminals registered there. They cover opening and closing, read and write limits,
 * handshake framing, asynchronous and short writes, and the notifications the receive thread posts
 * to a message loop. They also check line-error messages, the receive watchdog under a virtual
 * clock, time-out and line-parameter changes, the settings file and the settings dialog. A
 * Recorder registers a target with the loop and collects what is posted there. Messages arrive
 * only while PumpUntil or PumpFor runs the loop, so each expectation about notifications follows a
 * pump.
 */
#include "PtyHarness.h"

#include "comport/ComPort.h"
#include "comport/PortAccess.h"
#include "platform/PlainMessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <termios.h>

using namespace comport;
using comporttest::PtyLine;
using comporttest::PumpFor;
using comporttest::PumpUntil;
using comporttest::TempPortDir;
namespace fs = std::filesystem;

namespace {

// Collects the messages posted to one target.
struct Recorder {
    // The port posts to target once it is passed to Open. Each message delivered while the loop is
    // pumped is appended as a copy.
    explicit Recorder(platform::MessageLoop& loop)
        : target(loop.RegisterTarget([this](const platform::Message& m) { messages.push_back(m); })) {}

    std::vector<std::uint32_t> Numbers() const {
        std::vector<std::uint32_t> numbers;
        for (const auto& m : messages)
            numbers.push_back(m.Msg);
        return numbers;
    }

    platform::TargetHandle target;
    std::vector<platform::Message> messages;
};

// Builds the byte vector from the whole string, so embedded NULs are kept.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Members are built in declaration order, so dir_ comes before the loop, and loop_ before
// recorder_, which registers with it in its initializer.
class ComPortTest : public ::testing::Test {
protected:
    TempPortDir dir_;
    platform::PlainMessageLoop loop_;
    Recorder recorder_{loop_};
};

// Sends one chunk and waits until the receive thread has taken note of it, so that each chunk
// is a data event of its own.
void SendEvent(TComPort& port, const PtyLine& line, const std::string& text) {
    // The counter is read before sending. The function therefore returns only once the receive
    // thread has counted one more data event, so each call is a separate event.
    std::uint64_t before = port.ReceivedDataEvents();
    line.Send(Bytes(text));
    ASSERT_TRUE(comporttest::WaitUntil([&] { return port.ReceivedDataEvents() > before; }));
}

} // namespace

// Only com3, the link PtyLine creates to the terminal, counts as a port. com1 points nowhere, com2
// is no terminal, com4 is a plain file, com0 and com257 are numbers not accepted, and comX, COM6
// and com7x have the wrong form.
TEST(PortMap, EntriesThatNameNoTerminalGiveNoPort) {
    TempPortDir dir;
    PtyLine line(dir, 3);
    dir.Link("com1", dir.Path() + "/nowhere");
    dir.Link("com2", "/dev/null");
    dir.File("com4");
    dir.Link("com0", line.SlavePath());
    dir.Link("com257", line.SlavePath());
    dir.Link("comX", line.SlavePath());
    dir.Link("COM6", line.SlavePath());
    dir.Link("com7x", line.SlavePath());

    auto ports = ListComPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].ComNumber, 3);
    EXPECT_EQ(ports[0].DevicePath, dir.Path() + "/com3");
    EXPECT_TRUE(ports[0].Present);
    EXPECT_TRUE(ports[0].Usable);

    TComPort port;
    EXPECT_EQ(port.GetMaxV24Devices(), 1);
    EXPECT_EQ(port.GetMaxV24Useable(), 1);
    // Index 0 yields 2 for COM3: the returned port numbers count from zero. Any other index yields
    // 0, as does Open for COM1, COM2 and COM4 (0, 1, 3).
    EXPECT_EQ(port.Get_DeviceV24(0), 2);
    EXPECT_EQ(port.Get_UseableV24(0), 2);
    for (int outside : {1, 256, 257, -1, 100000}) {
        EXPECT_EQ(port.Get_DeviceV24(outside), 0) << outside;
        EXPECT_EQ(port.Get_UseableV24(outside), 0) << outside;
    }
    for (int unopenable : {0, 1, 3})
        EXPECT_EQ(port.Open(0, 0, unopenable, false), INVALID_HANDLE_VALUE) << unopenable;
}

TEST(PortMap, MissingPortDirectoryGivesNoPorts) {
    TempPortDir dir;
    ::setenv("COMPORT_DIR", (dir.Path() + "/missing").c_str(), 1);
    EXPECT_TRUE(ListComPorts().empty());
    TComPort port;
    EXPECT_EQ(port.GetMaxV24Devices(), 0);
    EXPECT_EQ(port.GetMaxV24Useable(), 0);
    EXPECT_EQ(port.Get_UseableV24(0), 0);
    EXPECT_EQ(port.Open(0, 0, -1, false), INVALID_HANDLE_VALUE);
}

// With COMPORT_DIR unset, the comports directory under XDG_CONFIG_HOME decides. Before it exists,
// PortDirectory is empty and every candidate lies under /dev/. Once it holds com2, that directory
// is used, and DevicePathOfPort(1) resolves to com2, counting from zero.
TEST(PortMap, WithoutComportDirTheUsersConfigDirectoryOrTheDevicesPresentDecide) {
    TempPortDir scratch; // restores COMPORT_DIR afterwards
    ::unsetenv("COMPORT_DIR");
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    std::string savedXdg = oldXdg != nullptr ? oldXdg : "";
    std::string config = scratch.Path() + "/config";
    fs::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    EXPECT_EQ(PortDirectory(), "") << "no comports directory: the devices present";
    for (const auto& [number, path] : PortCandidates())
        EXPECT_EQ(path.rfind("/dev/", 0), 0u) << path;

    fs::create_directories(config + "/comports");
    PtyLine line(scratch, 9);
    fs::create_symlink(line.SlavePath(), config + "/comports/com2");
    EXPECT_EQ(PortDirectory(), config + "/comports");
    auto ports = ListComPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].ComNumber, 2);
    EXPECT_EQ(DevicePathOfPort(1), config + "/comports/com2");

    // The saved value is restored only if XDG_CONFIG_HOME was set before; otherwise it is unset
    // again.
    if (oldXdg != nullptr)
        ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// first holds COM3 (index 2). Check_AllV24 refreshes what second sees: the port is present but not
// usable until first closes it and the check runs again. The refusal text follows SetLanguage, 0
// for German and 1 for English, and showError false shows no box at all.
TEST_F(ComPortTest, PortHeldByAnotherComponentIsPresentButNotUsable) {
    PtyLine line(dir_, 3);
    TComPort first(&loop_);
    TComPort second(&loop_);
    std::vector<std::pair<std::string, std::string>> boxes;
    second.SetMessageBox(
        [&](const std::string& text, const std::string& caption) { boxes.emplace_back(text, caption); });

    ASSERT_NE(first.Open(recorder_.target, 0, 2, true), INVALID_HANDLE_VALUE);
    second.Check_AllV24();
    EXPECT_EQ(second.GetMaxV24Devices(), 1);
    EXPECT_EQ(second.Get_DeviceV24(0), 2);
    EXPECT_EQ(second.GetMaxV24Useable(), 0);

    struct Case {
        int language;
        bool showError;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The box names the device and the process that holds it (this test's, through `first`).
    const std::string device = "COM3 (" + ResolvedDevicePath(line.SlavePath()) + ")";
    const std::string holder = std::to_string(::getpid());
    const std::vector<Case> cases = {
        {0,
         true,
         {{"COM3 konnte nicht geöffnet werden!\n" + device + " wird von einem anderen Programm benutzt (Prozess " +
               holder + " (" + FindPortHolder(line.SlavePath())->Name +
               ")). Das Programm beenden oder die Schnittstelle dort schließen.",
           "Fehler"}}},
        {1,
         true,
         {{"Cannot open COM3! \n" + device + " is in use by another program (process " + holder + " (" +
               FindPortHolder(line.SlavePath())->Name + ")). End that program or close the port there.",
           "Error"}}},
        {0, false, {}},
    };
    for (const Case& c : cases) {
        boxes.clear();
        second.SetLanguage(c.language);
        EXPECT_EQ(second.Open(recorder_.target, 0, 2, c.showError), INVALID_HANDLE_VALUE);
        EXPECT_EQ(boxes, c.expected) << c.language;
        EXPECT_FALSE(second.IsOpen());
    }

    first.Close();
    second.Check_AllV24();
    EXPECT_EQ(second.GetMaxV24Useable(), 1);
    EXPECT_NE(second.Open(recorder_.target, 0, 2, true), INVALID_HANDLE_VALUE);
}

TEST_F(ComPortTest, OpenTakesThePortArgumentAndStoresThePortOpened) {
    PtyLine line(dir_, 5);
    TComPort port(&loop_);
    ASSERT_EQ(port.V24().Schnittstelle(), Com__1);
    // The port argument 4 counts from zero, so COM5 is opened and stored in the record. A second
    // Open while the port is open returns the same handle, even with another port argument.
    THandle handle = port.Open(recorder_.target, 0, 4, true);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(port.V24().Schnittstelle(), Com__5);
    EXPECT_EQ(port.Open(recorder_.target, 0, 0, true), handle);
    EXPECT_TRUE(port.IsOpen());
}

// COM2 (index 1) is held by holder. With AutoSearch the request for COM2 ends on COM4, the free
// terminal.
TEST_F(ComPortTest, AutoSearchOpensTheFirstFreePortPresent) {
    PtyLine held(dir_, 2);
    PtyLine free(dir_, 4);
    TComPort holder(&loop_);
    ASSERT_NE(holder.Open(recorder_.target, 0, 1, false), INVALID_HANDLE_VALUE);
    TComPort port(&loop_);
    port.AutoSearch = true;
    ASSERT_NE(port.Open(recorder_.target, 0, 1, false), INVALID_HANDLE_VALUE);
    EXPECT_EQ(port.V24().Schnittstelle(), Com__4);
}

// The terminal is first put into 19200 baud with ICANON and ECHO, and read back so the comparison
// uses the values the kernel kept. Open must switch to raw mode at 256000 with IXON for XonXoff
// and fNull for KeinNullZeichen. Close must restore every field, including the speed and c_cc.
TEST_F(ComPortTest, CloseRestoresTheLineSettingsFoundAtOpen) {
    PtyLine line(dir_, 1);
    termios before{};
    ASSERT_EQ(::tcgetattr(line.Keeper(), &before), 0);
    ::cfsetspeed(&before, B19200);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(line.Keeper(), TCSANOW, &before), 0);
    ASSERT_EQ(::tcgetattr(line.Keeper(), &before), 0);

    TComPort port(&loop_);
    port.V24().SetBaudrate(B256000);
    port.V24().SetHandshake(XonXoff);
    port.V24().SetKeinNullZeichen(true);
    ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);

    LineTermios applied;
    ASSERT_TRUE(ReadLineTermios(line.Keeper(), applied));
    EXPECT_EQ(applied.speed, 256000u);
    EXPECT_EQ(applied.lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(applied.oflag & OPOST, 0u);
    EXPECT_NE(applied.iflag & IXON, 0u);
    EXPECT_TRUE(port.LoadV24Parameter().fNull);
    EXPECT_TRUE(port.LineSettingsAccepted());

    port.Close();
    termios after{};
    ASSERT_EQ(::tcgetattr(line.Keeper(), &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc));
    EXPECT_FALSE(port.LoadV24Parameter().fNull);

    char buffer[8];
    // After Close, reads and writes of either kind return V24_NotOpen.
    EXPECT_EQ(port.Read(buffer, 4), V24_NotOpen);
    EXPECT_EQ(port.Write("AB", -1, false), V24_NotOpen);
    EXPECT_EQ(port.Write("AB", -1, true), V24_NotOpen);
}

// The buffer is filled with 'x', so buffer[n] shows whether Read wrote a terminating zero.
// Embedded NULs pass unless KeinNullZeichen is set, which drops them: "a\0b\0" reads as "ab" with
// n = 2. The 2000 ms receive time-out lets Read wait for the sent bytes.
TEST_F(ComPortTest, ReadStoresATerminatingZeroUnlessKeinStringAndDropsNulWhenAsked) {
    struct Case {
        bool keinString;
        bool keinNull;
        std::string sent;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {false, false, "hello", "hello"},
        {true, false, "hello", "hello"},
        {false, false, std::string("a\0b", 3), std::string("a\0b", 3)},
        {false, true, std::string("a\0b\0", 4), "ab"},
    };
    PtyLine line(dir_, 1);
    for (const Case& c : cases) {
        TComPort port(&loop_);
        port.V24().SetKeinString(c.keinString);
        port.V24().SetKeinNullZeichen(c.keinNull);
        port.V24().SetRXTimeOut(2000);
        ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
        line.Send(Bytes(c.sent));
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        int n = port.Read(buffer, 16);
        ASSERT_EQ(n, static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), c.expected);
        EXPECT_EQ(buffer[n], c.keinString ? 'x' : '\0');
        port.Close();
    }
}

TEST_F(ComPortTest, ReadsAndWritesBeyondTheBuffersPassedAreRefused) {
    PtyLine line(dir_, 1);
    TComPort port(&loop_);
    ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
    char small[8];
    // Without KeinString the terminating 0 needs a byte of its own.
    EXPECT_EQ(port.Read(std::span<char>(small), 8), V24_BufferTooSmall);
    line.Send(Bytes("abc"));
    EXPECT_EQ(port.Read(std::span<char>(small), 7), 3);

    const char text[] = "ABCDEF";
    // A length beyond the span is refused, and -1 takes the span's own length, 3. A negative
    // length other than -1 is refused.
    EXPECT_EQ(port.Write(std::span<const char>(text, 3), 4, false), V24_BufferTooSmall);
    EXPECT_EQ(port.Write(std::span<const char>(text, 3), -1, false), 3);
    EXPECT_EQ(line.Receive(3), Bytes("ABC"));
    EXPECT_EQ(port.Write(text, -5, false), V24_BufferTooSmall);

    std::vector<char> big(V24_TxBufferSize + 1, 'z');
    // V24_TxBufferSize + 1 bytes never fit. With Qev_XonXoff the two framing bytes are added, so
    // V24_TxBufferSize - 1 bytes are refused too. None of the refused writes reached the line.
    EXPECT_EQ(port.Write(big.data(), static_cast<int>(big.size()), true), V24_BufferTooSmall);
    port.ChangeHandShake(Qev_XonXoff);
    EXPECT_EQ(port.Write(big.data(), static_cast<int>(V24_TxBufferSize - 1), true), V24_BufferTooSmall);
    EXPECT_EQ(line.Drain(), 0u);
}

// Qev_XonXoff wraps each write in 0x13 and 0x11, and Write counts them: "AB" returns 4.
// ChangeHandShake switches the line back to plain writes but leaves the record's handshake as it
// was.
TEST_F(ComPortTest, QevHandshakeFramesEachWrite) {
    PtyLine line(dir_, 1);
    TComPort port(&loop_);
    port.V24().SetHandshake(Qev_XonXoff);
    ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
    EXPECT_EQ(port.Write("AB", -1, false), 4);
    EXPECT_EQ(line.Receive(4), (std::vector<std::uint8_t>{0x13, 0x41, 0x42, 0x11}));

    port.ChangeHandShake(NoHandshake);
    EXPECT_EQ(port.Write("AB", -1, false), 2);
    EXPECT_EQ(line.Receive(2), Bytes("AB"));
    EXPECT_EQ(port.V24().Handshake(), Qev_XonXoff) << "ChangeHandShake leaves the record";
}

// With no transmit time-out, a full buffer written asynchronously stays pending. Every later
// write, synchronous or not, returns V24_Busy until the other end has read it and the loop has
// been pumped.
TEST_F(ComPortTest, AsyncWriteUnderWayMakesTheNextWriteBusy) {
    PtyLine line(dir_, 1);
    TComPort port(&loop_);
    port.V24().SetTXTimeOut(0); // no limit: the write waits for the instrument
    ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
    // More than a pseudo-terminal holds while nobody reads the other end.
    std::vector<char> block(V24_TxBufferSize, 'q');
    EXPECT_EQ(port.Write(block.data(), static_cast<int>(block.size()), true), static_cast<int>(block.size()));
    EXPECT_EQ(port.Write("A", 1, true), V24_Busy);
    EXPECT_EQ(port.Write("A", 1, false), V24_Busy);

    EXPECT_EQ(line.Receive(block.size()).size(), block.size());
    int result = V24_Busy;
    ASSERT_TRUE(PumpUntil(loop_, [&] { return (result = port.Write("A", 1, true)) != V24_Busy; }));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(line.Receive(1), Bytes("A"));
}

// With a 30 ms limit, the synchronous write of a full buffer ends as V24_ShortWrite. Every later
// write returns that too, even after the line is drained, until GetWriteStatus is called.
TEST_F(ComPortTest, ShortWriteBlocksWritesUntilGetWriteStatus) {
    PtyLine line(dir_, 1);
    TComPort port(&loop_);
    port.V24().SetTXTimeOut(30);
    ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
    std::vector<char> block(V24_TxBufferSize, 'q');
    EXPECT_EQ(port.Write(block.data(), static_cast<int>(block.size()), false), V24_ShortWrite);
    EXPECT_EQ(port.Write("A", 1, false), V24_ShortWrite);
    EXPECT_EQ(port.Write("A", 1, true), V24_ShortWrite);

    line.Drain();
    port.GetWriteStatus();
    EXPECT_EQ(port.Write("A", 1, false), 1);
    EXPECT_EQ(line.Receive(1), Bytes("A"));
}

// COM3 is opened through index 2, and the message's WParam carries 3. After one WM_V24_DATA, no
// further one is posted until the owner reads, here 2 bytes, "ab". Reset_SetAktiv also re-arms the
// notification.
TEST_F(ComPortTest, OneDataNotificationPerRead) {
    PtyLine line(dir_, 3);
    TComPort port(&loop_);
    ASSERT_NE(port.Open(recorder_.target, 0, 2, true), INVALID_HANDLE_VALUE);

    SendEvent(port, line, "a");
    ASSERT_TRUE(PumpUntil(loop_, [&] { return recorder_.messages.size() == 1; }));
    EXPECT_EQ(recorder_.messages[0].Msg, WM_V24_DATA);
    EXPECT_EQ(recorder_.messages[0].WParam, 3u);
    EXPECT_EQ(recorder_.messages[0].LParam, 0);

    SendEvent(port, line, "b");
    PumpFor(loop_, 50);
    EXPECT_EQ(recorder_.messages.size(), 1u) << "no second notification before the owner reads";

    char buffer[16];
    EXPECT_EQ(port.Read(buffer, 8), 2);
    SendEvent(port, line, "c");
    ASSERT_TRUE(PumpUntil(loop_, [&] { return recorder_.messages.size() == 2; }));

    port.Reset_SetAktiv();
    SendEvent(port, line, "d");
    ASSERT_TRUE(PumpUntil(loop_, [&] { return recorder_.messages.size() == 3; }));
    EXPECT_EQ(recorder_.Numbers(), (std::vector<std::uint32_t>{WM_V24_DATA, WM_V24_DATA, WM_V24_DATA}));
}

// Open without a window handle but with a thread target posts thread messages. Their numbers
// (0x0BD0 for data, then one per line error) differ from the window messages, and WParam is 2 for
// COM2. The fixture's window target receives nothing.
TEST_F(ComPortTest, WithoutAWindowNotificationsAreThreadMessages) {
    PtyLine line(dir_, 2);
    Recorder thread(loop_);
    TComPort port(&loop_);
    ASSERT_NE(port.Open(0, thread.target, 1, true), INVALID_HANDLE_VALUE);
    SendEvent(port, line, "a");
    port.InjectLineErrors(CE_FRAME | CE_OVERRUN | CE_RXPARITY);
    ASSERT_TRUE(PumpUntil(loop_, [&] { return thread.messages.size() == 4; }));
    EXPECT_EQ(thread.Numbers(), (std::vector<std::uint32_t>{0x0BD0, 0x0BE4, 0x0BEE, 0x0BF8}));
    EXPECT_EQ(thread.messages[0].WParam, 2u);
    EXPECT_TRUE(recorder_.messages.empty());
}

// CE_FRAME, and also an empty flag set, give 0x87E4. Overrun gives 0x87EE and parity 0x87F8; all
// three together come in that order. Break and receive-overflow give nothing. The extra CE_FRAME
// gives PumpUntil a known count to stop at, and PumpFor then catches any surplus.
TEST_F(ComPortTest, LineErrorsBecomeOneNotificationPerFlag) {
    struct Case {
        std::uint32_t flags;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {CE_FRAME, {0x87E4}},
        {0, {0x87E4}},
        {CE_OVERRUN, {0x87EE}},
        {CE_RXPARITY, {0x87F8}},
        {CE_FRAME | CE_OVERRUN | CE_RXPARITY, {0x87E4, 0x87EE, 0x87F8}},
        {CE_BREAK, {}},
        {CE_RXOVER, {}},
    };
    PtyLine line(dir_, 1);
    TComPort port(&loop_);
    ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        recorder_.messages.clear();
        port.InjectLineErrors(c.flags);
        // A framing error afterwards marks the end of what this case posted.
        port.InjectLineErrors(CE_FRAME);
        std::vector<std::uint32_t> expected = c.expected;
        expected.push_back(0x87E4);
        ASSERT_TRUE(PumpUntil(loop_, [&] { return recorder_.messages.size() >= expected.size(); }));
        PumpFor(loop_, 20);
        EXPECT_EQ(recorder_.Numbers(), expected) << "flags " << c.flags;
    }
}

// The receive thread waits in short slices and reads the watchdog's time from a virtual clock.
class ComPortWatchdog : public ::testing::Test {
protected:
    // The second value is the watchdog's span: 4000 ms of virtual time bring no repeat
    // notification, 5001 ms do. The port must be configured before Open starts its receive thread.
    void SetUp() override {
        port_.SetReceiveTiming({10, 5000});
        ASSERT_NE(port_.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
    }

    // line_ registers in dir_ and port_ posts to loop_, so their declaration order is their
    // construction order.
    TempPortDir dir_;
    PtyLine line_{dir_, 1};
    platform::VirtualClockMessageLoop loop_;
    Recorder recorder_{loop_};
    TComPort port_{&loop_};
};

// Data keeps arriving but is never read. After the first notification, a second one comes only
// when the watchdog expires.
TEST_F(ComPortWatchdog, OwnerThatNeverReadsIsNotifiedAgainAfterTheWatchdog) {
    SendEvent(port_, line_, "1");
    ASSERT_TRUE(PumpUntil(loop_, [&] { return recorder_.messages.size() == 1; }));
    SendEvent(port_, line_, "2");
    SendEvent(port_, line_, "3"); // starts the watchdog
    loop_.Advance(4000);
    PumpFor(loop_, 60);
    EXPECT_EQ(recorder_.messages.size(), 1u);
    loop_.Advance(1001);
    ASSERT_TRUE(PumpUntil(loop_, [&] { return recorder_.messages.size() == 2; }));
    EXPECT_EQ(recorder_.messages[1].Msg, WM_V24_DATA);
}

// The owner reads "123" while the watchdog runs, and the next notification follows without new
// bytes.
TEST_F(ComPortWatchdog, ReadWhileTheWatchdogRunsBringsTheNextNotificationWithoutNewBytes) {
    SendEvent(port_, line_, "1");
    SendEvent(port_, line_, "2");
    SendEvent(port_, line_, "3");
    ASSERT_TRUE(PumpUntil(loop_, [&] { return recorder_.messages.size() == 1; }));
    char buffer[8];
    EXPECT_EQ(port_.Read(buffer, 4), 3);
    ASSERT_TRUE(PumpUntil(loop_, [&] { return recorder_.messages.size() == 2; }));
}

// -1 keeps a value, anything else replaces it. In case 1 the record keeps 300, 10000 and 1, and
// txPerByte becomes 0. In case 2 the receive constant 0 stays 0 in the record, while the port
// structure's third field carries 1. The first field is 20 in both cases.
TEST_F(ComPortTest, ChangeV24TimeOutKeepsWhatMinusOneNames) {
    struct Case {
        std::int32_t rxConst, txConst, rxPerByte, txPerByte;
        COMMTIMEOUTS port;
        std::int32_t recordRx, recordTx, recordRxPerChar, recordTxPerChar;
    };
    const std::vector<Case> cases = {
        {-1, -1, -1, 0, {20, 1, 300, 0, 10000}, 300, 10000, 1, 0},
        {0, -1, 0, -1, {20, 0, 1, 1, 10000}, 0, 10000, 0, 1},
    };
    PtyLine line(dir_, 1);
    for (const Case& c : cases) {
        TComPort port(&loop_);
        port.V24().SetRXTimeOut(300);
        port.V24().SetTXTimeOut(10000);
        port.V24().SetRXTimeOutproChar(1);
        port.V24().SetTXTimeOutproChar(1);
        ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
        port.ChangeV24TimeOut(c.rxConst, c.txConst, c.rxPerByte, c.txPerByte);
        EXPECT_EQ(port.LoadV24TimeOut(), c.port);
        EXPECT_EQ(port.V24().RXTimeOut(), c.recordRx);
        EXPECT_EQ(port.V24().TXTimeOut(), c.recordTx);
        EXPECT_EQ(port.V24().RXTimeOutproChar(), c.recordRxPerChar);
        EXPECT_EQ(port.V24().TXTimeOutproChar(), c.recordTxPerChar);
    }
}

TEST_F(ComPortTest, LineChangesReachTheDeviceAndOnlyChangeV24ParameterTheRecord) {
    PtyLine line(dir_, 1);
    TComPort port(&loop_);
    ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
    auto deviceSpeed = [&] {
        LineTermios now;
        ReadLineTermios(line.Keeper(), now);
        return now.speed;
    };
    // 4800 is the default record's speed for a port opened with no changes.
    EXPECT_EQ(deviceSpeed(), 4800u);

    // The saved parameters let LoadLastV24Parameter return to 4800 baud with no parity after the
    // changes below.
    port.SaveLastV24Parameter();
    // ChangeBaudrate changes only the device, and the record stays B__4800. An index past the baud
    // table changes nothing.
    port.ChangeBaudrate(B128000);
    EXPECT_EQ(deviceSpeed(), 128000u);
    EXPECT_EQ(port.V24().Baudrate(), B__4800);
    port.ChangeBaudrate(static_cast<BaudTag>(12));
    EXPECT_EQ(deviceSpeed(), 128000u) << "an index beyond the table changes nothing";

    // ChangeV24Parameter changes both the device and the record: speed, stop bits, parity and the
    // NUL flag.
    port.ChangeV24Parameter(B_19200, S_2, Even, true);
    EXPECT_EQ(deviceSpeed(), 19200u);
    DCB state = port.LoadV24Parameter();
    EXPECT_EQ(state.Parity, Even);
    EXPECT_EQ(state.StopBits, S_2);
    EXPECT_TRUE(state.fNull);
    EXPECT_EQ(port.V24().Baudrate(), B_19200);
    EXPECT_EQ(port.V24().StopBits(), S_2);
    EXPECT_EQ(port.V24().Paritaet(), Even);
    EXPECT_TRUE(port.V24().KeinNullZeichen());

    port.LoadLastV24Parameter();
    EXPECT_EQ(deviceSpeed(), 4800u);
    EXPECT_EQ(port.LoadV24Parameter().Parity, NoParity);

    // The notification delay set here is what GetRXNotificationTime reports.
    port.ChangeRXNotifyDelay(25);
    EXPECT_EQ(port.GetRXNotificationTime(), 25);
}

TEST_F(ComPortTest, ClearBufferDropsWaitingInput) {
    PtyLine line(dir_, 1);
    TComPort port(&loop_);
    ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
    SendEvent(port, line, "stale");
    // SendEvent has made sure "stale" reached the receive thread before the purge. Afterwards a
    // read finds nothing.
    port.ClearBuffer(PURGE_RXCLEAR | PURGE_TXCLEAR);
    char buffer[16];
    EXPECT_EQ(port.Read(buffer, 8), 0);
}

// Without StreamOn, Open writes no ComData.cfg. With StreamOn, it writes the record,
// V24ParameterSize bytes, into the directory set by SetNewConfigPath. Byte 12 holds the baud rate
// and byte 28 the port opened, 2 for COM3.
TEST_F(ComPortTest, SettingsFileFollowsStreamOn) {
    PtyLine line(dir_, 3);
    char pattern[] = "/tmp/comport-open-cfg-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::string cfgDir = pattern;
    std::string path = cfgDir + "/ComData.cfg";

    {
        TComPort port(&loop_);
        port.SetNewConfigPath(cfgDir.c_str());
        ASSERT_NE(port.Open(recorder_.target, 0, 2, true), INVALID_HANDLE_VALUE);
        EXPECT_FALSE(fs::exists(path)) << "StreamOn false touches no file";
    }
    {
        TComPort port(&loop_);
        port.StreamOn = true;
        port.SetNewConfigPath(cfgDir.c_str());
        port.V24().SetBaudrate(B_57600);
        ASSERT_NE(port.Open(recorder_.target, 0, 2, true), INVALID_HANDLE_VALUE);
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_EQ(bytes.size(), V24ParameterSize);
        EXPECT_EQ(bytes[12], B_57600);
        EXPECT_EQ(bytes[28], 2) << "the port actually opened";
    }
    fs::remove_all(cfgDir);
}

TEST_F(ComPortTest, DialogResultIsStoredAndReopensTheOpenPort) {
    PtyLine first(dir_, 1);
    PtyLine second(dir_, 2);
    TComPort port(&loop_);
    ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
    std::vector<std::int32_t> offered;
    // The dialog gets the usable ports counting from zero. Returning true with a changed record
    // makes OpenDialog reopen the port on COM2 at 38400, as the second terminal's speed shows.
    port.SetDialog(
        [&](V24ParameterTag& record, const TDlgParameter&, int, const std::vector<std::int32_t>& ports) {
            offered = ports;
            record.Schnittstelle = Com__2;
            record.Baudrate = B_38400;
            return true;
        });
    port.OpenDialog();
    EXPECT_EQ(offered, (std::vector<std::int32_t>{0, 1}));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.V24().Schnittstelle(), Com__2);
    LineTermios now;
    ASSERT_TRUE(ReadLineTermios(second.Keeper(), now));
    EXPECT_EQ(now.speed, 38400u);
}

TEST_F(ComPortTest, AbortedAsyncWriteLeavesLaterWritesAccepted) {
    // Ending a write on purpose is no short write: the next Write goes out without GetWriteStatus.
    using Abort = std::function<void(TComPort&)>;
    const std::vector<std::pair<const char*, Abort>> cases = {
        {"ClearBuffer", [](TComPort& p) { p.ClearBuffer(PURGE_TXABORT | PURGE_TXCLEAR); }},
        {"TXSuspend", [](TComPort& p) { p.TXSuspend(); }},
    };
    PtyLine line(dir_, 1);
    // Each case gets a fresh port on the same line. Draining and closing at the end leave nothing
    // behind for the next case.
    for (const auto& [name, abort] : cases) {
        TComPort port(&loop_);
        port.V24().SetTXTimeOut(0); // no limit: only the abort ends the write
        ASSERT_NE(port.Open(recorder_.target, 0, 0, true), INVALID_HANDLE_VALUE);
        std::vector<char> block(V24_TxBufferSize, 'q');
        ASSERT_EQ(port.Write(block.data(), static_cast<int>(block.size()), true),
                  static_cast<int>(block.size()));
        // With no transmit time-out, only this abort can end the pending write. After it, pumping
        // must bring a write that returns 1 rather than V24_Busy or V24_ShortWrite.
        abort(port);
        int result = V24_Busy;
        ASSERT_TRUE(PumpUntil(loop_, [&] { return (result = port.Write("A", 1, true)) != V24_Busy; }))
            << name;
        EXPECT_EQ(result, 1) << name;
        line.Drain();
        port.Close();
    }
}
