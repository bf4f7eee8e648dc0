// From the component's line settings to what a Linux serial driver is told.
//
// The instruments' tools describe a line by the settings record and a device control block; a
// Linux tty wants termios flags. These are pure functions, so the whole mapping (every bit rate,
// parity including mark and space, stop bits, data bits, each handshake) can be checked without
// a device. The bit rate is kept as a number: the device layer applies it as a custom rate, which
// also covers 128000 and 256000 bit/s.
#pragma once

#include "comport/V24Types.h"

#include <cstdint>

namespace comport {

// The termios fields the component sets, with the kernel's flag values.
struct LineTermios {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0; // without the bit-rate bits
    std::uint32_t lflag = 0;
    std::uint8_t vmin = 1;
    std::uint8_t vtime = 0;
    std::uint8_t startChar = 0x11;
    std::uint8_t stopChar = 0x13;
    std::uint32_t speed = 0; // bit/s, input and output alike

    bool operator==(const LineTermios&) const = default;
};

// Bit rate of a baud index; an index outside the table gives 4800 bit/s, the default rate.
std::uint32_t BaudRateOf(std::int32_t baudIndex);

// The device control block a port is opened with: binary line, RTS on, DTR off, no parity
// checking, the record's rate, data bits, parity, stop bits and NUL discarding, and its handshake.
DCB BuildDcb(const V24ParameterTag& record);
// Clears any flow control and then sets the one the handshake asks for.
void ApplyHandshake(DCB& dcb, HandshakeTag handshake);
// The timeouts a port is opened with: 20 ms between bytes, the record's totals, and at least
// 1 ms in total for a read so that a read never waits without end.
COMMTIMEOUTS BuildTimeouts(const V24ParameterTag& record);

// Raw line (no echo, no canonical mode, no translation, no signals) with the block's framing and
// flow control.
LineTermios MapDcbToTermios(const DCB& dcb);
// Modem lines the block asks for: DTR per fDtrControl, RTS on unless disabled.
bool WantsDtr(const DCB& dcb);
bool WantsRts(const DCB& dcb);

} // namespace comport
