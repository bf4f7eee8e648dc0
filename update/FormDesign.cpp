/*
 * Holds the window's component table and StoredView, which copies each entry's caption, hint,
 * enabled and visible flags into a map keyed by name. From construction on, StoredView serves
 * reads and writes from that map. The table itself never changes: Components and MenuItemsBelow
 * walk it for names, classes, tags and the menu tree but take texts from the map, so captions set
 * through SetCaption or SetHint reach the list given to the translation component. The form's own
 * caption is kept apart from the map.
 */
#include "update/FormDesign.h"

namespace update {

const std::vector<DesignComponent>& UpdateFormDesign() {
    // Built on first call and returned by reference from then on. The two booleans are Visible
    // then Enabled, as in DesignComponent, so the four meter family items start visible but
    // disabled and TGTarnProgramming starts hidden but enabled.
    static const std::vector<DesignComponent> design = {
        {"UpdateGroupBox", "TGroupBox", "Gerät", "", 0, true, true, ""},
        {"NameLabel", "TLabel", "Name:", "", 0, true, true, ""},
        {"SerLabel", "TLabel", "Seriennummer:", "", 0, true, true, ""},
        {"PCBLabel", "TLabel", "PCB Nummer :", "", 0, true, true, ""},
        {"SWLabel", "TLabel", "Version:", "", 0, true, true, ""},
        {"NameStaticText", "TStaticText", "", "Name des Geräts", 0, true, true, ""},
        {"SerStaticText", "TStaticText", "", "Seriennummer des Geräts", 0, true, true, ""},
        {"PCBStaticText", "TStaticText", "", "Nummer der Leiterplatte", 0, true, true, ""},
        {"SWStaticText", "TStaticText", "", "Software-Version im Gerät", 0, true, true, ""},
        {"DLListBox", "TListBox", "", "", 0, false, true, ""},
        {"DLLabel", "TLabel", "Download-Liste", "", 0, false, true, ""},
        {"UpdateMemo", "TMemo", "", "", 0, true, true, ""},
        {"WaitProgressBar", "TProgressBar", "", "", 0, true, true, ""},
        {"OkBitBtn", "TBitBtn", "OK", "Gerät suchen und Update starten", 0, true, true, ""},
        {"InfoStaticText", "TStaticText", "", "", 0, false, true, ""},
        {"SpeedButton1", "TSpeedButton", "", "", 0, false, true, ""},
        {"UpdateStatusBar", "TStatusBar", "", "", 0, true, true, ""},
        {"WaitPanel", "TPanel", "Bitte warten ...", "", 0, false, true, ""},
        {"StopPanel", "TPanel", "Update wird beendet ...", "", 0, false, true, ""},
        {"MainMenu1", "TMainMenu", "", "", 0, true, true, ""},
        {"Bearbeiten", "TMenuItem", "&Datei", "", 0, true, true, "MainMenu1"},
        {"TGTarnProgramming", "TMenuItem", "&Programmieren", "", 0, false, true, "Bearbeiten"},
        {"DevMultiTarn", "TMenuItem", "&Multi Tarn ...", "", 0, true, false, "TGTarnProgramming"},
        {"DevpHTarn", "TMenuItem", "&pH Tarn ...", "", 1, true, false, "TGTarnProgramming"},
        {"DevOxiTarn", "TMenuItem", "&Oxi Tarn ...", "", 2, true, false, "TGTarnProgramming"},
        {"DevCondTarn", "TMenuItem", "&Cond Tarn ...", "", 3, true, false, "TGTarnProgramming"},
        {"LabXXX", "TMenuItem", "Lab XXX", "", 0, true, false, "Bearbeiten"},
        {"LoadProgFile", "TMenuItem", "Programm-Datei öffnen ...", "", 0, false, true, "Bearbeiten"},
        {"UpdateEnd", "TMenuItem", "&Beenden", "", 0, true, true, "Bearbeiten"},
        {"Sprache", "TMenuItem", "&Sprache", "", 0, true, true, "MainMenu1"},
        {"Deutsch", "TMenuItem", "&Deutsch", "", 0, true, true, "Sprache"},
        {"Englisch", "TMenuItem", "&Englisch", "", 1, true, true, "Sprache"},
        {"Help", "TMenuItem", "&Hilfe", "", 0, true, true, "MainMenu1"},
        {"Readme", "TMenuItem", "&Read me ...", "", 0, true, true, "Help"},
        {"SWVersion", "TMenuItem", "&Version ...", "", 0, true, true, "Help"},
    };
    return design;
}

// A CR followed by LF is dropped and any other CR becomes LF: "a\r\nb\rc" becomes "a\nb\nc", and a
// CR at the very end also becomes LF.
std::string PlainLineBreaks(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r')
            result += text[i];
        else if (i + 1 == text.size() || text[i + 1] != '\n')
            result += '\n';
    }
    return result;
}

