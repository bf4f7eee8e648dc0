/*
 * Runs the download to a basic loader that talks in plain text. TTermProg listens on the event
 * queue, reads the loader's text from the port, turns known phrases into signals, and streams an
 * S-record image in chunks once the loader asks for it. Start wires up the queue, port and
 * display, switches the line to the loader settings and arms a silence watchdog. Receive posts the
 * phrases it finds as signals, and EventHandler routes them to Preparing, OpenImage, SendChunk,
 * Programmed or Abort. OpenImage reads and checks the whole image before any byte is sent.
 * SendChunk sends one chunk per SignalTermSendChunk and posts the next, waiting on a retry timer
 * while the port is busy.
 */
#include "programmers/Termprogmain.h"

#include "comport/ComPort.h"
#include "core/Timer.h"
#include "platform/FileLookup.h"
#include "programmers/Infotext.h"

#include <algorithm>
#include <cctype>

namespace programmers {

// TakeLoaderTexts checks the rows in this order. Several texts share a signal: both version lines,
// both spellings of the defect message, and the three programmed messages.
const std::array<TLoaderText, 15> LoaderTexts{{
    {"Basic-Loader  |", SignalTermBanner},
    {"Basic-Loader / 1.01", SignalTermVersion},
    {"Basic-Loader / 1.02", SignalTermVersion},
    {"Flash-Memory erased !", SignalTermErased},
    {"Flash-Memory (1/2) erased !", SignalTermHalfErased},
    {"Flash-Memory programmed", SignalTermProgrammed},
    {"Waiting for S-Record !", SignalTermWaiting},
    {"S-Record defect!", SignalTermRecordDefect},
    {"Record defekt!", SignalTermRecordDefect},
    {"Ready PC ?  Seg=0", SignalTermReadySegment0},
    {"Ready PC ?  Seg=1", SignalTermReadySegment1},
    {"Erasing Flash-Memory (1) !", SignalTermErasing},
    {"Erasing Flash-Memory (2) !", SignalTermErasing},
    {"Flash-Memory (1) programmed !", SignalTermProgrammed},
    {"Flash-Memory (2) programmed !", SignalTermProgrammed},
}};

namespace {

// The transmitter is still sending the previous chunk: try again this much later.
constexpr std::uint32_t WriteRetryMs = 20;
// The write result meaning the transmitter is still busy. Any other result of 0 or less ends the
// stream.
constexpr int PortBusy = -1;

// Accepts upper- and lower-case digits; -1 for any other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What is wrong with one S-record line (without its line end), or an empty text.
std::string CheckRecord(std::string_view line) {
    // Four characters is the least a record can have: the type plus one byte pair.
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9')
        return "not an S-record";
    if ((line.size() - 2) % 2 != 0)
        return "odd number of hexadecimal digits";
    unsigned sum = 0;
    std::size_t bytes = 0;
    int count = -1;
    for (std::size_t i = 2; i < line.size(); i += 2) {
        const int high = HexValue(line[i]);
        const int low = HexValue(line[i + 1]);
        if (high < 0 || low < 0)
            return "not a hexadecimal digit";
        const int value = high * 16 + low;
        if (count < 0)
            count = value;
        sum += static_cast<unsigned>(value);
        ++bytes;
    }
    if (static_cast<std::size_t>(count) != bytes - 1)
        return "count does not match the record";
    if ((sum & 0xFF) != 0xFF)
        return "checksum wrong";
    return {};
}

class TComPortTermLink : public ITermPort {
public:
    explicit TComPortTermLink(comport::TComPort& port) : port_(port) {}

    int Read(std::span<char> buffer) override {
        // The component may store a terminating 0 behind the bytes: leave room for it.
        if (buffer.size() < 2)
            return 0;
        return port_.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size() - 1));
    }
    int Write(std::span<const std::uint8_t> bytes) override {
        return port_.Write(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), true);
    }
    // The line the basic loader speaks: RTS/CTS handshake at 19200 baud.
    void SwitchToLoaderLine() override {
        port_.ChangeHandShake(comport::RTS_CTS);
        port_.ChangeBaudrate(comport::B_19200);
    }

