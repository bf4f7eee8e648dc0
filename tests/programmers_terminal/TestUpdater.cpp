// A test double of the maker's updater library, exporting its entry points under their plain C
// names (an ELF library cannot carry the decorated names: the linker reads "@@" as a symbol
// version). It records the calls; the program call reports 0, 50 and 100 % and succeeds for a file
// name that ends in ".s19".
#include "sim/Utf16Text.h"

#include <string>

namespace {
std::string calls;
} // namespace

extern "C" {
int M16Upd_Init(int port) {
    calls += "init" + std::to_string(port) + ";";
    return 1;
}
int M16Upd_IsBTLActive() {
    calls += "active;";
    return 1;
}
#ifndef WITHOUT_CLEAR
int M16Upd_Clear() {
    calls += "clear;";
    return 1;
}
#endif
int M16Upd_Program(const char16_t* file, int, void (*progress)(int)) {
    std::u16string name(file);
    calls += "program " + sim::Utf8FromUtf16(name) + ";";
    for (int p : {0, 50, 100})
        progress(p);
    return name.size() > 4 && name.substr(name.size() - 4) == u".s19" ? 1 : 0;
}
int M16Upd_MakeValid() {
    calls += "valid;";
    return 1;
}
int M16Upd_ExitAndStartApplication() {
    calls += "start;";
    return 1;
}
int M16Upd_Deinit() {
    calls += "deinit;";
    return 1;
}
// For the tests: what the library was asked to do.
const char* TestUpdaterCalls() {
    return calls.c_str();
}
}
