/*
 * Implements the update form on a console on top of StoredView. Memo lines and message boxes go to
 * the output stream; the title, status panels, progress and the wait and closing panels go to the
 * error stream, each printed only when it changes. Message boxes and the file dialog read answers
 * line by line from the input stream in interactive runs, and otherwise take the batch policy's
 * answer. Visibility and the caption are handed on to StoredView after the console has compared
 * them with the stored state.
 */
#include "update/views/ConsoleView.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <ostream>

namespace update {

namespace {

// Names the keys that AskUser accepts for each button set; the empty string is only reached for a
// value outside the enum.
const char* ButtonPrompt(MsgButtons buttons) {
    switch (buttons) {
    case MsgButtons::Ok:
        return "[OK: Enter] ";
    case MsgButtons::OkCancel:
        return "[o = OK, c = Cancel] ";
    case MsgButtons::YesNo:
        return "[y = Yes, n = No] ";
    case MsgButtons::YesNoCancel:
        return "[y = Yes, n = No, c = Cancel] ";
    }
    return "";
}

const char* AnswerName(MsgResult result) {
    switch (result) {
    case MsgResult::Ok:
        return "OK";
    case MsgResult::Cancel:
        return "Cancel";
    case MsgResult::Yes:
        return "Yes";
    case MsgResult::No:
        return "No";
    }
    return "";
}

} // namespace

ConsoleView::ConsoleView(std::ostream& out, std::ostream& err, std::istream& in, ConsolePolicy policy)
    : out_(out), err_(err), in_(in), policy_(policy) {}

// The stored caption is compared before it is replaced, so setting the same title again prints
// nothing.
void ConsoleView::SetFormCaption(const std::string& caption) {
    if (caption != FormCaption())
        err_ << "[title] " << caption << std::endl;
    StoredView::SetFormCaption(caption);
}

void ConsoleView::SetVisible(const std::string& component, bool visible) {
    // The wait and closing panels are what the window shows big and blue; on a console they are
    // a line on standard error when they appear.
    if (visible && !IsVisible(component) && (component == "WaitPanel" || component == "StopPanel"))
        err_ << Caption(component) << std::endl;
    // Stored after the check, so IsVisible above still reports the old state and showing a panel
    // that is already visible prints no second line.
    StoredView::SetVisible(component, visible);
}

// Console lines are written at once, so there is nothing to repaint.
void ConsoleView::RepaintNow(const std::string&) {}

void ConsoleView::MemoAdd(const std::string& text) {
    out_ << PlainLineBreaks(text) << std::endl;
}

// Printed lines cannot be taken back; the log keeps everything the memo ever held.
void ConsoleView::MemoClear() {}

void ConsoleView::SetPanelText(int panel, const std::string& text) {
    // Panels outside 0..4 are ignored, and a repeated text is neither stored nor printed again.
    if (panel < 0 || panel >= StatusPanelCount || panels_[panel] == text)
        return;
    panels_[panel] = text;
    err_ << "[panel " << panel << "] " << text << std::endl;
}

std::string ConsoleView::PanelText(int panel) const {
    return panel >= 0 && panel < StatusPanelCount ? panels_[panel] : std::string();
}

void ConsoleView::SetProgressPosition(int position) {
    progress_ = position;
    ShowProgress();
}

void ConsoleView::SetProgressMax(int maximum) {
    progressMax_ = maximum;
    ShowProgress();
}

// shownPercent_ starts at -1, so the first call always prints, even 0 %. With the default maximum
// of 40, position 10 gives 25 %, position 55 is clamped to 100 %, and a maximum of 0 shows 0 %.
void ConsoleView::ShowProgress() {
    // One line per whole percent, not one per programmed block.
    int percent = progressMax_ > 0 ? std::clamp(progress_ * 100 / progressMax_, 0, 100) : 0;
    if (percent == shownPercent_)
        return;
    shownPercent_ = percent;
    err_ << "[progress] " << percent << " %" << std::endl;
}

void ConsoleView::SetListItems(const std::string& component, const std::vector<std::string>& items) {
    lists_[component] = items;
}

MsgResult ConsoleView::MessageBox(const std::string& text, const std::string& caption, MsgIcon,
                                  MsgButtons buttons) {
    out_ << "[" << caption << "] " << PlainLineBreaks(text) << std::endl;
    // A batch answer is echoed after "->" so the log shows what was chosen; plain OK boxes have
    // only one answer and are not echoed.
    MsgResult answer = policy_.Interactive ? AskUser(buttons) : PolicyAnswer(buttons);
    if (!policy_.Interactive && buttons != MsgButtons::Ok)
        out_ << "-> " << AnswerName(answer) << std::endl;
    return answer;
}

MsgResult ConsoleView::PolicyAnswer(MsgButtons buttons) const {
    switch (buttons) {
    case MsgButtons::Ok:
        return MsgResult::Ok;
    case MsgButtons::OkCancel:
        return policy_.Yes ? MsgResult::Ok : MsgResult::Cancel;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel:
        return policy_.Yes ? MsgResult::Yes : MsgResult::No;
    }
    return MsgResult::Cancel;
}

// Asks again until a known answer is given, using only the first character of the line,
// lowercased. "Yes" and "ja" both give Yes, and "nein" gives No. An empty line means OK for
// OK/Cancel but asks again for Yes/No. Any line, empty or not, closes an OK box.
MsgResult ConsoleView::AskUser(MsgButtons buttons) {
    for (;;) {
        out_ << ButtonPrompt(buttons) << std::flush;
        std::string line;
        if (!std::getline(in_, line))
            return PolicyAnswer(buttons); // input closed: answer as a batch run would
        char c = line.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
        switch (buttons) {
        case MsgButtons::Ok:
            return MsgResult::Ok;
        case MsgButtons::OkCancel:
            if (c == 'o' || c == '\0')
                return MsgResult::Ok;
            if (c == 'c')
                return MsgResult::Cancel;
            break;
        case MsgButtons::YesNo:
        case MsgButtons::YesNoCancel:
            if (c == 'y' || c == 'j')
                return MsgResult::Yes;
            if (c == 'n')
                return MsgResult::No;
            if (c == 'c' && buttons == MsgButtons::YesNoCancel)
                return MsgResult::Cancel;
            break;
        }
    }
}

// Batch runs always cancel. In interactive runs the filter is ignored, the line is returned as
// typed, and an empty line or closed input cancels.
std::optional<std::string> ConsoleView::OpenFileDialog(const std::string& directory, const std::string&) {
    if (!policy_.Interactive)
        return std::nullopt;
    out_ << "File to open (in " << directory << ", empty to cancel): " << std::flush;
    std::string line;
    if (!std::getline(in_, line) || line.empty())
        return std::nullopt;
    return line;
}

} // namespace update
