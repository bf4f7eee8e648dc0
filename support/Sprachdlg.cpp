/*
 * Translates a form's texts through a list of language-file lines. TranslateDialog loads the file
 * into entries_, translates the form caption, then each component whose Tag differs from
 * tagNoTranslate_ according to its class, and finally saves. A caption lookup takes the first line
 * containing "[Name]" and uses the text after its first '='; when that is empty, it uses the
 * source text between the first ']' and ":=". An unknown caption is appended and sets modified_.
 * When the file cannot be read, learn mode appends a line for every caption and hint, and
 * SaveTranslateText writes them out unless writing is off or an unreadable file already exists.
 */
#include "support/Sprachdlg.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace {

// Captions are handed back to the form with this break, and tab texts are joined with it.
constexpr std::string_view LineBreak = "\r\n";
// In source this literal is two backslash characters, which is the form a caption line break takes
// inside the file.
constexpr std::string_view StoredLineBreak = "\\\\";
// In an appended entry this ends the source text. Its '=' is normally the first '=' of the line,
// so whatever a translator writes after it becomes the translation.
constexpr std::string_view SourceEnd = ":=";

// Classes whose caption and hint are translated, by exact class name.
constexpr std::array<std::string_view, 11> CaptionClasses = {
    "TCheckBox",   "TButton", "TBitBtn",   "TSpeedButton", "TRadioButton", "TLabel",
    "TStaticText", "TPanel",  "TGroupBox", "TRadioGroup",  "TTabSheet",
};

// Replaces non-overlapping hits from left to right and copies the rest unchanged; for example
// "a\r\nb" with "\r\n" to "\n" gives "a\nb". Every caller here passes a non-empty pattern.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// A caption's line breaks as the language file stores them. Toolkits may hand over "\n" alone.
std::string StoreLineBreaks(std::string_view caption) {
    // Turning "\r\n" into "\n" first makes both break styles come out the same: "A\r\nB" and
    // "A\nB" both become A, two backslashes, B.
    return ReplaceAll(ReplaceAll(caption, LineBreak, "\n"), "\n", StoredLineBreak);
}

// The reverse conversion, so a caption that arrived with a lone "\n" comes back with "\r\n".
std::string RestoreLineBreaks(std::string_view stored) {
    return ReplaceAll(stored, StoredLineBreak, LineBreak);
}

// Returns empty both when the line has no '=' and when '=' ends it, and callers treat both cases
// as "no translation".
std::string ValueAfterFirstEquals(const std::string& line) {
    const auto equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

// The characters strictly between positions first and second, when both exist and first < second.
std::string Between(const std::string& line, std::size_t first, std::size_t second) {
    // Example: in "[OK]Ok:=" the ']' is at 3 and ":=" at 6, so substr(4, 2) gives "Ok".
    if (first == std::string::npos || second == std::string::npos || first >= second) {
        return {};
    }
    return line.substr(first + 1, second - first - 1);
}

// Joins with "\r\n" and adds no break after the last line.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            joined += LineBreak;
        }
        joined += lines[i];
    }
    return joined;
}

// Empty text gives an empty list rather than one empty line.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    if (text.empty()) {
        return lines;
    }
    std::size_t pos = 0;
    for (auto hit = text.find(LineBreak); hit != std::string_view::npos; hit = text.find(LineBreak, pos)) {
        lines.emplace_back(text.substr(pos, hit - pos));
        pos = hit + LineBreak.size();
    }
    lines.emplace_back(text.substr(pos));
    return lines;
}

} // namespace

// The file name stays "sprache.lng" until SetDialogfile or SetOwnDialogFile changes it.
TLanguage::TLanguage() : dialogFile_("sprache.lng") {}

// Nothing here clears learnMode_, so once a load has failed, learn mode stays on for the object's
// life.
void TLanguage::LoadTranslateText() {
    platform::LineList loaded;
    if (!loaded.LoadFromFile(dialogFile_)) {
        learnMode_ = true;
        std::error_code error;
        // The error_code overload reports a filesystem failure as false rather than throwing, and
        // such a file then counts as absent.
        existingFileUnread_ = std::filesystem::exists(dialogFile_, error);
        // Whatever is saved next creates the file anew.
        entries_.SetEncoding(platform::NewFileEncoding);
        // The encoding and line break are prepared so the next save creates a new file; the
        // existing lines are kept.
        entries_.SetLineBreak(std::string(LineBreak));
        return;
    }
    // The whole list is replaced, including the encoding and line break it was read with, and
    // SaveToFile reuses those.
    entries_ = std::move(loaded);
}

bool TLanguage::SaveTranslateText() {
    // Returns true without writing when there is nothing new, when writing is switched off, or
    // when an existing file could not be read.
    if ((!learnMode_ && !modified_) || !writeAllowed_ || existingFileUnread_) {
        return true;
    }
    if (!entries_.SaveToFile(dialogFile_)) {
        lastError_ = entries_.LastError();
        return false;
    }
    return true;
}

