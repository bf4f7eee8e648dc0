// The update tool's main form: start-up, configuration, display and the handlers of the window.
//
// TUpdateForm is the whole of `Update` apart from its views: it reads `Update.ini` and
// `ProgDevice.ini`, opens the serial ports, owns the event queue and the timers, shows the start
// text in the user's language, and offers the display operations (memo, status bar, progress,
// title) that the device search and the programmer back-ends use to keep the user informed. It
// knows no toolkit; what the user sees goes through an UpdateView.
//
// The implementation is split by topic: UpdateMain.cpp (start-up, configuration, close),
// UpdateDisplay.cpp (display operations and service switches), UpdateEvents.cpp (event sources,
// pump and state machine).
#pragma once

#include "comport/ComPort.h"
#include "core/EventPump.h"
#include "core/Events.h"
#include "platform/TimerComponent.h"
#include "programmers/Infotext.h"
#include "programmers/ProgrammerUnit.h"
#include "support/Delay.h"
#include "support/Sprachdlg.h"
#include "update/DeviceRecord.h"
#include "update/InstrumentWait.h"
#include "update/ReplyParser.h"
#include "update/StepGate.h"
#include "update/UpdateConfig.h"
#include "update/UpdateProcedureRules.h"
#include "update/UpdateView.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace programmers {
class TTermProg;
class TRodEred;
} // namespace programmers

namespace update {

struct TStepPlanInputs;

// What the program entry hands the form besides its view.
struct FormOptions {
    // Program directory: ProgDevice.ini, language and firmware files, Update.ini unless the
    // config-directory rule says otherwise. Empty: the current directory.
    std::filesystem::path ProgramDirectory;
    // Where the language files ship with the program, for a program directory without them.
    // Empty: the directory of the executable.
    std::filesystem::path LanguageDirectory;
    // Environment for %ProgramFiles% / %PUBLIC%; empty: the process environment.
    EnvironmentLookup Environment;
    bool Debug = false;
    bool NoVersionTest = false;
    std::optional<std::string> AnyFile;
    int WaitDividend = 1;
    // An unattended run (--batch): nothing is learnt into the language files.
    bool Batch = false;
    // --com / --port: the one COM number to search, in place of Update.ini's Com key.
    std::optional<int> OnlyCom;
    // The loop that carries the ports' notifications and the timers; null: the current loop.
    platform::MessageLoop* Loop = nullptr;
    // The program runs without a window: external loaders it starts run without one too.
    bool Headless = false;
    // Where `Update` is installed (Kaviro ships beside it); empty: the executable's directory.
    std::filesystem::path ExecutableDirectory;
};

// Keys of the service switches (FormKeyUp).
enum class ServiceKey { F1, F10, F12, Other };
struct KeyModifiers {
    bool Shift = false;
    bool Ctrl = false;
    bool Alt = false;
};

constexpr int MaxPorts = 10;

class TUpdateForm : public programmers::IProgrammerHost {
public:
    TUpdateForm(UpdateView& view, FormOptions options = {});
    ~TUpdateForm() override;
    TUpdateForm(const TUpdateForm&) = delete;
    TUpdateForm& operator=(const TUpdateForm&) = delete;

    // False when start-up ended on a missing configuration file: the form has closed itself.
    bool StartedUp() const { return startedUp_; }
    bool Closed() const { return closed_; }

    // --- Handlers of the window --------------------------------------------------------------
    void OkBitBtnClick();
    void LanguageClick(int tag);
    void SWVersionClick();
    // Chooses the file that the any-file switch programs.
    void LoadProgFileClick();
    void Beenden();
    void FormClose();
    void FormKeyUp(ServiceKey key, KeyModifiers modifiers);
    // Menu paths without a search (UpdateMenu.cpp): a meter-family item (tag 0 to 3) or the Lab
    // item; NoSender is the state machine's call for a measuring head's answer.
    static constexpr int NoSender = -1;
    void TGTarnProgrammingClick(int tag);
    void LabXXXClick(int tag);
    // The bootloader probe of the programming method to the first port.
    void SpeedButton1Click();

