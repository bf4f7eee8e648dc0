// The update form on a console, for --headless and --batch runs.
//
// Memo lines go to standard output as they are added, so a log of the run is what the user would
// have read in the window. Message boxes are printed to standard output with their caption and
// answered: by the user on a terminal, or by the batch policy (Yes/No and OK/Cancel questions with
// No/Cancel unless --yes was given, OK boxes with OK). Status-bar panels, the window title, the
// progress bar and the wait panels go to standard error.
#pragma once

#include "update/FormDesign.h"

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace update {

struct ConsolePolicy {
    bool Interactive = false; // ask the user on in / out
    bool Yes = false;         // unattended answer to questions: Yes (OK) instead of No (Cancel)
};

class ConsoleView : public StoredView {
public:
    ConsoleView(std::ostream& out, std::ostream& err, std::istream& in, ConsolePolicy policy);

    void SetFormCaption(const std::string& caption) override;
    void SetVisible(const std::string& component, bool visible) override;
    void RepaintNow(const std::string& component) override;
    void MemoAdd(const std::string& text) override;
    void MemoClear() override;
    void SetPanelText(int panel, const std::string& text) override;
    void SetProgressPosition(int position) override;
    void SetProgressMax(int maximum) override;
    void SetListItems(const std::string& component, const std::vector<std::string>& items) override;
    MsgResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    std::optional<std::string> OpenFileDialog(const std::string& directory,
                                              const std::string& filter) override;

    std::string PanelText(int panel) const;

private:
    MsgResult AskUser(MsgButtons buttons);
    MsgResult PolicyAnswer(MsgButtons buttons) const;
    void ShowProgress();

    std::ostream& out_;
    std::ostream& err_;
    std::istream& in_;
    ConsolePolicy policy_;
    std::string panels_[StatusPanelCount];
    std::map<std::string, std::vector<std::string>> lists_;
    int progress_ = 0;
    int progressMax_ = 40;
    int shownPercent_ = -1;
};

} // namespace update
