/*
 * Builds and tears down the update form: configuration, language, firmware list and serial ports.
 * The constructor works in a fixed order: it registers a message target, sets up the wait, queue
 * and timers, reads Update.ini and then ProgDevice.ini, and returns early through FormClose if
 * either is missing. Only after both succeed does it attach the state machine, enumerate the
 * ports, scan the firmware directory, show the start text, translate and open the ports. Port
 * traffic then arrives as window messages that OnWindowMessage hands on. FormClose runs at most
 * once, either from the user or from the destructor.
 */
#include "update/UpdateMain.h"

#include "core/Timer.h"
#include "platform/FileLookup.h"
#include "platform/LineList.h"
#include "update/FirmwareFiles.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace update {

namespace {

// Default environment reader: an unset variable gives nullopt, while a set but empty one gives an
// empty string.
std::optional<std::string> ProcessEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// The path goes through ResolveExistingPath before loading; on failure list.LastError() holds the
// reason.
bool LoadLines(const std::filesystem::path& path, platform::LineList& list) {
    return list.LoadFromFile(platform::ResolveExistingPath(path));
}

} // namespace

// startedUp_ is set only at the very end, so a form that stopped on a configuration error never
// reports itself as started.
TUpdateForm::TUpdateForm(UpdateView& view, FormOptions options)
    : Pump(Queue), UpdateCom(options.Loop), view_(view), options_(std::move(options)) {
    loop_ = options_.Loop != nullptr ? options_.Loop : &platform::CurrentLoop();
    target_ = loop_->RegisterTarget([this](const platform::Message& message) { OnWindowMessage(message); });
    directory_ =
        options_.ProgramDirectory.empty() ? std::filesystem::current_path() : options_.ProgramDirectory;
    if (!options_.Environment)
        options_.Environment = ProcessEnvironment;
    wait.SetEnable(true);
    wait.SetDividend(options_.WaitDividend);
    Debug = options_.Debug;
    if (options_.AnyFile) {
        AnyFile = true;
        AnyFileName = *options_.AnyFile;
    }

    EventQueueInit(Queue);
    SetUpTimers();

    // The memo line carries configError_, which names the file or files tried and why each failed.
    if (!ReadUpdateIni()) {
        ErrorBox("Konfigurationsdatei 1 nicht vorhanden!!Programm wird beendet");
        view_.MemoAdd(configError_ + "\r\n"); // which file, and why
        FormClose();
        return;
    }
    // Applied after ReadUpdateIni so the command line overrides the ini's fixed port. The option
    // is a 1-based COM number, so 3 becomes index 2.
    if (options_.OnlyCom) {
        FixedPort = true;
        FixedPortIndex = *options_.OnlyCom - 1;
    }
    view_.SetChecked("Deutsch", Language == 0);
    view_.SetChecked("Englisch", Language == 1);
    if (!ReadProgDevice()) {
        ErrorBox("Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet");
        view_.MemoAdd(configError_ + "\r\n"); // which file, and why
        FormClose();
        return;
    }
    // The version test is off if either the ini or the option switches it off.
    NoVersionTest = NoVersionTest || options_.NoVersionTest;
    SelectedPort = -1;
    AirPressureIndex = -1;
    VersionTest = true;
    // The state machine listener is added only after both configuration files were read; the
    // destructor removes it either way.
    AddListener(Queue, MakeCallback(this, &TUpdateForm::StateMachine));

    EnumeratePorts();
    FirmwareFiles.clear();
    HintShown = false;
    HeadAnswered = false;
    RS232Only = false;
    ScanProgramDirectory();

    ShowStartText();
    TranslateForm();
    OpenPorts();
    startedUp_ = true;
}

// Closes the form if that has not happened yet, detaches the state machine, empties the timer
// slots and unregisters the message target.
TUpdateForm::~TUpdateForm() {
    if (!closed_)
        FormClose();
    RemoveListener(Queue, MakeCallback(this, &TUpdateForm::StateMachine));
    TimerSlotsInit({});
    loop_->UnregisterTarget(target_);
}

