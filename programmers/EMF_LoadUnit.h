// Programs instruments whose boot loader takes a binary firmware image by XMODEM-CRC.
//
// T_EMFLoader reads the .BIN file into an image with padding and trailer, asks the instrument's
// application to start its boot loader at an agreed bit rate (the row command and its rate
// suffix), switches the line, asks the loader for its version, starts the upload with 'u', sends
// the image block by block, asks with 'c' for the checksum of what arrived and, only when it
// matches the image, starts the new firmware with 'r'. Loaders from version 1.06 on want an
// access code behind each of these letters; it is a setting (LoaderSecrets.ini) and never logged.
//
// A run whose image the instrument did not confirm ends as a failure: a checksum that differs, a
// receiver that cancels, a block refused too often, a line that hangs up, or silence. The run
// contract is that of ProgrammerUnit.h; the image and block wire code is in Xmodem.h.
#pragma once

#include "core/Events.h"
#include "programmers/LoaderSecrets.h"
#include "programmers/ProgrammerUnit.h"
#include "programmers/Xmodem.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TInfoText;

namespace programmers {

// The instrument command that starts the boot loader, by row index 0, 1 or 2.
std::string_view XmodemRowCommand(int row);
// The rate suffix written behind the row command: a baud index of the port component (3 9600,
// 7 115200) followed by CR LF.
std::string_view XmodemRateSuffix(bool slowLine);
// The bit rate a suffix asks the instrument to switch to.
std::uint32_t XmodemRateOfSuffix(std::string_view suffix);
// A loader version text ("1.06", "1.05,2") read as a number x 1000.01, fraction dropped; 0 when it
// is no number.
std::int32_t XmodemLoaderVersionNumber(std::string_view text);
// Loaders from 1.06 on take the access code behind the one-letter commands.
bool XmodemNeedsAccessCode(std::string_view versionText);
// One-letter loader command ('u', 'c', 'r'), with the access code, CR LF and a NUL behind it for
// the newer loaders.
std::vector<std::uint8_t> XmodemLoaderCommand(char letter, bool withAccessCode, std::string_view accessCode);
// The loader's checksum reply (hexadecimal, "0x" allowed); nothing when it is no such number.
std::optional<std::uint32_t> ParseXmodemChecksum(std::string_view text);

class T_EMFLoader {
public:
    // Where a run stands; each state takes only the reply that answers what it sent.
    enum class TStep {
        Idle,
        WaitAcknowledge,   // "A.1000" sent, waiting for "!"
        WaitRowEcho,       // row command sent, waiting for its echo
        WaitLoaderVersion, // line switched, "A.2051" sent, waiting for reply 251
        Transfer,          // 'u' sent, the loader's XMODEM receiver drives the blocks
        WaitChecksum,      // 'c' sent, waiting for reply 1205
        Done
    };

    T_EMFLoader(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
                comport::TComPort* port, TEventQueue* queue);
    // The same over any port implementation (the tests' scripted line).
    T_EMFLoader(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
                IProgrammerPort* port, TEventQueue* queue);
    ~T_EMFLoader();
    T_EMFLoader(const T_EMFLoader&) = delete;
    T_EMFLoader& operator=(const T_EMFLoader&) = delete;

    // Runs the whole download; true only when the loader confirmed the image's checksum and was
    // told to start it. The third argument is not used (the form passes its Forced switch).
    bool Program(std::int32_t rowIndex, const std::string& fileName, bool unused = false);

    // The loader version the instrument reported (up to its first ","), empty before.
    const std::string& LoaderVersion() const { return loaderVersion_; }
    // The run switched the line to the loader: after a failure the instrument waits in its loader.
    bool ReachedLoader() const { return reachedLoader_; }
    TStep Step() const { return step_; }
    const TXmodemImage& Image() const { return image_; }

private:
    TEventRecord HandleEvent(TEventQueue& sender, TEventRecord event);
    bool PrepareImage(const std::string& fileName);
    void Listen();
    void WaitUntilDone();
    void StopListening();
    void EnterStep(TStep step);
    void SendText(std::string_view text, bool logged);
    void SendLetter(char letter);
    void SendRowCommand();
    void SwitchToLoaderRate();
    void AskLoaderVersion();
    void OnAcknowledged();
    void OnRowEcho();
    void OnLoaderVersion(std::string_view text);
    void OnTransferData();
    void OnChecksum(std::string_view text);
    void Fail(const TInfoText& reason, std::string_view detail = {});
    void FailBeforeSending(const std::string& name, const std::string& reason);

    IProgrammerHost* form_ = nullptr;
    int language_ = 0;
    TDelay* delay_ = nullptr;
    TProgDeviceRecord* device_ = nullptr;
    IProgrammerPort* port_ = nullptr;
    std::unique_ptr<IProgrammerPort> ownedPort_;
    TEventQueue* queue_ = nullptr;
    TLoaderSecrets secrets_;

    bool error_ = false;
    bool done_ = false;
    std::string failureText_; // the box text of a failure, shown once the line is given back
    std::int32_t rowIndex_ = 0;
    int watchdogSlot_ = 0; // silence on the line
    int progressSlot_ = 0; // no step forward, however much the line talks
    TStep step_ = TStep::Idle;
    bool heardSinceCommand_ = false;
    bool newLoader_ = false;
    bool reachedLoader_ = false;
    std::uint32_t loaderRate_ = 115200;
    std::string loaderVersion_;
    TXmodemImage image_;
    std::optional<TXmodemSender> sender_;
    std::array<std::uint8_t, 1001> receive_{};
};

} // namespace programmers
