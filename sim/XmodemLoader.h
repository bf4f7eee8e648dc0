// The XMODEM image loader of the simulated instrument: the boot loader that takes a whole binary
// firmware image by XMODEM-CRC, checks it and starts it.
//
// The application hands the line over on a row command ("A.1250#7": loader at 115200 bit/s). The
// loader then answers its version to "A.2051", receives the image after 'u', reports the
// checksum of what it received after 'c' and starts the application after 'r'; loaders from 1.06
// on take these letters only with their access code behind them. The framing, the CRC and the
// image layout are this simulator's own, written from the public XMODEM description and the
// instrument's documentation, so that a misunderstanding in the program shows up here.
#pragma once

#include "sim/FaultPlan.h"
#include "sim/FlashModel.h"
#include "sim/LineHost.h"
#include "sim/Loader.h"
#include "sim/Profile.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

class XmodemLoader : public Loader {
public:
    XmodemLoader(const Profile& profile, FaultPlan& faults, FlashModel& flash, LineHost& host);

    void Feed(std::string_view bytes) override;
    void Reset() override;

    // The last image received whole (up to its EOT), padding and trailer included.
    const std::string& Image() const { return image_; }
    bool Receiving() const { return mode_ == Mode::Receiving; }

private:
    enum class Mode { Command, Receiving };

    bool TakeCommand();
    bool TakeLetter(char letter);
    bool TakeTransferUnit();
    void TakeBlock();
    void EndOfTransfer();
    void Letter(char letter);
    std::string ChecksumReply() const;

    const Profile& profile_;
    FaultPlan& faults_;
    LineHost& host_;
    bool needsAccessCode_ = false;
    Mode mode_ = Mode::Command;
    std::string buffer_;
    std::string received_;
    std::size_t expected_ = 1; // counter of the next block, from 1; its number is the low 8 bits
    int cancels_ = 0;
    std::string image_;
};

// The application's side of the row commands: "A.1250#d" / "A.1255#d" hand the line to the
// loader at the rate of d, "A.1256#d" switches to the other image at 9600 bit/s. False when the
// command is none of these.
bool AnswerXmodemRowCommand(LineHost& host, const std::string& key, const std::string& argument);

} // namespace sim
