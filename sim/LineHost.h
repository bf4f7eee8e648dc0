// What a simulated personality (the application or one of the loaders) may do with the line: send a
// reply (subject to the injected faults and the line pacing), note something in the transcript, hand
// the line to the loader, restart the application, or change the rate it listens at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

class LineHost {
public:
    virtual ~LineHost() = default;

    virtual void Received(std::string_view unit) = 0;
    virtual void Reply(std::string_view bytes, int delayMs = 0) = 0;
    virtual void Note(std::string_view text) = 0;
    // Called once a command is answered: applies the "silent after" and "hang up after" faults.
    virtual void CommandDone(std::string_view key) = 0;
    // Both take effect once the replies sent so far have left the line.
    virtual void EnterLoader() = 0;
    virtual void SetLineRate(unsigned baud, unsigned bitsPerByte) = 0;
    virtual void RestartApplication(std::uint32_t address) = 0;
    // Keeps a file the instrument received (written to the download folder when the run ends; a
    // later file of the same name replaces it). A host without a download folder keeps nothing.
    virtual void KeepFile(const std::string& /*name*/, std::string /*data*/) {}
};

} // namespace sim