// Every timer gets a 1-based tag and starts disabled; a tick that TimerIntervall reports as due
// makes the queue run. Only the first five timers become timer slots.
void TUpdateForm::SetUpTimers() {
    for (std::size_t i = 0; i < Timers.size(); ++i) {
        Timers[i].SetTag(static_cast<int>(i) + 1);
        Timers[i].SetEnabled(false);
        Timers[i].OnTimer = [this](platform::TTimer& sender) {
            if (TimerIntervall(Queue, sender))
                ProcessEvents();
        };
    }
    TimerSlotsInit({&Timers[0], &Timers[1], &Timers[2], &Timers[3], &Timers[4]});
    // SecTimer ticks every 500 ms and TitleTimer every 300 ms.
    SecTimer.SetInterval(500);
    SecTimer.OnTimer = [this](platform::TTimer&) { SecTimerTimer(); };
    TitleTimer.SetInterval(300);
    TitleTimer.OnTimer = [this](platform::TTimer&) { TitleTimerTimer(); };
}

// Without a configuration directory, Update.ini lives beside the program. Otherwise the directory
// is created first and any error is ignored, so a failure surfaces later when the file is read or
// written.
std::filesystem::path TUpdateForm::UpdateIniPath() const {
    std::string configDirectory = ConfigDirectory(directory_.string(), options_.Environment);
    if (configDirectory.empty())
        return directory_ / "Update.ini";
    std::error_code ignored;
    std::filesystem::create_directories(configDirectory, ignored);
    return std::filesystem::path(configDirectory) / "Update.ini";
}

// The configuration directory is tried first and then the program directory. The second error is
// appended only when the two paths differ, so the same failure is not reported twice.
bool TUpdateForm::ReadUpdateIni() {
    platform::LineList list;
    if (!LoadLines(UpdateIniPath(), list)) {
        configError_ = list.LastError(); // the path and the reason, for the user
        if (!LoadLines(directory_ / "Update.ini", list)) {
            if (UpdateIniPath() != directory_ / "Update.ini")
                configError_ += "; " + list.LastError();
            return false;
        }
    }
    TUpdateIni ini = ParseUpdateIni(list.Lines);
    Language = ini.Language;
    VersionText = ini.Version;
    BaudList = ini.BaudList;
    FixedPort = ini.FixedPort;
    FixedPortIndex = ini.FixedPortIndex;
    NoVersionTest = ini.NoVersionTest;
    return true;
}

// ProgMethod is derived from the first table row's ProgFile2; an empty table gives 0.
bool TUpdateForm::ReadProgDevice() {
    platform::LineList list;
    if (!LoadLines(directory_ / "ProgDevice.ini", list)) {
        configError_ = list.LastError();
        return false;
    }
    TProgDevice parsed = ParseProgDevice(list.Lines);
    DeviceTable = std::move(parsed.DeviceTable);
    Texts = parsed.Texts;
    StartCommandIndex = parsed.StartCommandIndex;
    ProgMethod = DeviceTable.empty() ? 0 : ProgMethodFromFileName(DeviceTable[0].ProgFile2, false);
    return true;
}

// Uses the same two-place lookup as ReadUpdateIni and saves back to whichever file was loaded,
// with the current Language and VersionText.
bool TUpdateForm::RewriteUpdateIniFile() {
    std::filesystem::path path = UpdateIniPath();
    platform::LineList list;
    if (!LoadLines(path, list)) {
        path = directory_ / "Update.ini";
        if (!LoadLines(path, list)) {
            view_.MessageBox(
                Lang("Konfigurationsdatei 1 nicht vorhanden!", "Configuration file 1 not found!"),
                Lang("Fehler", "Error"), MsgIcon::Error, MsgButtons::Ok);
            return false;
        }
    }
    list.Lines = RewriteUpdateIni(list.Lines, Language, VersionText);
    if (!list.SaveToFile(platform::ResolveExistingPath(path))) {
        ErrorBox(list.LastError());
        return false;
    }
    return true;
}