// Matches the key anywhere in a line. The first matching line in file order wins, and a caption
// key such as "[OK]" is also found inside "[Hint][OK]" lines. Returns -1 when no line matches.
int TLanguage::FindLineContaining(std::string_view key) const {
    const auto& lines = entries_.Lines;
    const auto hit = std::find_if(lines.begin(), lines.end(), [key](const std::string& line) {
        return line.find(key) != std::string::npos;
    });
    return hit == lines.end() ? -1 : static_cast<int>(hit - lines.begin());
}

std::string TLanguage::TranslateText(const std::string& name, const std::string& text) {
    // An empty caption returns empty and adds no entry.
    if (text.empty()) {
        return {};
    }
    const std::string stored = StoreLineBreaks(text);
    const std::string key = "[" + name + "]";
    // Without a translation the caption stays as it was, line breaks included, instead of
    // showing the backslashes of its stored form.
    if (learnMode_) {
        // Learn mode does not search, so each call appends a "[Name]=" line, even for a name
        // already listed.
        entries_.Lines.push_back(key + "=");
        return RestoreLineBreaks(stored);
    }
    const int index = FindLineContaining(key);
    if (index < 0) {
        modified_ = true;
        // The source goes in its stored form, so a multi-line caption still fits on one file line.
        entries_.Lines.push_back(key + stored + std::string(SourceEnd));
        return RestoreLineBreaks(stored);
    }
    const std::string& line = entries_.Lines[static_cast<std::size_t>(index)];
    const std::string value = ValueAfterFirstEquals(line);
    // For example, "[OK]Ok:=Okay" gives "Okay", while "[OK]Ok:=" falls through and gives "Ok" from
    // the source part.
    if (!value.empty()) {
        return RestoreLineBreaks(value);
    }
    return RestoreLineBreaks(Between(line, line.find(']'), line.find(SourceEnd)));
}

std::string TLanguage::TranslateHintText(const std::string& name, const std::string& hint) {
    // The hint is stored and returned as it is, with no line-break conversion.
    const std::string key = "[Hint][" + name + "]";
    if (learnMode_) {
        entries_.Lines.push_back(key + hint + std::string(SourceEnd));
        // Learn mode returns an empty hint for every control.
        return {};
    }
    const int index = FindLineContaining(key);
    // Unlike captions, an unknown hint is not appended and does not set modified_.
    if (index < 0) {
        return {};
    }
    const std::string& line = entries_.Lines[static_cast<std::size_t>(index)];
    const std::string value = ValueAfterFirstEquals(line);
    if (!value.empty()) {
        return value;
    }
    // The source hint starts after the "]" that closes the name, counted from the first "]".
    auto nameEnd = line.find(']');
    if (nameEnd != std::string::npos) {
        nameEnd += name.size() + 2;
    }
    return Between(line, nameEnd, line.find(SourceEnd));
}

// Translates only the node's children; the node's own caption and hint are left alone.
void TLanguage::TranslateMenuItems(ITranslatableForm& form, const TMenuItemNode& item) {
    TranslateMenuItems(form, item.Items);
}

void TLanguage::TranslateMenuItems(ITranslatableForm& form, const std::vector<TMenuItemNode>& items) {
    // Pre-order: each item's caption and hint are set before its children are visited.
    for (const auto& child : items) {
        form.SetCaption(child.Name, TranslateText(child.Name, child.Caption));
        form.SetHint(child.Name, TranslateHintText(child.Name, child.Hint));
        TranslateMenuItems(form, child);
    }
}

void TLanguage::TranslateComponent(ITranslatableForm& form, const TTranslatableComponent& component) {
    const auto& cls = component.ClassName;
    // The match is on the exact class name; a class missing from the list, including a derived
    // one, keeps its texts.
    if (std::find(CaptionClasses.begin(), CaptionClasses.end(), cls) != CaptionClasses.end()) {
        form.SetCaption(component.Name, TranslateText(component.Name, component.Caption));
        form.SetHint(component.Name, TranslateHintText(component.Name, component.Hint));
    } else if (cls == "TTabControl") {
        // All tabs travel as one caption, so the language file holds them in one line.
        const std::string tabs = TranslateText(component.Name, JoinLines(component.Tabs));
        form.SetTabs(component.Name, SplitLines(tabs));
        form.SetHint(component.Name, TranslateHintText(component.Name, component.Hint));
    } else if (cls == "TMainMenu") {
        // Only the items below the menu's top item are visited; the menu component itself gets no
        // caption or hint.
        TranslateMenuItems(form, component.MenuItems);
    }
}

bool TLanguage::TranslateDialog(ITranslatableForm& form, bool /*flag*/) {
    // When disabled, returns true without loading or saving.
    if (!enabled_) {
        return true;
    }
    // The file is reloaded on every call, so edits to it show up on the next translation.
    LoadTranslateText();
    // The form caption is always translated, keyed by the form's name, whatever its Tag.
    form.SetFormCaption(TranslateText(form.FormName(), form.FormCaption()));
    for (const auto& component : form.Components()) {
        // tagNoTranslate_ starts at -1, so components keep the default Tag 0 and are translated
        // unless the setting is changed.
        if (component.Tag != tagNoTranslate_) {
            TranslateComponent(form, component);
        }
    }
    // The save result becomes the return value, and LastError holds the reason when it is false.
    return SaveTranslateText();
}
