// What the update form shows, as seen from the form.
//
// TUpdateForm holds the state and the handlers of the update tool; everything the user sees goes
// through this interface, keyed by the component names of the form (`OkBitBtn`, `UpdateMemo`,
// `WaitPanel`, `Deutsch` ...). The Qt window and the console of headless runs implement it, and the
// form's tests use a recording fake. Texts are UTF-8.
#pragma once

#include "support/Sprachdlg.h"

#include <optional>
#include <string>
#include <vector>

namespace update {

enum class MsgIcon { None, Error, Warning, Information, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

// Status-bar panels: 0 open ports, 1 selected port, 2 baud rate, 3 file versions, 4 progress.
constexpr int StatusPanelCount = 5;

// The translation component reaches the captions through the ITranslatableForm part: the ordered
// list of translatable components and the caption and hint setters by name.
class UpdateView : public ITranslatableForm {
public:
    // Components by name (SetCaption and SetHint come from ITranslatableForm).
    virtual std::string Caption(const std::string& component) const = 0;
    virtual std::string Hint(const std::string& component) const = 0;
    virtual void SetEnabled(const std::string& component, bool enabled) = 0;
    virtual void SetVisible(const std::string& component, bool visible) = 0;
    // Menu items with a check mark (`Deutsch`, `Englisch`).
    virtual void SetChecked(const std::string& component, bool checked) = 0;
    // Paints a component at once, without waiting for the message loop (the closing panel).
    virtual void RepaintNow(const std::string& component) = 0;

    virtual void MemoAdd(const std::string& text) = 0;
    virtual void MemoClear() = 0;
    virtual void SetPanelText(int panel, const std::string& text) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void SetProgressMax(int maximum) = 0;
    // The window title is the form's caption (FormCaption / SetFormCaption).

    // The firmware file names of the download list (`DLListBox`).
    virtual void SetListItems(const std::string& component, const std::vector<std::string>& items) = 0;

    // A modal message box; the answer of the button pressed.
    virtual MsgResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                                 MsgButtons buttons) = 0;
    // The file-open dialog; no value when the user cancels.
    virtual std::optional<std::string> OpenFileDialog(const std::string& directory,
                                                      const std::string& filter) = 0;
};

} // namespace update
