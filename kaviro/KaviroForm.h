// TKaviroForm: the PIC32 loader's one window, without a toolkit.
//
// A user opens a HEX file, connects to the instrument's PIC32 serial bootloader, erases, programs
// (every completed flash page is read back), verifies and starts the application; another program
// runs the same steps through the command line and reads the outcome from the exit code. The form
// holds the state, the handlers and the bootloader exchanges; the window or the console shows it
// through KaviroView, the bytes go through IKaviroLine, and every wait goes through the message
// loop so the window stays painted while the buttons are disabled.
//
// The unit is split by what a reader looks for: the exchanges with the bootloader in
// KaviroExchanges.cpp, the HEX file and the program and verify passes in KaviroPasses.cpp, the
// window's handlers and the automatic sequence here in KaviroForm.cpp.
#pragma once

#include "kaviro/KaviroCommandLine.h"
#include "kaviro/KaviroLine.h"
#include "kaviro/KaviroView.h"
#include "platform/MessageLoop.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kaviro {

inline constexpr const char* KaviroVersionText = "Kaviro V1.01";
// Items of BaudComboBox; the index is the -b digit.
inline const std::vector<std::string> BaudItems = {"1200",  "2400",  "4800",  "9600",
                                                   "19200", "38400", "57600", "115200"};
inline constexpr int DefaultBaudIndex = 5;
inline constexpr int SyncAttempts = 20;
inline constexpr int ErasePolls = 95;
inline constexpr int ProgramAttempts = 199;
inline constexpr int VerifyAttempts = 200;
inline constexpr int MaxPassFailures = 20;

// A message with one "%08lX" address in it ("Send Program Error Addr: 0x%08lX").
std::string FormatAddress(const char* pattern, std::uint32_t address);

// What the form needs from the program around it.
struct KaviroEnvironment {
    KaviroView& View;
    platform::MessageLoop& Loop;
    IKaviroLine& Line;
    // 0-based indices of the usable ports, as the serial port component listed them at start.
    std::vector<std::int32_t> UsablePorts;
    // A wait that processes no messages (the loader's short pauses); a plain sleep by default.
    std::function<void(std::uint32_t ms)> Sleep;
};

class TKaviroForm {
public:
    TKaviroForm(KaviroEnvironment environment, const std::vector<std::string>& args);
    ~TKaviroForm();
    TKaviroForm(const TKaviroForm&) = delete;
    TKaviroForm& operator=(const TKaviroForm&) = delete;

    // --- Handlers ---
    // The automatic steps of the command line; they run at the first activation only.
    void FormActivate();
    // Sets ExitCode from the options and the outcome flags; the window closes in any case.
    void FormClose();
    void OpenFileSpeedButtonClick();
    void ConnectSpeedButtonClick();
    void EraseSpeedButtonClick();
    void ProgramSpeedButtonClick();
    void VerifySpeedButtonClick();
    void RunSpeedButtonClick();
    void DisableButtons();
    void EnableButtons();

    // --- HEX file and image ---
    bool CheckHexFile(const std::string& name);
    void LoadHexFile(const std::string& name);
    bool BuildImage();

    // --- Bootloader exchanges ---
    static std::string PortName(int number, bool display);
    bool OpenPort();
    void ClosePort();
    bool SyncBaud();
    // length on success, -1 when a write failed.
    int SendFrame(std::span<const std::uint8_t> payload);
    int ReceiveFrame(std::span<std::uint8_t> buffer, int limit);
    bool ReadVersion();
    bool EraseFlash();
    bool ProgramBlock(std::uint32_t address, std::span<const std::uint32_t> words);
    bool VerifyBlock(std::uint32_t address, std::span<const std::uint32_t> words);
    // The image end exchange closing a programming run.
    ImageEndOutcome SendImageEnd(std::uint32_t length);

    // A handler is running (the window refuses to close meanwhile).
    bool Busy() const { return busy_; }

    // --- State ---
    KaviroCommandLine Options;
    bool Connected = false, FileLoaded = false, Erased = false, Programmed = false, Verified = false,
         Started = false;
    // The bootloader refused or did not confirm the image end: the application must not be started.
    bool ImageEndRefused = false;
    int UsablePortCount = 0;
    int ExitCode = 0;
    std::uint32_t MemSize = 0;
    std::optional<std::vector<std::uint8_t>> Image; // exists after a successful ReadVersion only
    std::uint32_t ImageEnd = 0;
    std::int32_t ErrorCount = 0;
    std::vector<std::string> HexLines;
    std::string FileName;
    // Sends every frame byte in its own write call, as the loader's first platform did; kept to
    // measure what whole-frame writes save. The bytes on the wire are the same either way.
    bool PerByteWrites = false;

private:
    // One handler at a time: the handlers process window messages while they wait, and a second
    // click must not start a step inside the first.
    struct BusyGuard {
        explicit BusyGuard(TKaviroForm& form) : form_(form) { form_.busy_ = true; }
        ~BusyGuard() { form_.busy_ = false; }
        BusyGuard(const BusyGuard&) = delete;
        BusyGuard& operator=(const BusyGuard&) = delete;
        TKaviroForm& form_;
    };

    bool ProgrammingPass();
    void VerificationPass();
    void FinishProgramming(ImageEndOutcome outcome);
    void ShowPassProgress(std::uint32_t remaining);
    void Status(const std::string& text);
    void ProcessMessages();
    void Sleep(std::uint32_t ms);
    // The COM number of the ComComboBox selection; 0 when nothing is selected.
    int SelectedComNumber() const;
    bool FileFitsImage();
    bool AutomaticStepsMayGoOn();

    KaviroView& view_;
    platform::MessageLoop& loop_;
    IKaviroLine& line_;
    std::vector<std::int32_t> usablePorts_;
    std::function<void(std::uint32_t)> sleep_;
    bool activated_ = false;
    bool busy_ = false;
};

} // namespace kaviro