private:
    comport::TComPort& port_;
};

} // namespace

// Each row is matched at most once per call, and only its first occurrence is removed. A repeated
// text stays in the buffer for the next call. Signals come in table order, not in the order the
// text arrived.
std::vector<std::int32_t> TakeLoaderTexts(std::string& buffer) {
    std::vector<std::int32_t> signals;
    for (const TLoaderText& text : LoaderTexts) {
        if (std::size_t at = buffer.find(text.Text); at != std::string::npos) {
            buffer.erase(at, text.Text.size());
            signals.push_back(text.Signal);
        }
    }
    return signals;
}

// Keeps only the newest TermReceiveBytes characters. A phrase split across reads still matches
// once its tail arrives, but a part pushed off the front is lost.
void AppendReceived(std::string& buffer, std::string_view received) {
    buffer.append(received);
    if (buffer.size() > TermReceiveBytes)
        buffer.erase(0, buffer.size() - TermReceiveBytes);
}

// Returns nothing once sent reaches or passes total, so an empty image yields no chunk. Last marks
// the chunk whose end reaches total, which may be a short one.
std::optional<TChunk> NextChunk(std::size_t total, std::size_t sent) {
    if (sent >= total)
        return std::nullopt;
    TChunk chunk;
    chunk.Offset = sent;
    chunk.Count = std::min(TermChunkBytes, total - sent);
    chunk.Last = sent + chunk.Count >= total;
    return chunk;
}

// Reply '0' selects the H image and any other value the L image. SendChunk shows the same choice
// as the "H" or "L" status prefix.
std::string TermImageName(char reply208) {
    return reply208 == '0' ? "L3_TermH.A37" : "L3_TermL.A37";
}

// The size limit is checked first. Lines split on LF with an optional CR removed. Blank lines are
// skipped but still counted, so reported line numbers match the file. Type 7, 8 or 9 ends the
// image; any non-blank line after it fails, and the image needs at least one record and an end
// record.
std::string CheckSRecordImage(std::span<const std::uint8_t> image) {
    if (image.size() > TermImageBytes)
        return "larger than " + std::to_string(TermImageBytes) + " bytes";
    std::string_view text(reinterpret_cast<const char*>(image.data()), image.size());
    std::size_t lineNumber = 0;
    std::size_t records = 0;
    bool ended = false;
    while (!text.empty()) {
        ++lineNumber;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (ended)
            return "line " + std::to_string(lineNumber) + ": record after the end record";
        if (std::string problem = CheckRecord(line); !problem.empty())
            return "line " + std::to_string(lineNumber) + ": " + problem;
        ++records;
        ended = line[1] >= '7' && line[1] <= '9';
    }
    if (records == 0)
        return "no S-records";
    if (!ended)
        return "no end record (S7, S8 or S9)";
    return {};
}

std::unique_ptr<ITermPort> MakeTermPortLink(comport::TComPort& port) {
    return std::make_unique<TComPortTermLink>(port);
}

// --- The terminal record ---------------------------------------------------------------------------

TTermProg::~TTermProg() {
    // The listener is removed only if Start attached it.
    StopTimers();
    if (queue_ != nullptr)
        RemoveListener(*queue_, MakeCallback(this, &TTermProg::EventHandler));
}

// The listener is attached before the line switch, and the watchdog is armed last, so silence is
// measured from the start.
void TTermProg::Start(const TTermSetup& setup) {
    if (queue_ != nullptr)
        return; // one terminal per program run: a repeated start changes nothing
    queue_ = setup.Queue;
    port_ = setup.Port;
    display_ = setup.Display;
    language_ = setup.Language;
    reply208_ = setup.Reply208;
    directory_ = setup.Directory;
    silenceLimitMs_ = setup.SilenceLimitMs;
    AddListener(*queue_, MakeCallback(this, &TTermProg::EventHandler));
    port_->SwitchToLoaderLine();
    stop_ = false;
    received_.clear();
    image_.clear();
    sent_ = 0;
    ArmWatchdog();
}

