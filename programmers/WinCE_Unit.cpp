// The file download; see WinCE_Unit.h.
#include "programmers/WinCE_Unit.h"

#include "platform/FileLookup.h"
#include "programmers/FileDownloadWire.h"
#include "support/Delay.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace programmers {

namespace {

// Passed to SwitchLine when the rate is raised and when it is restored.
constexpr std::int32_t RaiseWaitMs = 2000;
constexpr std::int32_t RestoreWaitMs = 1500;

double ChunkCount(std::size_t bytes) {
    // The division drops the remainder before the conversion, so only whole chunks count.
    return static_cast<double>(bytes / FileChunkBytes);
}

} // namespace

std::uint32_t FileDosStamp(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload does not throw: a missing or unreadable file yields NoDosStamp.
    const auto written = std::filesystem::last_write_time(path, error);
    if (error)
        return NoDosStamp;
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return NoDosStamp;
    return DosDateTime(local);
}

TWinCEProg::TWinCEProg(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
                       comport::TComPort* port, TEventQueue* queue)
    : TCommandDialogue(216, form, language, delay, device, port, queue) {}

TWinCEProg::TWinCEProg(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
                       IProgrammerPort* port, TEventQueue* queue)
    : TCommandDialogue(216, form, language, delay, device, port, queue) {}

bool TWinCEProg::ReadOneFile(const std::string& name, bool downloadListEntry) {
    std::string reason;
    // The cast keeps bytes of 0x80 and above from reading as negative and being rejected.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        FailBeforeSending(name, "the name holds control characters"); // it goes into a command line
        return false;
    }
    // Only download-list names are checked against the bundle; the program file name is not.
    if (downloadListEntry && !NameStaysInBundle(form->ProgramDirectory(), name, reason)) {
        FailBeforeSending(name, reason);
        return false;
    }
    std::string text;
    if (!ReadFirmwareFile(form->ProgramDirectory(), name, text, FileImageCapacity, reason)) {
        FailBeforeSending(name, reason);
        return false;
    }
    // Only the program file must hold data; an empty download-list file is accepted.
    if (!downloadListEntry && text.empty()) {
        FailBeforeSending(name, "the file is empty");
        return false;
    }
    files_.push_back({name,
                      {text.begin(), text.end()},
                      FileDosStamp(platform::ResolveUnder(form->ProgramDirectory(), name))});
    return true;
}

bool TWinCEProg::ReadAllFiles(const std::string& fileName) {
    // Any failure returns false before the dialogue starts, so nothing has been sent.
    files_.clear();
    if (!ReadOneFile(fileName, false))
        return false;
    for (const std::string& name : device->DownloadList) {
        if (!ReadOneFile(name, true))
            return false;
    }
    return true;
}

bool TWinCEProg::Program(const std::string& fileName) {
    if (form == nullptr || device == nullptr || port == nullptr || delay == nullptr)
        return false;
    form->ReportProgress(1, 0);
    if (!ReadAllFiles(fileName))
        return false;
    // files_[0] exists here: ReadAllFiles succeeds only after the program file was pushed.
    form->ReportProgress(2, ChunkCount(files_[0].Data.size()));
    current_ = 0;
    position_ = 0;
    // Decided once per download, so every file is announced with the same header form.
    oldHeader_ = UsesOldHeader(device->OldHeader, device->DeviceLoaderVersion);
    // Each "!" runs next_: RaiseSpeed, Announce, SendChunk until the file ends, EndOfFile,
    // NextFile (back to Announce or on to EndOfAll), BackToSavedRate, then End.
    return RunDialogue(WatchdogMs, [this] {
        next_ = &TWinCEProg::RaiseSpeed;
        SendCommand("A.1000\r\n");
    });
}

void TWinCEProg::OnAcknowledge() {
    // A null next_ drops the "!", as between RaiseSpeed and its line-switch callback.
    if (next_ != nullptr)
        (this->*next_)();
}

bool TWinCEProg::OnReply(std::int32_t code, std::string_view text) {
    switch (code) {
    case 260:
        // The instrument holds this file already: only in answer to its announcement or its end.
        if ((next_ == &TWinCEProg::SendChunk && position_ == 0) || next_ == &TWinCEProg::NextFile)
            NextFile();
        return true;
    case 261:
        // The reply is always taken here; ResendRequest decides between resending and failing.
        ResendRequest(text);
        return true;
    default:
        return false;
    }
}

void TWinCEProg::RaiseSpeed() {
    // Read before the change so that BackToSavedRate can send it back.
    savedBaud_ = port->BaudRate();
    next_ = nullptr;
    SwitchLine(FileRateCommand(FileDownloadBaud), RaiseWaitMs, [this] {
        port->ChangeV24Parameter(FileDownloadBaud, TStopBits::Two, TParity::None, false);
        lineSwitched_ = true;
        next_ = &TWinCEProg::Announce;
    });
}

void TWinCEProg::Announce() {
    next_ = &TWinCEProg::SendChunk;
    position_ = 0;
    lastWasChunk_ = false;
    const TFile& file = Current();
    SendCommand(FileAnnouncement(oldHeader_, DownloadName(file.Name), file.Stamp,
                                 static_cast<std::uint32_t>(file.Data.size())));
}

void TWinCEProg::SendChunk() {
    const std::span<const std::uint8_t> data(Current().Data);
    const std::size_t first = position_;
    position_ += FileChunkBytes;
    // Clamped to the end: with 2000-byte chunks, a 4500-byte file goes as 0-2000, 2000-4000 and
    // 4000-4500, then EndOfFile; an empty file still sends one chunk of 0 bytes.
    if (position_ >= data.size()) {
        position_ = data.size();
        next_ = &TWinCEProg::EndOfFile;
    }
    // Kept for ResendRequest, which writes the same bytes again.
    lastChunk_ = FileChunk(data.subspan(first, position_ - first));
    lastWasChunk_ = true;
    UnitSent();
    WriteBytes(lastChunk_);
}

void TWinCEProg::EndOfFile() {
    next_ = &TWinCEProg::NextFile;
    lastWasChunk_ = false;
    SendCommand("A.1202\r\n");
}

void TWinCEProg::NextFile() {
    lastWasChunk_ = false;
    if (current_ + 1 >= files_.size()) {
        EndOfAll();
        return;
    }
    // Each further file gets a fresh watchdog period.
    RestartWatchdog();
    ++current_;
    // Unlike for the first file, the count passed here is one above the number of whole chunks.
    form->ReportProgress(2, ChunkCount(Current().Data.size()) + 1);
    form->ReportProgress(1, 0);
    Announce();
}

void TWinCEProg::EndOfAll() {
    next_ = &TWinCEProg::BackToSavedRate;
    SendCommand("A.1203\r\n");
}

void TWinCEProg::BackToSavedRate() {
    next_ = nullptr;
    SwitchLine(FileRateCommand(savedBaud_), RestoreWaitMs, [this] {
        port->LoadLastV24Parameter();
        lineSwitched_ = false;
        next_ = &TWinCEProg::End;
    });
}

void TWinCEProg::End() {
    next_ = nullptr;
    Complete();
}

void TWinCEProg::ResendRequest(std::string_view text) {
    // A 261 fails the dialogue unless a chunk was the last thing sent, the text asks for a resend
    // and AllowResend still permits one.
    if (!lastWasChunk_ || !AsksForResend(text) || !AllowResend()) {
        Fail();
        return;
    }
    WriteBytes(lastChunk_);
}

} // namespace programmers
