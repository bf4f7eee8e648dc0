// ble-console: a small example of the BLE central component, and the program the end-to-end
// tests drive against the simulated BLE113 module.
//
// It scans, connects to the first instrument reported, finds its service, switches indications on
// and then sends every line of stdin (hex bytes: command code, then payload) as one application
// message, printing every event and every message received on stdout. On end of input it
// disconnects. The events are taken in one of two ways an application may choose: by assigning
// the component's event properties (the default), or by overriding its _weak methods in a
// subclass and assigning nothing (--handlers overrides).
#include "ble/BlueTooth.h"
#include "platform/FileLookup.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Printed on stdout by --help and on stderr after any usage error. The exit codes it lists are the
// ones main and ParseArguments return.
const char* const kUsage = R"(Usage: ble-console --com N [--service UUID] [--prefix TEXT] [--timeout S]
                   [--handlers properties|overrides]

Works with a BLE instrument through a BLE113 module on COM N (115200 bit/s, 8N1): scans, connects
to the first instrument reported, finds its service and switches indications on. Then each line
of stdin is hex bytes ("01 41 42"): the first is the command code, the rest the payload, sent as
one application message (221 payload bytes at most). On end of input it disconnects.

Options:
  --com N            COM number of the module, 1 to 256 (required)
  --service UUID     the instrument's service: 32 hex digits, dashes allowed, the 16 UUID bytes in
                     the order the module's events carry them (the eight zero bytes first);
                     default: the setting (BleSettings.ini next to the program, else built in)
  --prefix TEXT      name prefix that scan responses must carry (empty: any name); default "Qev"
  --timeout S        seconds to find an instrument, and again to connect to it (default 10)
  --handlers KIND    properties: assign the event properties (default); overrides: assign none
                     and override the component's _weak methods instead
  --help             this text

Output (stdout), one line per event:
  address XX:XX:XX:XX:XX:XX          the module's own address
  found XX:XX:XX:XX:XX:XX RSSI NAME  a reported scan result (NAME "Unknown" when none)
  connected XX:XX:XX:XX:XX:XX        the connection is up
  ready                              indications are on: messages can be sent
  < CC PP PP ...                     a message received: command code and payload in hex
  disconnected 0xNNNN                the link ended, with the module's reason
Diagnostics go to stderr.

Exit codes: 0 the link ended as asked after end of input; 1 the port cannot be opened or the link
failed (time-out, error, refused connect, no service); 2 nothing found within the time-out;
3 usage error.
)";

// The address is stored least significant byte first, so the bytes are printed in reverse to get
// the usual notation. 18 chars hold the 17 characters plus the terminator.
std::string Address(const ble::bd_addr& address) {
    char text[18];
    const auto& a = address.addr; // least significant byte first on the wire
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
    return text;
}

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Hex bytes separated by blanks; nothing when a token is not one or two hex digits.
std::optional<std::vector<std::uint8_t>> ParseHexLine(const std::string& line) {
    // An empty or blank line yields an empty vector rather than nothing, and callers skip it.
    // Tokens are at most two hex digits, so stoul gets only valid input and the value fits a byte.
    std::istringstream in(line);
    std::vector<std::uint8_t> bytes;
    std::string token;
    while (in >> token) {
        if (token.size() > 2 || token.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return bytes;
}

// Filled by ParseArguments. A com of 0 means it was not given, and an empty service leaves the
// choice to the settings.
struct Options {
    int com = 0;
    std::optional<ble::TUuid128> service;
    std::string prefix = "Qev";
    bool prefixGiven = false;
    int timeoutS = 10;
    bool overrides = false;
};

// Returns an exit code when the program ends here, else -1.
int ParseArguments(int argc, char** argv, Options& o) {
    // Every option except --help takes the next argument as its value. Options are read left to
    // right, and a later one replaces an earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --help only takes effect if no earlier option was bad, since errors return at once.
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        // An option with nothing after it, including an unknown flag at the end, is a usage error.
        if (i + 1 >= argc) {
            std::cerr << "ble-console: unknown option or missing value: " << arg << "\n" << kUsage;
            return 3;
        }
        const std::string value = argv[++i];
        char* end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 10);
        // A number must use the whole value, so "12x" or an empty value is not one, and the
        // numeric options then fall through to the error branch.
        const bool isNumber = !value.empty() && *end == '\0';
        if (arg == "--com" && isNumber && number >= 1 && number <= 256) {
            o.com = static_cast<int>(number);
        } else if (arg == "--timeout" && isNumber && number >= 1 && number <= 3600) {
            o.timeoutS = static_cast<int>(number);
        } else if (arg == "--service" && ble::ParseUuid128(value)) {
            o.service = ble::ParseUuid128(value);
        } else if (arg == "--prefix") {
            o.prefix = value;
            o.prefixGiven = true;
        } else if (arg == "--handlers" && (value == "properties" || value == "overrides")) {
            o.overrides = value == "overrides";
        } else {
            std::cerr << "ble-console: bad option or value: " << arg << " " << value << "\n" << kUsage;
            return 3;
        }
    }
    // Only --com is required; every other option has a default.
    if (o.com == 0) {
        std::cerr << "ble-console: --com is required\n" << kUsage;
        return 3;
    }
    return -1;
}

