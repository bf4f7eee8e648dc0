/*
 * Checks Intel HEX lines and places their data records into a flash image buffer. ParseRecord
 * validates a line's length, hex digits and checksum before any field is used. BuildFlashImage
 * then tracks the current extended linear address and copies data bytes to image offsets relative
 * to PhysicalFlashBase. BlockWordsAt later reads that image back as little-endian words a block at
 * a time.
 */
#include "kaviro/HexImage.h"

#include <algorithm>
#include <optional>

namespace kaviro {

namespace {

// Reads the digits as a big-endian hex number, so "1D00" gives 0x1D00. It returns nullopt when the
// field runs past the line's end or holds a non-hex character.
std::optional<std::uint32_t> HexField(const std::string& line, std::size_t position, std::size_t digits) {
    if (position + digits > line.size())
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = position; i < position + digits; ++i) {
        const char c = line[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

struct Record {
    std::uint32_t count = 0;
    std::uint32_t offset = 0;
    std::uint32_t type = 0;
};

// The record of a line when its fields are all there and its checksum holds. The record mark in
// column 0 is not examined: files of some tools start their records with another character.
std::optional<Record> ParseRecord(const std::string& line) {
    const auto count = HexField(line, 1, 2);
    if (!count)
        return std::nullopt;
    std::uint32_t sum = 0;
    // The fields are the count, two offset bytes, the type, count data bytes and the checksum. A
    // count of 0x10 needs 21 fields, so the line must be at least 43 characters long.
    for (std::uint32_t field = 0; field < *count + 5; ++field) {
        const auto byte = HexField(line, 1 + 2 * field, 2);
        if (!byte)
            return std::nullopt;
        sum += *byte;
    }
    // Only the low byte of the sum counts, so the checksum byte is the two's complement of the
    // other bytes.
    if ((sum & 0xFF) != 0)
        return std::nullopt;
    return Record{*count, *HexField(line, 3, 4), *HexField(line, 7, 2)};
}

constexpr std::uint32_t RecordData = 0x00;
constexpr std::uint32_t RecordExtendedLinear = 0x04;

bool InProgramFlashWindow(std::uint32_t upper) {
    // The upper value is a 04 record's address shifted left 16 bits, so the accepted values run
    // from 0x1D000000 to 0x1DFF0000.
    return upper >= PhysicalFlashBase && upper < 0x1DFFFFFF;
}

} // namespace

bool IsBlankLine(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

bool HexRecordValid(const std::string& line) {
    return ParseRecord(line).has_value();
}

bool HexLinesValid(const std::vector<std::string>& lines) {
    return std::all_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return IsBlankLine(line) || HexRecordValid(line); });
}

BuildResult BuildFlashImage(const std::vector<std::string>& lines, std::span<std::uint8_t> image,
                            std::uint32_t& imageEnd) {
    std::fill(image.begin(), image.end(), 0xFF);
    imageEnd = 0;
    // Data records that come before any 04 record fall under upper 0, which is outside the window,
    // so they are skipped.
    std::uint32_t upper = 0;
    for (const std::string& line : lines) {
        if (IsBlankLine(line))
            continue;
        const auto record = ParseRecord(line);
        if (!record)
            return BuildResult::BadRecord;
        if (record->type == RecordExtendedLinear) {
            // The four digits behind the type, whatever the count says; a record too short for
            // them has no checksum that holds either.
            upper = HexField(line, 9, 4).value_or(0) << 16;
            continue;
        }
        if (record->type != RecordData || !InProgramFlashWindow(upper))
            continue;
        // The offset is added without a 64 KiB wrap: a record may run over the segment's end.
        const std::uint64_t first = std::uint64_t{upper} + record->offset - PhysicalFlashBase;
        if (first + record->count > image.size())
            return BuildResult::BeyondMemory;
        for (std::uint32_t j = 0; j < record->count; ++j)
            image[first + j] = static_cast<std::uint8_t>(*HexField(line, 9 + 2 * j, 2));
        // The end is that of the last record placed, not the highest one, so a later record at a
        // lower address lowers it.
        imageEnd = upper + record->offset + record->count;
    }
    return BuildResult::Built;
}

std::uint32_t ImageLength(std::uint32_t imageEnd) {
    // When no data record was placed, imageEnd is 0 and this gives 0xE3000000.
    return imageEnd - PhysicalFlashBase;
}

std::uint32_t PassPercent(std::uint32_t total, std::uint32_t remaining) {
    if (total == 0)
        return 0;
    // The product is taken in 64 bits so that done * 100 cannot overflow. A total of 0x80000 with
    // 0x20000 remaining gives 75.
    return static_cast<std::uint32_t>((std::uint64_t{total} - remaining) * 100 / total);
}

std::vector<std::uint32_t> BlockWordsAt(std::span<const std::uint8_t> image, std::uint32_t offset) {
    // Words default to all ones, so any part of the block beyond the image reads as erased flash.
    std::vector<std::uint32_t> words(BlockWords, 0xFFFFFFFFu);
    for (std::uint32_t i = 0; i < BlockWords; ++i) {
        const std::size_t at = std::size_t{offset} + 4 * i;
        // A trailing word that is not complete is left at its default, and so is every word after
        // it.
        if (at + 4 > image.size())
            break;
        words[i] = static_cast<std::uint32_t>(image[at]) | static_cast<std::uint32_t>(image[at + 1]) << 8 |
                   static_cast<std::uint32_t>(image[at + 2]) << 16 |
                   static_cast<std::uint32_t>(image[at + 3]) << 24;
    }
    return words;
}

} // namespace kaviro
