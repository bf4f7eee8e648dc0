// The instrument's application on its serial line: it frames the received bytes into command lines
// (and the raw blocks of the download list), answers the meter command protocol the way the
// instrument does, keeps the files of the download list and, on the entry commands, hands the line
// to its loader. Bytes that form no command (wake-up line ends, probes, noise) are only logged.
#pragma once

#include "sim/DownloadPersonality.h"
#include "sim/FaultPlan.h"
#include "sim/FlashModel.h"
#include "sim/LineHost.h"
#include "sim/Profile.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct ReceivedFile {
    std::string name;
    std::string data;
};

class MeterDialog {
public:
    // How long the instrument takes to store an additional file before it acknowledges once more.
    static constexpr int StoredAckDelayMs = 1500;

    MeterDialog(const Profile& profile, FaultPlan& faults, const FlashModel& flash, LineHost& host);

    void Feed(std::string_view bytes);
    // The application starts again after a load PC: report it, and drop half-received input.
    void Restarted();

    const std::vector<ReceivedFile>& Files() const { return files_; }
    // Text the instrument reports as the loader password in its "I.80" reply.
    std::string PasswordText() const;
    // The command key: the command up to "#", e.g. "A.1600" for "A.1600#12345".
    static std::string CommandKey(std::string_view line);

private:
    bool TakeDownloadUnit(bool& incomplete);
    bool TakeBlock();
    bool TakeLine();
    void HandleLine(std::string line);
    void HandleCommand(const std::string& line, const std::string& key, const std::string& argument);
    bool AnswerStartCommand(const std::string& key);
    std::string HeadFrame() const;
    void Ack(const std::string& key) { host_.Reply(key + "!\r\n"); }
    void Refuse() { host_.Reply("?\r\n"); }
    void Info(int code, const std::string& text);
    int EntryRow(const std::vector<std::string>& commands, const std::string& line) const;

    const Profile& profile_;
    FaultPlan& faults_;
    const FlashModel& flash_;
    LineHost& host_;
    std::string buffer_;
    std::string softwareVersion_;
    bool sent208_ = false;
    bool sent1132_ = false;
    std::size_t restarts_ = 0;
    std::optional<ReceivedFile> openFile_;
    std::vector<ReceivedFile> files_;
    std::unique_ptr<DownloadPersonality> download_; // the V24 or file download, when the profile has one
};

} // namespace sim
