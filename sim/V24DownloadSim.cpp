// The V24 download of the simulated instrument (see V24DownloadSim.h).
#include "sim/V24DownloadSim.h"

#include "sim/DownloadChecksums.h"

#include <cstdlib>
#include <vector>

namespace sim {

namespace {

// The download mode listens at this rate after "A.9000", whatever rate was in use before.
constexpr unsigned kDownloadModeBaud = 9600;
constexpr unsigned kBitsPerByte = 11; // 8 data bits and two stop bits
constexpr std::size_t kLineBytes = 128;
// Upper limit for the length that an announcement may name.
constexpr std::size_t kImageCapacity = 1500000;
// In the announcement the image length follows this mark and ends at " bytes,".
constexpr std::string_view kLengthMark = "of!";

// Always yields at least one part: "" gives one empty part, and "a,,b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Upper-case hexadecimal pairs, as the download lines carry them.
bool DecodeHex(std::string_view digits, std::string& bytes) {
    // Lower-case digits are rejected, so a line written with them fails as a hard error.
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    if (digits.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = value(digits[i]);
        const int low = value(digits[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return true;
}

} // namespace

V24DownloadSim::V24DownloadSim(const Profile& profile, FaultPlan& faults, LineHost& host, Hooks hooks)
    : profile_(profile), faults_(faults), host_(host), hooks_(std::move(hooks)) {}

bool V24DownloadSim::HandleLine(const std::string&, const std::string& key, const std::string& argument) {
    // Outside the application state "A.5004" falls through to the download-mode branch below,
    // where it is answered "?".
    if (key == "A.5004" && state_ == State::Application) {
        Ack(key);
        return true;
    }
    // Accepted in every state, because the final rate change comes after the image has been kept.
    if (key == "A.1301") {
        RateCommand(argument);
        return true;
    }
    if (key == "A.9000" && state_ == State::Application) {
        host_.Note("restart into the download mode");
        // The reply is requested before the rate change, so, as with "A.1301", the loader text
        // leaves at the application's rate and only then does the line move to 9600.
        host_.Reply("I.264#" + profile_.v24LoaderText + "\r\n", profile_.downloadRestartMs);
        host_.SetLineRate(kDownloadModeBaud, kBitsPerByte);
        state_ = State::DownloadMode;
        return true;
    }
    // False hands the line back to the caller as an ordinary application command.
    if (state_ == State::Application) {
        return false;
    }
    // The download mode knows its own commands only.
    if (key == "A.1000") {
        host_.Reply("I.35\r\n");
    } else if (key == "A.1260") {
        Announcement(argument);
    } else if (key == "A.1261" && state_ == State::Receiving) {
        DataLine(argument);
    } else if (key == "A.1262" && state_ == State::Receiving) {
        ClosingHeader(argument);
    } else if (key == "A.1263" && state_ == State::HeaderChecked) {
        // Reachable only once the closing header has been checked; an earlier "A.1263" is answered
        // "?".
        host_.Note("image of " + std::to_string(image_.size()) + " bytes kept");
        hooks_.keepFile("v24-image.bin", image_);
        state_ = State::Kept;
        Ack(key);
    } else {
        host_.Note("not a command of the download mode");
        host_.Reply("?\r\n");
    }
    return true;
}

void V24DownloadSim::RateCommand(const std::string& argument) {
    unsigned long long index = 0;
    // Text that is not a decimal, and an index that BaudOfIndex maps to 0, are both answered "?"
    // and leave the state and the rate as they were.
    const unsigned baud = ReadDecimal(argument, index) ? BaudOfIndex(static_cast<long>(index)) : 0;
    if (baud == 0) {
        host_.Reply("?\r\n");
        return;
    }
    // Acknowledged at the rate the command came at; the line follows once the answer is out.
    Ack("A.1301");
    if (state_ != State::Kept) {
        host_.SetLineRate(baud, kBitsPerByte);
    } else {
        // The download is over: the new firmware starts at the application's rate.
        host_.SetLineRate(profile_.baud, 10);
        // Starting again from Application with no image and no units lets a later "A.9000" run a
        // complete new download.
        state_ = State::Application;
        image_.clear();
        units_ = 0;
        hooks_.restartApplication();
    }
}

void V24DownloadSim::Announcement(const std::string& argument) {
    // For "... of 1018 bytes, ..." the length is 1018, and 1018 + 6 = 1024 is a whole number of
    // 128-byte lines. When the mark is missing, end stays npos and the checks below are never
    // reached.
    const std::size_t mark = argument.find(kLengthMark);
    const std::size_t end = mark == std::string::npos ? mark : argument.find(" bytes,", mark);
    unsigned long long length = 0;
    if (end == std::string::npos ||
        !ReadDecimal(
            std::string_view(argument).substr(mark + kLengthMark.size(), end - mark - kLengthMark.size()),
            length) ||
        length == 0 || length > kImageCapacity || (length + 6) % kLineBytes != 0) {
        host_.Note("announcement without a usable image length");
        host_.Reply("?\r\n");
        return;
    }
    // Clearing the image lets a repeated announcement restart the transfer from its first line.
    expected_ = static_cast<std::size_t>(length);
    image_.clear();
    state_ = State::Receiving;
    Ack("A.1260");
}

void V24DownloadSim::DataLine(const std::string& argument) {
    const std::vector<std::string> fields = Split(argument, ',');
    unsigned long long count = 0;
    unsigned long long crc = 0;
    std::string bytes;
    // units_ counts only accepted lines, so a line that is asked for again keeps the same 1-based
    // unit number.
    const int unit = units_ + 1;
    // The abort entry is erased here, so it fires once even if the download is run again.
    if (faults_.downloadAbort.count(unit)) {
        faults_.downloadAbort.erase(unit);
        HardError("line " + std::to_string(unit) + " refused on request");
        return;
    }
    // A line must have three fields, a count equal to its decoded bytes and between 1 and 128, and
    // must not overrun the image; only the last line may be short. With 1018 expected, seven full
    // lines (896) are followed by one of 122.
    if (fields.size() != 3 || !ReadDecimal(fields[0], count) || !ReadDecimal(fields[1], crc) ||
        !DecodeHex(fields[2], bytes) || bytes.size() != count || count == 0 || count > kLineBytes ||
        image_.size() + count > expected_ || (count < kLineBytes && image_.size() + count != expected_)) {
        HardError("data line " + std::to_string(unit) + " does not fit the announced image");
        return;
    }
    if (FaultPlan::Take(faults_.badCrc, unit)) {
        // Flipping one bit of the first byte makes the CRC check below reject the line, just as a
        // real transmission error would.
        bytes[0] = static_cast<char>(bytes[0] ^ 0x01); // as if a bit fell over on the line
        host_.Note("line " + std::to_string(unit) + " damaged on request");
    }
    if (DownloadLineCrc(bytes) != crc) {
        host_.Note("line " + std::to_string(unit) + " fails its CRC, asked again");
        // "I.263#2" asks for the same line again; the image and units_ are unchanged, so the
        // sender repeats it.
        host_.Reply("I.263#2\r\n");
        return;
    }
    image_ += bytes;
    ++units_;
    Ack("A.1261");
}

void V24DownloadSim::ClosingHeader(const std::string& argument) {
    const std::vector<std::string> fields = Split(argument, ',');
    unsigned long long length = 0;
    unsigned long long crc = 0;
    unsigned long long seconds = 0;
    // Checked before the numbers, so a header with the wrong key or the wrong number of fields is
    // reported as missing its key.
    if (fields.size() != 4 || fields[0] != profile_.v24HeaderKey) {
        HardError("closing header without the key");
        return;
    }
    if (!ReadDecimal(fields[1], length) || !ReadDecimal(fields[2], crc) || !ReadDecimal(fields[3], seconds) ||
        length != image_.size() || length != expected_ || crc != DownloadLineCrc(image_)) {
        HardError("closing header does not match the image received");
        return;
    }
    host_.Note("image complete, stamp " + fields[3]);
    state_ = State::HeaderChecked;
    Ack("A.1262");
}

void V24DownloadSim::HardError(const std::string& why) {
    // The instrument gives up the download and goes back to its application at its own rate.
    host_.Note(why + "; download abandoned");
    host_.Reply("I.263#1\r\n");
    // The reply is requested before the rate goes back to the application's rate, so "I.263#1"
    // still leaves at the download rate.
    host_.SetLineRate(profile_.baud, 10);
    state_ = State::Application;
    image_.clear();
    units_ = 0;
}

} // namespace sim
