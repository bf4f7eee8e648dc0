// The loader window's handlers: start-up from the command line, the automatic sequence, open file,
// connect, erase and run, the enabling of the buttons and the exit code.
#include "kaviro/KaviroForm.h"

#include "kaviro/HexImage.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace kaviro {

namespace {

// The six step buttons that DisableButtons switches off; the two combo boxes are not among them
// and keep their state.
const char* const StepButtons[] = {"OpenFileSpeedButton", "ConnectSpeedButton", "EraseSpeedButton",
                                   "ProgramSpeedButton",  "VerifySpeedButton",  "RunSpeedButton"};

} // namespace

// ComComboBox gets one "ComN" item per usable port, N being the 0-based index plus one, so
// usablePorts_ {2, 4} lists "Com3" and "Com5". Until a bootloader answers, only open file and
// connect are enabled.
TKaviroForm::TKaviroForm(KaviroEnvironment environment, const std::vector<std::string>& args)
    : Options(ParseKaviroCommandLine(args)), view_(environment.View), loop_(environment.Loop),
      line_(environment.Line), usablePorts_(std::move(environment.UsablePorts)),
      sleep_(std::move(environment.Sleep)) {
    // Without a Sleep from the environment, the form waits with a thread sleep that processes no
    // window messages.
    if (!sleep_)
        sleep_ = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    UsablePortCount = static_cast<int>(usablePorts_.size());
    std::vector<std::string> ports;
    for (std::int32_t index : usablePorts_)
        ports.push_back("Com" + std::to_string(index + 1));
    view_.SetItems("ComComboBox", ports);
    // With no usable port nothing is selected (-1), and SelectedComNumber then gives 0.
    view_.SetItemIndex("ComComboBox", ports.empty() ? -1 : 0);
    view_.SetItems("BaudComboBox", BaudItems);
    view_.SetItemIndex("BaudComboBox", DefaultBaudIndex);
    view_.SetText("VersionStaticText", "Bootloader Version");
    view_.SetPanelText(3, KaviroVersionText);
    view_.SetEnabled("OpenFileSpeedButton", true);
    view_.SetEnabled("ConnectSpeedButton", true);
    for (const char* button :
         {"EraseSpeedButton", "ProgramSpeedButton", "VerifySpeedButton", "RunSpeedButton"})
        view_.SetEnabled(button, false);
}

// An open line is closed when the form goes.
TKaviroForm::~TKaviroForm() {
    if (line_.IsOpen())
        ClosePort();
}

void TKaviroForm::Status(const std::string& text) {
    view_.SetText("InfoStaticText", text);
}

void TKaviroForm::ProcessMessages() {
    loop_.ProcessMessages();
}

void TKaviroForm::Sleep(std::uint32_t ms) {
    sleep_(ms);
}

int TKaviroForm::SelectedComNumber() const {
    const int index = view_.ItemIndex("ComComboBox");
    const std::vector<std::string> items = view_.Items("ComComboBox");
    // A selection of -1, or an index past the listed items or the stored ports, gives 0. Otherwise
    // the 1-based number is returned, e.g. index 1 with usablePorts_ {2, 4} gives 5.
    if (index < 0 || static_cast<std::size_t>(index) >= items.size() || index >= UsablePortCount)
        return 0;
    return usablePorts_[static_cast<std::size_t>(index)] + 1;
}

// The automatic run goes on to the steps that change the instrument only when the file and the
// bootloader are what they must be: erasing a working instrument for a file that cannot be
// programmed, or talking to a loader that never answered, would leave it without an application.
bool TKaviroForm::AutomaticStepsMayGoOn() {
    if (Options.OptFile && !FileLoaded)
        return false;
    if (Options.OptCom && Options.OptBaud && !Connected)
        return false;
    if (Connected && FileLoaded && (Options.OptErase || Options.OptProgram) && !FileFitsImage())
        return false;
    return true;
}

// Builds into a scratch buffer of the image's size, so Image and ImageEnd stay as they were.
// Without an Image no memory size is known yet, so the check passes here.
bool TKaviroForm::FileFitsImage() {
    if (!Image)
        return true;
    std::vector<std::uint8_t> trial(Image->size());
    std::uint32_t end = 0;
    if (BuildFlashImage(HexLines, trial, end) == BuildResult::Built)
        return true;
    view_.ErrorBox("HEX File Beyond Memory Size", "Error");
    return false;
}