// What the program waits for on its main thread, fed by the component's events.
class Session {
public:
    // Phases only move forward: Scanning; StoppingScan on the first result; Connecting once that
    // scan ended; Ready when indications are on; Disconnecting when main asks; Ended on the
    // disconnect event. Failed can be entered from any phase but Ended and is final.
    enum class Phase { Scanning, StoppingScan, Connecting, Ready, Disconnecting, Ended, Failed };

    // Printing has its own lock, apart from lock_, so handlers print without holding the phase
    // lock. endl flushes each line so a reader of stdout sees it at once.
    void Print(const std::string& line) {
        std::lock_guard guard(outputLock_);
        std::cout << line << std::endl;
    }

    void OnAddress(const ble::bd_addr* address) { Print("address " + Address(*address)); }

    // Every result is printed, but only the first one seen while Scanning becomes the target.
    void OnFound(ble::TBlueTooth& bt, const ble::ble_msg_gap_scan_response_evt_t* event) {
        Print("found " + Address(event->sender) + " " + std::to_string(event->rssi) + " " +
              bt.ReportedName());
        std::unique_lock lock(lock_);
        if (phase_ != Phase::Scanning)
            return;
        target_ = event->sender;
        // Move has released lock_ before BTStopScan runs, so a scan-end event raised from within
        // that call can take the lock again.
        Move(lock, Phase::StoppingScan);
        bt.BTStopScan(); // the module connects only once the scan has ended
    }

    void OnScanEnd(ble::TBlueTooth& bt) {
        std::unique_lock lock(lock_);
        // A scan end that was not asked for, while still Scanning, is ignored.
        if (phase_ != Phase::StoppingScan)
            return;
        Move(lock, Phase::Connecting);
        bt.BTConnect(target_);
    }

    void OnConnectReturn(std::uint16_t result) {
        // A nonzero result from the connect command fails the session at once.
        if (result != 0)
            Fail("the module refused to connect (" + Hex4(result) + ")");
    }

    void OnConnect(const ble::ble_msg_connection_status_evt_t* event) {
        Print("connected " + Address(event->address));
    }

    void OnReady(ble::TBlueTooth& bt) {
        const ble::TCurrentClient client = bt.GetCurrentClient();
        // A handle of 0 means the service or its indication attribute was not found. Fail takes
        // lock_ itself, so it is called before the lock is taken here.
        if (client.DataHandle == 0 || client.IndicateHandle == 0) {
            Fail("the instrument does not offer the service");
            return;
        }
        std::unique_lock lock(lock_);
        // Only the first ready event after connecting counts.
        if (phase_ != Phase::Connecting)
            return;
        Print("ready");
        Move(lock, Phase::Ready);
    }

