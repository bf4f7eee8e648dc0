// The file download as the instrument plays it: "A.1300#<rate>" moves the line (acknowledged at
// the old rate, then switched); an announcement "A.1201#<name>,<stamp>,<size>" (and "A.1205#..."
// for loaders from 1.06 on, which an older loader refuses) opens a file; chunks "D.<n>,<c>#" with n
// raw bytes are checked (the adjusted 8-bit CRC) and acknowledged or asked for again with
// "I.261#2"; "A.1202" keeps the file when it holds the announced size, "A.1203" ends the download.
#pragma once

#include "sim/DownloadPersonality.h"

#include <string>

namespace sim {

class FileDownloadSim : public DownloadPersonality {
public:
    FileDownloadSim(const Profile& profile, FaultPlan& faults, LineHost& host, Hooks hooks);

    std::optional<std::size_t> TakeRaw(std::string_view input) override;
    bool HandleLine(const std::string& line, const std::string& key, const std::string& argument) override;

private:
    void Ack(const std::string& key) { host_.Reply(key + "!\r\n"); }
    void Announcement(const std::string& key, const std::string& argument);
    void Chunk(std::string_view data, std::uint8_t check);
    void EndOfFile();
    void HardError(const std::string& why);
    bool NewLoader() const;

    const Profile& profile_;
    FaultPlan& faults_;
    LineHost& host_;
    Hooks hooks_;
    bool open_ = false;
    std::string name_;
    std::size_t size_ = 0;
    std::string data_;
    int units_ = 0; // chunks taken over the whole download, for the faults that name a unit
};

} // namespace sim
