// Pseudo-terminal set-up and the read-back of the slave's line settings. This is the only file of the
// simulator that includes the kernel's termios2 definitions (they clash with <termios.h>).
#include "sim/PtyPort.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sim {

namespace {

// Maps a termios speed constant back to its bit rate. The constants are bit patterns in `c_cflag`,
// not rates, which is why a table is needed. Any code not listed gives 0.
unsigned RateOfCode(unsigned code) {
    switch (code) {
    case B50:
        return 50;
    case B75:
        return 75;
    case B110:
        return 110;
    case B134:
        return 134;
    case B150:
        return 150;
    case B200:
        return 200;
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B1800:
        return 1800;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    case B500000:
        return 500000;
    case B576000:
        return 576000;
    case B921600:
        return 921600;
    case B1000000:
        return 1000000;
    default:
        return 0;
    }
}

} // namespace

PtyPort::~PtyPort() {
    Hangup();
}

bool PtyPort::Create(const std::string& linkPath, std::string& error) {
    // The sequence `posix_openpt`, `grantpt`, `unlockpt` must complete before the slave can be
    // opened. `O_NOCTTY` keeps the terminal from becoming the simulator's controlling terminal.
    // After an early return, any descriptor already opened stays in the object until `Hangup` or
    // the destructor.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* slaveName = ptsname(master_);
    if (!slaveName) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    // The simulator keeps its own descriptor on the slave, so the line does not hang up each time
    // the program under test closes the port.
    slave_ = open(slaveName, O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        error = std::string("cannot open ") + slaveName + ": " + std::strerror(errno);
        return false;
    }
    const int flags = fcntl(master_, F_GETFL);
    // The master is made non-blocking so that reading it returns at once when the program has sent
    // nothing.
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    // `FD_CLOEXEC` stops both descriptors from being inherited by programs started through exec.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // The old link is removed first, so a link left by an earlier run does not make `symlink`
    // fail. If no old link exists, the `unlink` fails without harm.
    unlink(linkPath.c_str());
    if (symlink(slaveName, linkPath.c_str()) != 0) {
        error = "cannot create the link " + linkPath + ": " + std::strerror(errno);
        return false;
    }
    linkPath_ = linkPath;
    return true;
}

// The slave's settings are read through the master with `TCGETS2`. When the speed code is
// `BOTHER`, the rate is the free number in `c_ospeed`, for example 250000; otherwise it comes from
// the table. With no terminal or a failed ioctl, the result is the default: baud 0, no parity, one
// stop bit.
LineSettings PtyPort::Settings() const {
    LineSettings settings;
    struct termios2 tio {};
    if (master_ < 0 || ioctl(master_, TCGETS2, &tio) != 0) {
        return settings;
    }
    const unsigned code = tio.c_cflag & CBAUD;
    settings.baud = code == BOTHER ? tio.c_ospeed : RateOfCode(code);
    settings.parity = (tio.c_cflag & PARENB) != 0;
    settings.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    return settings;
}

// `FIONREAD` on the slave counts bytes written by the master that are still queued for the
// program. It gives 0 when there is no slave or the ioctl fails.
int PtyPort::UnreadByProgram() const {
    int count = 0;
    if (slave_ < 0 || ioctl(slave_, FIONREAD, &count) != 0) {
        return 0;
    }
    return count;
}

// Each descriptor is reset to -1 after it is closed, so calling this a second time, and then the
// destructor, closes nothing twice.
void PtyPort::Hangup() {
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
    if (slave_ >= 0) {
        close(slave_);
        slave_ = -1;
    }
}

void PtyPort::RemoveLink() {
    if (!linkPath_.empty()) {
        unlink(linkPath_.c_str());
        linkPath_.clear();
    }
}

} // namespace sim
