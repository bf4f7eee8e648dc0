// The form's side of the entry selection: which device entry fits the identified instrument, and
// whether its firmware files should go into it.
//
// The rules live in EntrySelection (pure functions on the record and the table); here the form
// runs them in their order, reads the versions out of the firmware files, shows the instrument in
// the device fields and the file versions in the status bar, and asks the user where the rules
// say so. A wrong device, an instrument newer than the files, or a question answered No stops
// the update; the memo then says why.
#include "update/UpdateMain.h"

#include "update/EntrySelection.h"
#include "update/FirmwareFiles.h"
#include "update/MeterCommands.h"

namespace update {

std::string TUpdateForm::ReadVersionOf(const std::string& marker, const std::string& fileName) {
    TFileVersionRead read = update::ReadFileVersion(marker, directory_, fileName);
    if (!read.Error.empty()) {
        ErrorBox(read.Error);
        versionReadFailed_ = true;
    }
    StoreFileVersion(DeviceRecord, read.Kind, read.Version);
    return read.Version;
}

bool TUpdateForm::AskYesNo(const std::string& text) {
    return view_.MessageBox(SubstitutePlaceholders(text), std::string(InfoCaptionInfo[Language]),
                            MsgIcon::Question, MsgButtons::YesNo) == MsgResult::Yes;
}

void TUpdateForm::RejectWrongDevice() {
    view_.MessageBox(std::string(InfoWrongDevice[Language]), std::string(InfoCaptionError[Language]),
                     MsgIcon::Error, MsgButtons::Ok);
    // NAME stands for every device the bundle is for, not for the instrument connected.
    std::string text(InfoWrongDownload[Language]);
    std::size_t name = text.find("NAME");
    if (name != std::string::npos)
        text.replace(name, 4, AllDeviceNames(DeviceTable));
    view_.MemoAdd(SubstitutePlaceholders(text));
}

bool TUpdateForm::SelectEntry() {
    TSelectionState state;
    state.StartCommandIndex = StartCommandAtStart();
    state.UpdateCommand = UpdateCommand;
    StartCommandIndex = state.StartCommandIndex;
    Forced = false;
    DigitalSensorFlag = 1;
    view_.SetVisible("WaitPanel", false);

    TSensorIdentity sensor = SplitDigitalSensorIdentity(DeviceRecord, state.StartCommandIndex);
    std::optional<std::size_t> entry =
        FindDeviceEntry(DeviceTable, DeviceRecord, state.StartCommandIndex, sensor.DeviceNumberLength);
    ChosenEntry = entry;
    if (entry) {
        state.EntryIndex = *entry;
        DirectoryLister lister = [this](const std::string& directory) {
            return ListRegularFiles(directory.empty() ? directory_
                                                      : ResolveFirmwarePath(directory_, directory));
        };
        ProgMethod = CopyDeviceEntry(DeviceRecord, DeviceTable, *entry, HeadByte, lister);
    }
    if (!entry || !EntryFitsDevice(DeviceRecord, FirmwareFiles)) {
        RejectWrongDevice();
        ExplainRejectedEntry(entry.has_value());
        return false;
    }

    if (IsDigitalSensorStart(state.StartCommandIndex)) {
        UseMeterVersionOfDigitalSensor(DeviceRecord);
        if (sensor.NoSensor) {
            if (!AskYesNo(NoSensorQuestion))
                return false;
            UseEntryWithoutSensor(DeviceRecord, state, DeviceTable);
        }
    }
    ApplyStartCommandRules(DeviceRecord, state);
    StartCommandIndex = state.StartCommandIndex;
    RowIndex = state.RowIndex;
    DigitalSensorFlag = state.DigitalSensorFlag;
    UpdateCommand = state.UpdateCommand;

    ShowDeviceFields();
    versionReadFailed_ = false;
    ReadFileVersions();
    if (versionReadFailed_) {
        // The box named the file and the reason; no version decision on a file that was not read.
        view_.MemoAdd(
            Lang("Eine Firmware-Datei kann nicht gelesen werden: das Gerät wird nicht programmiert.\r\n",
                 "A firmware file cannot be read: the device is not programmed.\r\n"));
        return false;
    }
    return DecideOnVersions();
}

void TUpdateForm::ExplainRejectedEntry(bool entryFound) {
    // "Wrong device" is not all there is to say when the bundle itself is at fault.
    if (DeviceTable.empty()) {
        view_.MemoAdd(Lang("ProgDevice.ini in " + directory_.string() + " enthält keinen Geräteeintrag.\r\n",
                           "ProgDevice.ini in " + directory_.string() + " holds no device entry.\r\n"));
        return;
    }
    if (!entryFound || DeviceRecord.MainProgramFile.empty())
        return;
    std::error_code error;
    if (!std::filesystem::exists(ResolveFirmwarePath(directory_, DeviceRecord.MainProgramFile), error))
        view_.MemoAdd(Lang("Die Firmware-Datei " + DeviceRecord.MainProgramFile + " fehlt in " +
                               directory_.string() + ".\r\n",
                           "The firmware file " + DeviceRecord.MainProgramFile + " is missing from " +
                               directory_.string() + ".\r\n"));
}

void TUpdateForm::ShowDeviceFields() {
    view_.SetCaption("NameStaticText", DeviceRecord.DeviceNumber + "  [" + DeviceRecord.DeviceName + "]");
    view_.SetCaption("SerStaticText", DeviceRecord.SerialNumber);
    view_.SetCaption("PCBStaticText", DeviceRecord.PcbNumber);
    view_.SetCaption("SWStaticText", DeviceRecord.SoftwareVersion);
}

void TUpdateForm::ReadFileVersions() {
    std::string panel = "Version " + ReadVersionOf(DeviceRecord.SWKenn2, DeviceRecord.MainProgramFile);
    LabBlockFound = false;
    LabBlockStart = 0;
    LabBlockEnd = 0;
    if (!DeviceRecord.DownloadList.empty()) {
        TDownloadListVersions versions = WalkDownloadListVersions(
            DeviceRecord.DownloadList, DeviceRecord.FileVersionText,
            [this](const std::string& file) { return ReadVersionOf(DeviceRecord.SWKenn2, file); });
        // A bundle whose newest program is in the list is judged by that program's version.
        DeviceRecord.FileVersionText = versions.HighestText.substr(0, VersionTextLength);
        DeviceRecord.FileVersion = versions.Highest;
        if (versions.BlockFound) {
            DeviceRecord.FileLoaderVersion = versions.LoaderVersion;
            LabBlockFound = true;
            LabBlockStart = versions.BlockStart;
            LabBlockEnd = versions.BlockEnd;
            if (versions.BlockStart > 0) {
                // The instrument prepares for the lab programs before its own firmware arrives.
                // Its "!" answers this command only: taken as the acknowledgement of an update
                // step, it would start the update before the entry selection has ended.
                labPreparationAwaited_ = true;
                SendCommand(MeterCommand(2100));
                wait.DelayTime(3000, true);
                labPreparationAwaited_ = false;
            }
        }
        panel = "Version " + versions.HighestText;
    }
    if (std::optional<std::string> terminal = TerminalFileFor(DeviceRecord.DeviceNumber))
        DeviceRecord.SecondProgramFile = *terminal;
    if (!DeviceRecord.SWKenn1.empty())
        panel += " / " + ReadVersionOf(DeviceRecord.SWKenn1, DeviceRecord.AdditionalFile);
    if (!DeviceRecord.SWKenn3.empty())
        panel += " / " + ReadVersionOf(DeviceRecord.SWKenn3, DeviceRecord.SecondProgramFile);
    view_.SetPanelText(3, panel);
}

bool TUpdateForm::DecideOnVersions() {
    if (VersionTest && !AnyFile && DeviceVersionUnreadable) {
        view_.MemoAdd(
            Lang("Die Software-Version des Geräts ist nicht lesbar: \"" + DeviceRecord.SoftwareVersion +
                     "\".\r\nOhne gültige Version wird nicht programmiert.\r\n",
                 "The software version of the device cannot be read: \"" + DeviceRecord.SoftwareVersion +
                     "\".\r\nWithout a valid version nothing is programmed.\r\n"));
        return false;
    }
    TVersionInputs inputs;
    inputs.VersionTest = VersionTest;
    inputs.AnyFile = AnyFile;
    inputs.RS232Only = RS232Only;
    inputs.ChosenFile = AnyFileName;
    inputs.Device = DeviceRecord.DeviceVersion;
    inputs.File = DeviceRecord.FileVersion;
    inputs.DeviceSecond = DeviceRecord.DeviceSecondVersion;
    inputs.FileSecond = DeviceRecord.FileSecondVersion;
    inputs.DeviceLoader = DeviceRecord.DeviceLoaderVersion;
    inputs.FileLoader = DeviceRecord.FileLoaderVersion;
    TVersionPlan plan = PlanVersionDecision(inputs);

    if (plan.Downgrade) {
        view_.MessageBox(std::string(InfoNoValidVersion[Language]), std::string(InfoCaptionError[Language]),
                         MsgIcon::Error, MsgButtons::Ok);
        view_.MemoAdd(SubstitutePlaceholders(
            InsertSoftwareVersion(std::string(InfoNewerInDevice[Language]), DeviceRecord.SoftwareVersion)));
        return false;
    }
    std::vector<bool> answers;
    for (VersionQuestion question : plan.Questions) {
        bool sameVersion = question == VersionQuestion::SameVersion;
        std::string text(sameVersion ? InfoSameVersion[Language] : InfoSensorIdRs232[Language]);
        bool yes = AskYesNo(sameVersion ? InsertSoftwareVersion(text, DeviceRecord.SoftwareVersion) : text);
        answers.push_back(yes);
        if (sameVersion)
            Forced = yes;
        if (!yes)
            break;
    }
    if (!PlanAccepts(plan, answers))
        return false;
    if (plan.DeviceVersionBecomesFile) {
        DeviceRecord.DeviceVersion = DeviceRecord.FileVersion;
        Forced = true;
    }
    if (plan.UseChosenFile) {
        // A cut path could name another file that exists: refuse instead.
        if (AnyFileName.size() >= ProgramFileSize) {
            view_.MemoAdd(Lang("Der Dateiname ist zu lang (höchstens 254 Zeichen): ",
                               "The file name is too long (254 characters at most): ") +
                          AnyFileName + "\r\n");
            return false;
        }
        DeviceRecord.MainProgramFile = AnyFileName;
    }
    return true;
}

} // namespace update
