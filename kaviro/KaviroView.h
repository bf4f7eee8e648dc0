// What the PIC32 loader's window shows, as seen from the form.
//
// TKaviroForm holds the state and the handlers; everything visible goes through this interface,
// keyed by the component names of the window (`ConnectSpeedButton`, `InfoStaticText`,
// `PICProgressBar` ...). The Qt window and the console of --headless runs implement it, and the
// form's tests use a recording fake. The loader speaks English only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kaviro {

// Status-bar panels: 0 free text, 1 failed program attempts, 2 failed verify comparisons, 3 version.
inline constexpr int KaviroPanelCount = 4;

class KaviroView {
public:
    virtual ~KaviroView() = default;

    // Caption of a button, text of a static text or group box.
    virtual void SetText(const std::string& component, const std::string& text) = 0;
    virtual std::string Text(const std::string& component) const = 0;
    virtual void SetHint(const std::string& component, const std::string& hint) = 0;
    virtual void SetEnabled(const std::string& component, bool enabled) = 0;
    virtual bool IsEnabled(const std::string& component) const = 0;

    // Combo boxes: the items and the selected index (-1: none).
    virtual void SetItems(const std::string& component, const std::vector<std::string>& items) = 0;
    virtual std::vector<std::string> Items(const std::string& component) const = 0;
    virtual void SetItemIndex(const std::string& component, int index) = 0;
    virtual int ItemIndex(const std::string& component) const = 0;

    virtual void SetProgress(int position) = 0; // PICProgressBar, 0 to 100
    virtual int Progress() const = 0;
    virtual void SetPanelText(int panel, const std::string& text) = 0;

    // A modal error box with one OK button (captions "Error" and "Port Error").
    virtual void ErrorBox(const std::string& text, const std::string& caption) = 0;
    // The file-open dialog; no value when the user cancels.
    virtual std::optional<std::string> OpenFileDialog(const std::string& directory,
                                                      const std::string& filter) = 0;
    // Closes the window, which ends the program (the form's FormClose runs on the way).
    virtual void CloseWindow() = 0;
};

} // namespace kaviro
