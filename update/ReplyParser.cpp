// Reply parser of the meter command protocol: lines, numeric replies and measuring-head answers.
#include "update/ReplyParser.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace update {

namespace {

constexpr char LineEnd[] = "\r\n";
constexpr char FrameStart = 0x68;
constexpr char FrameStop = 0x16;
constexpr std::size_t HeadTextLength = 79; // the head identification field holds 80 bytes with NUL

// The three header variants of a head's identification frame, tried in this order, with the
// marks that enclose the identification text inside the frame.
struct HeadFrameVariant {
    char Length;
    char TextStart;
    char TextEnd;
};
constexpr std::array<HeadFrameVariant, 3> HeadFrameVariants{{
    {0x30, 0x1D, 0x0C},
    {0x31, 0x1E, 0x0A},
    {0x2C, 0x19, 0x0C},
}};

std::string HeaderOf(const HeadFrameVariant& variant) {
    return {FrameStart, variant.Length, variant.Length, FrameStart};
}

bool InsideInformationReply(std::string_view before) {
    return before.find("I.") != std::string_view::npos || before.find("B.") != std::string_view::npos;
}

std::size_t FirstOf(std::initializer_list<std::size_t> positions) {
    return std::min(positions);
}

} // namespace

std::int32_t ReadReplyCode(std::string_view text) {
    std::int32_t code = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (error != std::errc() || end == text.data() || text.front() == '-')
        return 0;
    return code;
}

float ReadReplyValue(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    float value = 0.0f;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc())
        return 0.0f;
    return value;
}

