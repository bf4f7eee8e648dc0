// The exchanges with the PIC32 bootloader: opening the line, the baud probe, frames out and in, and
// the version, erase, program, read and image end requests with their retries and messages.
#include "comport/PortMap.h"
#include "kaviro/HexImage.h"
#include "kaviro/KaviroForm.h"

#include <cstdio>
#include <new>
#include <thread>

namespace kaviro {

std::string FormatAddress(const char* pattern, std::uint32_t address) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, static_cast<unsigned long>(address));
    return text;
}

std::string TKaviroForm::PortName(int number, bool display) {
    if (display)
        return "COM" + std::to_string(number);
    return comport::DevicePathOfPort(number - 1);
}

bool TKaviroForm::OpenPort() {
    if (line_.IsOpen())
        return true;
    const int number = SelectedComNumber();
    const int baudIndex = view_.ItemIndex("BaudComboBox");
    if (number == 0) {
        view_.ErrorBox("Unable to Open COMM Port", "Port Error");
        return false;
    }
    if (baudIndex < 0 || baudIndex >= static_cast<int>(BaudItems.size())) {
        // No rate to set the line to (a -b digit beyond the list).
        view_.ErrorBox("Unable to Set Comm State", "Port Error");
        return false;
    }
    const auto baud = static_cast<std::uint32_t>(std::stoul(BaudItems[static_cast<std::size_t>(baudIndex)]));
    switch (line_.Open(number, baud)) {
    case LineOpenResult::Opened:
        break;
    case LineOpenResult::OpenFailed:
        view_.ErrorBox("Unable to Open COMM Port", "Port Error");
        return false;
    case LineOpenResult::GetStateFailed:
        view_.ErrorBox("Unable to Get Comm State", "Port Error");
        return false;
    case LineOpenResult::SetStateFailed:
        view_.ErrorBox("Unable to Set Comm State", "Port Error");
        return false;
    case LineOpenResult::TimeoutsFailed:
        view_.ErrorBox("Unable to Set Comm Timeouts", "Port Error");
        return false;
    }
    Status(PortName(number, true) + " is open");
    return true;
}

void TKaviroForm::ClosePort() {
    line_.Close();
}

bool TKaviroForm::SyncBaud() {
    const std::uint8_t probe = FramePreamble;
    line_.DiscardInput();
    line_.Write({&probe, 1}); // the loader measures the rate on this byte; a lost one costs a retry
    std::uint8_t answer = 0;
    return line_.ReadByte(answer) == 1;
}

int TKaviroForm::SendFrame(std::span<const std::uint8_t> payload) {
    const Bytes frame = EncodeFrame(payload);
    // Nothing can have come in answer to a request not sent yet: what the line holds is the late
    // reply of an exchange that timed out. Read as this request's reply it would shift every
    // following exchange by one (a row compared with its neighbour, a read reply taken for the
    // image end status), so it goes before the request does.
    line_.DiscardInput();
    if (!PerByteWrites)
        return line_.Write(frame) ? static_cast<int>(payload.size()) : -1;
    if (!line_.Write(std::span(frame).first(PreambleLength)))
        return -1;
    for (std::size_t i = PreambleLength; i < frame.size(); ++i) {
        if (!line_.Write(std::span(frame).subspan(i, 1)))
            return -1;
        std::this_thread::yield();
    }
    return static_cast<int>(payload.size());
}

int TKaviroForm::ReceiveFrame(std::span<std::uint8_t> buffer, int limit) {
    return kaviro::ReceiveFrame(line_, buffer, limit);
}

