// The form's side of the Basic-Loader terminal.
//
// When the second firmware of an instrument belongs to its Basic-Loader part, the form checks the
// image file, sends "A.2005" (at the instrument's current rate) and, on the instrument's "!",
// creates the terminal unit, which switches the line to the Basic-Loader's 19200 baud and takes it
// over for the rest of the program run. The unit shows its texts in the form's memo, status bar and
// progress bar; its end (flash programmed, or an abort) ends an unattended run.
#include "update/CommandLine.h"
#include "update/UpdateMain.h"

#include "platform/FileLookup.h"
#include "programmers/Termprogmain.h"

namespace update {

// The terminal unit with what it borrows from the form: the port link and the display.
struct TUpdateForm::TTerminalSession : programmers::ITermDisplay {
    explicit TTerminalSession(TUpdateForm& form) : Form(form) {}

    void MemoClear() override { Form.view_.MemoClear(); }
    void MemoAdd(const std::string& text) override { Form.view_.MemoAdd(Form.SubstitutePlaceholders(text)); }
    void SetStatusPanel(const std::string& text) override { Form.view_.SetPanelText(4, text); }
    void SetProgressMax(int maximum) override { Form.ReportProgress(2, maximum); }
    void SetProgressPosition(int position) override { Form.ReportProgress(1, position); }
    void SetProgressVisible(bool visible) override { Form.view_.SetVisible("WaitProgressBar", visible); }
    void ShowProgressText(std::string_view text, double percent) override {
        Form.ShowProgressText(text, percent);
    }
    void ErrorBox(const std::string& text, const std::string& caption) override {
        Form.view_.MessageBox(text, caption, MsgIcon::Error, MsgButtons::Ok);
    }
    // The window has no sound of its own; the memo and the title say that the stream ended.
    void Beep() override {}
    void TerminalFinished(bool programmed) override { Form.TerminalFinished(programmed); }

    TUpdateForm& Form;
    std::unique_ptr<programmers::ITermPort> Port;
    programmers::TTermProg Terminal;
};

programmers::TTermProg* TUpdateForm::TermProg() const {
    return terminal_ ? &terminal_->Terminal : nullptr;
}

void TUpdateForm::StopTerminal() {
    if (terminal_)
        terminal_->Terminal.Stop();
}

bool TUpdateForm::TerminalImageSound() {
    const std::string name = programmers::TermImageName(DeviceRecord.Reply208);
    std::vector<std::uint8_t> image;
    std::string problem;
    if (!platform::ReadWholeFile(platform::ResolveExistingPath(directory_ / name), image, &problem,
                                 programmers::TermImageBytes + 1))
        problem = problem.empty() ? name : problem;
    else if (std::string check = programmers::CheckSRecordImage(image); !check.empty())
        problem = name + ": " + check;
    if (problem.empty())
        return true;
    // Checked before "A.2005": the Basic-Loader erases its flash as soon as it starts.
    view_.MessageBox(problem, " Error ", MsgIcon::Error, MsgButtons::Ok);
    return false;
}

void TUpdateForm::StartTerminal() {
    comport::TComPort* port = SelectedComPort();
    if (terminal_ || port == nullptr)
        return; // one terminal per program run; a repeated "!" starts nothing
    // The terminal watches the Basic-Loader's silence itself, for as long as it streams.
    StopAwaitingInstrument();
    ProgrammingStarted = true;
    terminal_ = std::make_shared<TTerminalSession>(*this);
    terminal_->Port = programmers::MakeTermPortLink(*port);
    programmers::TTermSetup setup;
    setup.Queue = &Queue;
    setup.Port = terminal_->Port.get();
    setup.Display = terminal_.get();
    setup.Language = Language;
    setup.Reply208 = DeviceRecord.Reply208;
    setup.Directory = directory_;
    terminal_->Terminal.Start(setup);
}

void TUpdateForm::TerminalFinished(bool programmed) {
    if (programmed)
        ProgrammingSucceeded = true;
    EndRun(programmed ? ExitSuccess : ExitProgrammingFailed);
}

} // namespace update