    // --- Display (also called by the search and the programmer back-ends) --------------------
    std::string SubstitutePlaceholders(const std::string& text) const;
    void LogLine(std::string_view text) override;
    void ShowMessageText(const TInfoText& text) override;
    void ShowMessageText(const std::string& german, const std::string& english);
    // Progress in the status bar and the title; below 0 and above -2 the title goes back to
    // "Update", below -999 it shows the final title.
    void ShowProgressText(std::string_view text, double percent) override;
    void ReportProgress(std::int32_t code, double value) override;
    void ShowMessageBox(std::string_view text, std::string_view caption, programmers::TBoxIcon icon) override;
    int LanguageIndex() const override { return Language; }
    bool DebugSwitch() const override { return Debug; }
    std::string FileForChipIdentity(std::int32_t identity) override;
    std::filesystem::path ProgramDirectory() const override { return directory_; }
    void ClearDeviceFields();
    void TitleTimerTimer();
    void SecTimerTimer();
    // Language-dependent text of a German/English pair.
    std::string Lang(const std::string& german, const std::string& english) const;

    // --- Events ------------------------------------------------------------------------------
    void ProcessEvents() override;
    bool WaitForMessages(std::uint32_t timeoutMs) override;
    TEventRecord StateMachine(TEventQueue& sender, TEventRecord event);
    // Serial notification from a port's receive thread: bytes arrived on COM comNumber.
    void PortDataArrived(int comNumber);
    // Shift+F12: the instrument's clock command to the selected port (nothing without one).
    void SendClockCommand();

    // --- Device search and identification (UpdateSearch.cpp, UpdateProtocol.cpp) --------------
    // One step of the baud-rate scan; advance moves on to the next rate of BaudList (the step
    // after the last rate wakes a loader, the one after that gives up).
    void SearchStep(bool advance);
    // No instrument answered: the first time a new search follows, the second time the program ends.
    void SearchFailed();
    // Why the ports present but closed to us could not be searched (held by another program, or
    // not permitted), one paragraph each, for the "no device found" message; empty when all were
    // usable.
    std::string PortProblemsText() const;
    // Entry choice, copy and version check of the identified instrument (UpdateSelect.cpp); true
    // when the update goes on.
    bool SelectEntry();
    // Receive handling of signal 10000: reads the port of that COM number and posts its replies.
    void ReceiveFromPort(int comNumber);
    // Bytes read from entry portIndex of PortTable, as the receive handling passes them on.
    void ReceiveBytes(int portIndex, std::string_view bytes);
    // Window message 0x87E4: a line error on the port of that COM number.
    void PortLineError(int comNumber);
    // Sends to the port the search selected; false without one. Commands are logged by the callers.
    bool SendToSelected(std::string_view bytes);
    // Sends to every open port of PortTable (the search and the bootloader probes).
    void SendToAllPorts(std::string_view bytes);
    // Sends a command to the selected port and logs it (the debug log shows every command sent).
    void SendCommand(const std::string& command);
    // The search timer's interval: 6 s, shortened with the fixed waits by --wait-dividend.
    std::uint32_t SearchTimeoutMs() const;

    // Search state.
    int SearchSlot = 0;  // timer slot of the search timer, 0 when stopped
    int SearchPhase = 0; // "!" acknowledgements since the search started
    int IdentStep = 0;   // next identification command, 0 to 4
    int ProbeState = 0;  // 3 after the first bootloader probe, 4 after the second; kept across searches
    bool SearchHalted = false;
    bool LineErrorSeen = false;
    std::uint8_t HeadByte = 0;
    int FailCount = 0;
    // Search-timer expiries after an instrument answered, without an identification reply since;
    // the third one ends the search with the transmit-error question.
    int ReplyTimeoutCount = 0;
    std::string UpdateCommand = "A.1200\r\n";
    // Entry selection.
    bool Forced = false;
    int RowIndex = 0;
    int DigitalSensorFlag = 1;
    bool VersionInvalid = false; // the instrument reported its version as "X.XX"
    // The instrument's version reply is no number ("nan", "abc", "-1", empty): it must not count
    // as older than the file.
    bool DeviceVersionUnreadable = false;
    // The lab start-program block in the download list (its first and last index), when found; it
    // may start at index 0.
    bool LabBlockFound = false;
    std::size_t LabBlockStart = 0;
    std::size_t LabBlockEnd = 0;
    TReplyParser ReplyParser;