// After this, OpenImage and SendChunk do nothing. The listener stays and TerminalFinished is not
// called.
void TTermProg::Stop() {
    stop_ = true;
    StopTimers();
}

std::string TTermProg::Text(std::string_view german, std::string_view english) const {
    return std::string(language_ == 1 ? english : german);
}

// Timer events are matched against the retry and watchdog slots. Unmatched timers and unlisted
// signals pass on unchanged to later listeners, and handled ones are cleared. The retry slot takes
// TimerStop's result before SendChunk runs, because SendChunk does nothing while retrySlot_ is
// non-zero.
TEventRecord TTermProg::EventHandler(TEventQueue&, TEventRecord event) {
    if (event.Kind == evTimer && retrySlot_ != 0 && event.Code == retrySlot_) {
        retrySlot_ = TimerStop(retrySlot_);
        SendChunk();
        return ClearEvent();
    }
    if (event.Kind == evTimer && watchdogSlot_ != 0 && event.Code == watchdogSlot_) {
        watchdogSlot_ = TimerStop(watchdogSlot_);
        display_->MemoAdd(
            Text("Der Basic-Loader antwortet nicht mehr.\r\n", "The Basic-Loader does not answer.\r\n"));
        Abort();
        return ClearEvent();
    }
    if (event.Kind != evSignal)
        return event;
    switch (event.Code) {
    case SignalPortData:
        Receive();
        break;
    case SignalTermErasing:
        Preparing();
        break;
    case SignalTermWaiting:
        OpenImage();
        break;
    case SignalTermSendChunk:
        SendChunk();
        break;
    case SignalTermProgrammed:
        Programmed();
        break;
    case SignalTermRecordDefect:
        display_->MemoAdd(std::string(InfoTermTransmitError[language_]));
        Abort();
        break;
    case SignalTermAbort:
        Abort();
        break;
    default:
        return event;
    }
    return ClearEvent();
}

// The array has one byte more than TermReadBytes because the port link reads one byte less than
// the span it gets. Every read that brings data restarts the watchdog. Found texts are posted to
// the queue rather than handled here, so they arrive through EventHandler like any other signal.
void TTermProg::Receive() {
    std::array<char, TermReadBytes + 1> chunk{};
    // Everything that is there now, in reads of 150 characters; the buffer keeps the newest text.
    for (std::size_t reads = 0; reads <= TermReceiveBytes / TermReadBytes; ++reads) {
        const int count = port_->Read(chunk);
        if (count <= 0)
            break;
        const auto length = std::min<std::size_t>(static_cast<std::size_t>(count), TermReadBytes);
        AppendReceived(received_, std::string_view(chunk.data(), length));
        if (watchdogSlot_ != 0)
            TimerRestart(watchdogSlot_);
        if (length < TermReadBytes)
            break;
    }
    for (std::int32_t signal : TakeLoaderTexts(received_))
        PostSignal(*queue_, signal);
}

void TTermProg::Preparing() {
    display_->MemoClear();
    display_->MemoAdd(std::string(InfoTermPreparing[language_]));
}