void TUpdateForm::ShowStartText() {
    view_.MemoAdd(SubstitutePlaceholders(Lang(Texts.StarttextD, Texts.StarttextE)));
}

void TUpdateForm::TranslateForm() {
    const char* name = Language == 0 ? "Update.Deu" : "Update.Eng";
    std::filesystem::path file = platform::ResolveExistingPath(directory_ / name);
    // A firmware bundle given with --dir often lacks the language files; they ship beside the
    // executable. Without this the translation component would write a learning file with empty
    // entries into the bundle, and every later start would show an empty window.
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) {
        std::filesystem::path shipped =
            options_.LanguageDirectory.empty() ? platform::ProgramDirectory() : options_.LanguageDirectory;
        std::filesystem::path candidate = platform::ResolveExistingPath(shipped / name);
        if (std::filesystem::exists(candidate, ignored))
            file = candidate;
    }
    UpdateSprachDialog.SetDialogfile(file.string());
    // A batch run never lets the translation component write its file.
    UpdateSprachDialog.SetWriteAllowed(!options_.Batch);
    if (!UpdateSprachDialog.TranslateDialog(view_))
        ErrorBox(UpdateSprachDialog.LastError());
}

// The four meter-family menu items are enabled in the order the scan reports them.
void TUpdateForm::ScanProgramDirectory() {
    TFirmwareScan scan = ScanFirmwareFiles(directory_, DeviceTable);
    FirmwareFiles = std::move(scan.FirmwareFiles);
    view_.SetListItems("DLListBox", scan.DLListBoxItems);
    view_.SetVisible("TGTarnProgramming", scan.TGTarnProgrammingVisible);
    const char* meterItems[] = {"DevMultiTarn", "DevpHTarn", "DevOxiTarn", "DevCondTarn"};
    for (std::size_t i = 0; i < scan.MeterFamilyEnabled.size(); ++i)
        view_.SetEnabled(meterItems[i], scan.MeterFamilyEnabled[i]);
    view_.SetEnabled("LabXXX", scan.LabXXXEnabled);
}

// Get_UseableV24 returns 0-based port numbers, so a usable port numbered 2 is shown as Com3.
void TUpdateForm::EnumeratePorts() {
    UpdateCom.Check_AllV24();
    // The port table has room for MaxPorts lines; further usable ports stay closed.
    PortCount = std::min<int>(UpdateCom.GetMaxV24Useable(), MaxPorts);
    PortNumbers.clear();
    for (int i = 0; i < PortCount; ++i)
        PortNumbers.push_back(UpdateCom.Get_UseableV24(i) + 1);
}

void TUpdateForm::PreparePort(comport::TComPort& port) {
    port.SetLanguage(Language);
    port.SetMessageBox([this](const std::string& text, const std::string& caption) {
        view_.MessageBox(text, caption, MsgIcon::Error, MsgButtons::Ok);
    });
}

