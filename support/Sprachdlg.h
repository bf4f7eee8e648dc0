// Switches the texts of a form between German and English at run time.
//
// The update tool's window carries one TLanguage. It reads a language file ("Update.Deu",
// "Update.Eng") of text lines, looks every translatable control of the form up by the control's
// name and gives it the caption and hint found there. A caption that has no entry yet is appended
// to the file with its current text, so a translator finds every control listed in the file after
// one run; a missing file is created with an entry for every caption and hint ("learn mode").
//
// TLanguage knows nothing about widgets. The form hands it an ITranslatableForm: an ordered list
// of its translatable components (name, exact class name, caption, hint, tag, tab texts, menu
// tree) and setters keyed by component name. Console and Qt views implement that interface.
//
// Language file lines:
//   [Name]source:=translation        caption of the control Name (written for a missing entry)
//   [Name]=translation               caption of the control Name (written in learn mode)
//   [Hint][Name]source:=translation  hint of the control Name (written in learn mode)
// The translation is everything after the first "=" of the line. In captions a line break is
// stored as two backslashes; hints are stored as they are.
#pragma once

#include "platform/LineList.h"

#include <string>
#include <string_view>
#include <vector>

// One item of a main menu with the items below it, in menu order. Menu items are components of
// the form, so their names are unique within the form like every other component name.
struct TMenuItemNode {
    std::string Name;
    std::string Caption;
    std::string Hint;
    std::vector<TMenuItemNode> Items;
};

// What the form tells TLanguage about one of its components.
//
// ClassName is the component's exact class as the design names it ("TButton", "TBitBtn",
// "TLabel", "TTabControl", "TMainMenu", "TEdit", ...). Only these exact names are translated:
//   TCheckBox TButton TBitBtn TSpeedButton TRadioButton TLabel TStaticText TPanel TGroupBox
//   TRadioGroup TTabSheet     caption and hint
//   TTabControl               the tab texts (Tabs) and hint
//   TMainMenu                 the menu tree below its top item (MenuItems), captions and hints
// A view that has a specialised control (a class derived from one of these) reports that class's
// own name, and the control keeps its texts, as it did on the original platform.
//
// Line breaks inside captions are written "\r\n" as on the original platform; a lone "\n" from a
// toolkit is accepted as a line break too. Captions handed back to the form use "\r\n".
struct TTranslatableComponent {
    std::string Name;
    std::string ClassName;
    std::string Caption;
    std::string Hint;
    int Tag = 0;
    std::vector<std::string> Tabs;        // TTabControl: the tab captions in order
    std::vector<TMenuItemNode> MenuItems; // TMainMenu: the items below the menu's top item
};

// The form as TLanguage sees it. Implemented by the form's views.
class ITranslatableForm {
public:
    virtual ~ITranslatableForm() = default;

    // The form's own component name ("UpdateForm") and window caption.
    virtual std::string FormName() const = 0;
    virtual std::string FormCaption() const = 0;
    virtual void SetFormCaption(const std::string& caption) = 0;

    // The components owned by the form, in the form's component order.
    virtual std::vector<TTranslatableComponent> Components() const = 0;

    // Set the caption / hint of the component (or menu item) called name.
    virtual void SetCaption(const std::string& name, const std::string& caption) = 0;
    virtual void SetHint(const std::string& name, const std::string& hint) = 0;
    // Replace the tab texts of the tab control called name.
    virtual void SetTabs(const std::string& name, const std::vector<std::string>& tabs) = 0;
};

// A font the component keeps for its owner; translation never applies it.
struct TLanguageFont {
    std::string Name;
    int Size = 8;
};

class TLanguage {
public:
    TLanguage();

    // Dialogfile and OwnDialogFile are two names of one setting: setting either sets both.
    const std::string& Dialogfile() const { return dialogFile_; }
    void SetDialogfile(std::string path) { dialogFile_ = std::move(path); }
    const std::string& OwnDialogFile() const { return dialogFile_; }
    void SetOwnDialogFile(std::string path) { dialogFile_ = std::move(path); }

    // false: TranslateDialog does nothing at all.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }

    // Components whose Tag equals this value are skipped.
    int TagNoTranslate() const { return tagNoTranslate_; }
    void SetTagNoTranslate(int tag) { tagNoTranslate_ = tag; }

    TLanguageFont& Font() { return font_; }
    const TLanguageFont& Font() const { return font_; }

    // Set when loading the language file failed; stays set for the component's life.
    bool LearnMode() const { return learnMode_; }
    // Set when an entry was appended; stays set for the component's life.
    bool Modified() const { return modified_; }

    // The entry list: the language file's lines (UTF-8) plus the entries appended since.
    const std::vector<std::string>& Entries() const { return entries_.Lines; }

    // Replaces the entry list with the lines of Dialogfile. A file that cannot be read sets
    // LearnMode and leaves the entry list as it was.
    void LoadTranslateText();
    // In LearnMode or when Modified, writes the entry list to Dialogfile (in the encoding the
    // file was read in; a new file is UTF-8 with a byte-order mark). false when writing failed;
    // LastError() then says why.
    // Never writes when writing is switched off (unattended runs), nor over a file that exists but
    // could not be read (too large, not text, refused): learning must not destroy it.
    bool SaveTranslateText();
    void SetWriteAllowed(bool allowed) { writeAllowed_ = allowed; }

    // The caption to show for the control called name whose current caption is text.
    std::string TranslateText(const std::string& name, const std::string& text);
    // The hint to show for the control called name whose current hint is hint.
    std::string TranslateHintText(const std::string& name, const std::string& hint);
    // Translates every menu item below item, depth first, through the form's setters.
    void TranslateMenuItems(ITranslatableForm& form, const TMenuItemNode& item);
    void TranslateMenuItems(ITranslatableForm& form, const std::vector<TMenuItemNode>& items);

    // Translates the whole form: load, form caption, every translatable component, save. flag
    // has no effect (kept for callers written against the original signature). Returns false
    // when the language file could not be written; LastError() says why.
    bool TranslateDialog(ITranslatableForm& form, bool flag = false);

    const std::string& LastError() const { return lastError_; }

private:
    void TranslateComponent(ITranslatableForm& form, const TTranslatableComponent& component);
    int FindLineContaining(std::string_view key) const;

    std::string dialogFile_;
    bool enabled_ = true;
    int tagNoTranslate_ = -1;
    TLanguageFont font_;
    bool learnMode_ = false;
    bool writeAllowed_ = true;
    bool existingFileUnread_ = false; // the file is there but could not be read
    bool modified_ = false;
    platform::LineList entries_;
    std::string lastError_;
};