    void OnRead(std::uint8_t command, const std::uint8_t* data, std::uint16_t length) {
        std::string line = "<";
        // Room for a blank, two hex digits and the terminator.
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02X", command);
        line += byte;
        for (std::uint16_t i = 0; i < length; ++i) {
            std::snprintf(byte, sizeof byte, " %02X", data[i]);
            line += byte;
        }
        Print(line);
    }

    void OnLinkReason(const char* what, std::uint16_t reason) {
        // The reason is only remembered here, without taking lock_. The disconnect that follows
        // reports this text instead of its generic one.
        failureReason_ = std::string(what) + " (" + Hex4(reason) + ")";
    }

    void OnProtocolError(std::uint16_t reason) {
        std::cerr << "ble-console: the module reported protocol error " << Hex4(reason) << '\n';
    }

    void OnDisconnect(const ble::ble_msg_connection_disconnected_evt_t* event) {
        const std::uint16_t reason = event->reason;
        Print("disconnected " + Hex4(reason));
        std::unique_lock lock(lock_);
        // A disconnect that main asked for ends the session normally; any other disconnect is a
        // failure.
        if (phase_ == Phase::Disconnecting) {
            Move(lock, Phase::Ended);
            return;
        }
        // Fail locks lock_ again, and std::mutex is not recursive, so the lock must be released
        // first.
        lock.unlock();
        Fail(failureReason_.empty() ? "the instrument ended the link (" + Hex4(reason) + ")"
                                    : failureReason_);
    }

    void Fail(const std::string& why) {
        std::unique_lock lock(lock_);
        // The first failure is kept, and a session that ended normally cannot fail afterwards.
        if (phase_ == Phase::Failed || phase_ == Phase::Ended)
            return;
        failure_ = why;
        Move(lock, Phase::Failed);
    }

    // Waits until the phase is one of those wanted or the deadline passes; returns the phase.
    Phase WaitFor(std::initializer_list<Phase> wanted, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(lock_);
        // The predicate survives spurious wakeups. At the deadline the call returns whatever phase
        // was reached, so the caller spots a time-out by a phase that is not in wanted; for
        // example, main's first wait still seeing Scanning means nothing was found.
        changed_.wait_until(lock, deadline, [&] {
            for (Phase p : wanted)
                if (phase_ == p)
                    return true;
            return false;
        });
        return phase_;
    }
    void StartDisconnecting() {
        std::unique_lock lock(lock_);
        // Only Ready moves on, so a session that already failed stays failed, and a disconnect
        // reads as Ended only when main asked for it.
        if (phase_ == Phase::Ready)
            Move(lock, Phase::Disconnecting);
    }
    Phase Current() {
        std::lock_guard guard(lock_);
        return phase_;
    }
    std::string Failure() {
        std::lock_guard guard(lock_);
        return failure_;
    }
    // Called after every change of phase, without the session's lock held.
    void SetWatcher(std::function<void()> watcher) {
        std::lock_guard guard(lock_);
        watcher_ = std::move(watcher);
    }

private:
    // Moves on and releases the lock; then tells whoever watches the phase from outside.
    void Move(std::unique_lock<std::mutex>& lock, Phase next) {
        // notify_all wakes WaitFor. The watcher is copied while the lock is held, so a concurrent
        // SetWatcher cannot change it mid-call, and it runs after unlock, because Next holds the
        // input state lock while calling Current, which takes lock_. Calling the watcher under
        // lock_ would take the two locks in the opposite order.
        phase_ = next;
        changed_.notify_all();
        const std::function<void()> watcher = watcher_;
        lock.unlock();
        if (watcher)
            watcher();
    }

    std::mutex outputLock_;
    std::mutex lock_;
    std::condition_variable changed_;
    Phase phase_ = Phase::Scanning;
    ble::bd_addr target_{};
    std::string failure_;
    std::string failureReason_;
    std::function<void()> watcher_;
};

