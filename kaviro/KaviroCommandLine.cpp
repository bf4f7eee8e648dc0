#include "kaviro/KaviroCommandLine.h"

namespace kaviro {

namespace {

// The digit of a "-cD" or "-bD" parameter: exactly one digit after the letter, else -1. A port
// number of two digits (-c12) cannot be carried by this option; taking its first digit would
// open another instrument's port, so such a parameter selects nothing.
int SingleDigit(const std::string& parameter) {
    if (parameter.size() != 3 || parameter[2] < '0' || parameter[2] > '9')
        return -1;
    return parameter[2] - '0';
}

} // namespace

KaviroCommandLine ParseKaviroCommandLine(const std::vector<std::string>& args) {
    KaviroCommandLine line;
    for (const std::string& parameter : args) {
        if (parameter.size() < 2)
            continue;
        switch (parameter[1]) {
        case 'a':
            line.OptAll = line.OptErase = line.OptProgram = line.OptVerify = line.OptRun = line.OptTerminate =
                true;
            break;
        case 'b':
            line.BaudIndex = SingleDigit(parameter);
            line.OptBaud = true;
            if (line.BaudIndex < 0)
                line.Refused.push_back(parameter);
            break;
        case 'c':
            line.ComNumber = SingleDigit(parameter);
            line.OptCom = true;
            if (line.ComNumber < 1) {
                line.ComNumber = -1;
                line.Refused.push_back(parameter);
            }
            break;
        case 'e':
            line.OptErase = true;
            break;
        case 'f':
            line.FileName = parameter.substr(2);
            line.OptFile = true;
            break;
        case 'p':
            line.OptProgram = true;
            break;
        case 'r':
            line.OptRun = true;
            break;
        case 't':
            line.OptTerminate = true;
            break;
        case 'v':
            line.OptVerify = true;
            break;
        default:
            break;
        }
    }
    return line;
}

} // namespace kaviro
