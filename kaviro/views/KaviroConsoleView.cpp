/*
 * Tells the console what the stored view records. SetText prints the status line to the output
 * stream and a few other texts, tagged with their component name, to the error stream, but only
 * when the text differs from the stored one. Panel texts go to the error stream in the same way.
 * Error boxes are printed at once with their caption, and CloseWindow only sets a flag that Closed
 * reports.
 */
#include "kaviro/views/KaviroConsoleView.h"

#include <ostream>

namespace kaviro {

KaviroConsoleView::KaviroConsoleView(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

void KaviroConsoleView::SetText(const std::string& component, const std::string& text) {
    // The old value has to be read before the base class overwrites it, so repeating the same text
    // prints nothing.
    const bool changed = Text(component) != text;
    StoredKaviroView::SetText(component, text);
    if (!changed)
        return;
    if (component == "InfoStaticText")
        out_ << text << std::endl;
    else if (component == "VersionStaticText" || component == "ProzStaticText" ||
             component == "FileStaticText")
        err_ << "[" << component << "] " << text << std::endl;
}

void KaviroConsoleView::SetPanelText(int panel, const std::string& text) {
    // Panels are counted from 1 in the output, so panel 0 prints as "[panel 1]".
    if (PanelText(panel) != text)
        err_ << "[panel " << panel + 1 << "] " << text << std::endl;
    StoredKaviroView::SetPanelText(panel, text);
}

void KaviroConsoleView::ErrorBox(const std::string& text, const std::string& caption) {
    out_ << "[" << caption << "] " << text << std::endl;
}

std::optional<std::string> KaviroConsoleView::OpenFileDialog(const std::string&, const std::string&) {
    // A console has no dialog, so this always answers as if the user had cancelled.
    return std::nullopt;
}

void KaviroConsoleView::CloseWindow() {
    // Nothing closes here; the flag is only recorded for Closed.
    closed_ = true;
}

} // namespace kaviro
