// TI-TXT readers for the two MSP430 loaders; see TiTxt.h.
#include "programmers/TiTxt.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace programmers {

namespace {

constexpr std::size_t kMaxPairsPerLine = 256;

std::optional<unsigned> HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string LineError(int lineNumber, const std::string& what) {
    return "line " + std::to_string(lineNumber) + ": " + what;
}

// A token that is no pair of hexadecimal digits, as the message shows it: printable, short.
std::string TokenForMessage(std::string_view line, std::size_t start) {
    std::string token;
    for (std::size_t i = start; i < line.size() && !IsBlank(line[i]) && token.size() < 12; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        token += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return token;
}

std::string Hex(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Walks the text line by line up to the first 'q' and hands address and data lines to the
// builder. Lines may end in CR LF (as the tools write them), in LF or in CR alone; a data line
// gives the same bytes with or without a trailing space.
template <class Builder> std::string ScanTiTxt(std::string_view text, Builder& builder) {
    const std::size_t quit = text.find('q');
    if (quit != std::string_view::npos)
        text = text.substr(0, quit);
    int lineNumber = 0;
    bool addressSeen = false;
    std::array<std::uint8_t, kMaxPairsPerLine> bytes{};
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t eol = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, eol);
        if (eol == std::string_view::npos) {
            text = {};
        } else {
            const bool crlf = text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n';
            text.remove_prefix(eol + (crlf ? 2 : 1));
        }
        while (!line.empty() && IsBlank(line.back()))
            line.remove_suffix(1);
        while (!line.empty() && IsBlank(line.front()))
            line.remove_prefix(1);
        if (line.empty())
            continue;
        if (line.front() == '@') {
            line.remove_prefix(1);
            if (line.empty() || line.size() > 8)
                return LineError(lineNumber, "bad address line");
            std::uint32_t address = 0;
            for (const char c : line) {
                const auto digit = HexDigit(c);
                if (!digit)
                    return LineError(lineNumber, "bad address line");
                address = address << 4 | *digit;
            }
            addressSeen = true;
            if (std::string error = builder.OnAddress(address); !error.empty())
                return LineError(lineNumber, error);
            continue;
        }
        if (!addressSeen)
            return LineError(lineNumber, "data before the first address line");
        std::size_t count = 0;
        std::size_t i = 0;
        while (i < line.size()) {
            if (IsBlank(line[i])) {
                ++i;
                continue;
            }
            const auto high = HexDigit(line[i]);
            const auto low = i + 1 < line.size() ? HexDigit(line[i + 1]) : std::nullopt;
            if (!high || !low || (i + 2 < line.size() && !IsBlank(line[i + 2])))
                return LineError(lineNumber, "\"" + TokenForMessage(line, i) +
                                                 "\" is not a byte (two hexadecimal digits)");
            if (count == bytes.size())
                return LineError(lineNumber, "data line too long");
            bytes[count++] = static_cast<std::uint8_t>(*high << 4 | *low);
            i += 2;
        }
        if (std::string error = builder.OnDataLine(std::span<const std::uint8_t>(bytes.data(), count));
            !error.empty())
            return LineError(lineNumber, error);
    }
    return builder.Finish();
}

// Cuts the sections into blocks of at most 15 lines (and kBlockDataLimit bytes) with even
// lengths; what differs between the two loaders' tables comes from the derived builders.
//
// Every byte of the file is remembered by address: a file that gives one address two different
// values is refused, since whichever block is written last would fail the other's read-back.
// A pad byte that makes a block's length even takes the file's value for its address when the
// file has one, for the same reason.
template <class Block, std::size_t Header> class BlockTableBuilder {
public:
    BlockTableBuilder(std::span<Block> table, std::uint32_t lastAddress, std::string lastAddressText)
        : table_(table), lastAddress_(lastAddress), lastAddressText_(std::move(lastAddressText)),
          memory_(lastAddress + 1, kUnset) {}
    virtual ~BlockTableBuilder() = default;

    std::string OnDataLine(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) {
            if (std::string error = Append(byte); !error.empty())
                return error;
        }
        if (++lines_ == kLinesPerBlock)
            return CloseAfterLines();
        return {};
    }

protected:
    // Sets the block's address for the loader; called for every block opened.
    virtual void Place(Block& block, std::uint32_t address, int slot) = 0;
    // True when the next byte must start a new block although the current one has room.
    virtual bool SplitPending() const { return false; }
    virtual void Stored(std::uint32_t) {}

    void PadOdd(Block& block) {
        if (block.Length % 2 == 0)
            return;
        const std::size_t index = block.Length - Header;
        pads_.push_back(Pad{static_cast<int>(&block - table_.data()), index, next_});
        block.Data[index] = 0xFF;
        ++block.Length;
    }

