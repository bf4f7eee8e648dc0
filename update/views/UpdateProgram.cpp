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

#ifdef UPDATE_WITH_QT
#include "platform/QtMessageLoop.h"
#include "update/views/QtUpdateView.h"

#include <QApplication>
#endif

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

// Batch: press OK once, let the run go on until it is over, press OK again after a failure while
// retries are left and the form offers to repeat the failed step; a failure it does not repeat
// ends the run at once.
int RunBatch(TUpdateForm& form, platform::MessageLoop& loop, int retries) {
    for (;;) {
        form.RunOutcome.reset();
        form.OkBitBtnClick();
        while (!form.RunOutcome && form.Busy && !loop.QuitRequested())
            loop.WaitAndProcess(1000);
        int outcome = form.RunOutcome.value_or(ExitStopped);
        if (outcome != ExitProgrammingFailed || !form.RetryOffered || retries-- <= 0)
            return outcome;
    }
}

// Headless with a user at the console: Enter presses OK, "q" ends the program.
int RunInteractive(TUpdateForm& form, platform::MessageLoop& loop) {
    std::string line;
    for (;;) {
        std::cout << "[Enter = OK, q = quit] " << std::flush;
        if (!std::getline(std::cin, line) || line == "q" || line == "quit")
            return ExitSuccess;
        form.OkBitBtnClick();
        while (form.Busy && !loop.QuitRequested())
            loop.WaitAndProcess(1000);
        if (loop.QuitRequested())
            return ExitSuccess;
    }
}

int RunConsole(const CommandLine& options, const FormOptions& formOptions) {
    platform::PlainMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    ConsolePolicy policy{!options.Batch && isatty(STDIN_FILENO) != 0, options.Yes};
    ConsoleView view(std::cout, std::cerr, std::cin, policy);
    FormOptions withLoop = formOptions;
    withLoop.Loop = &loop;
    TUpdateForm form(view, withLoop);
    if (!form.StartedUp())
        return ExitConfiguration;
    int code = options.Batch ? RunBatch(form, loop, options.Retries) : RunInteractive(form, loop);
    form.FormClose();
    return code;
}

#ifdef UPDATE_WITH_QT
int RunWindow(int argc, char** argv, const FormOptions& formOptions) {
    QApplication application(argc, argv);
    platform::QtMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    QtUpdateView view;
    FormOptions withLoop = formOptions;
    withLoop.Loop = &loop;
    TUpdateForm form(view, withLoop);
    if (!form.StartedUp())
        return ExitConfiguration;
    view.Connect(form);
    view.show();
    return loop.Run();
}
#endif

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLineResult parsed = ParseCommandLine(args);
    if (!parsed.Ok) {
        std::cerr << "Update: " << parsed.Error << "\n" << UsageText();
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
    if (options.ListPorts)
        return ListPorts(std::cout);

    std::error_code error;
    std::filesystem::current_path(directory, error);
    if (error) {
        std::cerr << "Update: cannot use directory " << directory << ": " << error.message() << "\n";
        return ExitUsage;
    }

    FormOptions formOptions;
    formOptions.ProgramDirectory = std::filesystem::current_path();
    formOptions.Debug = options.Debug;
    formOptions.NoVersionTest = options.NoVersionTest;
    formOptions.AnyFile = options.File;
    formOptions.WaitDividend = options.WaitDividend;
    formOptions.Headless = options.Headless;

    try {
#ifdef UPDATE_WITH_QT
        if (!options.Headless)
            return RunWindow(argc, argv, formOptions);
#endif
        return RunConsole(options, formOptions);
    } catch (const std::exception& e) {
        // The application's standard exception box, on the console.
        std::cerr << "Update: " << e.what() << "\n";
        return ExitProgrammingFailed;
    }
}
