// Program entry of `Kaviro`: the message loop, the port component, the view and the form.
//
// Without --headless the window opens (when the program was built with Qt) and the command line's
// automatic steps start once it shows. With --headless the same form runs on the console, and the
// program ends after the automatic steps. Either way the exit code is the form's: 0 when every step
// asked for succeeded, 1 otherwise.
#include "comport/ComPort.h"
#include "kaviro/ComPortLine.h"
#include "kaviro/KaviroForm.h"
#include "kaviro/views/KaviroConsoleView.h"
#include "platform/PlainMessageLoop.h"

#ifdef KAVIRO_WITH_QT
#include "kaviro/views/QtKaviroView.h"
#include "platform/QtMessageLoop.h"

#include <QApplication>
#endif

#include <iostream>

namespace {

using namespace kaviro;

const char* const UsageText = R"(Usage: Kaviro [--headless] [-fFILE] [-cD] [-bD] [-a] [-e] [-p] [-v] [-r] [-t]

Loads an Intel HEX file into the program flash of a PIC32 through its serial bootloader.
  -fFILE      load the HEX file FILE (no blank after -f)
  -cD         select port COM D (one digit, 1 to 9)
  -bD         select baud rate D: 0 1200, 1 2400, 2 4800, 3 9600, 4 19200, 5 38400, 6 57600,
              7 115200; -c and -b together connect at start
  -e, -p, -v, -r   erase, program (verifies by itself), verify, start the application
  -t          close the window after the steps
  -a          all of -e -p -v -r -t
  --headless  no window: the status line on stdout, the program ends after the steps
  --help      this text
Options start with "-" or "/". Exit code 0 when every step asked for succeeded, else 1.
)";

std::vector<std::int32_t> UsablePorts(const comport::TComPort& port) {
    std::vector<std::int32_t> ports;
    for (int i = 0; i < port.GetMaxV24Useable(); ++i)
        ports.push_back(port.Get_UseableV24(i));
    return ports;
}

int RunConsole(const std::vector<std::string>& args) {
    platform::PlainMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    KaviroConsoleView view(std::cout, std::cerr);
    comport::TComPort updateCom(&loop);
    ComPortLine line(updateCom, loop);
    int exitCode = 1;
    {
        TKaviroForm form(KaviroEnvironment{view, loop, line, UsablePorts(updateCom), {}}, args);
        form.FormActivate();
        form.FormClose();
        exitCode = form.ExitCode;
    }
    platform::SetCurrentLoop(nullptr);
    return exitCode;
}

#ifdef KAVIRO_WITH_QT
int RunWindow(int argc, char** argv, const std::vector<std::string>& args) {
    QApplication application(argc, argv);
    platform::QtMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    comport::TComPort updateCom(&loop);
    ComPortLine line(updateCom, loop);
    int exitCode = 1;
    {
        QtKaviroView view;
        TKaviroForm form(KaviroEnvironment{view, loop, line, UsablePorts(updateCom), {}}, args);
        view.Connect(form);
        view.show();
        loop.Run();
        exitCode = form.ExitCode;
    }
    platform::SetCurrentLoop(nullptr);
    return exitCode;
}
#endif

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::cout << UsageText;
            return 0;
        }
        if (arg == "--headless")
            headless = true;
        else
            args.push_back(arg);
    }
    try {
#ifdef KAVIRO_WITH_QT
        if (!headless)
            return RunWindow(argc, argv, args);
#endif
        return RunConsole(args);
    } catch (const std::exception& e) {
        // The application's standard exception box, on the console.
        std::cerr << "Kaviro: " << e.what() << "\n";
        return 1;
    }
}
