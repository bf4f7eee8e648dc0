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
#include "sim/StandInLine.h"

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

} // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!Parse(argc, argv, args)) {
        std::cerr << "usage: RODEred_8N1 FILE -comN -baudrateRATE -auto -exit\n";
        return 4;
    }
    const std::string directory = SelfDirectory();
    const int start = StartsSoFar(directory) + 1;
    sim::StandInLine line;
    std::string error;
    const bool opened = line.Open(args.com, args.baud, error);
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
    return sim::SendFile(line, name, data);
}
