// The V24 download as the instrument plays it: "A.5004" opens the dialogue, "A.1301#<index>" moves
// the line to another rate (acknowledged at the old rate, then switched), "A.9000" restarts into
// the download mode, which reports "I.264#<loader text>" and then listens at 9600 bit/s; there
// "A.1000" is answered "I.35", the announcement "A.1260#..." names the image length, every data
// line "A.1261#<n>,<crc>,<hex>" is checked (CRC-16/XMODEM of its bytes) and acknowledged or asked
// for again with "I.263#2", the closing header "A.1262#<key>,<L>,<crc>,<seconds>" must carry the
// key, the length and the CRC of the whole image, and "A.1263" keeps the image. The final
// "A.1301#3" is acknowledged and the new firmware starts.
#pragma once

#include "sim/DownloadPersonality.h"

#include <string>

namespace sim {

class V24DownloadSim : public DownloadPersonality {
public:
    V24DownloadSim(const Profile& profile, FaultPlan& faults, LineHost& host, Hooks hooks);

    std::optional<std::size_t> TakeRaw(std::string_view) override { return std::nullopt; }
    bool HandleLine(const std::string& line, const std::string& key, const std::string& argument) override;

private:
    enum class State { Application, DownloadMode, Receiving, HeaderChecked, Kept };

    void Ack(const std::string& key) { host_.Reply(key + "!\r\n"); }
    void RateCommand(const std::string& argument);
    void Announcement(const std::string& argument);
    void DataLine(const std::string& argument);
    void ClosingHeader(const std::string& argument);
    void HardError(const std::string& why);

    const Profile& profile_;
    FaultPlan& faults_;
    LineHost& host_;
    Hooks hooks_;
    State state_ = State::Application;
    std::size_t expected_ = 0;
    std::string image_;
    int units_ = 0; // data lines taken, for the faults that name a unit
};

} // namespace sim
