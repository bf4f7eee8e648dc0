/*
 * Checks how a settings record becomes a DCB and then termios fields, and how line-error counters
 * and output draining behave. Most cases build a record with Record, pass it through BuildDcb and
 * MapDcbToTermios, and compare only the masked bits under test, so unrelated flags cannot make a
 * case fail.
 */
#include "comport/TermiosMapping.h"
#include "comport/SerialDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace comport;

namespace {

// Mask of the framing and flow bits, so comparisons ignore CREAD, CLOCAL and anything else in
// cflag.
constexpr std::uint32_t FramingBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

// Sets only these five fields; every other field keeps V24ParameterTag's default.
V24ParameterTag Record(BaudTag baud, DatBitTag bits, ParitaetTag parity, StopBitTag stop, HandshakeTag hs) {
    V24ParameterTag r;
    r.Baudrate = baud;
    r.DatenBits = bits;
    r.Paritaet = parity;
    r.StopBits = stop;
    r.Handshake = hs;
    return r;
}

} // namespace

TEST(TermiosMapping, EveryBaudIndexGivesItsRate) {
    // Indexed by BaudTag value: index 3 gives 9600 and index 9 gives 256000.
    const std::uint32_t expected[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000, 256000};
    for (std::int32_t i = 0; i < BaudTagCount; ++i) {
        LineTermios line =
            MapDcbToTermios(BuildDcb(Record(static_cast<BaudTag>(i), D_8, NoParity, S_1, NoHandshake)));
        EXPECT_EQ(line.speed, expected[i]) << "index " << i;
    }
    // An index beyond the table is no table look-up: the default rate.
    EXPECT_EQ(BaudRateOf(12), 4800u);
    // Negative indices fall back the same way as too large ones.
    EXPECT_EQ(BaudRateOf(-3), 4800u);
}

TEST(TermiosMapping, FramingOfEveryParityStopBitAndDataBitSetting) {
    struct Case {
        DatBitTag bits;
        ParitaetTag parity;
        StopBitTag stop;
        std::uint32_t framing;
    };
    // Mark maps to PARENB with PARODD and CMSPAR, Space to PARENB with CMSPAR alone; 1.5 and 2
    // stop bits both give CSTOPB, since termios has no 1.5 setting.
    const std::vector<Case> cases = {
        {D_8, NoParity, S_1, CS8},
        {D_7, NoParity, S_1, CS7},
        {D_8, Odd, S_1, CS8 | PARENB | PARODD},
        {D_8, Even, S_1, CS8 | PARENB},
        {D_7, Mark, S_1, CS7 | PARENB | PARODD | CMSPAR},
        {D_8, Space, S_1, CS8 | PARENB | CMSPAR},
        {D_8, NoParity, S1_5, CS8 | CSTOPB},
        {D_8, NoParity, S_2, CS8 | CSTOPB},
        {D_7, Even, S_2, CS7 | PARENB | CSTOPB},
    };
    for (const Case& c : cases) {
        LineTermios line = MapDcbToTermios(BuildDcb(Record(B__9600, c.bits, c.parity, c.stop, NoHandshake)));
        EXPECT_EQ(line.cflag & FramingBits, c.framing) << c.bits << "/" << c.parity << "/" << c.stop;
        // Every mapping sets CREAD and CLOCAL and leaves INPCK off, whatever the parity.
        EXPECT_EQ(line.cflag & (CREAD | CLOCAL), static_cast<std::uint32_t>(CREAD | CLOCAL));
        EXPECT_EQ(line.iflag & INPCK, 0u) << "no parity checking";
    }
}

TEST(TermiosMapping, EachHandshake) {
    struct Case {
        HandshakeTag handshake;
        std::uint32_t iflag;
        bool crtscts;
        std::uint8_t rtsControl;
    };
    // Qev_XonXoff maps exactly like XonXoff, setting IXON but not IXOFF; the out-of-range value 7
    // is treated as no handshake.
    const std::vector<Case> cases = {
        {NoHandshake, 0, false, RTS_CONTROL_ENABLE},
        {RTS_CTS, 0, true, RTS_CONTROL_HANDSHAKE},
        {XonXoff, IXON, false, RTS_CONTROL_ENABLE},
        {Qev_XonXoff, IXON, false, RTS_CONTROL_ENABLE},
        {static_cast<HandshakeTag>(7), 0, false, RTS_CONTROL_ENABLE},
    };
    for (const Case& c : cases) {
        DCB dcb = BuildDcb(Record(B__4800, D_8, NoParity, S_1, c.handshake));
        LineTermios line = MapDcbToTermios(dcb);
        EXPECT_EQ(line.iflag & (IXON | IXOFF), c.iflag) << c.handshake;
        EXPECT_EQ((line.cflag & CRTSCTS) != 0, c.crtscts) << c.handshake;
        EXPECT_EQ(dcb.fRtsControl, c.rtsControl) << c.handshake;
        // In every case the DCB wants RTS raised and DTR not, and the flow characters stay the
        // usual XON and XOFF values.
        EXPECT_TRUE(WantsRts(dcb));
        EXPECT_FALSE(WantsDtr(dcb));
        EXPECT_EQ(line.startChar, 0x11);
        EXPECT_EQ(line.stopChar, 0x13);
    }
}

