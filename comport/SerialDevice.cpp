#include "comport/SerialDevice.h"

// The kernel's termios2 (custom bit rates through BOTHER) clashes with the C library's
// <termios.h>; this file is the only one that includes it.
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace comport {

namespace {

static_assert(sizeof(termios2) <= sizeof(SavedLineState::bytes));

// Major numbers of the Unix98 pseudo-terminal slaves.
constexpr unsigned PtySlaveMajorFirst = 136;
constexpr unsigned PtySlaveMajorLast = 143;

bool IsTerminal(int fd) {
    termios2 probe{};
    return ::ioctl(fd, TCGETS2, &probe) == 0;
}

bool LockedByOthers(int error) {
    return error == EWOULDBLOCK || error == EAGAIN;
}

bool OpenRefusedButPresent(int error) {
    return error == EBUSY || error == EACCES || error == EPERM;
}

// Why open() refused a device that is there: held exclusively by someone else, or not ours to open.
DeviceOpenStatus RefusedOpenStatus(int error) {
    if (error == EACCES || error == EPERM)
        return DeviceOpenStatus::NotPermitted;
    return error == EBUSY ? DeviceOpenStatus::Busy : DeviceOpenStatus::Missing;
}

void FillTermios2(termios2& t, const LineTermios& line) {
    t.c_iflag = line.iflag;
    t.c_oflag = line.oflag;
    t.c_lflag = line.lflag;
    t.c_cflag = (line.cflag & ~static_cast<tcflag_t>(CBAUD | CIBAUD)) | BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = line.speed;
    t.c_ospeed = line.speed;
    t.c_cc[VMIN] = line.vmin;
    t.c_cc[VTIME] = line.vtime;
    t.c_cc[VSTART] = line.startChar;
    t.c_cc[VSTOP] = line.stopChar;
}

} // namespace

DeviceOpenResult OpenPortDevice(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {RefusedOpenStatus(errno), INVALID_HANDLE_VALUE};
    if (!IsTerminal(fd)) {
        ::close(fd);
        return {DeviceOpenStatus::Missing, INVALID_HANDLE_VALUE};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        return {LockedByOthers(error) ? DeviceOpenStatus::Busy : DeviceOpenStatus::Missing,
                INVALID_HANDLE_VALUE};
    }
    // Keeps out programs that open without locking; root is not kept out by it.
    ::ioctl(fd, TIOCEXCL);
    return {DeviceOpenStatus::Opened, fd};
}

void ClosePortDevice(THandle handle) {
    if (handle < 0)
        return;
    ::ioctl(handle, TIOCNXCL);
    ::close(handle);
}

DeviceOpenStatus ProbePortDevice(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return RefusedOpenStatus(errno);
    DeviceOpenStatus status = DeviceOpenStatus::Opened;
    if (!IsTerminal(fd))
        status = DeviceOpenStatus::Missing;
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        status = LockedByOthers(errno) ? DeviceOpenStatus::Busy : DeviceOpenStatus::Missing;
    ::close(fd);
    return status;
}

bool HasUartBehind(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return OpenRefusedButPresent(errno);
    serial_struct info{};
    bool present = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

bool SaveLineState(THandle handle, SavedLineState& state) {
    termios2 t{};
    state.valid = ::ioctl(handle, TCGETS2, &t) == 0;
    if (state.valid)
        std::memcpy(state.bytes.data(), &t, sizeof t);
    return state.valid;
}

bool RestoreLineState(THandle handle, const SavedLineState& state) {
    if (!state.valid)
        return false;
    termios2 t{};
    std::memcpy(&t, state.bytes.data(), sizeof t);
    return ::ioctl(handle, TCSETS2, &t) == 0;
}

bool ApplyLineTermios(THandle handle, const LineTermios& line) {
    termios2 t{};
    if (::ioctl(handle, TCGETS2, &t) != 0)
        return false;
    FillTermios2(t, line);
    if (::ioctl(handle, TCSETS2, &t) == 0)
        return true;
    if (!IsPseudoTerminal(handle))
        return false;
    // A pseudo-terminal may refuse framing it cannot carry; it gets 8 data bits without parity
    // while the component keeps the requested settings.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR)) | CS8;
    ::ioctl(handle, TCSETS2, &t);
    return true;
}

bool ReadLineTermios(THandle handle, LineTermios& line) {
    termios2 t{};
    if (::ioctl(handle, TCGETS2, &t) != 0)
        return false;
    line.iflag = t.c_iflag;
    line.oflag = t.c_oflag;
    line.lflag = t.c_lflag;
    line.cflag = t.c_cflag & ~static_cast<tcflag_t>(CBAUD | CIBAUD);
    line.vmin = t.c_cc[VMIN];
    line.vtime = t.c_cc[VTIME];
    line.startChar = t.c_cc[VSTART];
    line.stopChar = t.c_cc[VSTOP];
    line.speed = t.c_ospeed;
    return true;
}

void SetModemLines(THandle handle, bool dtr, bool rts) {
    int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    // A pseudo-terminal answers ENOTTY: it has no modem lines to set.
    if (set != 0)
        ::ioctl(handle, TIOCMBIS, &set);
    if (clear != 0)
        ::ioctl(handle, TIOCMBIC, &clear);
}

bool ReadLineErrorCounters(THandle handle, LineErrorCounters& counters) {
    serial_icounter_struct icount{};
    if (::ioctl(handle, TIOCGICOUNT, &icount) != 0)
        return false;
    counters.frame = static_cast<std::uint32_t>(icount.frame);
    counters.overrun = static_cast<std::uint32_t>(icount.overrun);
    counters.parity = static_cast<std::uint32_t>(icount.parity);
    counters.brk = static_cast<std::uint32_t>(icount.brk);
    counters.bufferOverrun = static_cast<std::uint32_t>(icount.buf_overrun);
    return true;
}

std::uint32_t LineErrorFlags(const LineErrorCounters& before, const LineErrorCounters& after) {
    std::uint32_t flags = 0;
    if (after.frame != before.frame)
        flags |= CE_FRAME;
    if (after.overrun != before.overrun)
        flags |= CE_OVERRUN;
    if (after.parity != before.parity)
        flags |= CE_RXPARITY;
    if (after.brk != before.brk)
        flags |= CE_BREAK;
    if (after.bufferOverrun != before.bufferOverrun)
        flags |= CE_RXOVER;
    return flags;
}

bool IsPseudoTerminal(THandle handle) {
    struct stat info {};
    if (::fstat(handle, &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    unsigned major = ::major(info.st_rdev);
    return major >= PtySlaveMajorFirst && major <= PtySlaveMajorLast;
}

void FlushDevice(THandle handle, bool input, bool output) {
    if (input && output)
        ::ioctl(handle, TCFLSH, TCIOFLUSH);
    else if (input)
        ::ioctl(handle, TCFLSH, TCIFLUSH);
    else if (output)
        ::ioctl(handle, TCFLSH, TCOFLUSH);
}

bool DrainOutput(THandle handle, std::chrono::milliseconds limit) {
    // The kernel's drain waits without end while the peer holds the line (CTS low, or an XOFF
    // from an instrument that was then unplugged); the queue is watched instead, in short slices.
    constexpr auto slice = std::chrono::milliseconds(5);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int queued = 0;
        if (::ioctl(handle, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::ioctl(handle, TCFLSH, TCOFLUSH);
            return false;
        }
        std::this_thread::sleep_for(slice);
    }
    // Only the UART's own FIFO is left: TCSBRK with a non-zero argument is the drain without a
    // break, and waits for the last bits to leave the wire.
    ::ioctl(handle, TCSBRK, 1);
    return true;
}

std::uint32_t BytesInInputQueue(THandle handle) {
    int count = 0;
    if (::ioctl(handle, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return static_cast<std::uint32_t>(count);
}

} // namespace comport
