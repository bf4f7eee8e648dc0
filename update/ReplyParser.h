// Turns the bytes an instrument sends into the replies the update form acts on.
//
// The meters answer in CR LF terminated text lines marked "I."/"B." (information with a code and an
// optional "#" argument), "$" (a numeric value), a final "!" (acknowledged), "A."/"C." (command
// echo) or a final "?" (rejected). Measuring heads answer outside the line structure, with a binary
// identification frame 0x68 L L 0x68 ... 0x16 or a single byte (0x90 or 'Q'). TReplyParser collects
// what each port delivers and yields, for every complete line or head answer, the events the form
// posts into its queue. It does no I/O: the form reads the port and feeds the bytes in. A letter Q
// behind the "I."/"B." mark of a reply whose line end has not arrived yet is text of that reply,
// not a head's answer.
//
// Each port has a receive buffer of its own, bounded at ReceiveBufferSize bytes, so that partial
// lines from two instruments answering at once never run into one another. A line longer than
// MaxLineLength characters, or pending data that fills the buffer without a line end, is dropped
// as a whole (up to and including its CR LF) and reported as ReplyKind::LineDropped.
#pragma once

#include "core/Events.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace update {

constexpr std::size_t ReceiveBufferSize = 1000;
constexpr std::size_t MaxLineLength = 499;     // the line buffer holds 500 bytes with its NUL
constexpr std::size_t MaxReplyTextLength = 99; // the kept reply text holds 100 bytes with its NUL

enum class ReplyKind {
    LineReceived,       // a complete line arrived; for the debug log only, nothing is posted
    Information,        // "I."/"B." reply: Code = the number, Text = the argument after "#"
    Numeric,            // "$" reply: Code = the number after the line's mark, Value = the number after "$"
    Acknowledged,       // final "!": Code 10010
    CommandEcho,        // "A." or "C.": Code 10011
    Rejected,           // final "?": Code 10012
    HeadIdentification, // identification frame of a measuring head: Code 10042, Text = its text
    HeadByte,           // single-byte head answer: Code 10044, ByteValue = the byte sign-extended
    LineDropped,        // an over-long line was thrown away; Text says how long it was
};

struct ReplyEvent {
    ReplyKind Kind = ReplyKind::LineReceived;
    // The signal code to post; 0 for the log-only kinds (and for a reply without a number, which
    // posting drops).
    std::int32_t Code = 0;
    std::string Text;
    float Value = 0.0f;
    std::int32_t ByteValue = 0;
    // The port the bytes came from, as the caller named it when feeding them.
    int Port = 0;
    // The first event of this kind makes its port the selected one when none is selected yet.
    bool SelectsPort = false;
};

class TReplyParser {
public:
    // Appends the bytes read from a port and returns the events of every line and head answer
    // they complete, in the order they arrived.
    std::vector<ReplyEvent> Feed(int port, std::span<const std::uint8_t> bytes);
    std::vector<ReplyEvent> Feed(int port, std::string_view bytes);

    // Empties every port's receive buffer (the search does this at each baud-rate step).
    void Clear();

    // Bytes still waiting in a port's buffer for the rest of their line or frame.
    std::size_t Pending(int port) const;

    // What the last accepted line left behind.
    bool ReplySeen() const { return replySeen_; }
    std::int32_t LastReplyCode() const { return lastReplyCode_; }
    const std::string& LastReplyText() const { return lastReplyText_; }
    const std::string& LastArgument() const { return lastArgument_; }
    float LastValue() const { return lastValue_; }

private:
    struct PortBuffer {
        std::string Bytes;
        bool SkippingOverlongLine = false;
    };

    void Parse(int port, PortBuffer& buffer, std::vector<ReplyEvent>& events);
    bool TakeLine(int port, PortBuffer& buffer, std::vector<ReplyEvent>& events);
    bool TakeHeadFrame(int port, PortBuffer& buffer, std::vector<ReplyEvent>& events);
    void TakeHeadByte(int port, PortBuffer& buffer, std::vector<ReplyEvent>& events);
    void ParseLine(int port, const std::string& line, std::vector<ReplyEvent>& events);
    std::size_t SkipRestOfOverlongLine(PortBuffer& buffer, std::string_view& incoming);

    std::map<int, PortBuffer> buffers_;
    bool replySeen_ = false;
    std::int32_t lastReplyCode_ = 0;
    std::string lastReplyText_;
    std::string lastArgument_;
    float lastValue_ = 0.0f;
};

// Posts the events that carry a signal into the queue: replies with their text or float, the
// acknowledgement, echo and rejection signals, head answers with their text or byte. Log-only
// kinds are not posted, nor is a reply whose number is 0. Returns how many were queued.
int PostReplyEvents(TEventQueue& queue, const std::vector<ReplyEvent>& events);

// The decimal number at the start of text, as the instruments write reply codes; 0 when text does
// not start with a digit or the number does not fit.
std::int32_t ReadReplyCode(std::string_view text);
// The number at the start of text as a 32-bit float (leading blanks and a sign allowed); 0 when
// there is none.
float ReadReplyValue(std::string_view text);

} // namespace update