TEST(TermiosMapping, ChangingTheHandshakeClearsTheOldOne) {
    // Starts from RTS_CTS so the switch must clear the CTS flow flag and return RTS control to
    // plain enable.
    DCB dcb = BuildDcb(Record(B__4800, D_8, NoParity, S_1, RTS_CTS));
    ApplyHandshake(dcb, XonXoff);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_TRUE(dcb.fOutX);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
    ApplyHandshake(dcb, NoHandshake);
    EXPECT_FALSE(dcb.fOutX);
}

TEST(TermiosMapping, TheLineIsRaw) {
    // A default record must still give a raw line: no echo, canonical mode, signals, output
    // processing or input translation.
    LineTermios line = MapDcbToTermios(BuildDcb(V24ParameterTag{}));
    EXPECT_EQ(line.lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.oflag & OPOST, 0u);
    EXPECT_EQ(line.iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u);
}

TEST(TermiosMapping, OpenTimeoutsFromTheRecord) {
    struct Case {
        std::int32_t rx, rxPerChar, tx, txPerChar;
        COMMTIMEOUTS expected;
    };
    // Expected fields in COMMTIMEOUTS order: interval, read multiplier, read constant, write
    // multiplier, write constant. The interval is always 20 and the write fields copy the record;
    // a read time of 0 gives a read constant of 1 when the per-character value is 0, but 0 when it
    // is 1.
    const std::vector<Case> cases = {
        {0, 0, 1000, 0, {20, 0, 1, 0, 1000}},
        {0, 1, 10000, 1, {20, 1, 0, 1, 10000}},
        {300, 0, 50, 2, {20, 0, 300, 2, 50}},
    };
    for (const Case& c : cases) {
        V24ParameterTag r;
        r.RXTimeOut = c.rx;
        r.RXTimeOutproChar = c.rxPerChar;
        r.TXTimeOut = c.tx;
        r.TXTimeOutproChar = c.txPerChar;
        EXPECT_EQ(BuildTimeouts(r), c.expected) << c.rx << "/" << c.rxPerChar;
    }
}

TEST(TermiosMapping, NullDiscardingComesFromTheRecord) {
    V24ParameterTag r;
    r.KeinNullZeichen = true;
    EXPECT_TRUE(BuildDcb(r).fNull);
    r.KeinNullZeichen = false;
    EXPECT_FALSE(BuildDcb(r).fNull);
}

TEST(LineErrors, GrowingCountersBecomeFlags) {
    // All counters start at 1; a counter that grows by any amount, such as overrun going from 1 to
    // 3, sets its one flag, and counters that stay equal set none.
    LineErrorCounters before{1, 1, 1, 1, 1};
    struct Case {
        LineErrorCounters after;
        std::uint32_t flags;
    };
    const std::vector<Case> cases = {
        {{1, 1, 1, 1, 1}, 0},
        {{2, 1, 1, 1, 1}, CE_FRAME},
        {{1, 3, 1, 1, 1}, CE_OVERRUN},
        {{1, 1, 2, 1, 1}, CE_RXPARITY},
        {{1, 1, 1, 2, 1}, CE_BREAK},
        {{1, 1, 1, 1, 2}, CE_RXOVER},
        {{2, 2, 2, 1, 1}, CE_FRAME | CE_OVERRUN | CE_RXPARITY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineErrorFlags(before, c.after), c.flags);
}

TEST(LineDrain, APeerThatHoldsTheLineCannotHoldTheDrain) {
    // A socket pair stands in for a line whose peer takes nothing: its output queue stays full
    // like a UART's under flow control, which a pseudo-terminal cannot show.
    struct Case {
        bool peerReads;
        bool drained;
    };
    for (const Case& c : std::vector<Case>{{false, false}, {true, true}}) {
        int ends[2];
        // Unlike a pseudo-terminal, a stream socket keeps written bytes queued until the peer
        // reads them.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        const std::string data(4096, 'q');
        // The ASSERT requires the whole 4096-byte block to be accepted by a single write.
        ASSERT_EQ(::write(ends[0], data.data(), data.size()), static_cast<ssize_t>(data.size()));
        if (c.peerReads) {
            std::string got(data.size(), '\0');
            ASSERT_EQ(::read(ends[1], got.data(), got.size()), static_cast<ssize_t>(got.size()));
        }
        // With 30 ms allowed, DrainOutput must give up while the bytes are still queued and report
        // success once the peer has read them all.
        EXPECT_EQ(DrainOutput(ends[0], std::chrono::milliseconds(30)), c.drained) << c.peerReads;
        ::close(ends[0]);
        ::close(ends[1]);
    }
}
