// Programs instruments built on an MSP430 of the older families through the processor's UART
// bootstrap loader (BSL).
//
// T_BSL430 reads a TI-TXT firmware file into a table of blocks, asks the instrument's application
// to hand its line to the loader, and then runs the loader protocol: synchronisation,
// identification, password, the loader patch for version 1.10 loaders, a faster line, segment
// erase, block programming, read-back verification and the jump into the new firmware. The
// protocol is a chain of small steps: each step sends one frame and names what runs on the
// loader's acknowledge, on its refusal and on a data reply. A refused or silent step is repeated a
// few times before the run fails with the code of the step, which the form's error text reports.
//
// The frames and the receive parser are pure functions below; the class only decides what to send
// next.
#pragma once

#include "core/Events.h"
#include "programmers/LoaderSecrets.h"
#include "programmers/ProgrammerUnit.h"
#include "programmers/TiTxt.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace programmers {

// One frame on its way to a loader (both loaders' frames fit).
struct TBslFrame {
    std::array<std::uint8_t, 260> Bytes{};
    std::size_t Size = 0;

    std::span<const std::uint8_t> View() const { return {Bytes.data(), Size}; }
};

inline constexpr std::uint8_t BslSync = 0x80;
inline constexpr std::uint8_t BslAck = 0x90;
inline constexpr std::uint8_t BslNak = 0xA0;
inline constexpr std::uint8_t BslNakOther = 0x70;

inline constexpr std::uint8_t BslCmdRxPassword = 0x10;
inline constexpr std::uint8_t BslCmdRxDataBlock = 0x12;
inline constexpr std::uint8_t BslCmdTxDataBlock = 0x14;
inline constexpr std::uint8_t BslCmdEraseSegment = 0x16;
inline constexpr std::uint8_t BslCmdLoadPc = 0x1A;
inline constexpr std::uint8_t BslCmdTxVersion = 0x1E;
inline constexpr std::uint8_t BslCmdChangeBaud = 0x20;
inline constexpr std::uint8_t BslCmdSetMemOffset = 0x21;

// 0x80, cmd, L, L, the L data bytes (address and length bytes included), checksum low, high.
// At most 254 data bytes.
TBslFrame BuildBslFrame(std::uint8_t cmd, std::span<const std::uint8_t> data);
// A command whose data starts with the address (low, high) and two parameter bytes.
TBslFrame BuildBslFrame(std::uint8_t cmd, std::uint16_t address, std::uint8_t p1, std::uint8_t p2,
                        std::span<const std::uint8_t> payload = {});

TBslFrame BslRxPassword(std::uint16_t passwordWord);
TBslFrame BslRxDataBlock(const TBslBlock& block);
TBslFrame BslTxDataBlock(const TBslBlock& block);
TBslFrame BslEraseSegment(std::uint16_t address);
TBslFrame BslLoadPc(std::uint16_t address);
TBslFrame BslTxVersion();
TBslFrame BslChangeBaud(std::int32_t chipIdentity);
TBslFrame BslSetMemOffset(std::uint8_t offset);

// What one pass over the receive buffer found.
struct TBslReception {
    bool Ack = false;
    bool Nak = false;
    bool FrameComplete = false; // a whole data frame was taken out of the buffer
    bool FrameValid = false;    // ... and its checksum matched
    TBslFrame Frame;
};

// Takes the loader's answer out of the buffer's first `length` bytes. An acknowledge or refusal
// byte in front of a frame start is acted on once (an acknowledge wins over a refusal); bytes in
// front of a complete frame are dropped with it; noise without a frame start is dropped; an
// incomplete frame stays for the next pass. A frame with a wrong checksum that has more bytes behind
// it is dropped and the rest is taken in the same pass.
TBslReception TakeBslReply(std::span<std::uint8_t> buffer, std::size_t& length);

// "%X.%2X" of the two version bytes read as a decimal number, times 1000.01, truncated.
std::int32_t BslVersionNumber(std::uint8_t major, std::uint8_t minor, std::string* text = nullptr);

// The instrument's commands that hand the line to the loader, by row index.
std::string_view PlainEntryCommand(int row);

class T_BSL430 : public TProgrammerTyp {
public:
    T_BSL430(IProgrammerHost* form, ErrorTextCallback errorText, TDelay* delay, TProgDeviceRecord* device,
             comport::TComPort* port, TEventQueue* queue);
    // The same over any port implementation (the tests' scripted port).
    T_BSL430(IProgrammerHost* form, ErrorTextCallback errorText, TDelay* delay, TProgDeviceRecord* device,
             IProgrammerPort* port, TEventQueue* queue);
    ~T_BSL430() override;

    virtual void ShowError();
    // Runs the whole download; true on success.
    bool Program(const std::string& fileName) override;
    // Writes the text to the port and to the form's log; always true.
    virtual bool SendCommand(std::string_view text);
    virtual std::int32_t GetErrorCode() const;

    std::int32_t StepCode() const { return stepCode_; }
    std::int32_t ChipIdentity() const { return chipIdentity_; }
    std::int32_t VersionNumber() const { return versionNumber_; }
    const std::string& VersionText() const { return versionText_; }

protected:
    using StepHandler = void (T_BSL430::*)();

