// The meter command protocol as the instrument speaks it (see MeterDialog.h).
//
// Acknowledgements echo the command key followed by "!" ("A.1000!"), refusals are a line "?",
// information replies are "I.<code>#<text>". Identification replies carry no "!" because the
// program counts every "!" as a step of its update.
#include "sim/MeterDialog.h"

#include "sim/XmodemLoader.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr std::string_view kBlockCommand = "A.12010#";
constexpr std::size_t kMaxLine = 16 * 1024; // a line longer than this is noise

bool Contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Digits, with at most one decimal point when a fraction is allowed.
bool IsDecimalNumber(const std::string& text, bool allowFraction) {
    int digits = 0;
    int points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && allowFraction) {
            ++points;
        } else {
            return false;
        }
    }
    return digits > 0 && points <= 1;
}

} // namespace

MeterDialog::MeterDialog(const Profile& profile, FaultPlan& faults, const FlashModel& flash, LineHost& host)
    : profile_(profile), faults_(faults), flash_(flash), host_(host),
      softwareVersion_(profile.softwareVersion) {
    DownloadPersonality::Hooks hooks;
    hooks.keepFile = [this](const std::string& name, const std::string& data) {
        files_.push_back(ReceivedFile{name, data});
    };
    hooks.restartApplication = [this] { Restarted(); };
    download_ = MakeDownloadPersonality(profile_, faults_, host_, std::move(hooks));
}

std::string MeterDialog::CommandKey(std::string_view line) {
    return std::string(line.substr(0, line.find('#')));
}

void MeterDialog::Feed(std::string_view bytes) {
    buffer_.append(bytes);
    bool incomplete = false;
    while (TakeDownloadUnit(incomplete) || (!incomplete && (TakeBlock() || TakeLine()))) {
    }
}

// A raw unit of the download personality (a file chunk); an incomplete one holds everything behind
// it back, since its bytes may look like line ends.
bool MeterDialog::TakeDownloadUnit(bool& incomplete) {
    incomplete = false;
    if (!download_ || buffer_.empty()) {
        return false;
    }
    const std::optional<std::size_t> taken = download_->TakeRaw(buffer_);
    if (!taken) {
        return false;
    }
    if (*taken == 0) {
        incomplete = true;
        return false;
    }
    buffer_.erase(0, *taken);
    return true;
}

void MeterDialog::Restarted() {
    buffer_.clear();
    openFile_.reset();
    auto inTurn = [this](const auto& sequence) { return sequence[std::min(restarts_, sequence.size() - 1)]; };
    if (!profile_.versionsAfterRestart.empty() && !inTurn(profile_.versionsAfterRestart).empty()) {
        softwareVersion_ = inTurn(profile_.versionsAfterRestart);
    }
    const int reply = profile_.restartReplies.empty() ? 30 : inTurn(profile_.restartReplies);
    ++restarts_;
    if (reply < 0) {
        host_.Note("firmware does not start: no report");
        return;
    }
    host_.Reply("I." + std::to_string(reply) + "\r\n", profile_.restartDelayMs);
}

// A download-list block: "A.12010#", one length byte n, n raw bytes, no line end.
bool MeterDialog::TakeBlock() {
    if (buffer_.compare(0, kBlockCommand.size(), kBlockCommand) != 0 ||
        buffer_.size() <= kBlockCommand.size()) {
        return false;
    }
    const std::size_t count = static_cast<unsigned char>(buffer_[kBlockCommand.size()]);
    const std::size_t total = kBlockCommand.size() + 1 + count;
    if (buffer_.size() < total) {
        return false;
    }
    const std::string unit = buffer_.substr(0, total);
    buffer_.erase(0, total);
    host_.Received(unit);
    const std::string key = "A.12010";
    if (faults_.refuse.count(key) || !openFile_) {
        Refuse();
    } else {
        openFile_->data.append(unit, kBlockCommand.size() + 1, count);
        Ack(key);
    }
    host_.CommandDone(key);
    return true;
}

