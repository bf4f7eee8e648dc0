// Stand-in for the maker's command-line loader "RODEred_8N1", for the tests and the demo.
//
//   RODEred_8N1 FILE -comN -baudrateRATE -auto -exit
//
// It follows the loader's command-line contract: it opens COM N itself (the link "comN" in
// $COMPORT_DIR), locked like every program here locks a port, at RATE bit/s, 8N1, and programs the
// simulated instrument with FILE through the instrument's own file commands ("A.12000#name",
// blocks "A.12010#" with a length byte, "A.12030", each acknowledged with "!"); the simulator keeps
// the file as it received it. Its exit code comes from a control file beside it,
// "RODEred_8N1.codes" (one code per start: 0 program and succeed, any other code end with it at
// once); every start is recorded in "RODEred_8N1.log" (its arguments, and whether the port was
// free). Without a control file it programs and exits 0.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t BlockBytes = 255;
constexpr int AnswerTimeoutMs = 5000;

struct Arguments {
    std::string file;
    int com = 0;
    unsigned baud = 0;
    bool automatic = false;
    bool exitAtEnd = false;
};

bool Parse(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("-com", 0) == 0)
            args.com = std::atoi(a.c_str() + 4);
        else if (a.rfind("-baudrate", 0) == 0)
            args.baud = static_cast<unsigned>(std::atoi(a.c_str() + 9));
        else if (a == "-auto")
            args.automatic = true;
        else if (a == "-exit")
            args.exitAtEnd = true;
        else if (args.file.empty() && a[0] != '-')
            args.file = a;
        else
            return false;
    }
    return !args.file.empty() && args.com > 0 && args.baud > 0;
}

std::string SelfDirectory() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string text(path, static_cast<std::size_t>(n));
    return text.substr(0, text.rfind('/'));
}

// The code of this start (the n-th line of the control file), counting starts in the log.
int ExitCodeOfThisStart(const std::string& directory, int start) {
    std::ifstream codes(directory + "/RODEred_8N1.codes");
    std::string line;
    for (int i = 1; std::getline(codes, line); ++i) {
        if (i == start)
            return std::atoi(line.c_str());
    }
    return 0;
}

int StartsSoFar(const std::string& directory) {
    std::ifstream log(directory + "/RODEred_8N1.log");
    int starts = 0;
    for (std::string line; std::getline(log, line);)
        starts += line.rfind("start", 0) == 0 ? 1 : 0;
    return starts;
}

speed_t SpeedOf(unsigned baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

class Line {
public:
    ~Line() {
        if (fd_ >= 0)
            close(fd_);
    }
    // Opens and locks the port; false when it is missing or another program holds it.
    bool Open(const std::string& path, unsigned baud, std::string& error) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            error = path + ": port busy";
            return false;
        }
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetspeed(&t, SpeedOf(baud));
        if (tcsetattr(fd_, TCSANOW, &t) != 0) {
            error = "cannot set the line";
            return false;
        }
        return true;
    }
    bool Send(const std::string& bytes) {
        return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Waits for a reply line ending in "!"; false on "?" or silence.
    bool Acknowledged() {
        std::string line;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, AnswerTimeoutMs) <= 0)
                return false;
            char c = 0;
            if (read(fd_, &c, 1) != 1)
                return false;
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!line.empty() && line.back() == '!')
                    return true;
                if (!line.empty() && line.back() == '?')
                    return false;
                line.clear();
            } else {
                line += c;
            }
        }
    }

private:
    int fd_ = -1;
};

int Program(Line& line, const std::string& name, const std::string& data) {
    if (!line.Send("A.12000#" + name + "\r\n") || !line.Acknowledged())
        return 3;
    for (std::size_t at = 0; at < data.size(); at += BlockBytes) {
        const std::size_t n = std::min(BlockBytes, data.size() - at);
        std::string block = "A.12010#";
        block += static_cast<char>(n);
        block.append(data, at, n);
        if (!line.Send(block) || !line.Acknowledged())
            return 3;
    }
    return line.Send("A.12030\r\n") && line.Acknowledged() ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!Parse(argc, argv, args)) {
        std::cerr << "usage: RODEred_8N1 FILE -comN -baudrateRATE -auto -exit\n";
        return 4;
    }
    const std::string directory = SelfDirectory();
    const int start = StartsSoFar(directory) + 1;
    const char* portDir = std::getenv("COMPORT_DIR");
    const std::string port =
        std::string(portDir != nullptr ? portDir : ".") + "/com" + std::to_string(args.com);

    Line line;
    std::string error;
    const bool opened = line.Open(port, args.baud, error);
    {
        std::ofstream log(directory + "/RODEred_8N1.log", std::ios::app);
        log << "start " << start << (opened ? " port free" : " " + error) << "\n";
        for (int i = 1; i < argc; ++i)
            log << "arg " << argv[i] << "\n";
    }
    if (!opened)
        return 3;
    const int code = ExitCodeOfThisStart(directory, start);
    if (code != 0)
        return code;
    std::ifstream in(args.file, std::ios::binary);
    if (!in)
        return 3;
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = args.file.substr(args.file.rfind('/') + 1);
    return Program(line, name, data);
}
