// Shared pieces of the programmer back-ends; see ProgrammerUnit.h.
#include "programmers/ProgrammerUnit.h"

#include "comport/ComPort.h"
#include "platform/FileLookup.h"

#include <algorithm>
#include <array>

#include <vector>

namespace programmers {

bool TProgrammerTyp::SendText(std::string_view text) {
    if (port == nullptr)
        return false;
    port->Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (form != nullptr)
        form->LogLine(text);
    return true;
}

bool ReadFirmwareFile(const std::filesystem::path& programDirectory, const std::string& name,
                      std::string& text, std::size_t maxBytes, std::string& error) {
    const std::filesystem::path path = programDirectory.empty()
                                           ? platform::ResolveExistingPath(name)
                                           : platform::ResolveUnder(programDirectory, name);
    std::vector<std::uint8_t> bytes;
    if (!platform::ReadWholeFile(path, bytes, &error, maxBytes))
        return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

bool NameStaysInBundle(const std::filesystem::path& programDirectory, const std::string& name,
                       std::string& reason) {
    std::string slashed(name);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::filesystem::path path(slashed);
    if (std::any_of(slashed.begin(), slashed.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        // A line end in a name would end the announcement early and start a command of its own.
        reason = "the name holds control characters";
        return false;
    }
    if (slashed.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory()) {
        reason = "the name must be a file of the bundle directory";
        return false;
    }
    int depth = 0;
    for (const std::filesystem::path& part : path) {
        if (part == "..")
            --depth;
        else if (part != "." && !part.empty())
            ++depth;
        if (depth < 0) {
            reason = "the name leads out of the bundle directory";
            return false;
        }
    }
    // A link inside the bundle must not lead out of it either.
    std::error_code ignored;
    const std::filesystem::path base = std::filesystem::weakly_canonical(programDirectory, ignored);
    const std::filesystem::path target =
        std::filesystem::weakly_canonical(platform::ResolveUnder(programDirectory, slashed), ignored);
    const auto [baseEnd, targetAt] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (baseEnd != base.end()) {
        reason = "the name leads out of the bundle directory";
        return false;
    }
    return true;
}

namespace {

// The port component over the line settings the back-ends ask for.
class TComPortLink : public IProgrammerPort {
public:
    explicit TComPortLink(comport::TComPort& port) : port_(port) {}

    int Read(std::span<std::uint8_t> buffer) override {
        // Only what has arrived: a longer read would wait 20 ms for more after every answer, which
        // doubles the time of a loader session made of short frames and their acknowledgements.
        //
        // The port notifies once and then not again until it is read, and only bytes that arrive
        // after that read bring a new notification. So every call reads at least once, even
        // nothing (a notification whose bytes an earlier read took must still re-arm the port),
        // and counts again after each read: bytes that came between the count and the read would
        // otherwise lie unread, unannounced, until a watchdog ran out.
        std::size_t total = 0;
        for (;;) {
            const int waiting = port_.BytesWaiting();
            if (waiting < 0)
                return total > 0 ? static_cast<int>(total) : waiting;
            // The component may store a terminating 0 behind the bytes: read through a buffer
            // with room.
            const std::uint32_t length = static_cast<std::uint32_t>(
                std::min({buffer.size() - total, chunk_.size() - 1, static_cast<std::size_t>(waiting)}));
            const int count = port_.Read(chunk_.data(), length);
            if (count < 0)
                return total > 0 ? static_cast<int>(total) : count;
            const std::size_t taken = std::min<std::size_t>(static_cast<std::size_t>(count), length);
            std::copy_n(chunk_.begin(), taken, buffer.begin() + static_cast<std::ptrdiff_t>(total));
            total += taken;
            if (taken == 0 || total == buffer.size())
                return static_cast<int>(total);
        }
    }

    int Write(std::span<const std::uint8_t> bytes) override {
        // Synchronous: the loaders answer each frame, so a frame is out before the next is built.
        return port_.Write(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                           false);
    }

    void ChangeV24Parameter(std::uint32_t baudRate, TStopBits stopBits, TParity parity,
                            bool noNull) override {
        port_.ChangeV24Parameter(BaudTagFor(baudRate), static_cast<comport::StopBitTag>(stopBits),
                                 static_cast<comport::ParitaetTag>(parity), noNull);
    }

    void ChangeBaudrate(std::uint32_t baudRate) override { port_.ChangeBaudrate(BaudTagFor(baudRate)); }
    std::uint32_t BaudRate() const override { return port_.LoadV24Parameter().BaudRate; }
    void ChangeHandShakeOff() override { port_.ChangeHandShake(comport::NoHandshake); }
    void SaveLastV24Parameter() override { port_.SaveLastV24Parameter(); }
    void LoadLastV24Parameter() override { port_.LoadLastV24Parameter(); }

private:
    static comport::BaudTag BaudTagFor(std::uint32_t baudRate) {
        static constexpr std::array<std::pair<std::uint32_t, comport::BaudTag>, 10> rates{{
            {1200, comport::B__1200},
            {2400, comport::B__2400},
            {4800, comport::B__4800},
            {9600, comport::B__9600},
            {19200, comport::B_19200},
            {38400, comport::B_38400},
            {57600, comport::B_57600},
            {115200, comport::B115200},
            {128000, comport::B128000},
            {256000, comport::B256000},
        }};
        for (const auto& [rate, tag] : rates) {
            if (rate == baudRate)
                return tag;
        }
        return comport::B__9600;
    }

    comport::TComPort& port_;
    std::array<char, 1024> chunk_{};
};

} // namespace

std::unique_ptr<IProgrammerPort> MakeComPortLink(comport::TComPort& port) {
    return std::make_unique<TComPortLink>(port);
}

} // namespace programmers
