// Program entry of `Update`: the command line, the message loop and the view, then the form.
//
// Without options the window opens (when the program was built with Qt). --headless runs the
// same form on the console; --batch runs it unattended and turns the outcome into the exit code.
#include "comport/PortAccess.h"
#include "comport/PortMap.h"
#include "platform/FileLookup.h"
#include "platform/PlainMessageLoop.h"
#include "update/CommandLine.h"
#include "update/UpdateMain.h"
#include "update/views/ConsoleView.h"
#include "update/views/FleetConsole.h"
#include "update/views/RunRecording.h"

#ifdef UPDATE_WITH_QT
#include "platform/QtMessageLoop.h"
#include "update/views/QtUpdateView.h"

#include <QApplication>
#endif

#include <csignal>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace {

using namespace update;

constexpr const char* ProgramVersion = "1.0.0";

// Without --dir: the current directory when it holds a firmware bundle (its ProgDevice.ini), so
// that an installed program runs on the bundle the user stands in; else the directory of the
// executable, where a bundle unpacked together with the program lives.
std::filesystem::path DefaultProgramDirectory() {
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    if (!error && platform::ResolveCaseInsensitive(current, "ProgDevice.ini"))
        return current;
    return platform::ProgramDirectory();
}

// --list-ports: every COM number present, its device and whether a program could open it now.
int ListPorts(std::ostream& out) {
    std::vector<comport::TPortEntry> ports = comport::ListComPorts();
    if (ports.empty())
        out << "no serial ports\n";
    const int language = comport::ConsoleLanguage();
    for (const auto& port : ports)
        out << "COM" << port.ComNumber << " -> " << port.DevicePath << " ("
            << comport::PortStateText(port.DevicePath, port.Status, language) << ")\n";
    return ExitSuccess;
}

// The first press of a console run: OK, or the menu item the command line chose; later presses
// are OK (which repeats a failed step).
void PressStart(TUpdateForm& form, const CommandLine& options, bool first) {
    if (first && options.MeterFamily)
        form.TGTarnProgrammingClick(*options.MeterFamily);
    else if (first && options.Lab)
        form.LabXXXClick(0);
    else
        form.OkBitBtnClick();
}

// Batch: press OK once, let the run go on until it is over, press OK again after a failure while
// retries are left and the form offers to repeat the failed step; a failure it does not repeat
// ends the run at once.
int RunBatch(TUpdateForm& form, platform::MessageLoop& loop, const CommandLine& options) {
    int retries = options.Retries;
    for (bool first = true;; first = false) {
        form.RunOutcome.reset();
        PressStart(form, options, first);
        while (!form.RunOutcome && form.Busy && !loop.QuitRequested())
            loop.WaitAndProcess(1000);
        int outcome = form.RunOutcome.value_or(ExitStopped);
        if (outcome != ExitProgrammingFailed || !form.RetryOffered || retries-- <= 0)
            return outcome;
    }
}

// Headless with a user at the console: Enter presses OK, "q" ends the program.
int RunInteractive(TUpdateForm& form, platform::MessageLoop& loop, const CommandLine& options) {
    std::string line;
    for (bool first = true;; first = false) {
        std::cout << "[Enter = OK, q = quit] " << std::flush;
        if (!std::getline(std::cin, line)) {
            // Input that ends before OK was ever pressed is no user: say so instead of ending
            // with success having done nothing.
            if (first && isatty(STDIN_FILENO) == 0) {
                std::cerr
                    << "\nUpdate: standard input is not a terminal and pressed nothing; use --batch for "
                       "an unattended run\n";
                return ExitUsage;
            }
            return ExitSuccess;
        }
        if (line == "q" || line == "quit")
            return ExitSuccess;
        PressStart(form, options, first);
        while (form.Busy && !loop.QuitRequested())
            loop.WaitAndProcess(1000);
        if (loop.QuitRequested())
            return ExitSuccess;
    }
}

