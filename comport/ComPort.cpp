/*
 * Opens a serial device chosen by a settings record, puts the record's line settings and timeouts
 * on it, and runs a read thread that notifies a window or a thread, plus a write thread that sends
 * one prepared buffer at a time. Open reads the record from the settings file, picks the port,
 * saves the device's line state, then applies the DCB and timeouts and starts reading. Close stops
 * both threads, waits until the line is idle, restores the saved state and closes the device. The
 * Change and Save methods adjust the open port and, where they say so, the record. Check_AllV24
 * refills the port lists at construction and before the dialog.
 */
#include "comport/ComPort.h"

#include "comport/PortAccess.h"

#include "comport/LineIo.h"
#include "comport/TermiosMapping.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

namespace comport {

namespace {

// The ASCII control bytes XOFF (DC3) and XON (DC1), which HandOver puts around each write when the
// handshake is XON/XOFF.
constexpr std::uint8_t XoffByte = 0x13;
constexpr std::uint8_t XonByte = 0x11;

template <typename Tag> bool InRange(Tag value, std::int32_t count) {
    // The cast to int32 lets a negative enum value fail the test as well as one at or beyond
    // count.
    auto v = static_cast<std::int32_t>(value);
    return v >= 0 && v < count;
}

std::int32_t ListEntry(const std::vector<std::int32_t>& list, int i) {
    // An index outside the list gives 0 rather than failing.
    if (i < 0 || static_cast<std::size_t>(i) >= list.size())
        return 0;
    return list[static_cast<std::size_t>(i)];
}

} // namespace

TComPort::TComPort(platform::MessageLoop* loop)
    : loop_(loop), deviceList_(V24_ListSize, 0), usableList_(V24_ListSize, 0) {
    Check_AllV24();
}

TComPort::~TComPort() {
    Close();
}

platform::MessageLoop& TComPort::Loop() const {
    // With no loop given, the loop current at the time of the call is used.
    return loop_ != nullptr ? *loop_ : platform::CurrentLoop();
}

// --- Line settings and the settings file ---

void TComPort::SetV24(TV24Parameter* value) {
    if (value == nullptr)
        return;
    V24ParameterTag* source = value->GetParameter(false, {});
    v24_.GetParameter(false, {});
    v24_.Record() = *source;
}

void TComPort::SetV24Dlg(const TDlgParameter* value) {
    if (value != nullptr)
        v24Dialog_ = *value;
}

void TComPort::InitParameter(const V24ParameterTag* record, bool autoSearch) {
    v24_.SetParameter(record);
    AutoSearch = autoSearch;
}

V24ParameterTag* TComPort::GetV24Parameter() {
    return v24_.GetParameter(StreamOn, {});
}

// A trailing slash is added so configPath_ + Datei forms a path: "/etc/app" becomes "/etc/app/".
// Null or empty leaves the path empty, and Datei is then used alone.
void TComPort::SetNewConfigPath(const char* path) {
    std::string value = path != nullptr ? path : "";
    if (!value.empty() && value.back() != '/')
        value += '/';
    configPath_ = value;
}

// --- Opening and closing ---

THandle TComPort::Open(platform::TargetHandle window, std::uint32_t threadId, int port, bool showError) {
    // A second Open returns the open handle without rereading the settings.
    if (open_)
        return handle_;
    V24ParameterTag record = *v24_.GetParameter(StreamOn, configPath_ + Datei);
    // -1 keeps the record's port. AutoSearch overrides both that and the record's port, and starts
    // the search at index 0.
    if (port != -1)
        record.Schnittstelle = static_cast<ComTag>(port);
    if (AutoSearch)
        record.Schnittstelle = Com__1;
    window_ = window;
    threadId_ = threadId;

    int portIndex = record.Schnittstelle;
    THandle handle =
        AutoSearch ? OpenCandidates(SearchCandidates(), portIndex) : OpenCandidates({portIndex}, portIndex);
    // On failure nothing is stored: open_ stays false and the record keeps its port.
    if (handle == INVALID_HANDLE_VALUE) {
        if (showError)
            ShowOpenError(portIndex);
        return INVALID_HANDLE_VALUE;
    }

    // The record keeps the port actually opened, so the dialog and a later Open use it.
    record.Schnittstelle = static_cast<ComTag>(portIndex);
    v24_.SetParameter(&record);
    handle_ = handle;
    open_ = true;
    keinString_ = record.KeinString;
    handshake_ = record.Handshake;

    // The device's line state and the previous timeouts are saved before anything is applied, so
    // Close can put them back.
    SaveLineState(handle_, savedState_);
    ApplyDcb(BuildDcb(record));
    savedTimeouts_ = currentTimeouts_;
    currentTimeouts_ = BuildTimeouts(record);
    StartThreads(portIndex, static_cast<std::uint32_t>(record.RXNotification));
    return handle_;
}

// The search starts at COM1 and goes on through the ports present in ascending order.
std::vector<int> TComPort::SearchCandidates() const {
    // Index 0 comes first, then each nonzero entry of deviceList_. A zero entry is skipped since
    // index 0 is already there, so {0, 2, 5} gives {0, 2, 5}.
    std::vector<int> candidates{0};
    for (std::int32_t i = 0; i < deviceCount_; ++i)
        if (deviceList_[static_cast<std::size_t>(i)] != 0)
            candidates.push_back(deviceList_[static_cast<std::size_t>(i)]);
    return candidates;
}

// Opens the first candidate that can be opened and stores its index; on failure the index names
// the first candidate.
THandle TComPort::OpenCandidates(const std::vector<int>& candidates, int& portIndex) {
    for (int candidate : candidates) {
        std::string path = DevicePathOfPort(candidate);
        // An index with no device path is skipped without trying to open it.
        if (path.empty())
            continue;
        DeviceOpenResult result = OpenPortDevice(path);
        if (result.status == DeviceOpenStatus::Opened) {
            portIndex = candidate;
            return result.handle;
        }
    }
    if (!candidates.empty())
        portIndex = candidates.front();
    return INVALID_HANDLE_VALUE;
}

void TComPort::ShowOpenError(int portIndex) {
    char name[16];
    // Indexes are 0-based and names 1-based: index 2 is shown as "COM3".
    std::snprintf(name, sizeof name, "COM%u", static_cast<unsigned>(portIndex) + 1U);
    std::string text = language_ == 0 ? std::string(name) + " konnte nicht geöffnet werden!"
                                      : "Cannot open " + std::string(name) + "! ";
    // Say why when the port is there but closed to us: who holds it, or which group may open it.
    if (std::string path = DevicePathOfPort(portIndex); !path.empty()) {
        std::string problem = PortProblemText(portIndex + 1, path, ProbePortDevice(path), language_);
        if (!problem.empty())
            text += "\n" + problem;
    }
    std::string caption = language_ == 0 ? "Fehler" : "Error";
    // Without a message box callback, the text goes to standard error.
    if (messageBox_)
        messageBox_(text, caption);
    else
        std::cerr << caption << ": " << text << '\n';
}

void TComPort::StartThreads(int portIndex, std::uint32_t notificationDelay) {
    platform::MessageLoop& loop = Loop();
    auto clock = [&loop] { return loop.NowMs(); };
    // A window handle selects the read thread that notifies the window. Otherwise the thread-ID
    // variant runs on threadLoop_ when one is set, else on Loop(). Only the read thread is started
    // here.
    if (window_ != 0)
        readThread_ = std::make_unique<TV24Read_Thread>(loop, window_, portIndex + 1, handle_,
                                                        notificationDelay, receiveTiming_, clock);
    else
        readThread_ = std::make_unique<TV24Read_Thread_ID>(threadLoop_ != nullptr ? *threadLoop_ : loop,
                                                           threadId_, portIndex + 1, handle_,
                                                           notificationDelay, receiveTiming_, clock);
    writeThread_ = std::make_unique<TV24Write_Thread>(handle_);
    readThread_->Start();
}

void TComPort::Close() {
    // Closing a port that is not open does nothing.
    if (!open_ || handle_ == INVALID_HANDLE_VALUE)
        return;
    // Both threads stop before the drain, so no new write starts while the line is emptied.
    readThread_->Stop();
    writeThread_->Stop();
    WaitUntilLineIdle();
    RestoreLineState(handle_, savedState_);
    // fNull is cleared together with the restored device state.
    currentDcb_.fNull = false;
    currentTimeouts_ = savedTimeouts_;
    ClosePortDevice(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    open_ = false;
    readThread_.reset();
    writeThread_.reset();
}

// --- Data ---

int TComPort::Read(char* buffer, std::uint32_t length) {
    if (!open_)
        return V24_NotOpen;
    if (buffer == nullptr)
        return V24_BufferTooSmall;
    readThread_->ClearAktiv();
    std::uint32_t count = ReadWithTimeouts(handle_, reinterpret_cast<std::uint8_t*>(buffer), length,
                                           currentTimeouts_, currentDcb_.fNull);
    // Unless keinString_ is set, a NUL goes after the bytes read, so the buffer needs room for one
    // more byte than length; only the span overload checks that.
    if (!keinString_)
        buffer[count] = 0;
    return static_cast<int>(count);
}

int TComPort::Read(std::span<char> buffer, std::uint32_t length) {
    if (!open_)
        return V24_NotOpen;
    // The sum is in 64 bits, so a length of 0xFFFFFFFF plus the NUL byte cannot wrap to 0.
    std::uint64_t needed = static_cast<std::uint64_t>(length) + (keinString_ ? 0 : 1);
    if (needed > buffer.size())
        return V24_BufferTooSmall;
    return Read(buffer.data(), length);
}

int TComPort::BytesWaiting() const {
    if (!open_)
        return V24_NotOpen;
    return static_cast<int>(BytesInInputQueue(handle_));
}

int TComPort::Write(const char* data, int length, bool async) {
    if (!open_)
        return V24_NotOpen;
    if (data == nullptr || length < -1)
        return V24_BufferTooSmall;
    // -1 means NUL-terminated text. The two framing bytes must fit into V24_TxBufferSize along
    // with the data.
    std::size_t count = length == -1 ? std::strlen(data) : static_cast<std::size_t>(length);
    std::size_t framing = handshake_ == Qev_XonXoff ? 2 : 0;
    if (count + framing > V24_TxBufferSize)
        return V24_BufferTooSmall;
    return HandOver(data, static_cast<std::uint32_t>(count), async);
}

int TComPort::Write(std::span<const char> data, int length, bool async) {
    if (!open_)
        return V24_NotOpen;
    if (length == -1) {
        // The text ends at its NUL, or at the end of what was passed.
        auto end = std::find(data.begin(), data.end(), '\0');
        length = static_cast<int>(end - data.begin());
    }
    // A length beyond the span's size is refused, not read past.
    if (length < 0 || static_cast<std::size_t>(length) > data.size())
        return V24_BufferTooSmall;
    return Write(data.data(), length, async);
}

int TComPort::HandOver(const char* data, std::uint32_t length, bool async) {
    // One write at a time: V24_Busy while the previous one runs, and V24_ShortWrite while a
    // transmit error stays uncleared, until GetWriteStatus clears it.
    if (!writeThread_->Idle())
        return V24_Busy;
    if (writeThread_->TxError())
        return V24_ShortWrite;
    std::uint8_t* out = writeThread_->Buffer();
    std::uint32_t count = 0;
    // XOFF goes first, the data next and XON last: 5 data bytes become 7 bytes, and the count
    // returned includes both framing bytes.
    if (handshake_ == Qev_XonXoff)
        out[count++] = XoffByte;
    std::memcpy(out + count, data, length);
    count += length;
    if (handshake_ == Qev_XonXoff)
        out[count++] = XonByte;
    NoteLineTime(count);
    if (async) {
        // An asynchronous write returns the byte count at once. A synchronous one returns what
        // SendSync reports.
        writeThread_->StartAsync(count, currentTimeouts_);
        return static_cast<int>(count);
    }
    return writeThread_->SendSync(count, currentTimeouts_);
}

void TComPort::NoteLineTime(std::uint32_t bytes) {
    if (currentDcb_.BaudRate == 0)
        return;
    // Start bit, data bits, one bit of parity if any, and 2 stop bits for any setting other than
    // 0. At 8N1 and 115200 bit/s that is 10 bits a byte, so 7 bytes take 70 * 1,000,000 / 115200 =
    // 607 microseconds.
    const std::uint64_t bitsPerByte = 1u + currentDcb_.ByteSize + (currentDcb_.Parity != 0 ? 1u : 0u) +
                                      (currentDcb_.StopBits != 0 ? 2u : 1u);
    const auto lineTime = std::chrono::microseconds(bytes * bitsPerByte * 1'000'000u / currentDcb_.BaudRate);
    // An idle line counts from now; a busy one adds the new bytes after what is still queued.
    lineBusyUntil_ = std::max(std::chrono::steady_clock::now(), lineBusyUntil_) + lineTime;
}

void TComPort::WaitUntilLineIdle() {
    // Restoring the saved settings while the last command is still on the line would send its
    // tail at another rate; the instrument's UART (or a pseudo-terminal's reader, which judges the
    // bytes by the rate it sees) then gets garbage instead of, say, the final end command. The
    // driver's drain covers real UARTs; the line-time estimate with a small margin covers links
    // that report nothing. Both bounded, so a peer that holds the line cannot hold the close.
    constexpr auto margin = std::chrono::milliseconds(20);
    constexpr auto longest = std::chrono::milliseconds(2000);
    const auto start = std::chrono::steady_clock::now();
    DrainOutput(handle_, longest);
    const auto now = std::chrono::steady_clock::now();
    // The whole close waits at most 2000 ms from start, including the drain.
    const auto until = std::min(lineBusyUntil_ + margin, start + longest);
    // A default time point means nothing was written, or the output was purged, so there is no
    // wait.
    if (lineBusyUntil_ != std::chrono::steady_clock::time_point{} && until > now)
        std::this_thread::sleep_until(until);
}

int TComPort::GetWriteStatus() {
    if (open_)
        writeThread_->ClearTxError();
    // Returns 0 in every case. Its effect is clearing the transmit error so the next HandOver can
    // proceed.
    return 0;
}

// --- Line state of the open port ---

void TComPort::ApplyDcb(const DCB& dcb) {
    currentDcb_ = dcb;
    // currentDcb_ takes the new settings even when the device refuses them; settingsAccepted_
    // records whether it took them.
    settingsAccepted_ = ApplyLineTermios(handle_, MapDcbToTermios(dcb));
    SetModemLines(handle_, WantsDtr(dcb), WantsRts(dcb));
}

void TComPort::ChangeBaudrate(BaudTag baud) {
    // Changes only the open port, never the record. On a closed port, or with a value outside the
    // table, it does nothing.
    if (!open_ || !InRange(baud, BaudTagCount))
        return;
    DCB dcb = currentDcb_;
    dcb.BaudRate = BaudRateOf(baud);
    ApplyDcb(dcb);
}

void TComPort::ChangeHandShake(HandshakeTag handshake) {
    if (!open_ || !InRange(handshake, HandshakeTagCount))
        return;
    DCB dcb = currentDcb_;
    ApplyHandshake(dcb, handshake);
    ApplyDcb(dcb);
    // handshake_ follows the new mode, so HandOver frames the next write to match.
    handshake_ = handshake;
}

void TComPort::ChangeV24Parameter(BaudTag baud, StopBitTag stopBits, ParitaetTag parity, bool noNull) {
    // A value outside its table changes nothing, on the port or in the record.
    if (!InRange(baud, BaudTagCount) || !InRange(stopBits, StopBitTagCount) ||
        !InRange(parity, ParitaetTagCount))
        return;
    // The port changes only while it is open, but the record changes either way, so the next Open
    // uses the new values.
    if (open_) {
        DCB dcb = currentDcb_;
        dcb.BaudRate = BaudRateOf(baud);
        dcb.StopBits = static_cast<std::uint8_t>(stopBits);
        dcb.Parity = static_cast<std::uint8_t>(parity);
        dcb.fNull = noNull;
        ApplyDcb(dcb);
    }
    V24ParameterTag& record = v24_.Record();
    record.Baudrate = baud;
    record.StopBits = stopBits;
    record.Paritaet = parity;
    record.KeinNullZeichen = noNull;
}

void TComPort::ChangeV24TimeOut(std::int32_t rxConst, std::int32_t txConst, std::int32_t rxPerByte,
                                std::int32_t txPerByte) {
    if (open_) {
        COMMTIMEOUTS& t = currentTimeouts_;
        // -1 leaves a timeout as it is.
        if (rxConst != -1)
            t.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(rxConst);
        if (txConst != -1)
            t.WriteTotalTimeoutConstant = static_cast<std::uint32_t>(txConst);
        if (rxPerByte != -1) {
            t.ReadTotalTimeoutMultiplier = static_cast<std::uint32_t>(rxPerByte);
            // A zero constant together with a zero per-byte read timeout puts 1 on the port, while
            // the record keeps the 0 it was given.
            if (t.ReadTotalTimeoutConstant == 0 && rxPerByte == 0)
                t.ReadTotalTimeoutConstant = 1;
        }
        if (txPerByte != -1)
            t.WriteTotalTimeoutMultiplier = static_cast<std::uint32_t>(txPerByte);
    }
    V24ParameterTag& record = v24_.Record();
    if (rxConst != -1)
        record.RXTimeOut = rxConst;
    if (txConst != -1)
        record.TXTimeOut = txConst;
    if (rxPerByte != -1)
        record.RXTimeOutproChar = rxPerByte;
    if (txPerByte != -1)
        record.TXTimeOutproChar = txPerByte;
}

void TComPort::ChangeRXNotifyDelay(std::uint32_t ms) {
    // The delay lives in the read thread only. It is not stored in the record and is lost when the
    // port closes.
    if (open_)
        readThread_->SetDelay(ms);
}

std::int32_t TComPort::GetRXNotificationTime() const {
    return open_ ? static_cast<std::int32_t>(readThread_->Delay()) : 0;
}

DCB TComPort::LoadV24Parameter() const {
    return currentDcb_;
}

void TComPort::SaveV24Parameter(const DCB* dcb) {
    // Applies the given DCB to the open port; the record does not change.
    if (open_ && dcb != nullptr)
        ApplyDcb(*dcb);
}

COMMTIMEOUTS TComPort::LoadV24TimeOut() const {
    return currentTimeouts_;
}

void TComPort::SaveV24TimeOut(const COMMTIMEOUTS* timeouts) {
    // Only the in-memory timeouts change; reads and writes that come later use them.
    if (open_ && timeouts != nullptr)
        currentTimeouts_ = *timeouts;
}

void TComPort::SaveLastV24Parameter() {
    if (!open_)
        return;
    // LoadLastV24Parameter does nothing until this has run once on an open port.
    lastDcb_ = currentDcb_;
    lastSaved_ = true;
}

void TComPort::LoadLastV24Parameter() {
    if (open_ && lastSaved_)
        ApplyDcb(lastDcb_);
}

void TComPort::ClearBuffer(std::uint32_t flags) {
    if (!open_)
        return;
    // TXABORT stops the write thread's send, the RX flags flush the input queue and TXCLEAR
    // flushes the output queue.
    if ((flags & PURGE_TXABORT) != 0)
        writeThread_->Abort();
    FlushDevice(handle_, (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0, (flags & PURGE_TXCLEAR) != 0);
    if ((flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0)
        lineBusyUntil_ = {}; // what was dropped will never be on the line: Close need not wait for it
}

void TComPort::Reset_SetAktiv() {
    if (open_)
        readThread_->ClearAktiv();
}

void TComPort::TXSuspend() {
    if (open_)
        writeThread_->Abort();
}

void TComPort::Reset_Events() {}

void TComPort::InjectLineErrors(std::uint32_t flags) {
    if (open_)
        readThread_->InjectLineErrors(flags);
}

std::uint64_t TComPort::ReceivedDataEvents() const {
    return open_ ? readThread_->DataEvents() : 0;
}

// --- Port lists ---

void TComPort::Check_AllV24() {
    // Both lists and counts are rebuilt from scratch. Every entry goes into deviceList_, but only
    // usable ones into usableList_.
    std::fill(deviceList_.begin(), deviceList_.end(), 0);
    std::fill(usableList_.begin(), usableList_.end(), 0);
    deviceCount_ = 0;
    usableCount_ = 0;
    unusablePorts_.clear();
    for (const TPortEntry& entry : ListComPorts()) {
        // Unusable entries are noted before the limit check, so the entry that meets a full list
        // is still noted before the loop ends.
        if (!entry.Usable)
            unusablePorts_.push_back(entry);
        if (deviceCount_ >= V24_MaxPorts)
            break;
        // ComNumber counts from 1 and the lists hold 0-based indexes: COM3 is stored as 2.
        std::int32_t index = entry.ComNumber - 1;
        deviceList_[static_cast<std::size_t>(deviceCount_++)] = index;
        if (entry.Usable)
            usableList_[static_cast<std::size_t>(usableCount_++)] = index;
    }
}

std::int32_t TComPort::Get_DeviceV24(int i) const {
    return ListEntry(deviceList_, i);
}

std::int32_t TComPort::Get_UseableV24(int i) const {
    return ListEntry(usableList_, i);
}

// --- Dialog ---

void TComPort::OpenDialog() {
    // The port list is refreshed, and the record reread from the settings file, before the dialog
    // shows them.
    Check_AllV24();
    V24ParameterTag record = *v24_.GetParameter(StreamOn, configPath_ + Datei);
    // Without a dialog callback, nothing is shown and nothing changes.
    if (!dialog_)
        return;
    // Only the first deviceCount_ entries are filled, so the dialog gets exactly the ports found.
    std::vector<std::int32_t> ports(deviceList_.begin(), deviceList_.begin() + deviceCount_);
    if (!dialog_(record, v24Dialog_, language_, ports))
        return;
    v24_.SetParameter(&record);
    // An open port is reopened on the port the dialog chose, and shows an error box if that fails.
    if (open_) {
        Close();
        Open(window_, threadId_, record.Schnittstelle, true);
    }
}

} // namespace comport
