// The search's explanation of ports it could not use: a technician who sees "no device found"
// while the instrument hangs on a port held by a terminal program, or on a port the user may not
// open, learns which port it is and what to do.
#include "comport/PortAccess.h"
#include "update/UpdateMain.h"

namespace update {

std::string TUpdateForm::PortProblemsText() const {
    std::string text;
    for (const comport::TPortEntry& port : UpdateCom.UnusablePorts()) {
        std::string problem =
            comport::PortProblemText(port.ComNumber, port.DevicePath, port.Status, Language);
        if (!problem.empty())
            text += "\r\n\r\n" + problem;
    }
    return text;
}

} // namespace update
