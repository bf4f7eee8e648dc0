/*
 * Runs the updater library's programming sequence on a worker thread and turns its result into an
 * outcome and a user text. The constructor finds the library file in the program directory, opens
 * it and fills a TM16EntryPoints table in the shared TState. Start copies the file name and port
 * into that state, raises BusyFlag and starts a thread that runs Body. Body walks Sequence step by
 * step and posts its stage and progress reports through the message loop to the target registered
 * in the constructor, so the ProgressSink runs on the loop's thread. The worker holds its own
 * shared_ptr to TState, so a detached worker keeps the state and the library loaded after this
 * object is gone.
 */
#include "programmers/RodEredUnit.h"

#include "platform/DynamicLibrary.h"
#include "platform/FileLookup.h"
#include "platform/TextEncoding.h"
#include "support/Delay.h"

#include <algorithm>
#include <chrono>

namespace programmers {

// The row order fixes the index that LookUpEntryPoints casts by: 0 Init, 1 Program, 2 Deinit, 3
// IsBTLActive, 4 Clear, 5 MakeValid, 6 ExitAndStartApplication. Reordering rows without changing
// those casts gives entries the wrong function types.
const std::array<TEntryPointName, 7> M16EntryPointNames{{
    {"M16Upd_Init", "?M16Upd_Init@@YAHH@Z"},
    {"M16Upd_Program", "?M16Upd_Program@@YAHPB_WHP6AXH@Z@Z"},
    {"M16Upd_Deinit", "?M16Upd_Deinit@@YAHXZ"},
    {"M16Upd_IsBTLActive", "?M16Upd_IsBTLActive@@YAHXZ"},
    {"M16Upd_Clear", "?M16Upd_Clear@@YAHXZ"},
    {"M16Upd_MakeValid", "?M16Upd_MakeValid@@YAHXZ"},
    {"M16Upd_ExitAndStartApplication", "?M16Upd_ExitAndStartApplication@@YAHXZ"},
}};

namespace {

// Stage numbers, shown as the code 22 percentage once the step before them has passed, so the form
// can tell how far the sequence got before the library's own percentage starts.
constexpr int StageStarted = 1;
constexpr int StageInit = 2;
constexpr int StageInitDone = 3;
constexpr int StageLoaderActive = 4;
constexpr int StageCleared = 5;
// The same codes the ProgressSink documents: 20 advance, 21 position, 22 percentage, 23 library
// percentage.
constexpr std::int32_t ProgressAdvance = 20;
constexpr std::int32_t ProgressPosition = 21;
constexpr std::int32_t ProgressPercent = 22;
constexpr std::int32_t ProgressLibraryPercent = 23;
// The pause before the second and last IsBTLActive check.
constexpr std::int32_t LoaderActiveRetryMs = 200;

} // namespace

struct TRodEred::TState {
    std::shared_ptr<platform::DynamicLibrary> Library; // stays loaded while the worker may call it
    TM16EntryPoints Entries;
    std::vector<std::string> Missing;
    std::u16string FileName;
    std::int32_t Port = 0;
    // Start sets this to 1 before the thread exists, and Body clears it only after storing Result.
    // A reader that sees 0 therefore also sees the final outcome.
    std::atomic<std::uint8_t> BusyFlag{0};
    std::atomic<TRodEredOutcome> Result{TRodEredOutcome::NotRun};
    TDelay* Delay = nullptr;
    platform::MessageLoop* Loop = nullptr;
    platform::TargetHandle Target = 0;

