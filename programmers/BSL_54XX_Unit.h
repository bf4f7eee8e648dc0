// Programs instruments with an MSP430F54xx through that family's UART bootstrap loader.
//
// The instrument dialogue and the run contract are those of T_BSL430; the loader itself speaks
// another protocol: frames with a 16-bit length and CRC-16/CCITT-FALSE, a 32-byte password, 20-bit
// addresses, replies that are either a single acknowledge or refusal byte or a frame carrying data
// or a message code. The chain is password, version, memory read, faster line, erase walk,
// programming, read-back verification and the jump into the new firmware.
//
// The erase walk goes segment by segment (512 bytes) down from the top of the image and never
// erases a segment at or below 0x1800: there lie the loader's own memory and the information
// memory with the instrument's calibration, which an update must keep. Data of the file at those
// addresses is not erased first, so the read-back verification is what tells whether it went in.
#pragma once

#include "programmers/BSL_Unit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace programmers {

inline constexpr std::uint8_t Bsl54CmdRxDataBlock = 0x10;
inline constexpr std::uint8_t Bsl54CmdRxPassword = 0x11;
inline constexpr std::uint8_t Bsl54CmdEraseSegment = 0x12;
inline constexpr std::uint8_t Bsl54CmdLoadPc = 0x17;
inline constexpr std::uint8_t Bsl54CmdTxDataBlock = 0x18;
inline constexpr std::uint8_t Bsl54CmdTxVersion = 0x19;
inline constexpr std::uint8_t Bsl54CmdChangeBaud = 0x52;
inline constexpr std::uint8_t Bsl54ReplyData = 0x3A;
inline constexpr std::uint8_t Bsl54ReplyMessage = 0x3B;

using TBsl54Password = std::array<std::uint16_t, 16>;

// 0x80, N low, N high, the N core bytes, CRC-16/CCITT-FALSE of the core (low, high).
TBslFrame BuildBsl54Frame(std::span<const std::uint8_t> core);
TBslFrame Bsl54RxPassword(const TBsl54Password& words);
TBslFrame Bsl54RxDataBlock(const TBsl5xxBlock& block);
TBslFrame Bsl54TxDataBlock(std::uint32_t address, std::uint16_t count);
TBslFrame Bsl54EraseSegment(std::uint32_t address);
TBslFrame Bsl54LoadPc(std::uint32_t address);
TBslFrame Bsl54TxVersion();
TBslFrame Bsl54ChangeBaud();

enum class TBsl54ReplyKind { None, AckByte, Refusal, Data, Message, Other, BadFrame };

struct TBsl54Reply {
    TBsl54ReplyKind Kind = TBsl54ReplyKind::None;
    std::uint8_t Byte = 0;                // the refusal byte, or the message code
    std::array<std::uint8_t, 260> Core{}; // the frame's core (0x3A/0x3B first)
    std::size_t CoreLength = 0;
};

// Takes the next answer out of the buffer's first `length` bytes: an acknowledge (0x00) or
// refusal byte (bit 0x10 or 0x40) in front of a frame start, else a complete frame. Noise in front
// of them is dropped; a frame with a wrong CRC is dropped too (BadFrame), so it cannot block the
// answers behind it. None when nothing complete is held.
TBsl54Reply TakeBsl54Reply(std::span<std::uint8_t> buffer, std::size_t& length);

// The password words from the instrument's text: fields of six characters, field k giving word
// 15 - k; words not given are 0xFFFF. Nothing when a field is no password text.
std::optional<TBsl54Password> Bsl54PasswordFromText(std::string_view text, const TLoaderSecrets& secrets);

class T_BSL_54XX_430 : public T_BSL430 {
public:
    T_BSL_54XX_430(IProgrammerHost* form, ErrorTextCallback errorText, TDelay* delay,
                   TProgDeviceRecord* device, comport::TComPort* port, TEventQueue* queue);
    T_BSL_54XX_430(IProgrammerHost* form, ErrorTextCallback errorText, TDelay* delay,
                   TProgDeviceRecord* device, IProgrammerPort* port, TEventQueue* queue);

    void ShowError() override;
    bool Program(const std::string& fileName) override;
    bool SendCommand(std::string_view text) override;
    std::int32_t GetErrorCode() const override;
    // Reads the TI-TXT text into the table; the index of the last block, -1 for a damaged file.
    virtual int ParseImage(std::string_view text, std::span<TBsl5xxBlock> table);

    const TBsl54Password& PasswordWords() const { return password_; }

protected:
    bool PrepareImage(const std::string& fileName) override;
    void TakeStoredPassword() override;
    std::int32_t FinalWaitMs() const override { return 1500; }
    void OnReplyAcknowledged() override;
    void OnPasswordText(std::string_view text) override;
    void StartLoaderPhase(bool syncFirst) override;
    void OnPortData() override;
    void OnWatchdog() override;

private:
    using Step = void (T_BSL_54XX_430::*)();

    void Password();
    void Version();
    void MemoryRead();
    void PrepareErase();
    void BaudChange();
    void AfterBaudChange();
    void Erase();
    void EraseNext();
    void EraseVectorSegment();
    void VectorErased();
    void ProgramBlock();
    void ProgramNext();
    void VerifyBlock();
    void Compare();
    void Start();
    void Finished();

    void SetHandlers(Step onAck, Step onAckByte, Step onData, Step onNak, std::int32_t code);
    void Run(Step step);
    void Retry();
    void OnMessage(std::uint8_t message);
    bool FindStartAddress();

    std::vector<TBsl5xxBlock> image54_;
    TBsl54Password password_{};
    std::string parseError_;
    std::int32_t firstVectorBlock_ = -1;
    std::int32_t vectorBlockCount_ = 0;
    std::uint32_t startAddress_ = 0;
    bool infoFlag_ = false;
    TBsl54Reply reply_;
    Step onData_ = nullptr;
    Step onAck_ = nullptr;
    Step onAckByte_ = nullptr;
    Step onNak_ = nullptr;
    std::array<Step, 2> retryHistory_{};
};

} // namespace programmers
