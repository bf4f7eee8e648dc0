// The file download of the simulated instrument (see FileDownloadSim.h).
#include "sim/FileDownloadSim.h"

#include "sim/DownloadChecksums.h"

#include <cmath>
#include <cstdlib>

namespace sim {

namespace {

constexpr unsigned kBitsPerByte = 11; // 8 data bits and two stop bits
constexpr std::size_t kChunkBytes = 2000;
constexpr std::size_t kFileCapacity = 3000000;
constexpr std::string_view kChunkMark = "D.";

// The loader version text as thousandths ("1.06" -> 1060); 0 for none.
long VersionNumber(const std::string& text) {
    // strtod stops at the first character that is not part of a number, so "1.06beta" still gives
    // 1060 and text without a number gives 0.
    return std::lround(std::strtod(text.c_str(), nullptr) * 1000.0);
}

} // namespace

FileDownloadSim::FileDownloadSim(const Profile& profile, FaultPlan& faults, LineHost& host, Hooks hooks)
    : profile_(profile), faults_(faults), host_(host), hooks_(std::move(hooks)) {}

bool FileDownloadSim::NewLoader() const {
    return VersionNumber(profile_.downloadLoaderVersion) >= 1060;
}

// "D.<n>,<c>#" and n raw bytes; only while a file is open.
std::optional<std::size_t> FileDownloadSim::TakeRaw(std::string_view input) {
    // Compares only as many bytes as have arrived, so "D" alone still counts as a chunk header on
    // its way. Anything else, or any input while no file is open, is left to the command lines.
    if (!open_ || input.substr(0, kChunkMark.size()) != kChunkMark.substr(0, input.size())) {
        return std::nullopt;
    }
    std::size_t at = kChunkMark.size();
    std::size_t count = 0;
    // The at < 8 bound allows six digits at most. A longer count then fails the comma test below.
    while (at < input.size() && input[at] >= '0' && input[at] <= '9' && at < 8) {
        count = count * 10 + static_cast<std::size_t>(input[at] - '0');
        ++at;
    }
    // After the digits the header needs its comma, the check byte and "#". Until all three are in,
    // more bytes are asked for.
    if (at + 3 > input.size()) {
        return 0; // the header is not complete yet
    }
    // Example: "D.12,X#" followed by 12 bytes gives at 4, check byte 'X' and total 4 + 3 + 12 =
    // 19. No digits, a wrong separator or a count over 2000 rejects it.
    if (at == kChunkMark.size() || input[at] != ',' || input[at + 2] != '#' || count > kChunkBytes) {
        return std::nullopt; // no chunk header: a command line
    }
    const std::size_t total = at + 3 + count;
    if (input.size() < total) {
        return 0;
    }
    // The whole unit, header and data, goes to the transcript before the chunk is judged.
    // Afterwards CommandDone applies the per-command faults under the key "D.".
    host_.Received(input.substr(0, total));
    Chunk(input.substr(at + 3, count), static_cast<std::uint8_t>(input[at + 1]));
    host_.CommandDone("D.");
    return total;
}

bool FileDownloadSim::HandleLine(const std::string&, const std::string& key, const std::string& argument) {
    if (key == "A.1300") {
        unsigned long long baud = 0;
        // Rates of 0, rates above 1000000 and text that is not plain decimal are refused with "?",
        // and the line rate stays as it is.
        if (!ReadDecimal(argument, baud) || baud == 0 || baud > 1000000) {
            host_.Reply("?\r\n");
            return true;
        }
        // Acknowledged at the rate the command came at; the line follows once the answer is out.
        Ack(key);
        // The profile's own rate runs at 10 bits a byte and any other rate at kBitsPerByte (11).
        host_.SetLineRate(static_cast<unsigned>(baud), baud == profile_.baud ? 10 : kBitsPerByte);
        return true;
    }
    if (key == "A.1201" || key == "A.1205") {
        Announcement(key, argument);
        return true;
    }
    if (key == "A.1202") {
        EndOfFile();
        return true;
    }
    if (key == "A.1203") {
        host_.Note("download of all files ended");
        Ack(key);
        return true;
    }
    return false;
}

void FileDownloadSim::Announcement(const std::string& key, const std::string& argument) {
    if (key == "A.1205" && !NewLoader()) {
        host_.Note("this loader knows only the old file header");
        host_.Reply("?\r\n");
        return;
    }
    // The name may hold commas; stamp and size are the last two fields.
    const std::size_t sizeComma = argument.rfind(',');
    // Example: "fw,v2.bin,1700000000,4500" gives sizeComma before "4500", stampComma before
    // "1700000000" and the name "fw,v2.bin". A size comma at position 0 leaves no room for a
    // stamp.
    const std::size_t stampComma = sizeComma == std::string::npos || sizeComma == 0
                                       ? std::string::npos
                                       : argument.rfind(',', sizeComma - 1);
    unsigned long long stamp = 0;
    unsigned long long size = 0;
    // A stamp comma at position 0 means an empty name, and an empty stamp or size field fails
    // ReadDecimal. Stamps must fit 32 bits and sizes the 3000000-byte capacity.
    if (stampComma == std::string::npos || stampComma == 0 ||
        !ReadDecimal(std::string_view(argument).substr(stampComma + 1, sizeComma - stampComma - 1), stamp) ||
        !ReadDecimal(std::string_view(argument).substr(sizeComma + 1), size) || stamp > 0xFFFFFFFFull ||
        size > kFileCapacity) {
        host_.Note("announcement without name, stamp and size");
        host_.Reply("?\r\n");
        return;
    }
    name_ = argument.substr(0, stampComma);
    size_ = static_cast<std::size_t>(size);
    // A new announcement drops whatever an earlier, unfinished file had received.
    data_.clear();
    open_ = true;
    host_.Note("file " + name_ + " announced, " + std::to_string(size_) + " bytes, stamp " +
               std::to_string(stamp));
    Ack(key);
}

void FileDownloadSim::Chunk(std::string_view data, std::uint8_t check) {
    // Units are numbered from 1 and move on only when a chunk is taken. A chunk asked for again
    // keeps its number and meets that number's faults once more.
    const int unit = units_ + 1;
    // An abort fault fires once, because the unit is erased from the set before the hard error.
    if (faults_.downloadAbort.count(unit)) {
        faults_.downloadAbort.erase(unit);
        HardError("chunk " + std::to_string(unit) + " refused on request");
        return;
    }
    // Every chunk but the last must hold a full 2000 bytes, and the last must end exactly at the
    // announced size. With 4500 announced, chunks of 2000, 2000 and 500 pass, while 500 bytes
    // after the first 2000 fail because 2500 is not 4500.
    if (data_.size() + data.size() > size_ ||
        (data.size() < kChunkBytes && data_.size() + data.size() != size_)) {
        HardError("chunk " + std::to_string(unit) + " does not fit the announced size");
        return;
    }
    std::string received(data);
    // A bad-check fault flips the lowest bit of the first byte of the copy, so the check below
    // fails while the bytes as sent stay unchanged. The count is used up even when the chunk is
    // empty and nothing can be flipped.
    if (FaultPlan::Take(faults_.badCrc, unit) && !received.empty()) {
        received[0] = static_cast<char>(received[0] ^ 0x01); // as if a bit fell over on the line
        host_.Note("chunk " + std::to_string(unit) + " damaged on request");
    }
    // "I.261#2" asks for the same chunk again and leaves the file open with its data unchanged.
    if (DownloadChunkCheck(received) != check) {
        host_.Note("chunk " + std::to_string(unit) + " fails its check, asked again");
        host_.Reply("I.261#2\r\n");
        return;
    }
    data_ += received;
    ++units_;
    host_.Reply("D!\r\n");
}

void FileDownloadSim::EndOfFile() {
    // An unopened file also ends in a hard error, which answers "I.261#1" and resets the line
    // rate.
    if (!open_ || data_.size() != size_) {
        HardError("file ended before its announced size");
        return;
    }
    host_.Note("file " + name_ + " received, " + std::to_string(data_.size()) + " bytes");
    // The file goes to the keepFile hook before the acknowledgement, so the hook must be set.
    hooks_.keepFile(name_, data_);
    open_ = false;
    Ack("A.1202");
}

void FileDownloadSim::HardError(const std::string& why) {
    // The instrument drops the file and goes back to its application's rate.
    host_.Note(why + "; download abandoned");
    host_.Reply("I.261#1\r\n");
    // Returns to the profile's rate at 10 bits a byte, the same setting "A.1300" uses for that
    // rate.
    host_.SetLineRate(profile_.baud, 10);
    open_ = false;
    data_.clear();
}

} // namespace sim
