// Reading and writing an open line within the port's time limits.
//
// The instruments' tools count on the serial driver ending a read after 20 ms of silence between
// bytes or after the read's total time, and a write after its total time, with whatever got
// through. A Linux tty has no such limits of its own; these functions build them on poll over a
// non-blocking descriptor, so the caller never blocks longer than the settings allow.
#pragma once

#include "comport/V24Types.h"

#include <cstdint>

namespace comport {

// Reads up to length bytes. Ends when length bytes are in, after ReadIntervalTimeout ms without a
// byte once the first one came, or after the total time (constant + multiplier * length; a
// total of 0 means 1 ms so that a read cannot wait without end). With discardNul, received NUL
// bytes are dropped and do not count. Returns the number of bytes stored.
std::uint32_t ReadWithTimeouts(THandle handle, std::uint8_t* buffer, std::uint32_t length,
                               const COMMTIMEOUTS& timeouts, bool discardNul);

// Writes length bytes. Ends when all are out, after the total time (constant + multiplier *
// length; 0 for both means no limit), when the line fails, or when abortHandle becomes readable
// (abortHandle -1: no abort; aborted, when given, tells whether that ended the write). Returns the
// number of bytes written.
std::uint32_t WriteWithTimeouts(THandle handle, const std::uint8_t* data, std::uint32_t length,
                                const COMMTIMEOUTS& timeouts, int abortHandle, bool* aborted = nullptr);

} // namespace comport
