// Texts of the V24 download; see V24DownloadWire.h.
#include "programmers/V24DownloadWire.h"

#include "programmers/Checksums.h"

#include <algorithm>

namespace programmers {

namespace {

// The trailer is counted in the padding arithmetic below, so that image plus trailer fills whole
// 128-byte lines, but it never appears in the image built here.
constexpr std::size_t TrailerBytes = 6; // kept by the instrument's boot loader, not sent

} // namespace

std::size_t V24PaddingBytes(std::size_t fileSize) {
    // Always 1 to 128 bytes: a remainder of 0 gives a whole line of padding, not none. A file of
    // 250 bytes gives 256 mod 128 = 0, so 128 bytes of padding; a file of 100 gives 106, so 22
    // bytes and an image of 122.
    return V24LineBytes - ((fileSize + TrailerBytes) % V24LineBytes);
}

std::size_t V24LargestFile() {
    // The largest image length below the capacity that padding can produce, less one byte of
    // padding.
    std::size_t length = V24ImageCapacity - (V24ImageCapacity + TrailerBytes) % V24LineBytes;
    // With a capacity of 1'500'000: 1'500'006 mod 128 = 102, so length is 1'499'898 and the
    // largest file is 1'499'897 bytes, which gets exactly one byte of padding.
    return length - 1;
}

std::vector<std::uint8_t> V24Image(std::span<const std::uint8_t> file) {
    std::vector<std::uint8_t> image(file.begin(), file.end());
    image.resize(file.size() + V24PaddingBytes(file.size()), 0xFF);
    return image;
}

std::string V24BaudCommand(int baudIndex) {
    return "A.1301#" + std::to_string(baudIndex) + "\r\n";
}

std::string V24Announcement(std::uint32_t imageLength, std::string_view loaderText) {
    return "A.1260#Will receive\r\rprogdata: \r\rof!" + std::to_string(imageLength) + " bytes," +
           std::string(loaderText.substr(0, V24LoaderTextLength)) + "\r\n";
}

std::string V24DataLine(std::span<const std::uint8_t> bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string line = "A.1261#" + std::to_string(bytes.size()) + "," + std::to_string(Crc16Xmodem(bytes)) + ",";
    line.reserve(line.size() + 2 * bytes.size() + 2);
    for (const std::uint8_t byte : bytes) {
        line.push_back(Digits[byte >> 4]);
        line.push_back(Digits[byte & 0x0F]);
    }
    line += "\r\n";
    return line;
}

std::string V24DataLineLogText(std::string_view dataLine) {
    const std::size_t first = dataLine.find(',');
    const std::size_t second = first == std::string_view::npos ? first : dataLine.find(',', first + 1);
    // A line starting "A.1261#128,4660," keeps only that prefix; a line without a second comma is
    // returned whole.
    return std::string(dataLine.substr(0, second == std::string_view::npos ? dataLine.size() : second + 1));
}

std::string V24ClosingHeader(std::string_view key, std::uint32_t imageLength, std::uint16_t crc,
                             std::int64_t seconds) {
    return "A.1262#" + std::string(key) + "," + std::to_string(imageLength) + "," + std::to_string(crc) + "," +
           std::to_string(seconds) + "\r\n";
}

std::string V24ClosingHeaderLogText(std::uint32_t imageLength, std::uint16_t crc, std::int64_t seconds) {
    return V24ClosingHeader("(key)", imageLength, crc, seconds);
}

std::span<const std::uint8_t> V24LineAt(std::span<const std::uint8_t> image, std::size_t position) {
    if (position >= image.size())
        return {};
    // The last line of an image may be shorter; a position at or past the end gives an empty span.
    return image.subspan(position, std::min(V24LineBytes, image.size() - position));
}

} // namespace programmers