void TKaviroForm::FormActivate() {
    // Returning before activated_ is set means an activation while a handler runs does not use up
    // the automatic steps; a later activation still runs them.
    if (activated_ || busy_)
        return; // the automatic steps run once, at the first activation
    activated_ = true;
    for (const std::string& parameter : Options.Refused)
        view_.ErrorBox("Invalid Option " + parameter + ": one digit expected (-c1 to -c9, -b0 to -b7)",
                       "Error");
    if (Options.OptFile)
        LoadHexFile(Options.FileName);
    if (Options.OptCom) {
        const std::vector<std::string> items = view_.Items("ComComboBox");
        // A -c number that is not among the usable ports leaves nothing selected, and connect then
        // reports "No COM port selected".
        const auto found = std::find(items.begin(), items.end(), "Com" + std::to_string(Options.ComNumber));
        view_.SetItemIndex("ComComboBox",
                           found == items.end() ? -1 : static_cast<int>(found - items.begin()));
    }
    if (Options.OptBaud)
        view_.SetItemIndex("BaudComboBox",
                           Options.BaudIndex >= 0 && Options.BaudIndex < static_cast<int>(BaudItems.size())
                               ? Options.BaudIndex
                               : -1);
    // FormActivate takes no BusyGuard itself; each handler it calls takes busy_ in turn. Holding
    // it here would make every handler return at once.
    if (Options.OptCom && Options.OptBaud)
        ConnectSpeedButtonClick();
    if (AutomaticStepsMayGoOn()) {
        if (Options.OptErase)
            EraseSpeedButtonClick();
        if (Options.OptProgram)
            ProgramSpeedButtonClick();
        // ProgramSpeedButtonClick runs the verification pass itself, so verify runs on its own
        // only when programming is not asked for.
        if (Options.OptVerify && !Options.OptProgram)
            VerifySpeedButtonClick();
        if (Options.OptRun)
            RunSpeedButtonClick();
    } else {
        Status("Stopped: nothing erased or programmed");
    }
    // CloseWindow runs FormClose, which turns the outcome flags into ExitCode.
    if (Options.OptTerminate)
        view_.CloseWindow();
}

void TKaviroForm::OpenFileSpeedButtonClick() {
    if (busy_)
        return;
    BusyGuard guard(*this);
    std::error_code error;
    // The error_code overload gives an empty path instead of throwing, so the dialog then starts
    // with no directory.
    const std::string directory = std::filesystem::current_path(error).string();
    if (auto chosen = view_.OpenFileDialog(directory, "*.hex|*.hex"))
        LoadHexFile(*chosen);
}

void TKaviroForm::ConnectSpeedButtonClick() {
    if (busy_)
        return;
    BusyGuard guard(*this);
    // Clearing Connected first means any failed attempt below leaves the form not connected.
    Connected = false;
    ProcessMessages();
    if (!OpenPort()) {
        const int number = SelectedComNumber();
        Status(number == 0 ? "ERROR: No COM port selected"
                           : "ERROR: Open " + PortName(number, true) + " is failed");
        return;
    }
    Status("Baud Sync...");
    bool synchronised = false;
    // At most SyncAttempts (20) tries, stopping at the first success.
    for (int attempt = 0; attempt < SyncAttempts && !synchronised; ++attempt)
        synchronised = SyncBaud();
    if (!synchronised) {
        ClosePort();
        Status("ERROR:  COMM Sync");
        return;
    }
    Status("Connected...");
    // A failed ReadVersion returns with Connected still false and the combo boxes still enabled.
    if (!ReadVersion())
        return;
    view_.SetEnabled("ComComboBox", false);
    view_.SetEnabled("BaudComboBox", false);
    // A step named on the command line stays disabled, so it cannot be clicked again by hand.
    view_.SetEnabled("EraseSpeedButton", !Options.OptErase);
    view_.SetEnabled("ProgramSpeedButton", !Options.OptProgram);
    view_.SetEnabled("VerifySpeedButton", !Options.OptVerify);
    view_.SetEnabled("RunSpeedButton", !Options.OptRun);
    Connected = true;
}

void TKaviroForm::EraseSpeedButtonClick() {
    if (busy_)
        return;
    BusyGuard guard(*this);
    Status("Erasing...");
    DisableButtons();
    // The buttons are restored whether or not the erase succeeded.
    Status(EraseFlash() ? "Erasing: Great Success" : "Erasing: Error");
    EnableButtons();
}

void TKaviroForm::RunSpeedButtonClick() {
    if (busy_)
        return;
    BusyGuard guard(*this);
    // Started is cleared first, so a refused or failed run leaves it false for FormClose. The run
    // command goes out only after a verified image whose image end the loader took; no reply is
    // awaited.
    Started = false;
    bool sent = false;
    if (Verified && !ImageEndRefused) {
        Status("Running Program");
        sent = SendFrame(ShortRequest(cmdRun, 0)) >= 0;
    }
    if (!sent) {
        view_.ErrorBox("Run Program Error", "Error");
        Status("Run Program: Error");
        return;
    }
    Started = true;
}

void TKaviroForm::DisableButtons() {
    for (const char* button : StepButtons)
        view_.SetEnabled(button, false);
}

void TKaviroForm::EnableButtons() {
    // The same rule as after connect: buttons for steps the command line drives stay off, and open
    // file and connect also stay off when their options were given.
    view_.SetEnabled("OpenFileSpeedButton", !Options.OptFile);
    view_.SetEnabled("ConnectSpeedButton", !(Options.OptCom && Options.OptBaud));
    view_.SetEnabled("EraseSpeedButton", !Options.OptErase);
    view_.SetEnabled("ProgramSpeedButton", !Options.OptProgram);
    view_.SetEnabled("VerifySpeedButton", !Options.OptVerify);
    view_.SetEnabled("RunSpeedButton", !Options.OptRun);
}

void TKaviroForm::FormClose() {
    if (Options.OptAll && Options.OptTerminate) {
        // With the all-steps and terminate options, every flag must be set for 0.
        ExitCode = Connected && FileLoaded && Erased && Programmed && Verified && Started ? 0 : 1;
        return;
    }
    // Otherwise only the steps asked for count; when none of them failed, ExitCode keeps its value
    // (0 unless set earlier).
    if ((Options.OptErase && !Erased) || (Options.OptProgram && !Programmed) ||
        (Options.OptVerify && !Verified) || (Options.OptRun && !Started))
        ExitCode = 1;
}

} // namespace kaviro