    // --- Update procedure (UpdateProcedure.cpp) ------------------------------------------------
    // The phase of an update that an acknowledgement "!" reaches (SearchPhase 2 and higher, on
    // arrival), while the search is not halted.
    void UpdatePhase(int phase);
    // Posts an update step (10021 to 10052) that the current state leads to: the only way a step
    // may be started (see StepGate.h).
    void PostStep(std::int32_t step);
    // The step would start if it came now (the run report records only the steps that run).
    bool StepWouldStart(std::int32_t step) const { return !BackEndOwnsLine && steps_.Expects(step); }
    // The update steps the state machine posts to itself (10021 to 10052); true when consumed.
    bool UpdateStep(const TEventRecord& event);
    // A programmer back-end runs and owns the line: the form takes no reply and no step.
    bool BackEndOwnsLine = false;
    // The clock command: whole seconds since 2002-12-31 00:00 local time, or (asDateValue) the
    // date-time as days since 1899-12-30.
    void SetInstrumentClock(bool asDateValue);
    // The end of a successful update: end command, success text, port closed.
    void FinishUpdate(bool withU606);
    // A step failed: the abort text, OK enabled; after 10021 OK repeats the step (RetryHandler).
    void ProgrammingFailed(std::int32_t code);
    // Clears the memo and tells how many minutes the download may take (argument by method).
    void ShowDuration(int argument);
    // The loaders' failure text in the form's language: code 0 the loader is not available.
    std::string LoaderErrorText(std::int32_t code) const;
    // Listeners of the procedure; each consumes what it handles.
    TEventRecord RetryHandler(TEventQueue& sender, TEventRecord event);
    TEventRecord AirPressureHandler(TEventQueue& sender, TEventRecord event);
    TEventRecord DownloadListHandler(TEventQueue& sender, TEventRecord event);
    // Listener of the menu and measuring-head paths (UpdateHeads.cpp).
    TEventRecord MenuPathHandler(TEventQueue& sender, TEventRecord event);

    // --- External loaders and documents (UpdateExternal.cpp) -----------------------------------
    // The maker's updater library, else its loader program "RODEred_8N1", on file (ProgMethod 0
    // and 1); the PIC32 loader Kaviro (ProgMethod 2 and 3); the one the method prescribes. Each
    // hands the selected port over and takes it back; 0 success, else failure.
    int RunRodEred(const std::string& file);
    // What an external loader does first once it holds the line: the form's deadline on the
    // instrument pauses and its wait panel goes. False when the entry names no main program file
    // to load (the step is then repeated).
    bool ExternalLoaderHasFile();
    int RunPic32Loader(const std::string& file);
    int RunExternalLoader(const std::string& file);
    // Help/Read me: the bundle's read-me in the desktop's document viewer.
    void ReadmeClick();

    // --- Basic-Loader terminal (UpdateTerminal.cpp) --------------------------------------------
    // The terminal unit once step 10025 created it, else null.
    programmers::TTermProg* TermProg() const;
    // Freezes the terminal's chunk stream (the form is closing).
    void StopTerminal();

    // --- Waits on the instrument (UpdateInstrumentWait.cpp; deadlines in InstrumentWait.h) -----
    // Arms the deadline of a wait that only the instrument can end; replaces the wait before.
    // extraMs: a pause the instrument asked for, on top of the deadline.
    void AwaitInstrument(TInstrumentWait wait, std::uint32_t extraMs = 0);
    void StopAwaitingInstrument();
    TInstrumentWait AwaitedInstrument() const { return awaited_; }
    // A back-end or a download-list file started to change the instrument in this run: a failure
    // from here on may leave it half updated.
    bool ProgrammingStarted = false;
    // OK repeats the failed step (RetryHandler registered): an unattended run may press it again.
    bool RetryOffered = false;

    bool FirstFileDone = false;   // the additional file was programmed in this run
    bool BasicLoaderSeen = false; // the Basic-Loader path ran
    // A failed XMODEM run left the instrument in its boot loader: the repeat talks to the loader.
    bool XmodemLoaderWaiting = false;
    // A programmer back-end reported success in this run: only then does the success text end an
    // unattended run with exit code 0.
    bool ProgrammingSucceeded = false;

    // --- Configuration -----------------------------------------------------------------------
    // Where Update.ini is read and written (config-directory rule).
    std::filesystem::path UpdateIniPath() const;
    // Writes Update.ini in its five-line form with the current language. False when the file
    // could not be read again (nothing written) or not be saved; the user has been told.
    bool RewriteUpdateIniFile();
    void ShowStartText();
    void TranslateForm();

