/*
 * Turns a settings record into a device control block and timeouts, and a block into termios
 * fields and the modem lines it wants. BuildDcb checks each record field against its range before
 * copying it and then hands flow control to ApplyHandshake; MapDcbToTermios reads only the block.
 * A record therefore reaches the tty driver as BuildDcb, then MapDcbToTermios, WantsDtr and
 * WantsRts. Nothing here keeps state or touches a device.
 */
#include "comport/TermiosMapping.h"

#include <termios.h>

namespace comport {

namespace {

// Only 5, 6 and 7 get their own size; any other value, such as 0 or 9, gives CS8.
std::uint32_t CharacterSizeFlag(std::uint8_t byteSize) {
    switch (byteSize) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// Mark and space use CMSPAR (stick parity), where PARODD picks a parity bit of 1 (mark) or 0
// (space). An unknown value gives no parity bits at all.
std::uint32_t ParityFlags(std::uint8_t parity) {
    switch (parity) {
    case Odd:
        return PARENB | PARODD;
    case Even:
        return PARENB;
    case Mark:
        return PARENB | CMSPAR | PARODD;
    case Space:
        return PARENB | CMSPAR;
    default:
        return 0;
    }
}

} // namespace

std::uint32_t BaudRateOf(std::int32_t baudIndex) {
    if (baudIndex < 0 || baudIndex >= BaudTagCount)
        return BaudRateTable[B__4800];
    return BaudRateTable[baudIndex];
}

DCB BuildDcb(const V24ParameterTag& record) {
    DCB dcb;
    dcb.BaudRate = BaudRateOf(record.Baudrate);
    // Only D_7 gives 7 data bits; every other record value gives 8.
    dcb.ByteSize = record.DatenBits == D_7 ? 7 : 8;
    dcb.Parity = (record.Paritaet >= 0 && record.Paritaet < ParitaetTagCount)
                     ? static_cast<std::uint8_t>(record.Paritaet)
                     : static_cast<std::uint8_t>(NoParity);
    dcb.StopBits = (record.StopBits >= 0 && record.StopBits < StopBitTagCount)
                       ? static_cast<std::uint8_t>(record.StopBits)
                       : static_cast<std::uint8_t>(S_1);
    dcb.fBinary = true;
    dcb.fNull = record.KeinNullZeichen;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    ApplyHandshake(dcb, record.Handshake);
    return dcb;
}

void ApplyHandshake(DCB& dcb, HandshakeTag handshake) {
    dcb.fOutX = false;
    dcb.fOutxCtsFlow = false;
    // Reset here so that a block that was set to RTS_CTS does not keep the RTS handshake after the
    // handshake changes.
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    switch (handshake) {
    case XonXoff:
    case Qev_XonXoff:
        dcb.fOutX = true;
        break;
    case RTS_CTS:
        dcb.fOutxCtsFlow = true;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    default:
        break;
    }
}

COMMTIMEOUTS BuildTimeouts(const V24ParameterTag& record) {
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = 20;
    timeouts.ReadTotalTimeoutMultiplier = static_cast<std::uint32_t>(record.RXTimeOutproChar);
    timeouts.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(record.RXTimeOut);
    // Only when both are zero: with RXTimeOutproChar 5 and RXTimeOut 0 the constant stays 0 and a
    // read still gets 5 ms per byte.
    if (record.RXTimeOut == 0 && record.RXTimeOutproChar == 0)
        timeouts.ReadTotalTimeoutConstant = 1;
    timeouts.WriteTotalTimeoutMultiplier = static_cast<std::uint32_t>(record.TXTimeOutproChar);
    timeouts.WriteTotalTimeoutConstant = static_cast<std::uint32_t>(record.TXTimeOut);
    return timeouts;
}

LineTermios MapDcbToTermios(const DCB& dcb) {
    LineTermios line;
    line.iflag = 0;
    if (dcb.fOutX)
        line.iflag |= IXON;
    if (dcb.fInX)
        line.iflag |= IXOFF;
    if (dcb.fParity)
        line.iflag |= INPCK;
    line.oflag = 0;
    line.lflag = 0;
    // CREAD turns the receiver on and CLOCAL makes the line ignore carrier; the bit rate goes
    // separately in speed.
    line.cflag = CREAD | CLOCAL | CharacterSizeFlag(dcb.ByteSize) | ParityFlags(dcb.Parity);
    // 1.5 stop bits are sent as 2: a Linux UART knows no half bits.
    if (dcb.StopBits == S1_5 || dcb.StopBits == S_2)
        line.cflag |= CSTOPB;
    // Either side of RTS/CTS in the block sets CRTSCTS, which covers both directions at once.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        line.cflag |= CRTSCTS;
    line.vmin = 1;
    line.vtime = 0;
    line.startChar = dcb.XonChar;
    line.stopChar = dcb.XoffChar;
    line.speed = dcb.BaudRate;
    return line;
}

// Any value but DTR_CONTROL_DISABLE counts as on, so a block from BuildDcb keeps DTR low.
bool WantsDtr(const DCB& dcb) {
    return dcb.fDtrControl != DTR_CONTROL_DISABLE;
}

// Enable and handshake both raise RTS, so every block from BuildDcb wants RTS on.
bool WantsRts(const DCB& dcb) {
    return dcb.fRtsControl != RTS_CONTROL_DISABLE;
}

} // namespace comport