    TEventRecord HandleEvent(TEventQueue& sender, TEventRecord event);

    // The instrument dialogue and the loader phase's entry points; the F54xx loader replaces them.
    virtual void OnReplyAcknowledged();
    virtual void OnPasswordText(std::string_view text);
    virtual void StartLoaderPhase(bool syncFirst);
    virtual void OnPortData();
    virtual void OnWatchdog();

    // The run contract; the image, the stored password and the final wait differ per loader.
    bool RunProgram(const std::string& fileName);
    virtual bool PrepareImage(const std::string& fileName);
    virtual void TakeStoredPassword();
    virtual std::int32_t FinalWaitMs() const { return 2000; }

    void Listen();
    void WaitUntilDone();
    void StopListening(std::int32_t finalWaitMs);
    void Fail();
    void FailWithFileError(const std::string& name, const std::string& reason);
    // Ends the run before anything reaches the instrument, with a box "lead name: reason".
    void FailBeforeSending(const TInfoText& lead, const std::string& name, const std::string& reason);
    bool SendKeyedEntry();
    void WriteFrame(const TBslFrame& frame);
    int ReadIntoReceiveBuffer();

    TEventQueue* queue_ = nullptr;
    ErrorTextCallback errorText_;
    TLoaderSecrets secrets_;
    bool error_ = false;
    bool done_ = false;
    bool errorShown_ = false;
    bool loaderActive_ = false;
    bool passwordKnown_ = false;
    bool plainEntry_ = false;
    bool vectorErased_ = false;
    std::int32_t rowIndex_ = 0;
    std::int32_t timerSlot_ = 0;
    std::int32_t progressMax_ = 0;
    std::int32_t stepCode_ = 0;
    std::int32_t lastErrorCode_ = 0;
    std::int32_t eraseAddress_ = 0;
    std::int32_t currentBlock_ = 0;
    std::int32_t lastBlock_ = -1;
    std::array<std::uint8_t, 1000> receive_{};
    std::size_t receiveLength_ = 0;

private:
    // Loader steps, in the order a run meets them.
    void WriteSync();
    void SyncThen(StepHandler step);
    void Identify();
    void IdentifyByMemory();
    void ReadIdentity();
    void Password();
    void AfterPassword();
    void BaudChange();
    void AfterBaudChange();
    void PrepareErase();
    void Erase();
    void EraseNext();
    void ApplyOffsetThenErase();
    void ApplyOffsetThenProgram();
    void ApplyOffsetThenVerify();
    void ProgramBlock();
    void EraseVectorSegment();
    void VectorErased();
    void ProgramNext();
    void VerifyBlock();
    void Compare();
    void Start();
    void Finished();
    void StartPatch();
    void PatchLoadPc();
    void AfterPatchLoadPc();
    void PatchPassword();
    void AfterPatchPassword();
    void PatchProgram();
    void PatchProgramNext();
    void PatchVerify();
    void PatchCompare();
    void PatchJump();
    void AfterPatchJump();

    void ContinueWith(StepHandler step);
    void SendSetMemOffset(std::uint8_t offset, StepHandler onAck);
    void SetMemOffset();
    // Sends the offset the block needs when another is in force; true when it did.
    bool SwitchOffsetFor(std::int32_t index, StepHandler then);
    bool BlockIsHigh(std::int32_t index) const;
    void SetHandlers(StepHandler onAck, StepHandler onData, StepHandler onNak, std::int32_t code);
    void Run(StepHandler step);
    void RefusalRetry();
    void TimeoutRetry();
    bool AllowRetry(StepHandler step);
    bool ReloadImageForChipIdentity();
    bool LoadImage(const std::string& fileName);
    bool HasHighBlocks() const { return firstHighBlock_ >= 0; }
    std::uint16_t StartAddress() const;
    bool ReplyMatches(const TBslBlock& block) const;

    std::vector<TBslBlock> image_;
    std::vector<TBslBlock> patch_;
    std::int32_t firstHighBlock_ = -1;
    std::int32_t separatorBlock_ = -1; // the empty slot between high blocks and vector blocks
    std::int32_t currentPatchBlock_ = 0;
    std::int32_t lastPatchBlock_ = -1;
    std::int32_t chipIdentity_ = 0;
    std::int32_t versionNumber_ = 0;
    std::string versionText_;
    std::uint16_t passwordWord_ = 0;
    bool offsetWanted_ = false;
    std::uint8_t offsetToSend_ = 0;
    StepHandler offsetAck_ = nullptr;
    bool offsetSet_ = false;
    bool passwordSent_ = false;
    bool versionKnown_ = false;
    bool patchActive_ = false;
    bool infoFlag_ = false;
    TBslFrame reply_;
    StepHandler onData_ = nullptr;
    StepHandler onAck_ = nullptr;
    StepHandler onNak_ = nullptr;
    std::array<StepHandler, 3> retryHistory_{};
    StepHandler pendingStep_ = nullptr;
};

} // namespace programmers
