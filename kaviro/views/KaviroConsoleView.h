// The PIC32 loader on a console, for --headless runs.
//
// The status line goes to standard output whenever it changes, so the output is the story of the
// run as the window would have told it; error boxes are printed there too, with their caption, and
// confirmed at once. The version text, the percentage and the status-bar panels go to standard
// error. There is no file dialog on a console: the file comes with -f.
#pragma once

#include "kaviro/StoredKaviroView.h"

#include <iosfwd>

namespace kaviro {

class KaviroConsoleView : public StoredKaviroView {
public:
    KaviroConsoleView(std::ostream& out, std::ostream& err);

    void SetText(const std::string& component, const std::string& text) override;
    void SetPanelText(int panel, const std::string& text) override;
    void ErrorBox(const std::string& text, const std::string& caption) override;
    std::optional<std::string> OpenFileDialog(const std::string& directory,
                                              const std::string& filter) override;
    void CloseWindow() override;

    bool Closed() const { return closed_; }

private:
    std::ostream& out_;
    std::ostream& err_;
    bool closed_ = false;
};

} // namespace kaviro
