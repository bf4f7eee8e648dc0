// The maker's updater library, driven on a worker thread.
//
// One instrument family is programmed by the maker's own updater library, which ships with the
// firmware bundle. When it is there, the update form hands the port over to it instead of starting
// the maker's loader program: TRodEred loads the library from the program directory (never from a
// search path), looks up its seven entry points and runs the library's sequence (open the port,
// check that the boot loader is active, clear, program the file, make it valid, start the
// application, close) on its own thread, because each call blocks until the instrument has done
// its part. The form polls Busy and shows the progress, which the thread delivers on the GUI
// thread. Unlike the library itself, TRodEred reports how the sequence ended.
#pragma once

#include "platform/MessageLoop.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TDelay;

namespace platform {
class DynamicLibrary;
}

namespace programmers {

// The library's entry points: plain functions, caller removes the arguments.
using M16Upd_ProgressFn = void (*)(int percent);
using M16Upd_InitFn = int (*)(int port);
using M16Upd_ProgramFn = int (*)(const char16_t* fileName, int zero, M16Upd_ProgressFn progress);
using M16Upd_VoidFn = int (*)();

struct TM16EntryPoints {
    M16Upd_InitFn Init = nullptr;
    M16Upd_ProgramFn Program = nullptr;
    M16Upd_VoidFn Deinit = nullptr;
    M16Upd_VoidFn IsBTLActive = nullptr;
    M16Upd_VoidFn Clear = nullptr;
    M16Upd_VoidFn MakeValid = nullptr;
    M16Upd_VoidFn ExitAndStartApplication = nullptr;
};

// The library file in the program directory.
inline constexpr const char* M16UpdaterLibraryName = "QevM16Updater.so";

// The names of one entry point: the decorated name the library was built with, and the plain C
// name a rebuilt library exports.
struct TEntryPointName {
    const char* Plain;
    const char* Decorated;
};
extern const std::array<TEntryPointName, 7> M16EntryPointNames;

// Looks every entry point up, the decorated name first, then the plain name. missing receives
// the plain names of those found under neither.
using SymbolLookup = std::function<void*(const std::string& name)>;
TM16EntryPoints LookUpEntryPoints(const SymbolLookup& lookup, std::vector<std::string>& missing);

// How the library's sequence ended.
enum class TRodEredOutcome {
    NotRun,
    Programmed,      // M16Upd_Program succeeded (MakeValid and ExitAndStartApplication followed)
    EntryMissing,    // an entry point the sequence needs is not exported
    InitFailed,      // M16Upd_Init returned 0: the port could not be opened
    LoaderNotActive, // M16Upd_IsBTLActive returned 0 twice
    ClearFailed,     // M16Upd_Clear returned 0
    ProgramFailed,   // M16Upd_Program returned 0
};

// The UTF-16 file name the library expects, from a UTF-8 name (umlauts as their characters).
std::u16string LibraryFileName(const std::string& utf8);

class TRodEred {
public:
    // Progress as the form's ReportProgress codes: 20 advance the bar, 21 bar position, 22 show a
    // percentage, 23 the library's percentage (shown scaled into the last 95 %). Runs on the thread
    // of loop, never on the worker.
    using ProgressSink = std::function<void(std::int32_t code, double value)>;

    // Loads the library from programDirectory (its exact file name, else the same name in another
    // case) and looks up its entry points; Loaded tells whether that worked.
    TRodEred(const std::filesystem::path& programDirectory, TDelay* delay, platform::MessageLoop& loop,
             ProgressSink progress);
    ~TRodEred();
    TRodEred(const TRodEred&) = delete;
    TRodEred& operator=(const TRodEred&) = delete;

    bool Loaded() const;
    // The library file is there (whether or not it could be loaded).
    bool LibraryFound() const { return found_; }
    // Why the library did not load, or which entry points it lacks.
    const std::string& LoadError() const { return loadError_; }
    const std::vector<std::string>& MissingEntryPoints() const;

    // Runs the sequence once on the worker thread for fileName (a full path) and port (the COM
    // number). Ignored while a run is under way.
    void Start(const std::string& fileName, std::int32_t port);
    std::uint8_t Busy() const;
    // After Busy went back to 0.
    TRodEredOutcome Outcome() const;

    // What the worker shares with this object (and keeps alive when it outlives it).
    struct TState;

private:
    std::shared_ptr<TState> state_;
    std::string loadError_;
    bool found_ = false;
    std::thread worker_;
    platform::MessageLoop& loop_;
    platform::TargetHandle target_ = 0;
};

// What the outcome means for the user, in the form's language; empty for Programmed.
std::string RodEredOutcomeText(TRodEredOutcome outcome, const std::vector<std::string>& missing,
                               int language);

} // namespace programmers
