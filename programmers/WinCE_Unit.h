// Copies files into an instrument that receives files by name, time stamp and size through its
// command set (the file download): the firmware program and the further files of the download
// list.
//
// TWinCEProg reads every file first (nothing goes to the instrument when one of them is missing,
// unreadable, too large or, for a download-list name, outside the bundle directory), raises the
// line to 38400 bit/s, announces each file ("A.1205#", or "A.1201#" for loaders older than 1.06
// and when the device record asks for the old header), sends its contents in chunks of 2000 bytes
// behind a header with the adjusted CRC-8, closes the file, and after the last one closes the
// download and returns the line to the rate it had. Every step waits for the instrument's "!";
// reply 261 with 2 asks for the last chunk again, reply 260 skips to the next file (the instrument
// holds this one already). The texts on the wire are in FileDownloadWire.
#pragma once

#include "programmers/CommandDialogue.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace programmers {

// The DOS stamp of a file's last-write time in local time; NoDosStamp when it cannot be read.
std::uint32_t FileDosStamp(const std::filesystem::path& path);

class TWinCEProg : public TCommandDialogue {
public:
    TWinCEProg(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
               comport::TComPort* port, TEventQueue* queue);
    // The same over any port implementation (the tests' scripted port).
    TWinCEProg(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
               IProgrammerPort* port, TEventQueue* queue);

    bool Program(const std::string& fileName) override;

    static constexpr std::uint32_t WatchdogMs = 8000;

private:
    // What the next "!" runs; null when nothing waits for one.
    using StepHandler = void (TWinCEProg::*)();

    struct TFile {
        std::string Name;
        std::vector<std::uint8_t> Data;
        std::uint32_t Stamp = 0;
    };

    void OnAcknowledge() override;
    bool OnReply(std::int32_t code, std::string_view text) override;

    bool ReadAllFiles(const std::string& fileName);
    bool ReadOneFile(const std::string& name, bool downloadListEntry);
    void RaiseSpeed();
    void Announce();
    void SendChunk();
    void EndOfFile();
    void NextFile();
    void EndOfAll();
    void BackToSavedRate();
    void End();
    void ResendRequest(std::string_view text);
    const TFile& Current() const { return files_[current_]; }

    std::vector<TFile> files_; // the program file first, then the download list
    std::size_t current_ = 0;
    std::size_t position_ = 0;
    std::uint32_t savedBaud_ = 9600;
    bool oldHeader_ = false;
    std::vector<std::uint8_t> lastChunk_;
    bool lastWasChunk_ = false;
    StepHandler next_ = nullptr;
};

} // namespace programmers