    // Hands a progress report to the GUI thread; dropped once the form no longer listens.
    void Report(std::int32_t code, int value) const {
        // The code travels as the message number and the value as LParam; the constructor's target
        // turns them back into the sink's code and a double.
        Loop->Post(Target, {static_cast<std::uint32_t>(code), 0, value});
    }
    // Each passed stage moves the bar one step and shows the stage number as the percentage.
    void Stage(int stage) const {
        Report(ProgressAdvance, 1);
        Report(ProgressPercent, stage);
    }
    void Body();
    TRodEredOutcome Sequence();
};

namespace {

// The library's progress callback carries no context: the worker that called M16Upd_Program is
// the one that is reporting.
thread_local const TRodEred::TState* reportingState = nullptr;

// Clamps the library's value into 0..100, so 130 reports position 105 and library percentage 100,
// and -4 reports position 5 and 0. Calls on a thread with no reportingState set are ignored.
void LibraryProgress(int percent) {
    if (reportingState == nullptr)
        return;
    const int p = std::clamp(percent, 0, 100);
    reportingState->Report(ProgressPosition, p + 5);
    reportingState->Report(ProgressLibraryPercent, p);
}

} // namespace

// Each entry point is checked just before it is needed, and the first missing one or the first
// call that returns 0 ends the sequence with its outcome. A stage is reported only after its step
// has passed.
TRodEredOutcome TRodEred::TState::Sequence() {
    const TM16EntryPoints& e = Entries;
    if (e.Init == nullptr)
        return TRodEredOutcome::EntryMissing;
    Stage(StageInit);
    if (e.Init(Port) == 0)
        return TRodEredOutcome::InitFailed;
    Stage(StageInitDone);
    if (e.IsBTLActive == nullptr)
        return TRodEredOutcome::EntryMissing;
    // If the loader does not answer at first, it gets one more check after the delay. Without a
    // delay component the second check follows at once.
    int active = e.IsBTLActive();
    if (active == 0) {
        if (Delay != nullptr)
            Delay->DelayTime(LoaderActiveRetryMs, false);
        active = e.IsBTLActive();
    }
    if (active == 0)
        return TRodEredOutcome::LoaderNotActive;
    Stage(StageLoaderActive);
    if (e.Clear == nullptr)
        return TRodEredOutcome::EntryMissing;
    if (e.Clear() == 0)
        return TRodEredOutcome::ClearFailed;
    Stage(StageCleared);
    if (e.Program == nullptr)
        return TRodEredOutcome::EntryMissing;
    // Set only around the Program call. The thread_local lets LibraryProgress, which gets no
    // context, reach this state on this worker alone.
    reportingState = this;
    const int programmed = e.Program(FileName.c_str(), 0, &LibraryProgress);
    reportingState = nullptr;
    if (programmed == 0)
        return TRodEredOutcome::ProgramFailed;
    // The results of MakeValid and ExitAndStartApplication are not examined; once both exist, the
    // outcome is Programmed.
    if (e.MakeValid == nullptr || e.ExitAndStartApplication == nullptr)
        return TRodEredOutcome::EntryMissing; // programmed, but never marked valid nor started
    e.MakeValid();
    e.ExitAndStartApplication();
    return TRodEredOutcome::Programmed;
}

// Runs on the worker. Deinit is skipped only when Init is absent, because then the port was never
// asked for.
void TRodEred::TState::Body() {
    Stage(StageStarted);
    TRodEredOutcome outcome = Sequence();
    // Whatever happened once the port was asked for, the library lets it go again.
    if (Entries.Init != nullptr && Entries.Deinit != nullptr)
        Entries.Deinit();
    // Result is stored before BusyFlag is cleared, so a form polling Busy reads the finished
    // outcome.
    Result = outcome;
    BusyFlag = 0;
}

// For each name, tries the decorated form first and then the plain one. A name found under neither
// leaves its slot null and adds its plain name to missing. missing is cleared first, so a repeated
// lookup does not pile up names.
TM16EntryPoints LookUpEntryPoints(const SymbolLookup& lookup, std::vector<std::string>& missing) {
    missing.clear();
    std::array<void*, M16EntryPointNames.size()> found{};
    for (std::size_t i = 0; i < M16EntryPointNames.size(); ++i) {
        found[i] = lookup(M16EntryPointNames[i].Decorated);
        if (found[i] == nullptr)
            found[i] = lookup(M16EntryPointNames[i].Plain);
        if (found[i] == nullptr)
            missing.emplace_back(M16EntryPointNames[i].Plain);
    }
    TM16EntryPoints entries;
    entries.Init = reinterpret_cast<M16Upd_InitFn>(found[0]);
    entries.Program = reinterpret_cast<M16Upd_ProgramFn>(found[1]);
    entries.Deinit = reinterpret_cast<M16Upd_VoidFn>(found[2]);
    entries.IsBTLActive = reinterpret_cast<M16Upd_VoidFn>(found[3]);
    entries.Clear = reinterpret_cast<M16Upd_VoidFn>(found[4]);
    entries.MakeValid = reinterpret_cast<M16Upd_VoidFn>(found[5]);
    entries.ExitAndStartApplication = reinterpret_cast<M16Upd_VoidFn>(found[6]);
    return entries;
}

// Assembles each byte pair low byte first. For example "ä" gives the mark followed by E4 00, which
// becomes the single char16_t 0x00E4. A trailing odd byte is dropped by the loop condition.
std::u16string LibraryFileName(const std::string& utf8) {
    std::vector<std::uint8_t> bytes = platform::EncodeFromUtf8(utf8, platform::TextEncoding::Utf16LE);
    std::u16string name;
    // The encoder writes the byte-order mark first.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        name.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return name;
}

// The target is registered before any early return, so the destructor always has a target to
// unregister. found_ is set once the file resolves, even if opening it fails afterwards.
// loadError_ holds either the missing path or the open error. Missing entry points still leave
// Loaded true; they show only in MissingEntryPoints and in the EntryMissing outcome.
TRodEred::TRodEred(const std::filesystem::path& programDirectory, TDelay* delay, platform::MessageLoop& loop,
                   ProgressSink progress)
    : state_(std::make_shared<TState>()), loop_(loop) {
    state_->Delay = delay;
    state_->Loop = &loop;
    target_ = loop.RegisterTarget([progress = std::move(progress)](const platform::Message& message) {
        if (progress)
            progress(static_cast<std::int32_t>(message.Msg), static_cast<double>(message.LParam));
    });
    state_->Target = target_;

    std::error_code ec;
    const std::filesystem::path directory = std::filesystem::absolute(programDirectory, ec);
    auto path = platform::ResolveCaseInsensitive(directory, M16UpdaterLibraryName);
    if (!path) {
        loadError_ = (directory / M16UpdaterLibraryName).string() + ": no such library file";
        return;
    }
    found_ = true;
    std::string error;
    auto library = platform::DynamicLibrary::Open(*path, &error);
    if (!library) {
        loadError_ = error;
        return;
    }
    state_->Library = std::make_shared<platform::DynamicLibrary>(std::move(*library));
    // The lookup lambda holds opened by reference and is used only during this call.
    const platform::DynamicLibrary& opened = *state_->Library;
    state_->Entries = LookUpEntryPoints([&opened](const std::string& name) { return opened.Symbol(name); },
                                        state_->Missing);
}

// An idle worker is joined. A busy one is detached, and the reports it still posts go to the
// target unregistered just below.
TRodEred::~TRodEred() {
    if (worker_.joinable()) {
        // A library call that never returns cannot be ended from here: the worker keeps its state
        // (and the library) alive by itself, and the program goes on without it.
        if (Busy() != 0)
            worker_.detach();
        else
            worker_.join();
    }
    loop_.UnregisterTarget(target_);
}

bool TRodEred::Loaded() const {
    return state_->Library != nullptr;
}

const std::vector<std::string>& TRodEred::MissingEntryPoints() const {
    return state_->Missing;
}

// Ignored when the library did not load or a run is under way. A finished earlier worker is joined
// first, because assigning to a joinable std::thread terminates the program. Result and BusyFlag
// are reset before the thread starts, so a poll right after Start sees the run as busy.
void TRodEred::Start(const std::string& fileName, std::int32_t port) {
    if (!Loaded() || Busy() != 0)
        return;
    if (worker_.joinable())
        worker_.join();
    state_->FileName = LibraryFileName(fileName);
    state_->Port = port;
    state_->Result = TRodEredOutcome::NotRun;
    state_->BusyFlag = 1;
    worker_ = std::thread([state = state_] { state->Body(); });
}

std::uint8_t TRodEred::Busy() const {
    return state_->BusyFlag;
}

TRodEredOutcome TRodEred::Outcome() const {
    return state_->Result;
}

// Language 1 gives the English texts; any other index gives the German ones. Missing names are
// joined with ", ", e.g. Clear and MakeValid give "M16Upd_Clear, M16Upd_MakeValid". NotRun, and
// any value not listed, fall through to the "did not run" text.
std::string RodEredOutcomeText(TRodEredOutcome outcome, const std::vector<std::string>& missing,
                               int language) {
    const bool english = language == 1;
    std::string names;
    for (const std::string& name : missing)
        names += (names.empty() ? "" : ", ") + name;
    switch (outcome) {
    case TRodEredOutcome::Programmed:
        return {};
    case TRodEredOutcome::EntryMissing:
        return english ? "The updater library " + std::string(M16UpdaterLibraryName) +
                             " lacks entry points: " + names + ".\r\n"
                       : "Der Updater-Bibliothek " + std::string(M16UpdaterLibraryName) +
                             " fehlen Einsprungpunkte: " + names + ".\r\n";
    case TRodEredOutcome::InitFailed:
        return english ? "The updater library could not open the port (M16Upd_Init).\r\n"
                       : "Die Updater-Bibliothek konnte die Schnittstelle nicht öffnen (M16Upd_Init).\r\n";
    case TRodEredOutcome::LoaderNotActive:
        return english ? "The instrument's boot loader does not answer (M16Upd_IsBTLActive).\r\n"
                       : "Der Bootloader des Geräts meldet sich nicht (M16Upd_IsBTLActive).\r\n";
    case TRodEredOutcome::ClearFailed:
        return english ? "The updater library could not clear the memory (M16Upd_Clear).\r\n"
                       : "Die Updater-Bibliothek konnte den Speicher nicht löschen (M16Upd_Clear).\r\n";
    case TRodEredOutcome::ProgramFailed:
        return english ? "The updater library could not program the file (M16Upd_Program).\r\n"
                       : "Die Updater-Bibliothek konnte die Datei nicht programmieren (M16Upd_Program).\r\n";
    case TRodEredOutcome::NotRun:
        break;
    }
    return english ? "The updater library did not run.\r\n" : "Die Updater-Bibliothek lief nicht.\r\n";
}

} // namespace programmers