bool MeterDialog::TakeLine() {
    const std::size_t end = buffer_.find('\n');
    if (end == std::string::npos) {
        // A block whose length byte has not arrived yet stays; so does a partial line.
        if (buffer_.size() > kMaxLine) {
            host_.Received(buffer_);
            host_.Note("noise without line end dropped");
            buffer_.clear();
        }
        return false;
    }
    // A block command inside the buffer is taken as a block once the line before it is done.
    std::string unit = buffer_.substr(0, end + 1);
    const std::size_t block = unit.find(kBlockCommand);
    if (block != std::string::npos && block > 0) {
        unit = buffer_.substr(0, block);
        buffer_.erase(0, block);
        host_.Received(unit);
        host_.Note("noise before a block ignored");
        return true;
    }
    buffer_.erase(0, end + 1);
    host_.Received(unit);
    HandleLine(unit);
    return true;
}

void MeterDialog::HandleLine(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    // Probes and noise in front of a command are skipped, as the instrument's UART handler resyncs
    // on the first printable character.
    std::size_t start = 0;
    while (start < line.size() && (static_cast<unsigned char>(line[start]) < 0x20 ||
                                   static_cast<unsigned char>(line[start]) >= 0x7F)) {
        ++start;
    }
    if (start > 0) {
        host_.Note("noise ignored");
        line.erase(0, start);
    }
    if (line.empty()) {
        return; // wake-up line ends
    }
    const std::string key = CommandKey(line);
    const std::size_t hash = line.find('#');
    const std::string argument = hash == std::string::npos ? std::string() : line.substr(hash + 1);
    HandleCommand(line, key, argument);
    host_.CommandDone(key);
}

void MeterDialog::Info(int code, const std::string& text) {
    host_.Reply("I." + std::to_string(code) + (text.empty() ? "" : "#" + text) + "\r\n");
}

int MeterDialog::EntryRow(const std::vector<std::string>& commands, const std::string& line) const {
    if (profile_.loader == LoaderKind::None || profile_.loader == LoaderKind::Basic) {
        return -1;
    }
    auto it = std::find(commands.begin(), commands.end(), line);
    return it == commands.end() ? -1 : static_cast<int>(it - commands.begin());
}

std::string MeterDialog::PasswordText() const {
    // Words 15 down to the lowest word that is not 0xFFFF, six characters each; read as one number
    // this is the reset vector, which is all the old loader's password word needs.
    const auto bytes = flash_.VectorBytes();
    int lowest = 15;
    for (int word = 0; word < 15; ++word) {
        if (bytes[2 * word] != 0xFF || bytes[2 * word + 1] != 0xFF) {
            lowest = word;
            break;
        }
    }
    std::string text;
    char field[8];
    for (int word = 15; word >= lowest; --word) {
        std::snprintf(field, sizeof field, "0x%04X", bytes[2 * word] | (bytes[2 * word + 1] << 8));
        text += field;
    }
    return text;
}

std::string MeterDialog::HeadFrame() const {
    char startMark = 0x1D;
    char endMark = 0x0C;
    if (profile_.headFrameLength == 0x31) {
        startMark = 0x1E;
        endMark = 0x0A;
    } else if (profile_.headFrameLength == 0x2C) {
        startMark = 0x19;
    }
    const char length = static_cast<char>(profile_.headFrameLength);
    std::string frame{'\x68', length, length, '\x68', startMark};
    return frame + profile_.headFrameText + endMark + '\x16';
}

// Start commands, "A.1000" and the end commands: a measuring head answers a start command in its
// own way; everything else acknowledges.
bool MeterDialog::AnswerStartCommand(const std::string& key) {
    const bool start = Contains(profile_.startCommands, key);
    if (!start && key != "A.1000" && !Contains(profile_.endCommands, key)) {
        return false;
    }
    if (start && profile_.headNotInUpdateMode && !sent1132_) {
        sent1132_ = true;
        Info(1132, "");
    } else if (start && !profile_.headFrameText.empty()) {
        host_.Reply(HeadFrame());
    } else if (start && profile_.headByte >= 0 && !profile_.startInLoader) {
        host_.Reply(std::string(1, static_cast<char>(profile_.headByte)));
    } else {
        if (key == "A.1000") {
            if (profile_.rs232Only) {
                Info(262, "");
            }
            if (profile_.reply1131Ms >= 0) {
                Info(1131, std::to_string(profile_.reply1131Ms));
            }
        }
        Ack(key);
    }
    return true;
}

