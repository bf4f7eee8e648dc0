// A back-end's run for tests on the virtual clock: the form's side (the event pump, and a record
// of what the user would see: log, memo, boxes, progress), the timer slots, the delay, and a fresh
// program directory for each test.
#pragma once

#include "core/EventPump.h"
#include "core/Events.h"
#include "core/Timer.h"
#include "platform/PlainMessageLoop.h"
#include "platform/TimerComponent.h"
#include "programmers/Infotext.h"
#include "programmers/ProgrammerUnit.h"
#include "support/Delay.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace backend_test {

using programmers::IProgrammerHost;
using programmers::TBoxIcon;
using programmers::TProgDeviceRecord;

class ProgrammerHostFake : public IProgrammerHost {
public:
    ProgrammerHostFake(TEventQueue& queue, platform::VirtualClockMessageLoop& loop, std::filesystem::path dir)
        : loop_(loop), pump_(queue, [&loop] { loop.ProcessMessages(); }), dir_(std::move(dir)) {}

    void ProcessEvents() override { pump_.ProcessEvents(); }
    bool WaitForMessages(std::uint32_t timeoutMs) override { return loop_.WaitAndProcess(timeoutMs); }
    void LogLine(std::string_view text) override { log += text; }
    void ShowMessageText(const TInfoText& text) override { memo += text[1]; }
    void ShowProgressText(std::string_view, double) override {}
    void ReportProgress(std::int32_t code, double value) override {
        if (code == 2)
            progressMax = value;
        if (code == 3)
            progressSteps += value;
    }
    void ShowMessageBox(std::string_view text, std::string_view caption, TBoxIcon) override {
        boxes.emplace_back(text);
        captions.emplace_back(caption);
    }
    int LanguageIndex() const override { return 1; }
    bool DebugSwitch() const override { return true; }
    std::string FileForChipIdentity(std::int32_t) override { return chipFile; }
    std::filesystem::path ProgramDirectory() const override { return dir_; }

    std::string log, memo, chipFile;
    std::vector<std::string> boxes, captions;
    double progressMax = 0, progressSteps = 0;

private:
    platform::VirtualClockMessageLoop& loop_;
    TEventPump pump_;
    std::filesystem::path dir_;
};

// Stands in for the form's state machine: the oldest listener, sees what the back-end passes on.
struct FormListener {
    std::vector<TEventRecord> seen;
    TEventRecord HandleEvent(TEventQueue&, TEventRecord event) {
        seen.push_back(event);
        return event;
    }
};

// The fixture: SetUp gives every test its own directory "<prefix>-<pid>-<test>" and the form's
// listener; TearDown removes both.
class ProgrammerRun : public ::testing::Test {
protected:
    explicit ProgrammerRun(std::string dirPrefix) : dirPrefix_(std::move(dirPrefix)) {}

    void SetUp() override {
        platform::SetCurrentLoop(&loop);
        dir = std::filesystem::temp_directory_path() /
              (dirPrefix_ + "-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        for (int i = 0; i < 5; ++i) {
            timers[i] = std::make_unique<platform::TTimer>(&loop);
            timers[i]->SetTag(i + 1);
            timers[i]->OnTimer = [this](platform::TTimer& sender) {
                if (TimerIntervall(queue, sender))
                    host->ProcessEvents();
            };
        }
        TimerSlotsInit({timers[0].get(), timers[1].get(), timers[2].get(), timers[3].get(), timers[4].get()});
        hostOwner = std::make_unique<ProgrammerHostFake>(queue, loop, dir);
        host = hostOwner.get();
        delay.SetEnable(true);
        AddListener(queue, MakeCallback(&formListener, &FormListener::HandleEvent));
    }
    void TearDown() override {
        TimerSlotsInit({});
        platform::SetCurrentLoop(nullptr);
        std::filesystem::remove_all(dir);
    }

    // After every run: the back-end is no listener any more and holds no timer slot.
    void ExpectRunCleanedUp() {
        EXPECT_EQ(ListenerCount(queue), 1);
        for (int slot = 1; slot <= 5; ++slot)
            EXPECT_FALSE(TimerSlotBusy(slot)) << "slot " << slot;
    }

    platform::VirtualClockMessageLoop loop;
    TEventQueue queue;
    std::array<std::unique_ptr<platform::TTimer>, 5> timers;
    TDelay delay{&loop, [this](std::uint32_t ms) { loop.Advance(ms); }};
    std::unique_ptr<ProgrammerHostFake> hostOwner;
    ProgrammerHostFake* host = nullptr;
    FormListener formListener;
    TProgDeviceRecord device;
    std::filesystem::path dir;

private:
    std::string dirPrefix_;
};

} // namespace backend_test