int RunConsole(const CommandLine& options, const FormOptions& formOptions, TRunRecording& recording) {
    platform::PlainMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    ConsolePolicy policy{!options.Batch && isatty(STDIN_FILENO) != 0, options.Yes};
    ConsoleView console(std::cout, std::cerr, std::cin, policy);
    TRunRecorder view(console, recording.Sink());
    const char* mode = options.Batch ? "batch" : "headless";
    FormOptions withLoop = formOptions;
    withLoop.Loop = &loop;
    TUpdateForm form(view, withLoop);
    if (!form.StartedUp()) {
        recording.FinishEarly(&view, ExitConfiguration, "", mode);
        return ExitConfiguration;
    }
    view.Attach(form);
    int code = options.Batch ? RunBatch(form, loop, options) : RunInteractive(form, loop, options);
    form.FormClose();
    view.Detach();
    recording.Finish(form, view, code, options.Batch ? std::optional<int>(code) : form.RunOutcome, mode);
    return code;
}

#ifdef UPDATE_WITH_QT
int RunWindow(int argc, char** argv, const FormOptions& formOptions, TRunRecording& recording) {
    QApplication application(argc, argv);
    platform::QtMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    QtUpdateView window;
    TRunRecorder view(window, recording.Sink());
    FormOptions withLoop = formOptions;
    withLoop.Loop = &loop;
    TUpdateForm form(view, withLoop);
    if (!form.StartedUp()) {
        recording.FinishEarly(&view, ExitConfiguration, "", "window");
        return ExitConfiguration;
    }
    view.Attach(form);
    window.Connect(form);
    window.show();
    int code = loop.Run();
    view.Detach();
    recording.Finish(form, view, code, form.RunOutcome, "window");
    return code;
}
#endif

} // namespace

int main(int argc, char** argv) {
    // A closed output (a pipe whose reader ended) must never stop programming half way: writes
    // then fail quietly instead of killing the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLineResult parsed = ParseCommandLine(args);
    if (!parsed.Ok) {
        std::cerr << "Update: " << parsed.Error << "\n" << UsageText();
        ReportUsageError(args, parsed.Error, ProgramVersion);
        return ExitUsage;
    }
    const CommandLine& options = parsed.Options;
    if (options.Help) {
        std::cout << UsageText();
        return ExitSuccess;
    }
    if (options.Version) {
        std::cout << "Update " << ProgramVersion << "\n";
        return ExitSuccess;
    }

    std::filesystem::path directory =
        options.Directory ? std::filesystem::path(*options.Directory) : DefaultProgramDirectory();
    if (options.History)
        return PrintHistory(options, std::cout, std::cerr);
    if (options.Fleet)
        return RunFleet(options, std::cout, std::cerr);
    std::string portError;
    std::optional<int> onlyCom = ChooseOnePort(options, portError);
    if (!portError.empty())
        std::cerr << "Update: " << portError << "\n";
    if (options.ListPorts)
        return ListPorts(std::cout);
    TRunRecording recording(options, ProgramVersion);

    std::error_code error;
    std::filesystem::current_path(directory, error);
    if (error) {
        std::cerr << "Update: cannot use directory " << directory << ": " << error.message() << "\n";
        recording.FinishEarly(nullptr, ExitUsage, "cannot use directory " + directory.string(), "batch");
        return ExitUsage;
    }

    FormOptions formOptions;
    formOptions.ProgramDirectory = std::filesystem::current_path();
    formOptions.Debug = options.Debug;
    formOptions.NoVersionTest = options.NoVersionTest;
    formOptions.AnyFile = options.File;
    formOptions.WaitDividend = options.WaitDividend;
    formOptions.Batch = options.Batch;
    formOptions.OnlyCom = onlyCom;
    formOptions.Headless = options.Headless;

    try {
#ifdef UPDATE_WITH_QT
        if (!options.Headless)
            return RunWindow(argc, argv, formOptions, recording);
#endif
        return RunConsole(options, formOptions, recording);
    } catch (const std::exception& e) {
        // The application's standard exception box, on the console.
        std::cerr << "Update: " << e.what() << "\n";
        recording.FinishEarly(nullptr, ExitProgrammingFailed, e.what(), options.Batch ? "batch" : "headless");
        return ExitProgrammingFailed;
    }
}