    // --- Form fields ---------------------------------------------------------------------------
    int Language = 0;
    std::string VersionText;
    std::vector<int> BaudList;
    int BaudPos = -1;
    bool FixedPort = false;
    int FixedPortIndex = -1;
    bool NoVersionTest = false;
    bool VersionTest = true;
    bool AnyFile = false;
    std::string AnyFileName;
    bool Debug = false;
    int SelectedPort = -1;
    int SelectedCom = 0; // COM number - 1; zero like every field of a new form
    int AirPressureIndex = -1;
    int ProgMethod = 0;
    int StartCommandIndex = 0;
    std::vector<int> PortNumbers; // COM numbers of the usable ports, at most MaxPorts
    int PortCount = 0;
    std::array<comport::TComPort*, MaxPorts> PortTable{}; // entry 0 is UpdateCom
    std::vector<std::string> FirmwareFiles;
    std::vector<TDeviceEntry> DeviceTable;
    TTextBlock Texts;
    TDeviceRecord DeviceRecord;
    // Unattended runs: set by the update procedure when a run ends (an exit code of CommandLine.h);
    // Busy while a search or an update is under way.
    std::optional<int> RunOutcome;
    // The device entry the last selection chose (index into DeviceTable), for the run report.
    std::optional<std::size_t> ChosenEntry;
    bool Busy = false;
    bool HintShown = false;
    bool HeadAnswered = false;
    bool RS232Only = false;

    // Components that are not views.
    TEventQueue Queue;
    TEventPump Pump;
    TDelay wait;
    TLanguage UpdateSprachDialog;
    std::array<platform::TTimer, 5> Timers;
    platform::TTimer SecTimer;
    platform::TTimer TitleTimer;
    comport::TComPort UpdateCom;
    int TitleCount = 0;
    int TitleExpected = 0;

private:
    // Device search (UpdateSearch.cpp, UpdateProtocol.cpp, UpdateSelect.cpp).
    void StartSearch();
    void RestoreSearchLineSettings();
    void BootloaderStep();
    void ShowBootloaderHint();
    void SearchTimerExpired();
    void TransmitError();
    void EndSearch();
    void EndRun(int outcome);
    void HaltSearch();
    bool HandleSignal(const TEventRecord& event);
    void Acknowledged();
    void IdentificationReplied();
    // Sends identification command index (0 "A.2003" to 3 "A.4001"); only its reply is taken.
    void SendIdentification(int index);
    bool IdentificationAwaited(int index, std::int32_t code);
    int identAwaited_ = -1;              // index of the identification command whose reply is due, -1 none
    bool labPreparationAwaited_ = false; // "A.2100" went out: the next "!" is its answer
    void PcbNumberReply(std::int32_t code, const std::string& argument);
    void DeviceNumberReply(std::int32_t code, const std::string& argument);
    void VersionReply(std::int32_t code, const std::string& argument);
    void SerialNumberReply(std::int32_t code, const std::string& argument);
    void Reply920();
    void HeadNotInUpdateModeReply();
    void HeadIdentificationReply(const std::string& text);
    void HeadByteReply(std::uint8_t byte);
    int StartCommandAtStart();
    int ComNumberOfPort(int portIndex) const;
    int PortIndexOfCom(int comNumber) const;
    void SelectPort(int portIndex);
    std::string ReadVersionOf(const std::string& marker, const std::string& fileName);
    bool AskYesNo(const std::string& text);
    void RejectWrongDevice();
    void ExplainRejectedEntry(bool entryFound);
    bool versionReadFailed_ = false; // a firmware file's version could not be read
    void ShowDeviceFields();
    void ReadFileVersions();
    bool DecideOnVersions();
    std::optional<int> startCommandAtStart_;
    void InstrumentHeard();
    void InstrumentSilent();
    TInstrumentWait awaited_ = TInstrumentWait::None;
    TStepGate steps_;
    bool TakeStep(const TEventRecord& event);
    bool IgnoredWhileBackEndRuns(const TEventRecord& event);
    int awaitSlot_ = 0;
    std::uint32_t awaitDeadlineMs_ = 0;
    bool answeredThisSearch_ = false;

