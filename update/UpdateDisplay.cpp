// Display operations of the update form: message texts with their placeholders, the log memo,
// the progress bar and its percentage in the status bar and window title, the device fields and
// the hidden service switches.
#include "update/UpdateMain.h"

#include <cstdio>

namespace update {

namespace {

// Replaces every occurrence of placeholder, scanning forward only: text that a replacement brings
// in is never searched again, so a file or device name that contains its own placeholder cannot
// make the substitution run forever.
std::string ReplaceAll(std::string text, const std::string& placeholder, const std::string& replacement) {
    std::size_t pos = 0;
    while ((pos = text.find(placeholder, pos)) != std::string::npos) {
        text.replace(pos, placeholder.size(), replacement);
        pos += replacement.size();
    }
    return text;
}

} // namespace

std::string TUpdateForm::Lang(const std::string& german, const std::string& english) const {
    return Language == 1 ? english : german;
}

std::string TUpdateForm::SubstitutePlaceholders(const std::string& text) const {
    static const std::string deviceWordD = "Gerät";
    static const std::string deviceWordE = "device";
    std::string result = ReplaceAll(text, "DATEI", DeviceRecord.MainProgramFile);
    std::string name =
        DeviceRecord.DeviceName.empty() ? Lang(deviceWordD, deviceWordE) : DeviceRecord.DeviceName;
    result = ReplaceAll(result, "NAME", name);
    result = ReplaceAll(result, "COM X", "COM " + std::to_string(SelectedCom + 1));
    return ReplaceAll(result, "\\r", "\r\n");
}

void TUpdateForm::LogLine(std::string_view text) {
    if (Debug)
        view_.MemoAdd(SubstitutePlaceholders(std::string(text)));
}

void TUpdateForm::ShowMessageText(const TInfoText& text) {
    view_.MemoAdd(SubstitutePlaceholders(std::string(text[Language])));
}

void TUpdateForm::ShowMessageBox(std::string_view text, std::string_view caption,
                                 programmers::TBoxIcon icon) {
    view_.MessageBox(SubstitutePlaceholders(std::string(text)), std::string(caption),
                     icon == programmers::TBoxIcon::Error ? MsgIcon::Error : MsgIcon::Information,
                     MsgButtons::Ok);
}

void TUpdateForm::ShowMessageText(const std::string& german, const std::string& english) {
    view_.MemoAdd(SubstitutePlaceholders(Lang(german, english)));
}

void TUpdateForm::ShowProgressText(std::string_view text, double percent) {
    if (percent > 100)
        percent = 100;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " %3.1f %%", percent);
    std::string percentText = buffer;
    if (percent > -2 && percent < 0) {
        view_.SetFormCaption("Update");
        view_.SetPanelText(4, "");
    } else if (percent < -999) {
        std::string finished = Lang("Update [beendet]", "Update [ready]");
        view_.SetPanelText(4, finished);
        view_.SetFormCaption(finished);
    } else {
        view_.SetPanelText(4, std::string(text) + percentText);
        view_.RepaintNow("UpdateStatusBar");
        view_.SetFormCaption("Update [" + percentText + "]");
    }
}

void TUpdateForm::ReportProgress(std::int32_t code, double value) {
    switch (code) {
    case 0:
    case 1:
    case 21:
        progressPosition_ = static_cast<int>(value);
        view_.SetProgressPosition(progressPosition_);
        break;
    case 2:
        progressMax_ = static_cast<int>(value);
        view_.SetProgressMax(progressMax_);
        break;
    case 3:
        progressPosition_ += static_cast<int>(value);
        view_.SetProgressPosition(progressPosition_);
        // A back-end that reports before it set the maximum must not divide by zero.
        ShowProgressText("", progressMax_ > 0 ? 100.0 * progressPosition_ / progressMax_ : 0.0);
        break;
    case 10:
    case 22:
        ShowProgressText("", value);
        break;
    case 20:
        progressPosition_ += static_cast<int>(value);
        view_.SetProgressPosition(progressPosition_);
        break;
    case 23:
        ShowProgressText("", value * 0.95 + 5);
        break;
    default:
        break;
    }
}

void TUpdateForm::ClearDeviceFields() {
    for (const char* field : {"NameStaticText", "SerStaticText", "PCBStaticText", "SWStaticText"})
        view_.SetCaption(field, "");
}

void TUpdateForm::TitleTimerTimer() {
    ++TitleCount;
    ShowProgressText("", TitleExpected > 0 ? 100.0 * TitleCount / TitleExpected : 0.0);
}

void TUpdateForm::SecTimerTimer() {
    ++progressPosition_;
    view_.SetProgressPosition(progressPosition_);
}

void TUpdateForm::ToggleServiceSwitch(bool& serviceSwitch, bool visibleWhenOn, const char* infoText) {
    serviceSwitch = !serviceSwitch;
    view_.SetCaption("InfoStaticText", infoText);
    view_.SetVisible("InfoStaticText", serviceSwitch == visibleWhenOn);
}

void TUpdateForm::FormKeyUp(ServiceKey key, KeyModifiers modifiers) {
    // Each combination counts when its modifiers are among those held, and all are tested, so
    // Ctrl+Alt+Shift+F12 does both the clock command and the any-file switch.
    if (key == ServiceKey::F12 && modifiers.Shift)
        SendClockCommand();
    if (key == ServiceKey::F1 && modifiers.Ctrl)
        ToggleServiceSwitch(Debug, true, "Debug-Mode");
    if (key == ServiceKey::F10 && modifiers.Ctrl && modifiers.Alt)
        ToggleServiceSwitch(VersionTest, false, "Software Vers. ignorieren");
    if (key == ServiceKey::F12 && modifiers.Ctrl && modifiers.Alt) {
        ToggleServiceSwitch(AnyFile, true, "beliebige Datei öffnen");
        view_.SetVisible("LoadProgFile", AnyFile);
    }
}

} // namespace update