// Nothing is sent until the image has been read and checked.
void TTermProg::OpenImage() {
    if (stop_ || streaming_)
        return; // a repeated request during the stream must not start a second one
    const std::string name = TermImageName(reply208_);
    std::vector<std::uint8_t> image;
    std::string error;
    const std::filesystem::path path = platform::ResolveExistingPath(directory_ / name);
    if (!platform::ReadWholeFile(path, image, &error, TermImageBytes + 1)) {
        std::string text(InfoTermFileError[language_]);
        // The message table names "L3_TermL.A37", twelve characters, and the chosen file name
        // replaces it.
        if (std::size_t at = text.find("L3_TermL.A37"); at != std::string::npos)
            text.replace(at, 12, name);
        display_->ErrorBox(text, " Error ");
        Abort();
        return;
    }
    // The loader has erased its flash already; a damaged file must still not reach it.
    if (std::string problem = CheckSRecordImage(image); !problem.empty()) {
        display_->ErrorBox(name + ": " + problem, " Error ");
        Abort();
        return;
    }
    // The image, counter and flag are in place before the first send signal is posted.
    display_->SetProgressMax(100);
    display_->MemoAdd(std::string(InfoTermProgramming[language_]));
    image_ = std::move(image);
    sent_ = 0;
    streaming_ = true;
    display_->SetStatusPanel("");
    display_->SetProgressVisible(true);
    PostSignal(*queue_, SignalTermSendChunk);
}

// Does nothing while stopped, not streaming, or waiting for the retry timer. The bar shows the
// share sent, e.g. 3000 of 12000 bytes is 25 %. The status becomes "HT " or "LT " when the write
// failed.
void TTermProg::SendChunk() {
    if (stop_ || !streaming_ || retrySlot_ != 0)
        return;
    std::optional<TChunk> chunk = NextChunk(image_.size(), sent_);
    if (!chunk) {
        streaming_ = false;
        return;
    }
    const int result =
        port_->Write(std::span<const std::uint8_t>(image_).subspan(chunk->Offset, chunk->Count));
    if (result == PortBusy) {
        RetryWriteLater();
        return;
    }
    const bool failed = result <= 0;
    if (!failed) {
        sent_ += chunk->Count;
        if (watchdogSlot_ != 0)
            TimerRestart(watchdogSlot_);
        if (chunk->Last)
            streaming_ = false;
        else
            PostSignal(*queue_, SignalTermSendChunk);
    }
    const double percent =
        image_.empty() ? 100.0 : 100.0 * static_cast<double>(sent_) / static_cast<double>(image_.size());
    display_->SetProgressPosition(static_cast<int>(percent));
    std::string status = reply208_ == '0' ? "H  " : "L  ";
    if (failed)
        status[1] = 'T';
    display_->ShowProgressText(status, percent);
    if (failed) {
        // An earlier write stopped short or the port is gone: part of a chunk may be on the line,
        // so sending it again would hand the loader doubled records. The stream ends here.
        display_->MemoAdd(std::string(InfoTermTransmitError[language_]));
        Abort();
    }
}

// At most one retry timer runs at a time.
void TTermProg::RetryWriteLater() {
    if (retrySlot_ == 0)
        retrySlot_ = TimerStart(WriteRetryMs);
}

// Both timers stop first, so neither the watchdog nor a late retry can act after success.
void TTermProg::Programmed() {
    StopTimers();
    streaming_ = false;
    display_->MemoClear();
    display_->MemoAdd(std::string(InfoTermDone[language_]));
    display_->Beep();
    display_->ShowProgressText("", -10);
    display_->TerminalFinished(true);
}

// stop_ makes any send or open signal still in the queue do nothing.
void TTermProg::Abort() {
    display_->MemoAdd(std::string(InfoTermAbort[language_]));
    stop_ = true;
    streaming_ = false;
    StopTimers();
    display_->TerminalFinished(false);
}

// Arms only when no watchdog runs yet. A limit of 0 or less switches the watchdog off.
void TTermProg::ArmWatchdog() {
    if (watchdogSlot_ == 0 && silenceLimitMs_ > 0)
        watchdogSlot_ = TimerStart(silenceLimitMs_);
}

void TTermProg::StopTimers() {
    retrySlot_ = TimerStop(retrySlot_);
    watchdogSlot_ = TimerStop(watchdogSlot_);
}

} // namespace programmers