// Checked starts false for every component, since the design has no column for it.
StoredView::StoredView() : formCaption_(FormDesignCaption) {
    for (const auto& component : UpdateFormDesign())
        states_[component.Name] =
            State{component.Caption, component.Hint, component.Enabled, component.Visible};
}

std::string StoredView::FormName() const {
    return update::FormName;
}
std::string StoredView::FormCaption() const {
    return formCaption_;
}
void StoredView::SetFormCaption(const std::string& caption) {
    formCaption_ = caption;
}

std::vector<TMenuItemNode> StoredView::MenuItemsBelow(const std::string& parent) const {
    std::vector<TMenuItemNode> items;
    for (const auto& component : UpdateFormDesign()) {
        if (parent != component.Parent)
            continue;
        const State& state = states_.at(component.Name);
        items.push_back({component.Name, state.Caption, state.Hint, MenuItemsBelow(component.Name)});
    }
    return items;
}

// Only components with an empty Parent are listed; the main menu carries its whole item tree,
// built from current states so that translated menu captions are included.
std::vector<TTranslatableComponent> StoredView::Components() const {
    std::vector<TTranslatableComponent> list;
    for (const auto& component : UpdateFormDesign()) {
        if (*component.Parent != '\0')
            continue; // menu items travel inside their menu
        const State& state = states_.at(component.Name);
        TTranslatableComponent item{
            component.Name, component.ClassName, state.Caption, state.Hint, component.Tag, {}, {}};
        if (std::string(component.ClassName) == "TMainMenu")
            item.MenuItems = MenuItemsBelow(component.Name);
        list.push_back(std::move(item));
    }
    return list;
}

const StoredView::State* StoredView::Find(const std::string& component) const {
    auto it = states_.find(component);
    return it == states_.end() ? nullptr : &it->second;
}

// The form name goes to formCaption_. Any other name, even one outside the design, gets or creates
// its entry through operator[], but Components lists only design names, so such an entry can be
// read back yet is never offered for translation.
void StoredView::SetCaption(const std::string& name, const std::string& caption) {
    if (name == update::FormName)
        formCaption_ = caption;
    else
        states_[name].Caption = caption;
}

void StoredView::SetHint(const std::string& name, const std::string& hint) {
    states_[name].Hint = hint;
}
void StoredView::SetTabs(const std::string&, const std::vector<std::string>&) {
} // the form has no tab control

// Names never set read as an empty caption.
std::string StoredView::Caption(const std::string& component) const {
    if (component == update::FormName)
        return formCaption_;
    const State* state = Find(component);
    return state ? state->Caption : std::string();
}

std::string StoredView::Hint(const std::string& component) const {
    const State* state = Find(component);
    return state ? state->Hint : std::string();
}

// The setters create entries for unknown names with State's defaults. So SetChecked alone on a new
// name makes IsEnabled true, while a name never set reads as not enabled.
void StoredView::SetEnabled(const std::string& component, bool enabled) {
    states_[component].Enabled = enabled;
}
void StoredView::SetVisible(const std::string& component, bool visible) {
    states_[component].Visible = visible;
}
void StoredView::SetChecked(const std::string& component, bool checked) {
    states_[component].Checked = checked;
}

bool StoredView::IsEnabled(const std::string& component) const {
    const State* state = Find(component);
    return state && state->Enabled;
}
bool StoredView::IsVisible(const std::string& component) const {
    const State* state = Find(component);
    return state && state->Visible;
}
bool StoredView::IsChecked(const std::string& component) const {
    const State* state = Find(component);
    return state && state->Checked;
}

} // namespace update