bool TKaviroForm::ReadVersion() {
    Image.reset();
    view_.SetText("VersionStaticText", "BL Version: N/A");
    if (SendFrame(ShortRequest(cmdReadVersion, 2)) < 0) {
        view_.ErrorBox("Read Version Send Error", "Error");
        return false;
    }
    Sleep(5);
    std::vector<std::uint8_t> reply(ShortReplyLimit + 1, 0);
    const int received = ReceiveFrame(reply, ShortReplyLimit);
    // Size and version take six payload bytes; a shorter reply is as useless as none.
    if (received < 7) {
        view_.ErrorBox("Read Version Receive Error", "Error");
        return false;
    }
    char version[32];
    std::snprintf(version, sizeof version, "BL Version: v%02u.%02u", static_cast<unsigned>(reply[5]),
                  static_cast<unsigned>(reply[4]));
    view_.SetText("VersionStaticText", version);
    MemSize = LittleEndian32(reply, 0);
    // The passes step by whole blocks until nothing remains: another size would run them past the
    // image, and no PIC32 has more program flash than the window of the address map.
    if (MemSize % BlockBytes != 0) {
        view_.ErrorBox(FormatAddress("Memory Size Error: 0x%08lX", MemSize), "Error");
        return false;
    }
    if (MemSize > MaxMemSize) {
        view_.ErrorBox("Memory Alloc Error", "Error");
        return false;
    }
    try {
        Image.emplace(MemSize, 0xFF);
    } catch (const std::bad_alloc&) {
        view_.ErrorBox("Memory Alloc Error", "Error");
        return false;
    }
    return true;
}

bool TKaviroForm::EraseFlash() {
    Erased = false;
    if (SendFrame(ShortRequest(cmdEraseFlash, 2)) < 0) {
        view_.ErrorBox("Erase Flash Send Error", "Error");
        return false;
    }
    view_.SetProgress(0);
    std::vector<std::uint8_t> reply(ShortReplyLimit + 1, 0);
    bool answered = false;
    // The loader answers once the whole flash is erased, which takes seconds; meanwhile the bar
    // creeps on so the user sees the loader is not stuck.
    for (int poll = 0; poll < ErasePolls && !answered; ++poll) {
        Sleep(100);
        answered = ReceiveFrame(reply, ShortReplyLimit) >= 0;
        view_.SetProgress(view_.Progress() + 1);
        if (!answered)
            ProcessMessages();
    }
    if (!answered) {
        view_.ErrorBox("Erase Flash Receive Error", "Error");
        return false;
    }
    view_.SetProgress(100);
    Erased = true;
    return true;
}

bool TKaviroForm::ProgramBlock(std::uint32_t address, std::span<const std::uint32_t> words) {
    const Bytes request = ProgramRequest(address, words);
    std::vector<std::uint8_t> reply(ShortReplyLimit + 1, 0);
    int received = ReceiveTimeout;
    for (int attempt = 0; attempt < ProgramAttempts; ++attempt) {
        if (SendFrame(request) < 0) {
            view_.ErrorBox(FormatAddress("Send Program Error Addr: 0x%08lX", address), "Error");
            return false;
        }
        Sleep(5);
        received = ReceiveFrame(reply, ShortReplyLimit);
        if (received > 0)
            return true;
        ++ErrorCount;
        view_.SetPanelText(1, std::to_string(ErrorCount));
    }
    char text[96];
    std::snprintf(text, sizeof text, "Receive Program Error Addr: 0x%08lX, Result: %d",
                  static_cast<unsigned long>(address), received);
    view_.ErrorBox(text, "Error");
    return false;
}

bool TKaviroForm::VerifyBlock(std::uint32_t address, std::span<const std::uint32_t> words) {
    const auto count = static_cast<std::uint32_t>(words.size());
    const Bytes request = AddressRequest(cmdReadBlock, static_cast<std::uint16_t>(count), address);
    const int limit = ReadReplyLimit(count);
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(limit) + 1, 0);
    int received = ReceiveTimeout;
    for (int attempt = 0; attempt < VerifyAttempts && received < 0; ++attempt) {
        if (SendFrame(request) < 0)
            return false;
        std::fill(reply.begin(), reply.end(), 0);
        received = ReceiveFrame(reply, limit);
    }
    // A reply without all the words proves nothing about the missing ones: it does not match.
    if (received < static_cast<int>(ReadReplyHeader + 4 * count + 1))
        return false;
    for (std::uint32_t i = 0; i < count; ++i)
        if (LittleEndian32(reply, ReadReplyHeader + 4 * i) != words[i])
            return false;
    return true;
}

ImageEndOutcome TKaviroForm::SendImageEnd(std::uint32_t length) {
    SendFrame(AddressRequest(cmdImageEnd, 4, length)); // a lost request shows as no answer
    Sleep(5);
    std::vector<std::uint8_t> reply(ImageEndReplyLimit + 1, 0);
    const int received = ReceiveFrame(reply, ImageEndReplyLimit);
    return ClassifyImageEnd(received, reply);
}

} // namespace kaviro
