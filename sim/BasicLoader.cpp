/*
 * Simulates a boot loader that talks in plain text. Reset clears the counters and queues the
 * greeting and then the erase message, each with its delay. Feed gathers bytes into lines, and
 * each line ending in LF goes whole to the transcript. Stripped of LF or CR LF, and only if not
 * empty, the line then goes to TakeRecord. TakeRecord checks it with SoundSRecord and ends the
 * session on a defective record or on an S7 to S9 record; after that, Feed notes and drops
 * whatever comes. records_ and bytes_ are counted for the closing note.
 */
#include "sim/BasicLoader.h"

namespace sim {

namespace {

int Nibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool SoundSRecord(std::string_view record) {
    if (record.size() < 4 || record[0] != 'S' || record[1] < '0' || record[1] > '9' ||
        record.size() % 2 != 0) {
        return false;
    }
    unsigned sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 2; i < record.size(); i += 2) {
        const int high = Nibble(record[i]);
        const int low = Nibble(record[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        if (i == 2) {
            count = static_cast<std::size_t>(high * 16 + low);
        }
        sum += static_cast<unsigned>(high * 16 + low);
    }
    // The count must match the number of pairs after it, and all pairs, checksum included, must
    // sum to 0xFF in their low byte: "S1030000FC" has the pairs 03 00 00 FC, so count 3 = (10 - 4)
    // / 2 and the sum is 0xFF.
    return count == (record.size() - 4) / 2 && (sum & 0xFFu) == 0xFFu;
}

void BasicLoader::Reset() {
    line_.clear();
    records_ = 0;
    bytes_ = 0;
    finished_ = false;
    host_.Reply(
        "\r\nBasic-Loader  |\r\nBasic-Loader / 1.02\r\nReady PC ?  Seg=0\r\nErasing Flash-Memory (1) !\r\n",
        StartDelayMs);
    host_.Reply("Flash-Memory erased !\r\nWaiting for S-Record !\r\n", EraseDelayMs);
}

void BasicLoader::Feed(std::string_view bytes) {
    for (char c : bytes) {
        if (finished_) {
            host_.Note("Basic-Loader: byte after the end ignored");
            return;
        }
        ++bytes_;
        line_ += c;
        if (c != '\n') {
            continue;
        }
        host_.Received(line_); // the transcript keeps the stream as it came, line ends included
        std::string_view record(line_);
        record.remove_suffix(1);
        if (!record.empty() && record.back() == '\r') {
            record.remove_suffix(1);
        }
        if (!record.empty()) {
            TakeRecord(record);
        }
        line_.clear();
    }
}

void BasicLoader::TakeRecord(std::string_view record) {
    if (!SoundSRecord(record)) {
        host_.Note("Basic-Loader: defective record " + std::string(record.substr(0, 16)));
        host_.Reply("S-Record defect!\r\n");
        finished_ = true;
        return;
    }
    ++records_;
    if (record[1] >= '7' && record[1] <= '9') {
        host_.Note("Basic-Loader: " + std::to_string(records_) + " records, " + std::to_string(bytes_) +
                   " bytes received");
        host_.Reply("Flash-Memory programmed\r\n");
        finished_ = true;
    }
}

} // namespace sim