    // Closes the current block (a block without data keeps its slot) and opens one at `address`.
    std::string Open(std::uint32_t address, bool padOdd) {
        if (current_ >= 0 && table_[current_].DataCount() > 0) {
            if (padOdd)
                PadOdd(table_[current_]);
            ++current_;
        } else if (current_ < 0) {
            current_ = 0;
        }
        if (static_cast<std::size_t>(current_) >= table_.size())
            return "more blocks than the table holds";
        Block& block = table_[current_];
        block = Block{};
        block.Length = Header;
        Place(block, address, current_);
        next_ = address;
        lines_ = 0;
        return {};
    }

    std::string Append(std::uint8_t byte) {
        if (SplitPending() || table_[current_].DataCount() == kBlockDataLimit) {
            if (std::string error = Open(next_, true); !error.empty())
                return error;
        }
        if (next_ > lastAddress_)
            return "data above " + lastAddressText_;
        std::int16_t& known = memory_[next_];
        if (known != kUnset && known != byte)
            return "the file gives address " + Hex(next_) + " two different values";
        known = byte;
        Block& block = table_[current_];
        block.Data[block.Length++ - Header] = byte;
        Stored(next_);
        ++next_;
        return {};
    }

    // After 15 lines the block is closed and the next one continues right behind it. A block with
    // an odd count gives its last byte to the next block instead of a pad byte, so no byte is
    // written twice with different values.
    std::string CloseAfterLines() {
        Block& block = table_[current_];
        if (block.DataCount() % 2 == 0)
            return Open(next_, false);
        const std::uint8_t carried = block.Data[--block.Length - Header];
        block.Data[block.Length - Header] = 0;
        if (std::string error = Open(next_ - 1, false); !error.empty())
            return error;
        return Append(carried);
    }

    // A last block without data is cleared; the last one with data gets its pad byte. Then every
    // pad byte takes the file's value where the file has one.
    std::string FinishTable() {
        if (current_ >= 0 && table_[current_].DataCount() == 0) {
            table_[current_] = Block{};
            --current_;
        } else if (current_ >= 0) {
            PadOdd(table_[current_]);
        }
        if (current_ < 0)
            return "no data";
        for (const Pad& pad : pads_) {
            if (pad.Address <= lastAddress_ && memory_[pad.Address] != kUnset)
                table_[pad.Slot].Data[pad.Index] = static_cast<std::uint8_t>(memory_[pad.Address]);
        }
        return {};
    }

    std::span<Block> table_;
    int current_ = -1;

private:
    static constexpr std::int16_t kUnset = -1;
    struct Pad {
        int Slot;
        std::size_t Index;
        std::uint32_t Address;
    };

    std::uint32_t lastAddress_;
    std::string lastAddressText_;
    std::vector<std::int16_t> memory_; // the file's byte at each address, kUnset where it has none
    std::vector<Pad> pads_;
    std::uint32_t next_ = 0;
    int lines_ = 0;
};

// The older loader's table: 16-bit addresses, the memory offset for data above 0xFFFF. The loader
// writes whole words, so every section must start at an even address.
class BslTableBuilder : public BlockTableBuilder<TBslBlock, 4> {
public:
    explicit BslTableBuilder(std::span<TBslBlock> table)
        : BlockTableBuilder(table, 0x1FFFF, "0x1FFFF"), high_(table.size(), false) {}

    std::string OnAddress(std::uint32_t address) {
        if (address > 0x1FFFF)
            return "address above 0x1FFFF";
        if (address % 2 != 0)
            return "section at " + Hex(address) + " starts at an odd address (the loader writes whole words)";
        return Open(address, true);
    }

    std::string Finish() {
        if (std::string error = FinishTable(); !error.empty())
            return error;
        return OrderLowHighAndVectorBlocks();
    }

    TiTxtResult Result() const { return TiTxtResult{current_, firstHigh_, {}}; }

protected:
    void Place(TBslBlock& block, std::uint32_t address, int slot) override {
        const bool high = address > 0xFFFF;
        block.Address = static_cast<std::uint16_t>(high ? address - 0x10000 : address);
        high_[static_cast<std::size_t>(slot)] = high;
        splitPending_ = false;
    }

    // A low block that reaches 0xFFFF ends there; what follows is data above it.
    bool SplitPending() const override { return splitPending_; }
    void Stored(std::uint32_t address) override { splitPending_ = address == 0xFFFF; }

private:
    // Sections may come in any order. Without data above 0xFFFF the blocks stay in file order.
    // With it, the low blocks come first and the high blocks after them; the low blocks that reach
    // into the vector segment go behind the high blocks, after one empty separator slot, so the
    // reset vector is written last and with the offset back at 0.
    std::string OrderLowHighAndVectorBlocks() {
        std::vector<TBslBlock> low;
        std::vector<TBslBlock> high;
        std::vector<TBslBlock> vectors;
        for (int i = 0; i <= current_; ++i) {
            const TBslBlock& block = table_[static_cast<std::size_t>(i)];
            if (high_[static_cast<std::size_t>(i)])
                high.push_back(block);
            else
                (block.End() >= 0xFE00 ? vectors : low).push_back(block);
        }
        if (high.empty())
            return {};
        if (vectors.empty())
            return "data above 0xFFFF but no interrupt vectors (0xFE00..0xFFFF): the new firmware "
                   "would have no start address";
        const std::size_t total = low.size() + high.size() + 1 + vectors.size();
        if (total > table_.size())
            return "more blocks than the table holds";
        std::size_t slot = 0;
        for (const auto& block : low)
            table_[slot++] = block;
        firstHigh_ = static_cast<int>(slot);
        for (const auto& block : high)
            table_[slot++] = block;
        table_[slot++] = TBslBlock{};
        for (const auto& block : vectors)
            table_[slot++] = block;
        current_ = static_cast<int>(slot) - 1;
        return {};
    }

