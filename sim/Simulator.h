// One simulated instrument on one pseudo-terminal: the event loop that reads what the program sends,
// drops what arrives at a bit rate the instrument is not listening at, passes the rest to the
// application or its loader, sends the replies (paced at the line rate on request) and injects the
// requested faults. It ends on SIGTERM or SIGINT and then writes the flash dump and the received files.
#pragma once

#include "sim/FaultPlan.h"
#include "sim/FlashModel.h"
#include "sim/LineHost.h"
#include "sim/Loader.h"
#include "sim/MeterDialog.h"
#include "sim/Profile.h"
#include "sim/PtyPort.h"
#include "sim/Transcript.h"

#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace sim {

struct SimOptions {
    std::string portDir;
    int com = 0;
    std::string transcriptPath;
    std::string flashDumpPath;
    std::string downloadDir;
    bool pace = false;
};

class Simulator : public LineHost {
public:
    Simulator(const Profile& profile, FaultPlan faults, SimOptions options);
    ~Simulator() override;

    // Creates the line; prints nothing. False with a message when it cannot.
    bool Start(std::string& error);
    // Runs until the signal descriptor becomes readable; returns the exit code.
    int Run(int signalFd);

    // LineHost
    void Received(std::string_view unit) override;
    void Reply(std::string_view bytes, int delayMs) override;
    void Note(std::string_view text) override;
    void CommandDone(std::string_view key) override;
    void EnterLoader() override;
    void SetLineRate(unsigned baud, unsigned bitsPerByte) override;
    void RestartApplication(std::uint32_t address) override;
    void KeepFile(const std::string& name, std::string data) override;

private:
    using Clock = std::chrono::steady_clock;
    enum class Mode { Application, Loader, Stopped };
    struct Item {
        enum class Kind { Bytes, EnterLoader, SetRate, Restart, Hangup } kind;
        std::string bytes;
        Clock::time_point notBefore;
        unsigned baud = 0;
        unsigned bits = 0;
        std::uint32_t address = 0;
        bool logged = false;
        bool chunkPlanned = false;
        bool continuing = false;
        Clock::time_point chunkDue{};
    };

    void ReadLine();
    void Dispatch(std::string_view bytes);
    void ProcessArrived(Clock::time_point now);
    void ServeQueue(Clock::time_point now);
    bool WriteBytes(Item& item, Clock::time_point now);
    void RunAction(const Item& item);
    bool ProgramHasRead(Item& item, Clock::time_point now);
    int PollTimeoutMs(Clock::time_point now) const;
    Clock::duration LineTime(std::size_t bytes) const;
    unsigned LoaderBitsPerByte() const;
    void Finish();

    Profile profile_;
    FaultPlan faults_;
    SimOptions options_;
    Clock::time_point start_;
    Transcript transcript_;
    PtyPort port_;
    FlashModel flash_;
    MeterDialog meter_;
    std::unique_ptr<Loader> loader_;
    Mode mode_ = Mode::Application;
    unsigned baud_;
    unsigned bitsPerByte_ = 10;
    int replyCount_ = 0;
    bool silent_ = false;
    bool hungUp_ = false;
    std::deque<Item> queue_;
    std::vector<ReceivedFile> keptFiles_;
    std::deque<std::pair<std::string, Clock::time_point>> arriving_;
    Clock::time_point rxLineFree_{};
    Clock::time_point txLineFree_{};
};

} // namespace sim
