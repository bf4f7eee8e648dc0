// A bootloader on the other end of the form's line, inside the test: it answers the requests the
// form writes, keeps a flash of its own, and can be told to stay silent or to read back wrong.
// Every time-out of a one-byte read and every sleep of the form moves a virtual clock, so the tests
// see how long a step would take without waiting for it.
#pragma once

#include "kaviro/KaviroLine.h"
#include "kaviro/Pic32Wire.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kaviro::test {

class FakeBootloader : public IKaviroLine {
public:
    explicit FakeBootloader(std::uint32_t memSize = 8192) : flash(memSize, 0xFF) {}

    LineOpenResult Open(int comNumber, std::uint32_t baud) override {
        if (comNumber != PortNumber)
            return LineOpenResult::OpenFailed;
        open = true;
        openedAt = baud;
        return LineOpenResult::Opened;
    }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }

    bool Write(std::span<const std::uint8_t> bytes) override {
        if (!open)
            return false;
        ++writeCalls;
        for (std::uint8_t byte : bytes)
            Take(byte);
        return true;
    }

    void DiscardInput() override {
        discarded += pending.size();
        pending.clear();
    }

    int ReadByte(std::uint8_t& byte) override {
        if (pending.empty()) {
            clockMs += ByteReadTimeoutMs;
            // A held-back reply arrives just after the form stopped waiting for it.
            pending.insert(pending.end(), late.begin(), late.end());
            late.clear();
            return 0;
        }
        byte = pending.front();
        pending.pop_front();
        return 1;
    }

    // The requests in the order they came, as payloads without the checksum.
    std::vector<Bytes> requests;
    std::vector<std::uint8_t> flash;
    std::deque<std::uint8_t> pending;
    bool open = false;
    std::uint32_t openedAt = 0;
    int PortNumber = 3;
    std::uint64_t writeCalls = 0;
    std::uint64_t clockMs = 0;
    std::size_t discarded = 0;
    // Replies held back: the reply to the next request comes only after the form stopped waiting.
    int lateReplies = 0;
    Bytes late;

    // Behaviour.
    bool answerSync = true;
    std::uint8_t versionMajor = 2, versionMinor = 7;
    std::map<std::uint16_t, int> silent;              // code -> requests left unanswered
    int wrongReadBacks = 0;                           // read replies with a flipped bit
    std::function<bool(std::uint32_t)> readBackWrong; // address -> read back wrong (every time)
    int imageEndStatus = 0;
    Bytes versionReply; // replaces the built-in version reply when not empty

    std::vector<std::uint16_t> Codes() const {
        std::vector<std::uint16_t> codes;
        for (const Bytes& request : requests)
            codes.push_back(LittleEndian16(request, 0));
        return codes;
    }

private:
    void Take(std::uint8_t byte) {
        if (escaped_) {
            escaped_ = false;
            frame_.push_back(byte);
            return;
        }
        if (byte == FramePreamble) {
            inFrame_ = true;
            frame_.clear();
            if (answerSync)
                pending.push_back(0x55); // a baud probe or a preamble: either way a harmless 0x55
            return;
        }
        if (!inFrame_)
            return;
        if (byte == FrameEscape) {
            escaped_ = true;
        } else if (byte == FrameEnd) {
            inFrame_ = false;
            if (!frame_.empty()) {
                frame_.pop_back();
                Serve(frame_);
            }
        } else {
            frame_.push_back(byte);
        }
    }

    void Reply(const Bytes& payload) {
        const Bytes frame = EncodeFrame(payload);
        if (lateReplies > 0) {
            --lateReplies;
            late = frame;
            return;
        }
        pending.insert(pending.end(), frame.begin(), frame.end());
    }

    void Serve(const Bytes& request) {
        requests.push_back(request);
        const std::uint16_t code = LittleEndian16(request, 0);
        if (auto it = silent.find(code); it != silent.end() && it->second > 0) {
            --it->second;
            return;
        }
        const std::uint32_t address = LittleEndian32(request, 4);
        switch (code) {
        case cmdReadVersion: {
            Bytes reply = versionReply;
            if (reply.empty()) {
                const auto size = static_cast<std::uint32_t>(flash.size());
                reply = {static_cast<std::uint8_t>(size),
                         static_cast<std::uint8_t>(size >> 8),
                         static_cast<std::uint8_t>(size >> 16),
                         static_cast<std::uint8_t>(size >> 24),
                         versionMinor,
                         versionMajor};
            }
            Reply(reply);
            break;
        }
        case cmdEraseFlash:
            std::fill(flash.begin(), flash.end(), 0xFF);
            Reply({0x03, 0x00});
            break;
        case cmdProgramBlock:
        case cmdProgramBlank:
            for (std::size_t i = 0; i < 512; ++i)
                flash[address - 0x9D000000 + i] &= request[8 + i];
            Reply({static_cast<std::uint8_t>(code), 0x00});
            break;
        case cmdReadBlock: {
            Bytes reply(request.begin(), request.begin() + 8);
            reply.insert(reply.end(), flash.begin() + (address - 0x9D000000),
                         flash.begin() + (address - 0x9D000000 + 512));
            if (wrongReadBacks > 0 || (readBackWrong && readBackWrong(address))) {
                wrongReadBacks = std::max(0, wrongReadBacks - 1);
                reply[100] ^= 0x01;
            }
            Reply(reply);
            break;
        }
        case cmdImageEnd:
            Reply(
                {static_cast<std::uint8_t>(imageEndStatus), static_cast<std::uint8_t>(imageEndStatus >> 8)});
            break;
        default:
            break;
        }
    }

    bool inFrame_ = false;
    bool escaped_ = false;
    Bytes frame_;
};

} // namespace kaviro::test
