// The TI-TXT readers of both MSP430 loaders: block cutting, padding, high blocks, vector blocks
// and the files they refuse.
#include "programmers/TiTxt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace programmers;

namespace {

// One section: "@addr" and `count` bytes counting up from `first`, `perLine` to a line.
std::string Section(std::uint32_t address, int count, int first = 0, int perLine = 16,
                    bool trailingSpace = true, const char* eol = "\r\n") {
    // The address is written in uppercase hex. Each byte is two hex digits of (first + i) & 0xFF,
    // so counts above 256 wrap. Example: Section(0x1000, 3) gives "@1000\r\n00 01 02 \r\n", or "00
    // 01 02\r\n" when trailingSpace is false.
    std::ostringstream out;
    out << '@' << std::hex << std::uppercase << address << eol;
    for (int i = 0; i < count; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", (first + i) & 0xFF);
        out << pair;
        const bool lineEnd = (i + 1) % perLine == 0 || i + 1 == count;
        if (!lineEnd || trailingSpace)
            out << ' ';
        if (lineEnd)
            out << eol;
    }
    return out.str();
}

using Memory = std::map<std::uint32_t, std::uint8_t>;

// Builds the address-to-byte map that Section writes for the same (address, count, first), so each
// test's expected memory matches its text.
Memory Expected(std::initializer_list<std::tuple<std::uint32_t, int, int>> sections) {
    Memory memory;
    for (const auto& [address, count, first] : sections) {
        for (int i = 0; i < count; ++i)
            memory[address + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>((first + i) & 0xFF);
    }
    return memory;
}

// What programming the table writes, address by address. A byte written twice with different
// values fails the test; bytes outside the file's data must be 0xFF pads.
void ExpectProgramsExactly(const std::vector<TBslBlock>& table, const TiTxtResult& result,
                           const Memory& file) {
    // Block addresses hold only 16 bits. From FirstHighBlock up to the next separator, 0x10000 is
    // added, so a high block at Address 0x0000 stands for 0x10000.
    ASSERT_TRUE(result.Ok()) << result.Error;
    Memory written;
    bool high = false;
    for (int b = 0; b <= result.LastBlock; ++b) {
        const TBslBlock& block = table[static_cast<std::size_t>(b)];
        if (b == result.FirstHighBlock)
            high = true;
        // A separator ends the high run and has no data of its own to check.
        if (block.IsSeparator()) {
            high = false;
            continue;
        }
        const std::uint32_t base = block.Address + (high ? 0x10000u : 0u);
        for (std::size_t i = 0; i < block.DataCount(); ++i) {
            // emplace keeps the first value written. A second write to the same address passes
            // only if it carries the same byte.
            const auto [it, inserted] = written.emplace(base + i, block.Data[i]);
            EXPECT_TRUE(inserted || it->second == block.Data[i]) << "address " << std::hex << base + i;
        }
    }
    // Every written address the file doesn't hold must be a 0xFF pad. The next loop checks the
    // reverse: every file byte must be written.
    for (const auto& [address, value] : written) {
        const auto want = file.find(address);
        if (want == file.end())
            EXPECT_EQ(value, 0xFF) << "pad at " << std::hex << address;
        else
            EXPECT_EQ(value, want->second) << "at " << std::hex << address;
    }
    for (const auto& [address, value] : file)
        EXPECT_TRUE(written.count(address)) << "missing " << std::hex << address;
}

struct Reader {
    // The table and text limit are the full-image sizes; the refusal test swaps in smaller ones.
    std::vector<TBslBlock> table = std::vector<TBslBlock>(kImageBlockCount);
    TiTxtResult Read(const std::string& text) { return ReadTiTxt(text, table, kImageTextLimit); }
};

// Only the first two block addresses of the fixture file are checked, along with the absence of
// any high block.
TEST(TiTxt, SecondBlockOfTheEraseWalkFile) {
    std::ifstream in(std::string(TEST_FIXTURES_DIR) + "/programmers/erase_walk.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    Reader reader;
    const TiTxtResult result = reader.Read(text);
    ASSERT_TRUE(result.Ok()) << result.Error;
    EXPECT_EQ(reader.table[0].Address, 0x1000);
    EXPECT_EQ(reader.table[1].Address, 0x1100);
    EXPECT_EQ(result.FirstHighBlock, -1);
}

TEST(TiTxt, LineEndingsAndTrailingSpacesGiveTheSameBytes) {
    // The four variants differ only in trailing spaces and line endings. The last also has a "q"
    // followed by a further section; that section must be ignored, because the expected memory
    // holds only the first 40 bytes.
    const std::string variants[] = {
        Section(0x4400, 40, 1, 16, true, "\r\n"),
        Section(0x4400, 40, 1, 16, false, "\r\n"),
        Section(0x4400, 40, 1, 16, false, "\n"),
        Section(0x4400, 40, 1, 16, true, "\n") + "q\n@5000\nFF\n",
    };
    for (const auto& text : variants) {
        Reader reader;
        const TiTxtResult result = reader.Read(text + "q\r\n");
        EXPECT_EQ(result.LastBlock, 0);
        ExpectProgramsExactly(reader.table, result, Expected({{0x4400, 40, 1}}));
    }
}

TEST(TiTxt, BlockCuttingAndPadding) {
    struct Case {
        const char* name;
        std::string text;
        Memory file;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> blocks; // address, length
    };
    // Length is 4 more than the block's data count. Three bytes at 0x1000 are padded to four,
    // giving Length 8. The 272-byte section is cut after 15 lines: 240 bytes, then 32 bytes at
    // 0x10F0. With 15 bytes per line, 15 lines make 225 bytes. The odd last byte moves on, leaving
    // 224 bytes, and the next block starts at 0x10E0 with 16 bytes. The 100-byte lines are cut at
    // 240 bytes, leaving 60 bytes at 0x30F0.
    const Case cases[] = {
        {"odd address block gets 0xFF",
         Section(0x1000, 3) + Section(0x2000, 2, 7),
         Expected({{0x1000, 3, 0}, {0x2000, 2, 7}}),
         {{0x1000, 8}, {0x2000, 6}}},
        {"15 lines close a block",
         Section(0x1000, 17 * 16),
         Expected({{0x1000, 17 * 16, 0}}),
         {{0x1000, 4 + 240}, {0x10F0, 4 + 32}}},
        {"odd 15-line block hands its last byte on",
         Section(0x1000, 16 * 15, 0, 15),
         Expected({{0x1000, 16 * 15, 0}}),
         {{0x1000, 4 + 224}, {0x10E0, 4 + 16}}},
        {"long lines are cut at 240 bytes",
         Section(0x3000, 300, 0, 100),
         Expected({{0x3000, 300, 0}}),
         {{0x3000, 4 + 240}, {0x30F0, 4 + 60}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader;
        const TiTxtResult result = reader.Read(c.text + "q\r\n");
        ExpectProgramsExactly(reader.table, result, c.file);
        ASSERT_EQ(result.LastBlock + 1, static_cast<int>(c.blocks.size()));
        for (std::size_t b = 0; b < c.blocks.size(); ++b) {
            EXPECT_EQ(reader.table[b].Address, c.blocks[b].first) << "block " << b;
            EXPECT_EQ(reader.table[b].Length, c.blocks[b].second) << "block " << b;
        }
        // The reader must leave the slot after the last block empty.
        EXPECT_EQ(reader.table[c.blocks.size()].Length, 0) << "slot behind the last is empty";
    }
}

TEST(TiTxt, HighBlocksComeBeforeTheSeparatorAndTheVectorBlocks) {
    Reader reader;
    // Table order: low non-vector data first, then high data (0x10000 stored as 0x0000), then a
    // separator, then the vector block at 0xFFE0 last.
    const std::string text =
        Section(0x4000, 32) + Section(0xFFE0, 32, 0x40) + Section(0x10000, 48, 0x80) + "q";
    const TiTxtResult result = reader.Read(text);
    ExpectProgramsExactly(reader.table, result,
                          Expected({{0x4000, 32, 0}, {0xFFE0, 32, 0x40}, {0x10000, 48, 0x80}}));
    EXPECT_EQ(result.FirstHighBlock, 1);
    EXPECT_EQ(result.LastBlock, 3);
    EXPECT_EQ(reader.table[0].Address, 0x4000);
    EXPECT_EQ(reader.table[1].Address, 0x0000); // 0x10000 held as 16 bits
    EXPECT_TRUE(reader.table[2].IsSeparator());
    EXPECT_EQ(reader.table[3].Address, 0xFFE0);
}

TEST(TiTxt, SectionsInAnyOrder) {
    struct Case {
        const char* name;
        std::string text;
        Memory file;
        std::vector<std::uint16_t> addresses; // block addresses in table order; 0xFFFF: separator
        int firstHigh;
    };
    // Out-of-order sections give the same table order as sorted ones. In the overlap case, 0x1004
    // to 0x1007 get the same bytes from both sections and are accepted. In the pad case, 0x1003 is
    // a pad of the first section but holds 3 in the second, so the pad must take 3 or the
    // double-write check fails.
    const Case cases[] = {
        {"low data after high data",
         Section(0x10000, 48, 0x80) + Section(0xFFE0, 32, 0x40) + Section(0x4000, 32),
         Expected({{0x4000, 32, 0}, {0xFFE0, 32, 0x40}, {0x10000, 48, 0x80}}),
         {0x4000, 0x0000, 0xFFFF, 0xFFE0},
         1},
        {"lines ending in CR alone",
         Section(0x4400, 40, 1, 16, false, "\r"),
         Expected({{0x4400, 40, 1}}),
         {0x4400},
         -1},
        {"a section repeating bytes with the same values",
         Section(0x1000, 8) + Section(0x1004, 8, 4),
         Expected({{0x1000, 12, 0}}),
         {0x1000, 0x1004},
         -1},
        {"a pad byte takes the value of the section behind it",
         Section(0x1000, 3) + Section(0x1002, 2, 2),
         Expected({{0x1000, 4, 0}}),
         {0x1000, 0x1002},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader;
        const TiTxtResult result = reader.Read(c.text + "q");
        ExpectProgramsExactly(reader.table, result, c.file);
        EXPECT_EQ(result.FirstHighBlock, c.firstHigh);
        ASSERT_EQ(result.LastBlock + 1, static_cast<int>(c.addresses.size()));
        for (std::size_t b = 0; b < c.addresses.size(); ++b) {
            if (c.addresses[b] == 0xFFFF)
                EXPECT_TRUE(reader.table[b].IsSeparator()) << "block " << b;
            else
                EXPECT_EQ(reader.table[b].Address, c.addresses[b]) << "block " << b;
        }
    }
}

TEST(TiTxt, StartAddressMustLieAt0xFFFC) {
    struct Case {
        const char* name;
        std::string text;
        const char* errorPart; // nullptr: the image can be started
    };
    // An empty string from CheckStartAddress means the image can be started. The passing cases
    // carry data through 0xFFFC to 0xFFFF, after the code or before the high data. Vectors ahead
    // of the code, vectors ending before 0xFFFF, or vectors starting at 0xFFFE are refused.
    const std::string code = Section(0x4400, 32);
    const Case cases[] = {
        {"vectors last", code + Section(0xFFE0, 28, 0x40) + "00 44 FF FF\r\n", nullptr},
        {"vectors last after high data", code + Section(0xFFFC, 4, 0) + Section(0x10000, 8), nullptr},
        {"no vectors", code, "start address at 0xFFFC"},
        {"vectors before the code", Section(0xFFFC, 4, 0) + code, "start address at 0xFFFC"},
        {"vectors end short of 0xFFFF", code + Section(0xFFE0, 16, 0x40), "start address at 0xFFFC"},
        {"vectors from 0xFFFE only", code + "@FFFE\r\n00 44\r\n", "start address at 0xFFFC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader;
        const TiTxtResult result = reader.Read(c.text + "q");
        ASSERT_TRUE(result.Ok()) << result.Error;
        const std::string error = CheckStartAddress(reader.table, result);
        if (c.errorPart == nullptr)
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

TEST(TiTxt, DataRunningOverFfffOpensTheFirstHighBlock) {
    Reader reader;
    // The 32 bytes from 0xFFF0 run to 0x1000F. The part above 0xFFFF becomes high block 0 at
    // Address 0x0000, and the part from 0xFFF0 follows the separator.
    const TiTxtResult result = reader.Read(Section(0xFFF0, 32) + "q");
    ExpectProgramsExactly(reader.table, result, Expected({{0xFFF0, 32, 0}}));
    // The low part reaches into the vector segment and goes behind the high part.
    EXPECT_EQ(result.FirstHighBlock, 0);
    EXPECT_EQ(reader.table[0].Address, 0x0000);
    EXPECT_TRUE(reader.table[1].IsSeparator());
    EXPECT_EQ(reader.table[2].Address, 0xFFF0);
    EXPECT_EQ(result.LastBlock, 2);
}

TEST(TiTxt, DamagedOrOversizedFilesAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t tableSize;
        std::size_t textLimit;
        const char* errorPart;
    };
    // After every refusal, LastBlock is -1 and the first slot is empty, so a caller can't program
    // part of a bad file. The table-size case fails on its third section with a two-slot table.
    // The patch case fails on the text limit for 1000 bytes.
    const Case cases[] = {
        {"address above 0x1FFFF", Section(0x20000, 2), kImageBlockCount, kImageTextLimit, "0x1FFFF"},
        {"data beyond 0x1FFFF", Section(0x1FFF0, 32), kImageBlockCount, kImageTextLimit, "0x1FFFF"},
        {"not hexadecimal", "@1000\r\n12 G4\r\nq\r\n", kImageBlockCount, kImageTextLimit,
         "line 2: \"G4\" is not a byte"},
        {"single digit", "@1000\r\n12 4\r\nq\r\n", kImageBlockCount, kImageTextLimit, "\"4\" is not a byte"},
        {"three digits", "@1000\n12 345\n", kImageBlockCount, kImageTextLimit, "\"345\" is not a byte"},
        {"odd start address", Section(0x1001, 2), kImageBlockCount, kImageTextLimit,
         "section at 0x1001 starts at an odd address"},
        {"two values for one address", Section(0x1000, 4) + Section(0x1002, 2, 0x77), kImageBlockCount,
         kImageTextLimit, "address 0x1002 two different values"},
        {"high data without vectors", Section(0x4000, 2) + Section(0x10000, 2), kImageBlockCount,
         kImageTextLimit, "no interrupt vectors"},
        {"data before an address", "12 34\r\n@1000\r\n", kImageBlockCount, kImageTextLimit,
         "before the first"},
        {"bad address", "@12G0\r\n12\r\n", kImageBlockCount, kImageTextLimit, "address"},
        {"no data", "@1000\r\nq\r\n", kImageBlockCount, kImageTextLimit, "no data"},
        {"more blocks than the table", Section(0x1000, 2) + Section(0x2000, 2) + Section(0x3000, 2), 2,
         kImageTextLimit, "table"},
        {"larger than the patch buffer", Section(0x1000, 1000), kPatchBlockCount, kPatchTextLimit, "larger"},
    };
    for (const auto& c : cases) {
        std::vector<TBslBlock> table(c.tableSize);
        const TiTxtResult result = ReadTiTxt(c.text + "q\r\n", table, c.textLimit);
        EXPECT_FALSE(result.Ok()) << c.name;
        EXPECT_NE(result.Error.find(c.errorPart), std::string::npos) << c.name << ": " << result.Error;
        EXPECT_EQ(result.LastBlock, -1) << c.name;
        EXPECT_EQ(table[0].Length, 0) << c.name << ": nothing is left to program";
    }
}

TEST(TiTxt5xx, VectorBlocksMoveBehindAllOthers) {
    std::vector<TBsl5xxBlock> table(kImageBlockCount);
    // The 5xx table stores whole addresses, and its Length is 6 more than the data count. Example:
    // the 33 bytes at 0x5C00 are padded with 0xFF to 34, giving Length 40. The 0xFF80 vector
    // section moves behind the others and is counted by FirstVectorBlock and VectorBlockCount.
    const std::string text =
        Section(0xFF80, 128, 0x10) + Section(0x5C00, 33) + Section(0x10000, 16, 0x20) + "q";
    const TiTxt5xxResult result = ParseTiTxt5xx(text, table);
    ASSERT_TRUE(result.Ok()) << result.Error;
    ASSERT_EQ(result.LastBlock, 2);
    EXPECT_EQ(table[0].Address, 0x5C00);
    EXPECT_EQ(table[0].Length, 6 + 34); // odd count padded
    EXPECT_EQ(table[0].Data[33], 0xFF);
    EXPECT_EQ(table[1].Address, 0x10000); // whole address, no offset
    EXPECT_EQ(table[2].Address, 0xFF80);
    EXPECT_EQ(table[2].Length, 6 + 128);
    EXPECT_EQ(result.FirstVectorBlock, 2);
    EXPECT_EQ(result.VectorBlockCount, 1);
}

TEST(TiTxt5xx, FifteenLinesAndRefusals) {
    std::vector<TBsl5xxBlock> table(kImageBlockCount);
    // With 15 bytes per line, 15 lines are 225 bytes. The first block keeps 224 bytes, and the
    // second starts at 0x5C00 + 224 with byte value 224 and 16 bytes.
    const TiTxt5xxResult cut = ParseTiTxt5xx(Section(0x5C00, 16 * 15, 0, 15) + "q", table);
    ASSERT_TRUE(cut.Ok()) << cut.Error;
    ASSERT_EQ(cut.LastBlock, 1);
    EXPECT_EQ(table[0].Length, 6 + 224);
    EXPECT_EQ(table[1].Address, 0x5C00 + 224);
    EXPECT_EQ(table[1].Data[0], 224 & 0xFF);
    EXPECT_EQ(table[1].Length, 6 + 16);

    // Refused: an address of 0x100000, a text with no data, and a text one character over
    // kImageTextLimit.
    EXPECT_FALSE(ParseTiTxt5xx(Section(0x100000, 2) + "q", table).Ok());
    EXPECT_FALSE(ParseTiTxt5xx("q", table).Ok());
    EXPECT_FALSE(ParseTiTxt5xx(std::string(kImageTextLimit + 1, ' '), table).Ok());
}

} // namespace
