// How long the MSP430 back-ends spend on a firmware file before the first byte goes to the line:
// reading the largest TI-TXT text the loaders take into both block tables, and building every
// programming frame of it. Prints its figures; the line time of a run is far above them.
#include "programmers/BSL_54XX_Unit.h"
#include "programmers/BSL_Unit.h"
#include "programmers/TiTxt.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace programmers;

namespace {

void AppendLine(std::string& text, std::uint32_t address) {
    char pair[8];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(pair, sizeof pair, "%02X ", (address + static_cast<std::uint32_t>(i)) & 0xFF);
        text += pair;
    }
    text += "\r\n";
}

// Close to kImageTextLimit bytes: 16-byte lines from 0x4400 to the vector segment, the vectors,
// then data above 0xFFFF until the text is full.
std::string LargestImage() {
    std::string text = "@4400\r\n";
    for (std::uint32_t address = 0x4400; address < 0xFE00; address += 16)
        AppendLine(text, address);
    text += "@FFE0\r\n";
    AppendLine(text, 0xFFE0);
    AppendLine(text, 0xFFF0);
    text += "@10000\r\n";
    for (std::uint32_t address = 0x10000; text.size() + 100 < kImageTextLimit && address < 0x20000;
         address += 16)
        AppendLine(text, address);
    return text + "q\r\n";
}

template <class F> double MillisecondsPerRun(int runs, F&& run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        run();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / runs;
}

} // namespace

int main() {
    const std::string text = LargestImage();
    std::vector<TBslBlock> table(kImageBlockCount);
    std::vector<TBsl5xxBlock> table5xx(kImageBlockCount);
    constexpr int runs = 20;

    TiTxtResult result;
    const double readMs = MillisecondsPerRun(runs, [&] { result = ReadTiTxt(text, table, kImageTextLimit); });
    TiTxt5xxResult result5xx;
    const double read5xxMs = MillisecondsPerRun(runs, [&] { result5xx = ParseTiTxt5xx(text, table5xx); });
    std::size_t bytes = 0;
    const double framesMs = MillisecondsPerRun(runs, [&] {
        bytes = 0;
        for (int b = 0; b <= result.LastBlock; ++b)
            bytes += BslRxDataBlock(table[static_cast<std::size_t>(b)]).Size;
    });

    const double megabytes = static_cast<double>(text.size()) / 1e6;
    std::printf("TI-TXT text: %zu bytes, %d blocks (older loader), %d blocks (F54xx)\n", text.size(),
                result.LastBlock + 1, result5xx.LastBlock + 1);
    std::printf("read into the older loader's table: %.2f ms (%.1f MB/s)\n", readMs,
                megabytes / (readMs / 1000));
    std::printf("read into the F54xx table:          %.2f ms (%.1f MB/s)\n", read5xxMs,
                megabytes / (read5xxMs / 1000));
    std::printf("programming frames (older loader):  %.2f ms for %zu bytes\n", framesMs, bytes);
    std::printf("their line time at 38400 bit/s, 8E1: %.1f s\n", static_cast<double>(bytes) * 11 / 38400);
    return 0;
}
