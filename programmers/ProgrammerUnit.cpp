// Shared pieces of the programmer back-ends; see ProgrammerUnit.h.
#include "programmers/ProgrammerUnit.h"

#include "platform/FileLookup.h"

#include <vector>

namespace programmers {

bool TProgrammerTyp::SendText(std::string_view text) {
    if (port == nullptr)
        return false;
    port->Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (form != nullptr)
        form->LogLine(text);
    return true;
}

bool ReadFirmwareFile(const std::filesystem::path& programDirectory, const std::string& name,
                      std::string& text, std::size_t maxBytes, std::string& error) {
    std::filesystem::path path(name);
    if (path.is_relative() && !programDirectory.empty())
        path = programDirectory / path;
    path = platform::ResolveExistingPath(path);
    std::vector<std::uint8_t> bytes;
    if (!platform::ReadWholeFile(path, bytes, &error, maxBytes))
        return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace programmers

// Until the port component is wired in, a back-end built over a TComPort has no line and its
// Program returns false at once.
namespace programmers {
std::unique_ptr<IProgrammerPort> MakeComPortLink(comport::TComPort&) {
    return nullptr;
}
} // namespace programmers
