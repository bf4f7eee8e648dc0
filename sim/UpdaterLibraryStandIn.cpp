// Stand-in for the maker's updater library "QevM16Updater.so", for the tests and the demo.
//
// It exports the library's seven entry points under their plain C names and drives the simulated
// instrument the way the library drives the real one: M16Upd_Init opens and locks the port (COM n
// in $COMPORT_DIR, 38400 bit/s), M16Upd_IsBTLActive asks the instrument ("A.1000", acknowledged
// with "!"), M16Upd_Program sends the file through the instrument's file commands and reports the
// percentage after every block, M16Upd_Deinit lets the port go. A control file beside the library,
// "QevM16Updater.fail", naming an entry point makes that one return 0.
#include "sim/StandInLine.h"
#include "sim/Utf16Text.h"

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

sim::StandInLine line;
bool opened = false;

std::string LibraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryDirectory), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    std::string path = info.dli_fname;
    return path.substr(0, path.rfind('/'));
}

bool Fails(const char* entry) {
    std::ifstream control(LibraryDirectory() + "/QevM16Updater.fail");
    for (std::string name; std::getline(control, name);) {
        if (name == entry)
            return true;
    }
    return false;
}

} // namespace

extern "C" {

int M16Upd_Init(int port) {
    std::string error;
    opened = !Fails("M16Upd_Init") && line.Open(port, 38400, error);
    return opened ? 1 : 0;
}

int M16Upd_IsBTLActive() {
    if (!opened || Fails("M16Upd_IsBTLActive"))
        return 0;
    return line.Send("A.1000\r\n") && line.Acknowledged() ? 1 : 0;
}

int M16Upd_Clear() {
    return opened && !Fails("M16Upd_Clear") ? 1 : 0;
}

int M16Upd_Program(const char16_t* fileName, int, void (*progress)(int)) {
    if (!opened || fileName == nullptr || Fails("M16Upd_Program"))
        return 0;
    const std::string path = sim::Utf8FromUtf16(fileName);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (progress != nullptr)
        progress(0);
    return sim::SendFile(line, path.substr(path.rfind('/') + 1), data,
                         [progress](int percent) {
                             if (progress != nullptr)
                                 progress(percent);
                         }) == 0
               ? 1
               : 0;
}

int M16Upd_MakeValid() {
    return 1;
}

int M16Upd_ExitAndStartApplication() {
    return 1;
}

int M16Upd_Deinit() {
    line.Close();
    opened = false;
    return 1;
}
}