// Every line is set to 4800 baud, 8 data bits and 2 stop bits. With a fixed port only that one
// opens and PortCount becomes 1. Otherwise UpdateCom takes the first usable port, and each further
// port copies its line settings and timeouts. extraPorts_ owns those ports, while PortTable only
// points at them, with UpdateCom always in slot 0.
void TUpdateForm::OpenPorts() {
    comport::TV24Parameter& v24 = UpdateCom.V24();
    v24.SetDatenBits(comport::D_8);
    v24.SetStopBits(comport::S_2);
    v24.SetBaudrate(comport::B__4800);
    v24.SetRXTimeOutproChar(1);
    v24.SetTXTimeOut(10000);
    v24.SetTXTimeOutproChar(1);
    v24.SetKeinNullZeichen(true);
    PreparePort(UpdateCom);

    if (FixedPort) {
        PortCount = 1;
        UpdateCom.Open(target_, 0, FixedPortIndex, true);
        PortTable[0] = &UpdateCom;
        view_.SetPanelText(0, "Com" + std::to_string(FixedPortIndex + 1));
        return;
    }
    // Without a usable port there is nothing to open; the search then finds nothing.
    if (PortCount == 0)
        return;
    UpdateCom.Open(target_, 0, UpdateCom.Get_UseableV24(0), true);
    // Read back after opening, so the extra ports get exactly what the first port ended up with.
    comport::DCB lineSettings = UpdateCom.LoadV24Parameter();
    comport::COMMTIMEOUTS timeouts = UpdateCom.LoadV24TimeOut();
    PortTable[0] = &UpdateCom;
    std::string panel = "[Com" + std::to_string(PortNumbers[0]) + "]";
    for (int i = 1; i < PortCount; ++i) {
        auto port = std::make_unique<comport::TComPort>(loop_);
        PreparePort(*port);
        port->Open(target_, 0, UpdateCom.Get_UseableV24(i), true);
        port->SaveV24Parameter(&lineSettings);
        port->SaveV24TimeOut(&timeouts);
        PortTable[i] = port.get();
        extraPorts_.push_back(std::move(port));
        panel += " [Com" + std::to_string(PortNumbers[i]) + "]";
    }
    view_.SetPanelText(0, panel);
}

// Each table entry is cleared before extraPorts_ destroys the objects, so no pointer in PortTable
// outlives its port.
void TUpdateForm::ClosePorts() {
    for (int i = 0; i < PortCount && i < MaxPorts; ++i) {
        if (PortTable[i] != nullptr)
            PortTable[i]->Close();
        PortTable[i] = nullptr;
    }
    extraPorts_.clear();
}

// WParam is handed on as an int; all other messages are ignored.
void TUpdateForm::OnWindowMessage(const platform::Message& message) {
    if (message.Msg == comport::WM_V24_DATA)
        PortDataArrived(static_cast<int>(message.WParam));
    else if (message.Msg == comport::WM_V24_LINEERROR)
        PortLineError(static_cast<int>(message.WParam));
}

void TUpdateForm::ErrorBox(const std::string& text) {
    view_.MessageBox(text, "Error", MsgIcon::Error, MsgButtons::Ok);
}

// Tag 1 selects English and any other tag German; the choice is saved to Update.ini, then the form
// is translated again and the memo restarts with the start text.
void TUpdateForm::LanguageClick(int tag) {
    Language = tag == 1 ? 1 : 0;
    view_.SetChecked("Deutsch", Language == 0);
    view_.SetChecked("Englisch", Language == 1);
    RewriteUpdateIniFile();
    TranslateForm();
    view_.MemoClear();
    ShowStartText();
}

void TUpdateForm::SWVersionClick() {
    view_.MessageBox("     Version " + VersionText + std::string(27, ' '), "Info", MsgIcon::Information,
                     MsgButtons::Ok);
}

void TUpdateForm::LoadProgFileClick() {
    if (auto file = view_.OpenFileDialog(directory_.string(), "*.*"))
        AnyFileName = *file;
}

// Closes the form first, then ends the message loop with code 0.
void TUpdateForm::Beenden() {
    FormClose();
    platform::CurrentLoop().Quit(0);
}

// Runs only once, guarded by closed_. The stop panel is repainted at once so it shows during
// teardown, and all timers are switched off before the terminal and the ports are closed.
void TUpdateForm::FormClose() {
    if (closed_)
        return;
    view_.SetVisible("StopPanel", true);
    view_.RepaintNow("StopPanel");
    for (auto& timer : Timers)
        timer.SetEnabled(false);
    SecTimer.SetEnabled(false);
    TitleTimer.SetEnabled(false);
    StopTerminal();
    ClosePorts();
    closed_ = true;
}

} // namespace update