// The component as a subclass would use it: scan responses go through the name filter, and with
// overrides the _weak methods take the events while no property is assigned.
class ConsoleBlueTooth : public ble::TBlueTooth {
public:
    ConsoleBlueTooth(const ble::TGattSettings& settings, Session& session, bool overrides)
        : TBlueTooth(settings), session_(session), overrides_(overrides) {}

    int NewResponsePacket(const ble::ble_msg_gap_scan_response_evt_t*) override { return 2; }

    // With properties chosen, each override does nothing, so the session hears events only through
    // the assigned properties.
    void BTScanResponse_weak(TBlueTooth& s, const ble::ble_msg_gap_scan_response_evt_t* d) override {
        if (overrides_)
            session_.OnFound(s, d);
    }
    void BTScanEnd_weak(TBlueTooth& s) override {
        if (overrides_)
            session_.OnScanEnd(s);
    }
    void BTConnectReturn_weak(TBlueTooth&, std::uint16_t d) override {
        if (overrides_)
            session_.OnConnectReturn(d);
    }
    void BTConnect_weak(TBlueTooth&, const ble::ble_msg_connection_status_evt_t* d) override {
        if (overrides_)
            session_.OnConnect(d);
    }
    void BTAttReadReady_weak(TBlueTooth& s,
                             const ble::ble_msg_attclient_procedure_completed_evt_t*) override {
        if (overrides_)
            session_.OnReady(s);
    }
    void BTRead_weak(TBlueTooth&, std::uint8_t c, const std::uint8_t* d, std::uint16_t n) override {
        if (overrides_)
            session_.OnRead(c, d, n);
    }
    void BTConnectTimeOut_weak(TBlueTooth&, std::uint16_t d) override {
        if (overrides_)
            session_.OnLinkReason("connection time-out", d);
    }
    void BTConnectError_weak(TBlueTooth&, std::uint16_t d) override {
        if (overrides_)
            session_.OnLinkReason("connection failed", d);
    }
    void BTDisConnect_weak(TBlueTooth&, const ble::ble_msg_connection_disconnected_evt_t* d) override {
        if (overrides_)
            session_.OnDisconnect(d);
    }
    void BTProtokolError_weak(TBlueTooth&, std::uint16_t d) override {
        if (overrides_)
            session_.OnProtocolError(d);
    }
    void BTRemoteAddr_weak(TBlueTooth&, const ble::bd_addr* d) override {
        if (overrides_)
            session_.OnAddress(d);
    }

private:
    Session& session_;
    const bool overrides_;
};

// Each lambda holds s by reference; main declares the session before the component, so the session
// outlives it.
void AssignProperties(ble::TBlueTooth& bt, Session& s) {
    using namespace ble;
    bt.Fkt_BTRemoteAddr = [&s](TBlueTooth&, const bd_addr* d) { s.OnAddress(d); };
    bt.Fkt_BTScanResponse = [&s](TBlueTooth& b, const ble_msg_gap_scan_response_evt_t* d) {
        s.OnFound(b, d);
    };
    // These scan responses get a handler that does nothing.
    bt.Fkt_BTScanResponseBreak = [](TBlueTooth&, const ble_msg_gap_scan_response_evt_t*) {};
    bt.Fkt_BTScanEnd = [&s](TBlueTooth& b) { s.OnScanEnd(b); };
    bt.Fkt_BTConnectReturn = [&s](TBlueTooth&, std::uint16_t d) { s.OnConnectReturn(d); };
    bt.Fkt_BTConnect = [&s](TBlueTooth&, const ble_msg_connection_status_evt_t* d) { s.OnConnect(d); };
    bt.Fkt_BTAttReadReady = [&s](TBlueTooth& b, const ble_msg_attclient_procedure_completed_evt_t*) {
        s.OnReady(b);
    };
    bt.Fkt_BTRead = [&s](TBlueTooth&, std::uint8_t c, const std::uint8_t* d, std::uint16_t n) {
        s.OnRead(c, d, n);
    };
    bt.Fkt_BTConnectTimeOut = [&s](TBlueTooth&, std::uint16_t d) {
        s.OnLinkReason("connection time-out", d);
    };
    bt.Fkt_BTConnectError = [&s](TBlueTooth&, std::uint16_t d) { s.OnLinkReason("connection failed", d); };
    bt.Fkt_BTDisConnect = [&s](TBlueTooth&, const ble_msg_connection_disconnected_evt_t* d) {
        s.OnDisconnect(d);
    };
    bt.Fkt_BTProtokolError = [&s](TBlueTooth&, std::uint16_t d) { s.OnProtocolError(d); };
}