std::vector<ReplyEvent> TReplyParser::Feed(int port, std::span<const std::uint8_t> bytes) {
    return Feed(port, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<ReplyEvent> TReplyParser::Feed(int port, std::string_view incoming) {
    std::vector<ReplyEvent> events;
    PortBuffer& buffer = buffers_[port];
    while (!incoming.empty()) {
        if (buffer.SkippingOverlongLine) {
            SkipRestOfOverlongLine(buffer, incoming);
            continue;
        }
        // Never more than the buffer holds: what does not fit is parsed in the next round, after
        // the lines in front of it have made room.
        std::size_t room = ReceiveBufferSize - buffer.Bytes.size();
        std::size_t take = std::min(room, incoming.size());
        buffer.Bytes.append(incoming.substr(0, take));
        incoming.remove_prefix(take);
        Parse(port, buffer, events);
        if (buffer.Bytes.size() >= ReceiveBufferSize) {
            // A full buffer without a line end or a complete frame cannot become a reply: drop it
            // and the rest of its line, so that its tail is not mistaken for a reply of its own.
            events.push_back({ReplyKind::LineDropped, 0,
                              std::to_string(buffer.Bytes.size()) + " bytes without line end", 0.0f, 0, port,
                              false});
            buffer.SkippingOverlongLine = true;
            buffer.Bytes.erase(0, buffer.Bytes.size() - 1); // keep a CR that the LF may follow
        }
    }
    return events;
}

// Drops incoming bytes up to and including the CR LF that ends the over-long line.
std::size_t TReplyParser::SkipRestOfOverlongLine(PortBuffer& buffer, std::string_view& incoming) {
    bool lastWasCr = !buffer.Bytes.empty() && buffer.Bytes.back() == '\r';
    std::size_t skipped = 0;
    while (skipped < incoming.size()) {
        char byte = incoming[skipped++];
        if (lastWasCr && byte == '\n') {
            buffer.SkippingOverlongLine = false;
            break;
        }
        lastWasCr = byte == '\r';
    }
    buffer.Bytes.assign(lastWasCr && buffer.SkippingOverlongLine ? 1 : 0, '\r');
    incoming.remove_prefix(skipped);
    return skipped;
}

void TReplyParser::Clear() {
    buffers_.clear();
}

std::size_t TReplyParser::Pending(int port) const {
    auto it = buffers_.find(port);
    if (it == buffers_.end() || it->second.SkippingOverlongLine)
        return 0;
    return it->second.Bytes.size();
}

void TReplyParser::Parse(int port, PortBuffer& buffer, std::vector<ReplyEvent>& events) {
    // The instruments pad with NUL bytes; the line logic treats them as blanks.
    std::replace(buffer.Bytes.begin(), buffer.Bytes.end(), '\0', ' ');
    // Every complete line and frame first: a head's single byte only counts in what is left, so
    // that a letter Q inside a complete line never throws away the lines behind it.
    while (TakeLine(port, buffer, events) || TakeHeadFrame(port, buffer, events)) {
    }
    TakeHeadByte(port, buffer, events);
}

bool TReplyParser::TakeLine(int port, PortBuffer& buffer, std::vector<ReplyEvent>& events) {
    std::size_t end = buffer.Bytes.find(LineEnd);
    if (end == std::string::npos)
        return false;
    std::string line = buffer.Bytes.substr(0, end);
    buffer.Bytes.erase(0, end + 2);
    if (line.size() > MaxLineLength) {
        events.push_back({ReplyKind::LineDropped, 0, std::to_string(line.size()) + " bytes in one line", 0.0f,
                          0, port, false});
        return true;
    }
    events.push_back({ReplyKind::LineReceived, 0, line, 0.0f, 0, port, false});
    ParseLine(port, line, events);
    return true;
}

void TReplyParser::ParseLine(int port, const std::string& line, std::vector<ReplyEvent>& events) {
    const auto npos = std::string::npos;
    std::size_t posA = line.find("A.");
    std::size_t posC = line.find("C.");
    std::size_t posI = line.find("I.");
    std::size_t posB = line.find("B.");
    std::size_t posHash = line.find('#');
    std::size_t posDollar = line.find('$');
    bool acknowledged = !line.empty() && line.back() == '!';
    bool rejected = !line.empty() && line.back() == '?';

    std::size_t infoMark = FirstOf({posI, posB});
    std::size_t anyMark = FirstOf({posA, posC, posI, posB});
    if (anyMark == npos && !acknowledged && !rejected)
        return;

    replySeen_ = true;
    lastReplyText_ = line.substr(anyMark == npos ? 0 : anyMark + 1, MaxReplyTextLength);

    if (infoMark != npos) {
        lastReplyCode_ = ReadReplyCode(std::string_view(line).substr(infoMark + 2));
        lastArgument_ = posHash == npos ? std::string() : line.substr(posHash + 1);
        events.push_back({ReplyKind::Information, lastReplyCode_, lastArgument_, 0.0f, 0, port, false});
    }
    if (posDollar != npos) {
        std::size_t codeMark = infoMark != npos ? infoMark : anyMark;
        lastReplyCode_ = codeMark == npos ? 0 : ReadReplyCode(std::string_view(line).substr(codeMark + 2));
        lastValue_ = ReadReplyValue(std::string_view(line).substr(posDollar + 1));
        events.push_back({ReplyKind::Numeric, lastReplyCode_, {}, lastValue_, 0, port, false});
    }
    if (acknowledged)
        events.push_back({ReplyKind::Acknowledged, SignalReplyAcknowledged, {}, 0.0f, 0, port, true});
    if (posA != npos || posC != npos)
        events.push_back({ReplyKind::CommandEcho, SignalReplyCommandEcho, {}, 0.0f, 0, port, false});
    if (rejected)
        events.push_back({ReplyKind::Rejected, SignalReplyRejected, {}, 0.0f, 0, port, false});
}

bool TReplyParser::TakeHeadFrame(int port, PortBuffer& buffer, std::vector<ReplyEvent>& events) {
    std::string& bytes = buffer.Bytes;
    for (const HeadFrameVariant& variant : HeadFrameVariants) {
        std::size_t header = bytes.find(HeaderOf(variant));
        if (header == std::string::npos)
            continue;
        std::size_t stop = bytes.find(FrameStop, header + 4);
        if (stop == std::string::npos)
            return false; // the rest of the frame is still on its way
        std::string text;
        std::size_t textStart = bytes.find(variant.TextStart, header + 4);
        if (textStart != std::string::npos && textStart < stop) {
            std::size_t textEnd = bytes.find(variant.TextEnd, textStart + 1);
            textEnd = std::min(textEnd, stop);
            text = bytes.substr(textStart + 1, std::min(textEnd - textStart - 1, HeadTextLength));
        }
        bytes.erase(header, stop - header + 1);
        events.push_back(
            {ReplyKind::HeadIdentification, SignalHeadIdentification, text, 0.0f, 0, port, true});
        return true;
    }
    return false;
}

void TReplyParser::TakeHeadByte(int port, PortBuffer& buffer, std::vector<ReplyEvent>& events) {
    std::string& bytes = buffer.Bytes;
    for (const HeadFrameVariant& variant : HeadFrameVariants) {
        if (bytes.find(HeaderOf(variant)) != std::string::npos)
            return;
    }
    std::size_t found = bytes.find(static_cast<char>(0x90));
    if (found == std::string::npos) {
        found = bytes.find('Q');
        // A Q behind the mark of an information reply whose line end is still on its way is text
        // of that reply (a serial number, say): taking it would throw the reply away.
        if (found != std::string::npos && InsideInformationReply(std::string_view(bytes).substr(0, found)))
            return;
    }
    if (found == std::string::npos)
        return;
    std::int32_t byteValue = static_cast<std::int8_t>(bytes[found]);
    bytes.clear();
    events.push_back({ReplyKind::HeadByte, SignalHeadByte, {}, 0.0f, byteValue, port, true});
}

int PostReplyEvents(TEventQueue& queue, const std::vector<ReplyEvent>& events) {
    int posted = 0;
    for (const ReplyEvent& event : events) {
        bool queued = false;
        switch (event.Kind) {
        case ReplyKind::Information:
        case ReplyKind::HeadIdentification:
            queued = PostSignalText(queue, event.Code, event.Text);
            break;
        case ReplyKind::Numeric:
            queued = PostSignalFloat(queue, event.Code, event.Value);
            break;
        case ReplyKind::Acknowledged:
        case ReplyKind::CommandEcho:
        case ReplyKind::Rejected:
            queued = PostSignal(queue, event.Code);
            break;
        case ReplyKind::HeadByte:
            queued = PostSignal(queue, event.Code, static_cast<std::uint32_t>(event.ByteValue));
            break;
        case ReplyKind::LineReceived:
        case ReplyKind::LineDropped:
            break;
        }
        posted += queued ? 1 : 0;
    }
    return posted;
}

} // namespace update