    std::vector<bool> high_; // by slot, in file order: the block lies above 0xFFFF
    int firstHigh_ = -1;
    bool splitPending_ = false;
};

// The F54xx loader's table: whole addresses, vector blocks (starting in 0xFE00..0xFFFF) moved
// behind all others.
class Bsl5xxTableBuilder : public BlockTableBuilder<TBsl5xxBlock, 6> {
public:
    explicit Bsl5xxTableBuilder(std::span<TBsl5xxBlock> table)
        : BlockTableBuilder(table, 0xFFFFF, "0xFFFFF") {}

    std::string OnAddress(std::uint32_t address) {
        if (address > 0xFFFFF)
            return "address above 0xFFFFF";
        return Open(address, true);
    }

    std::string Finish() {
        if (std::string error = FinishTable(); !error.empty())
            return error;
        MoveVectorBlocksLast();
        return {};
    }

    TiTxt5xxResult Result() const { return TiTxt5xxResult{current_, firstVector_, vectorCount_, {}}; }

protected:
    void Place(TBsl5xxBlock& block, std::uint32_t address, int) override {
        block.Address = static_cast<std::int32_t>(address);
    }

private:
    static bool IsVectorBlock(const TBsl5xxBlock& block) {
        return block.Address >= 0xFE00 && block.Address <= 0xFFFF;
    }

    void MoveVectorBlocksLast() {
        const auto end = table_.begin() + current_ + 1;
        const auto firstVector = std::stable_partition(
            table_.begin(), end, [](const TBsl5xxBlock& b) { return !IsVectorBlock(b); });
        vectorCount_ = static_cast<int>(end - firstVector);
        firstVector_ = vectorCount_ > 0 ? static_cast<int>(firstVector - table_.begin()) : -1;
    }

    int firstVector_ = -1;
    int vectorCount_ = 0;
};

template <class Block> void ClearTable(std::span<Block> table) {
    std::fill(table.begin(), table.end(), Block{});
}

} // namespace

TiTxtResult ReadTiTxt(std::string_view text, std::span<TBslBlock> table, std::size_t textLimit) {
    ClearTable(table);
    if (text.size() > textLimit)
        return TiTxtResult{-1, -1, "file larger than " + std::to_string(textLimit) + " bytes"};
    BslTableBuilder builder(table);
    if (std::string error = ScanTiTxt(text, builder); !error.empty()) {
        ClearTable(table);
        return TiTxtResult{-1, -1, error};
    }
    return builder.Result();
}

std::string CheckStartAddress(std::span<const TBslBlock> table, const TiTxtResult& read) {
    if (!read.Ok() || read.LastBlock < 0)
        return "no data";
    // With data above 0xFFFF the reader always puts low vector blocks last.
    const TBslBlock& last = table[static_cast<std::size_t>(read.LastBlock)];
    if (last.End() != 0x10000 || last.DataCount() < 4)
        return "the data does not end at 0xFFFF with the start address at 0xFFFC, so the loader could "
               "not start the new firmware";
    return {};
}

std::string CheckMsp430Image(std::string_view text, bool f54xx) {
    if (f54xx) {
        std::vector<TBsl5xxBlock> table(kImageBlockCount);
        return ParseTiTxt5xx(text, table).Error;
    }
    std::vector<TBslBlock> table(kImageBlockCount);
    const TiTxtResult read = ReadTiTxt(text, table, kImageTextLimit);
    return read.Ok() ? CheckStartAddress(table, read) : read.Error;
}

TiTxt5xxResult ParseTiTxt5xx(std::string_view text, std::span<TBsl5xxBlock> table) {
    ClearTable(table);
    if (text.size() > kImageTextLimit)
        return TiTxt5xxResult{-1, -1, 0, "file larger than " + std::to_string(kImageTextLimit) + " bytes"};
    Bsl5xxTableBuilder builder(table);
    if (std::string error = ScanTiTxt(text, builder); !error.empty()) {
        ClearTable(table);
        return TiTxt5xxResult{-1, -1, 0, error};
    }
    return builder.Result();
}

} // namespace programmers