void MeterDialog::HandleCommand(const std::string& line, const std::string& key,
                                const std::string& argument) {
    if (auto it = profile_.replies.find(key); it != profile_.replies.end()) {
        for (const std::string& reply : it->second) {
            host_.Reply(reply + "\r\n");
        }
        return;
    }
    if (faults_.refuse.count(key)) {
        host_.Note("refused on request");
        Refuse();
        return;
    }
    if (download_ && download_->HandleLine(line, key, argument)) {
        return;
    }
    if (int row = EntryRow(profile_.keyedEntryCommands, line); row >= 0) {
        host_.Reply("C." + key.substr(2) + "\r\n");
        host_.EnterLoader();
        return;
    }
    if (EntryRow(profile_.plainEntryCommands, line) >= 0) {
        Info(80, PasswordText());
        return;
    }
    if (profile_.loader == LoaderKind::Xmodem && AnswerXmodemRowCommand(host_, key, argument)) {
        return;
    }
    if (key == "U.606") {
        Ack(key);
        return;
    }
    if (key.rfind("A.", 0) != 0) {
        host_.Note("not a command, ignored");
        return;
    }
    if (AnswerStartCommand(key)) {
        return;
    }
    if (key == "A.2003") {
        if (!profile_.reply208.empty() && !sent208_) {
            sent208_ = true;
            Info(208, profile_.reply208);
        }
        Info(profile_.pcbReplyCode, profile_.pcbNumber);
    } else if (key == "A.2000") {
        Info(profile_.deviceReplyCode, profile_.deviceNumber);
    } else if (key == "A.2001") {
        if (!profile_.downloadLoaderVersion.empty()) {
            Info(2011, profile_.downloadLoaderVersion);
        }
        Info(profile_.versionReplyCode, softwareVersion_);
    } else if (key == "A.4001") {
        Info(profile_.serialReplyCode, profile_.serialNumber);
    } else if (Contains(profile_.updateModeCommands, key)) {
        host_.Note("update mode");
        if (profile_.reply920) {
            Info(920, "");
        } else {
            Ack(key);
            if (profile_.loader == LoaderKind::Pic32) {
                host_.EnterLoader(); // the application resets into the PIC32 bootloader
            }
        }
    } else if (key == "A.1600") {
        // Seconds since 2002-12-31 as an integer, or a date value with a fraction.
        if (IsDecimalNumber(argument, true)) {
            host_.Note("clock set to " + argument);
            Ack(key);
        } else {
            Refuse();
        }
    } else if (key == "A.6162") {
        if (IsDecimalNumber(argument, true)) {
            host_.Note("air pressure set to " + argument);
            Ack(key);
        } else {
            Refuse();
        }
    } else if (key == "A.12000") {
        if (argument.empty()) {
            Refuse();
        } else {
            openFile_ = ReceivedFile{argument, {}};
            Ack(key);
        }
    } else if (key == "A.12030") {
        if (!openFile_) {
            Refuse();
        } else {
            host_.Note("file " + openFile_->name + " received, " + std::to_string(openFile_->data.size()) +
                       " bytes");
            const bool announceStored =
                !profile_.storedAckFile.empty() && openFile_->name == profile_.storedAckFile;
            files_.push_back(std::move(*openFile_));
            openFile_.reset();
            Ack(key);
            if (announceStored) {
                host_.Reply("!\r\n", StoredAckDelayMs);
            }
        }
    } else if (key == "A.1220") {
        host_.Note("208 reply taken"); // the instrument takes note and answers nothing
    } else if (key == "A.2005" && profile_.loader == LoaderKind::Basic) {
        Ack(key);
        host_.EnterLoader(); // the second processor's Basic-Loader takes the line at its own rate
    } else if (key == "A.1500" || key == "A.2100" || key == "A.2005") {
        Ack(key);
    } else {
        host_.Note("unknown command");
        Refuse();
    }
}

} // namespace sim
