#include "update/UpdateMain.h"

#include "core/Timer.h"
#include "platform/FileLookup.h"
#include "platform/LineList.h"
#include "update/FirmwareFiles.h"

#include <cstdlib>
#include <system_error>

namespace update {

namespace {

std::optional<std::string> ProcessEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

bool LoadLines(const std::filesystem::path& path, platform::LineList& list) {
    return list.LoadFromFile(platform::ResolveExistingPath(path));
}

} // namespace

TUpdateForm::TUpdateForm(UpdateView& view, FormOptions options)
    : Pump(Queue), view_(view), options_(std::move(options)) {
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

    if (!ReadUpdateIni()) {
        ErrorBox("Konfigurationsdatei 1 nicht vorhanden!!Programm wird beendet");
        FormClose();
        return;
    }
    view_.SetChecked("Deutsch", Language == 0);
    view_.SetChecked("Englisch", Language == 1);
    if (!ReadProgDevice()) {
        ErrorBox("Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet");
        FormClose();
        return;
    }
    NoVersionTest = NoVersionTest || options_.NoVersionTest;
    SelectedPort = -1;
    AirPressureIndex = -1;
    VersionTest = true;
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

TUpdateForm::~TUpdateForm() {
    if (!closed_)
        FormClose();
    RemoveListener(Queue, MakeCallback(this, &TUpdateForm::StateMachine));
    TimerSlotsInit({});
}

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
    SecTimer.SetInterval(500);
    SecTimer.OnTimer = [this](platform::TTimer&) { SecTimerTimer(); };
    TitleTimer.SetInterval(300);
    TitleTimer.OnTimer = [this](platform::TTimer&) { TitleTimerTimer(); };
}

std::filesystem::path TUpdateForm::UpdateIniPath() const {
    std::string configDirectory = ConfigDirectory(directory_.string(), options_.Environment);
    if (configDirectory.empty())
        return directory_ / "Update.ini";
    std::error_code ignored;
    std::filesystem::create_directories(configDirectory, ignored);
    return std::filesystem::path(configDirectory) / "Update.ini";
}

bool TUpdateForm::ReadUpdateIni() {
    platform::LineList list;
    if (!LoadLines(UpdateIniPath(), list) && !LoadLines(directory_ / "Update.ini", list))
        return false;
    TUpdateIni ini = ParseUpdateIni(list.Lines);
    Language = ini.Language;
    VersionText = ini.Version;
    BaudList = ini.BaudList;
    FixedPort = ini.FixedPort;
    FixedPortIndex = ini.FixedPortIndex;
    NoVersionTest = ini.NoVersionTest;
    return true;
}

bool TUpdateForm::ReadProgDevice() {
    platform::LineList list;
    if (!LoadLines(directory_ / "ProgDevice.ini", list))
        return false;
    TProgDevice parsed = ParseProgDevice(list.Lines);
    DeviceTable = std::move(parsed.DeviceTable);
    Texts = parsed.Texts;
    StartCommandIndex = parsed.StartCommandIndex;
    ProgMethod = DeviceTable.empty() ? 0 : ProgMethodFromFileName(DeviceTable[0].ProgFile2, false);
    return true;
}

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
    const char* file = Language == 0 ? "Update.Deu" : "Update.Eng";
    UpdateSprachDialog.SetDialogfile(platform::ResolveExistingPath(directory_ / file).string());
    if (!UpdateSprachDialog.TranslateDialog(view_))
        ErrorBox(UpdateSprachDialog.LastError());
}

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

void TUpdateForm::EnumeratePorts() {
    // Filled in with the serial component.
}

void TUpdateForm::OpenPorts() {}

void TUpdateForm::ClosePorts() {}

void TUpdateForm::ErrorBox(const std::string& text) {
    view_.MessageBox(text, "Error", MsgIcon::Error, MsgButtons::Ok);
}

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

void TUpdateForm::Beenden() {
    FormClose();
    platform::CurrentLoop().Quit(0);
}

void TUpdateForm::FormClose() {
    if (closed_)
        return;
    view_.SetVisible("StopPanel", true);
    view_.RepaintNow("StopPanel");
    for (auto& timer : Timers)
        timer.SetEnabled(false);
    SecTimer.SetEnabled(false);
    TitleTimer.SetEnabled(false);
    ClosePorts();
    closed_ = true;
}

} // namespace update
