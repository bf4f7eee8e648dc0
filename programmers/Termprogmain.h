// The Basic-Loader terminal: a second firmware streamed to an instrument's plain-text boot loader.
//
// Some instruments carry a second processor whose boot loader, the Basic-Loader, talks in plain
// text at 19200 baud. Once the update form has sent "A.2005" and the instrument acknowledged, the
// terminal unit takes over the line for the rest of the program run: it recognises the loader's
// status texts in what arrives ("Waiting for S-Record !", "Flash-Memory programmed", ...), turns
// them into signals, and on the loader's request streams the prepared S-record file to it in
// chunks of 2000 bytes while the window shows the percentage. When the loader reports its flash
// programmed the user is told to restart the instrument; a defective record or a broken line ends
// the stream with the abort text.
#pragma once

#include "core/Events.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace comport {
class TComPort;
}

namespace programmers {

// Signals of the loader texts (posted for the terminal unit and the form).
inline constexpr std::int32_t SignalTermBanner = 100;
inline constexpr std::int32_t SignalTermVersion = 101;
inline constexpr std::int32_t SignalTermErased = 102;
inline constexpr std::int32_t SignalTermHalfErased = 103;
inline constexpr std::int32_t SignalTermProgrammed = 104;
inline constexpr std::int32_t SignalTermWaiting = 105;
inline constexpr std::int32_t SignalTermSendChunk = 106;
inline constexpr std::int32_t SignalTermRecordDefect = 108;
inline constexpr std::int32_t SignalTermReadySegment0 = 110;
inline constexpr std::int32_t SignalTermReadySegment1 = 111;
inline constexpr std::int32_t SignalTermErasing = 112;
inline constexpr std::int32_t SignalTermAbort = 2;

// The fifteen loader texts in the order they are searched for.
struct TLoaderText {
    std::string_view Text;
    std::int32_t Signal;
};
extern const std::array<TLoaderText, 15> LoaderTexts;

// Size of one chunk of the image stream, of the receive buffer and of the image.
inline constexpr std::size_t TermChunkBytes = 2000;
inline constexpr std::size_t TermReceiveBytes = 4000;
inline constexpr std::size_t TermImageBytes = 2'500'000;
// Characters taken from the port per notification.
inline constexpr std::size_t TermReadBytes = 150;

// Takes every recognised text out of buffer: for each text in list order its first occurrence is
// removed and its signal listed (so two texts in one read give their signals in list order, not in
// order of arrival).
std::vector<std::int32_t> TakeLoaderTexts(std::string& buffer);
// Appends received text, dropping the oldest characters when the buffer would pass its bound
// (text that matches no loader text piles up otherwise).
void AppendReceived(std::string& buffer, std::string_view received);

// The next chunk of the stream: where it starts, how long it is, whether it is the last one. The
// chunk that reaches the end of the image is the last; an image of a whole number of chunks ends
// with its last full chunk (never an empty chunk after it), and an empty image has no chunk.
struct TChunk {
    std::size_t Offset = 0;
    std::size_t Count = 0;
    bool Last = true;
};
std::optional<TChunk> NextChunk(std::size_t total, std::size_t sent);

// The image file for the reply character of code 208: '0' the H file, anything else the L file.
std::string TermImageName(char reply208);
// Checks a whole image before anything of it is sent: S-records only (type S0 to S9, hexadecimal
// digits, the count matching the line, the checksum right), CR/LF line ends, at most
// TermImageBytes. An empty text when it is sound, else what is wrong (with the line number).
std::string CheckSRecordImage(std::span<const std::uint8_t> image);

// What the terminal unit shows: the form's memo, status panel 4, progress bar and title.
class ITermDisplay {
public:
    virtual ~ITermDisplay() = default;
    virtual void MemoClear() = 0;
    // The text goes through the form's placeholder substitution (NAME, COM X, DATEI).
    virtual void MemoAdd(const std::string& text) = 0;
    virtual void SetStatusPanel(const std::string& text) = 0;
    virtual void SetProgressMax(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void SetProgressVisible(bool visible) = 0;
    virtual void ShowProgressText(std::string_view text, double percent) = 0;
    virtual void ErrorBox(const std::string& text, const std::string& caption) = 0;
    virtual void Beep() = 0;
    // The stream ended: true after the loader reported its flash programmed, false after an abort.
    virtual void TerminalFinished(bool programmed) = 0;
};

// The line as the terminal unit uses it.
class ITermPort {
public:
    virtual ~ITermPort() = default;
    // Characters read (at most buffer.size()); 0 or less when nothing could be read.
    virtual int Read(std::span<char> buffer) = 0;
    // Hands bytes to the transmitter without waiting for them to go out: the count, or the port
    // component's status (-1 transmitter still busy, -100 an earlier write stopped short, -10 closed).
    virtual int Write(std::span<const std::uint8_t> bytes) = 0;
    // RTS/CTS handshake and 19200 baud: the Basic-Loader's line.
    virtual void SwitchToLoaderLine() = 0;
};

// ITermPort over the form's TComPort.
std::unique_ptr<ITermPort> MakeTermPortLink(comport::TComPort& port);

// Everything the terminal unit is lent by the form when it starts.
struct TTermSetup {
    TEventQueue* Queue = nullptr;
    ITermPort* Port = nullptr;
    ITermDisplay* Display = nullptr;
    int Language = 0;
    char Reply208 = 0;
    std::filesystem::path Directory; // where the image files are
    // Without a byte from the loader or a chunk sent for this long the stream is given up.
    std::uint32_t SilenceLimitMs = 60000;
};

// The terminal record. One per program run, created by the form on signal 10025; it listens on the
// queue from Start until it is destroyed.
class TTermProg {
public:
    TTermProg() = default;
    ~TTermProg();
    TTermProg(const TTermProg&) = delete;
    TTermProg& operator=(const TTermProg&) = delete;

    // Registers the listener, switches the line to the loader's settings and resets the stream.
    void Start(const TTermSetup& setup);
    // Freezes the chunk stream for good (an abort, or the form closing).
    void Stop();
    bool Started() const { return queue_ != nullptr; }
    bool Stopped() const { return stop_; }
    std::size_t Total() const { return image_.size(); }
    std::size_t Sent() const { return sent_; }

    TEventRecord EventHandler(TEventQueue& sender, TEventRecord event);

private:
    void Receive();
    void Preparing();
    void OpenImage();
    void SendChunk();
    void Programmed();
    void Abort();
    void RetryWriteLater();
    void ArmWatchdog();
    void StopTimers();
    std::string Text(std::string_view german, std::string_view english) const;

    TEventQueue* queue_ = nullptr;
    ITermPort* port_ = nullptr;
    ITermDisplay* display_ = nullptr;
    int language_ = 0;
    char reply208_ = 0;
    std::filesystem::path directory_;
    std::uint32_t silenceLimitMs_ = 60000;
    bool stop_ = false;
    std::string received_;
    std::vector<std::uint8_t> image_;
    std::size_t sent_ = 0;
    bool streaming_ = false;
    int retrySlot_ = 0;
    int watchdogSlot_ = 0;
};

} // namespace programmers