// Lines of stdin, read on a thread of their own so the main thread can also watch the link.
class InputLines {
public:
    explicit InputLines(Session& session) : session_(session), state_(std::make_shared<State>()) {
        // The reader may stay blocked in a read after the link failed; it shares the state, so it
        // never touches freed memory, and the process ends without waiting for it.
        std::thread([state = state_] {
            std::string line;
            // Each line is queued under the state lock, and any waiting Next is woken.
            while (std::getline(std::cin, line)) {
                std::lock_guard guard(state->lock);
                state->lines.push_back(line);
                state->changed.notify_all();
            }
            // End of input is flagged only after the last line, so Next hands out every queued
            // line before reporting it.
            std::lock_guard guard(state->lock);
            state->eof = true;
            state->changed.notify_all();
        }).detach();
        // A phase change wakes Next, so a failure ends the wait for input even while stdin stays
        // silent.
        session_.SetWatcher([state = state_] {
            std::lock_guard guard(state->lock);
            state->changed.notify_all();
        });
    }
    // After this, later phase changes no longer wake this input's state.
    ~InputLines() { session_.SetWatcher(nullptr); }
    InputLines(const InputLines&) = delete;
    InputLines& operator=(const InputLines&) = delete;

    // A line, or nothing at end of input or once the session has stopped being ready.
    std::optional<std::string> Next() {
        std::unique_lock lock(state_->lock);
        for (;;) {
            // Queued lines go out before the phase is checked, so a line already read is returned
            // even after the session left Ready, and the next call then ends.
            if (!state_->lines.empty()) {
                std::string line = state_->lines.front();
                state_->lines.pop_front();
                return line;
            }
            if (state_->eof || session_.Current() != Session::Phase::Ready)
                return std::nullopt;
            // Woken by a new line, by end of input, or by a phase change through the watcher.
            state_->changed.wait(lock);
        }
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::string> lines;
        bool eof = false;
    };
    Session& session_;
    std::shared_ptr<State> state_;
};

// Reports the session's stored reason on stderr and gives exit code 1.
int Failed(Session& session) {
    std::cerr << "ble-console: link failed: " << session.Failure() << '\n';
    return 1;
}