    // Update procedure (UpdateProcedure.cpp, UpdateProcedureFinish.cpp).
    struct TDownloadSending {
        std::size_t Entry = 0;          // entry of the download list being sent
        std::vector<std::uint8_t> Data; // the file, read whole
        std::size_t Sent = 0;
        bool Sending = false; // blocks are going out; clear once "A.12030" was sent
    };
    void StartProcedure();
    // The first step of the accepted entry, or false when its chain needs a step this build does
    // not carry (the user has been told; nothing was sent).
    bool StartFirstStep();
    // The TI-TXT files the plan gives to the MSP430 loaders can be programmed; otherwise the user
    // is told which file and why, and the run stops before anything is sent.
    bool Msp430FilesSound(const TStepPlanInputs& plan);
    TSecondFirmwareInputs SecondFirmwareInputs() const;
    bool okPressed_ = false; // the user's OK leads to the next search: a new run begins
    void MainFirmwareMethod0();
    void MainFirmwareMethod1();
    void RepeatMsp430();
    void MainFirmwareMethod4(); // UpdateProcedureXmodem.cpp
    void SecondFirmware();
    void ExternalLoaderDone();
    void StepNotAvailable(std::int32_t step);
    // The run ends before anything was programmed: the clock and the progress stop, tellWhy says
    // why, OK is offered again, and a batch run ends with exit 2.
    void StopBeforeProgramming(const std::function<void()>& tellWhy);
    void StartTerminal();
    bool TerminalImageSound();
    void TerminalFinished(bool programmed);
    struct TTerminalSession;
    friend struct TTerminalSession;
    std::shared_ptr<TTerminalSession> terminal_;
    void ExternalLoaderMain();
    void MainFirmwareMethod3();
    void AdditionalFile();
    comport::TComPort* SelectedComPort() const;
    bool ReleaseSelectedPort();
    void RetakeSelectedPort(bool sensorLine);
    int RunUpdaterLibrary(programmers::TRodEred& library, const std::filesystem::path& firmware,
                          std::uintmax_t fileBytes);
    int RunLoaderProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         std::uintmax_t fileBytes, int bitRate, bool titleTimer, std::int32_t pauseMs);
    bool RunMsp430Loader(bool f54xx, const std::string& fileName);
    // Download back-ends (UpdateProcedureDownload.cpp).
    void MainFirmwareMethod2();
    // Step 10052 for row 2 (MainFirmwareMethod4 runs the XMODEM loader for the other rows).
    void ProgramImageByV24Download();
    // Runs the back-end the programmer table names for the method, the entry's row and the
    // processor; nothing when this build has none (the user has been told, the run stopped).
    std::optional<bool> RunProgrammer(int progMethod, std::uint32_t processor, const std::string& fileName);
    // The back-end of the entry on the main program file; false when it did not succeed (the
    // failed step is posted then, or the user was told that this build has no back-end for it).
    bool ProgramMainFirmware(std::uint32_t processor);
    // Every file of the download list can be sent; otherwise the user is told and the run fails.
    bool DownloadListCanBeSent();
    bool MainOlder() const;
    bool SecondOlder() const;
    void StartDownloadList();
    bool OpenDownloadEntry(std::size_t entry);
    void SendNextDownloadUnit();
    void StartAirPressureSequence();
    void CloseSelectedPort();
    TDownloadSending download_;

    // Menu and measuring-head paths (UpdateMenu.cpp, UpdateHeads.cpp).
    // None: no path; ExternalLoaderDefault, LabMsp430: the step the path expects next; Running: a step runs.
    enum class MenuStep { None, ExternalLoaderDefault, LabMsp430, Running };
    bool MenuPathPortReady();
    void StartMenuPath(std::size_t entry, bool withDefaultFile, std::int32_t step);
    void ExternalLoaderDefault();
    void LabMsp430();
    void LeaveMenuPath(bool startSearch);
    void FinishHeadPath();
    MenuStep menuStep_ = MenuStep::None;
    // A menu or head path programmed the instrument in this run: a head that answers the follow-up
    // search in the same way is done, not programmed again.
    bool menuPathDone_ = false;

    bool ReadUpdateIni();
    std::string configError_; // why a configuration file could not be read, with its path
    bool ReadProgDevice();
    void SetUpTimers();
    void ScanProgramDirectory();
    void EnumeratePorts();
    void OpenPorts();
    void ClosePorts();
    void ErrorBox(const std::string& text);
    void ToggleServiceSwitch(bool& sw, bool visibleWhenOn, const char* infoText);

    UpdateView& view_;
    FormOptions options_;
    std::filesystem::path directory_;
    void OnWindowMessage(const platform::Message& message);
    void PreparePort(comport::TComPort& port);

    std::vector<std::unique_ptr<comport::TComPort>> extraPorts_;
    platform::MessageLoop* loop_ = nullptr;
    platform::TargetHandle target_ = 0;
    int progressPosition_ = 0;
    int progressMax_ = 40;
    bool startedUp_ = false;
    bool closed_ = false;
};

} // namespace update
