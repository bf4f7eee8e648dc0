// Downloads a binary firmware image into an instrument that takes firmware through its own
// command set (the V24 download).
//
// TEFMV24_Prog pads the image, raises the line to 115200 bit/s (9600 with the slow-line flag),
// restarts the instrument into its download mode, which reports with its loader text (reply 264)
// and comes back at 9600 bit/s, announces the image once the download mode answers (reply 35),
// sends it as hexadecimal lines of 128 bytes with their CRC, closes with a keyed header that
// carries the CRC of the whole image and the time stamp, finishes and sets the instrument's line
// to 9600 bit/s. Every step waits for the instrument's "!"; reply 263 with 2 asks for the last
// line again. A silent instrument ends the run through the watchdog, and a failed run gives the
// line its saved settings back. The texts on the wire are in V24DownloadWire.
#pragma once

#include "programmers/CommandDialogue.h"
#include "programmers/LoaderSecrets.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace programmers {

class TEFMV24_Prog : public TCommandDialogue {
public:
    TEFMV24_Prog(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
                 comport::TComPort* port, TEventQueue* queue);
    // The same over any port implementation (the tests' scripted port).
    TEFMV24_Prog(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
                 IProgrammerPort* port, TEventQueue* queue);

    bool Program(const std::string& fileName) override;

    static constexpr std::uint32_t WatchdogMs = 8000;
    static constexpr std::uint32_t FinishWatchdogMs = 20000;

private:
    // What the next "!" runs; null when nothing waits for one.
    using StepHandler = void (TEFMV24_Prog::*)();
    // The numbered reply the dialogue waits for after the restart.
    enum class TAwait { Nothing, LoaderText, DownloadMode };

    void OnAcknowledge() override;
    bool OnReply(std::int32_t code, std::string_view text) override;

    bool PrepareImage(const std::string& fileName);
    void RaiseSpeed();
    void Restart();
    void LoaderTextReply(std::string_view text);
    void DownloadModeReply();
    void SendDataLine();
    void SendClosingHeader();
    void SendFinish();
    void BackTo9600();
    void End();
    void ResendRequest(std::string_view text);

    TLoaderSecrets secrets_;
    std::vector<std::uint8_t> image_;
    std::size_t position_ = 0;
    std::string fileName_;
    std::string loaderText_;
    std::string lastLine_;
    bool lastWasDataLine_ = false;
    StepHandler next_ = nullptr;
    TAwait await_ = TAwait::Nothing;
};

} // namespace programmers