// Sends the lines of stdin; false when the link failed meanwhile.
bool SendInput(ConsoleBlueTooth& bt, Session& session) {
    // Each message must be confirmed within this time, otherwise the link counts as failed.
    constexpr std::uint32_t SendLimitMs = 10000;
    InputLines input(session);
    // The data handle found when the session became ready is used for every message.
    const std::uint8_t dataHandle = bt.GetCurrentClient().DataHandle;
    while (auto line = input.Next()) {
        const auto bytes = ParseHexLine(*line);
        // Blank lines are skipped silently; only lines that are not hex are reported.
        if (!bytes || bytes->empty()) {
            if (!bytes)
                std::cerr << "ble-console: not hex bytes, ignored: " << *line << '\n';
            continue;
        }
        // The first byte is the command code and the rest is the payload, so "01 41 42" sends
        // command 0x01 with length 2.
        const auto length = static_cast<std::uint16_t>(bytes->size() - 1);
        // A refused send is reported as a too-long payload, and the line is skipped while the
        // session goes on.
        if (!bt.SendDataToBLE113((*bytes)[0], bytes->data() + 1, dataHandle, length)) {
            std::cerr << "ble-console: message too long (" << length << " payload bytes, at most "
                      << ble::MaxMessagePayload << "), ignored\n";
            continue;
        }
        if (!bt.WaitSendIdle(SendLimitMs)) {
            session.Fail("the module did not confirm the message");
            return false;
        }
    }
    // End of input while still Ready is success; Next ending because the phase changed is a
    // failure.
    return session.Current() == Session::Phase::Ready;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int code = ParseArguments(argc, argv, options); code >= 0)
        return code;

    // Built-in defaults come first, then the file beside the program; every setting the loader
    // names as unreadable keeps its default.
    ble::TGattSettings settings = ble::DefaultGattSettings();
    for (const std::string& name :
         ble::LoadGattSettings(platform::ProgramDirectory() / ble::GattSettingsFileName, settings))
        std::cerr << "ble-console: setting " << name << " in " << ble::GattSettingsFileName
                  << " cannot be read; the default is used\n";
    // --service overrides both the file and the defaults.
    if (options.service)
        settings.ServiceUuid = *options.service;

    Session session;
    ConsoleBlueTooth bt(settings, session, options.overrides);
    // With --handlers overrides no property is assigned, so the subclass's _weak methods carry the
    // events.
    if (!options.overrides)
        AssignProperties(bt, session);
    bt.SetMessageBox([](const std::string& text, const std::string& caption) {
        std::cerr << "ble-console: " << caption << ": " << text << '\n';
    });
    bt.BlueToothParam.SetScanSearchstr(options.prefix);

    comport::V24ParameterTag line;
    // COM N is passed to the port as N-1, so COM1 becomes 0.
    line.Schnittstelle = static_cast<comport::ComTag>(options.com - 1);
    line.Baudrate = comport::B115200;
    line.KeinString = true;
    bt.InitParameter(&line, false);
    if (!bt.BTStart(0)) {
        std::cerr << "ble-console: cannot open COM" << options.com << '\n';
        return 1;
    }
    bt.BTStartScan();

    using Clock = std::chrono::steady_clock;
    using Phase = Session::Phase;
    const auto timeout = std::chrono::seconds(options.timeoutS);
    // Later phases are wanted too, so an instrument found and connected before this wait begins
    // still ends it; only Scanning at the deadline means none was found.
    Phase phase = session.WaitFor({Phase::StoppingScan, Phase::Connecting, Phase::Ready, Phase::Failed},
                                  Clock::now() + timeout);
    if (phase == Phase::Scanning) {
        std::cerr << "ble-console: no instrument found within " << options.timeoutS << " s\n";
        return 2;
    }
    // Connecting gets a fresh time-out. Still being in StoppingScan or Connecting when it runs out
    // is reported as no connection.
    phase = session.WaitFor({Phase::Ready, Phase::Failed}, Clock::now() + timeout);
    if (phase == Phase::Failed)
        return Failed(session);
    if (phase != Phase::Ready) {
        std::cerr << "ble-console: link failed: no connection within " << options.timeoutS << " s\n";
        return 1;
    }

    // A failure while sending input skips the disconnect request.
    if (!SendInput(bt, session))
        return Failed(session);
    // The phase moves to Disconnecting before the command goes out, so the disconnect event,
    // however fast it comes, is read as the end that was asked for rather than as a failure.
    session.StartDisconnecting();
    bt.BTDisConnect(bt.ConnectionHandle());
    // The module gets one more time-out to confirm the disconnect.
    phase = session.WaitFor({Phase::Ended, Phase::Failed}, Clock::now() + timeout);
    if (phase == Phase::Ended)
        return 0;
    if (phase == Phase::Failed)
        return Failed(session);
    std::cerr << "ble-console: link failed: the module did not confirm the disconnection\n";
    return 1;
}
