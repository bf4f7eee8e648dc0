// Decisions of the device search that the end-to-end tests cannot reach: line errors, the search
// timer on the virtual clock, replies that the simulator does not send, the loader probes and the
// closing of the other lines. The form runs with a recording view; the test plays the instruments
// on pseudo-terminals.
#include "comport/V24Types.h"
#include "platform/PlainMessageLoop.h"
#include "update/CommandLine.h"
#include "update/UpdateMain.h"

#include "tests/comport/PtyHarness.h"
#include "tests/update/RecordingView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace update {
namespace {

namespace fs = std::filesystem;
using comporttest::PtyLine;
using comporttest::PumpFor;
using comporttest::PumpUntil;
using comporttest::TempPortDir;
using testing::RecordingView;

// Search timer on the virtual clock: 6 s shortened by the form's dividend, at least 250 ms.
constexpr std::uint64_t SearchTimer = 250;

// The instrument's end of a line: what the form sent, and replies.
class Meter {
public:
    Meter(const TempPortDir& dir, int com) : line_(dir, com) {}

    // Pumps the form's loop until text has arrived; what came before it is passed over.
    bool Expect(platform::MessageLoop& loop, const std::string& text) {
        return PumpUntil(loop, [&] {
            Collect();
            std::size_t pos = received_.find(text);
            if (pos == std::string::npos)
                return false;
            received_.erase(0, pos + text.size());
            return true;
        });
    }
    void Reply(const std::string& text) const {
        line_.Send(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // Everything not yet passed over by Expect.
    std::string Pending() {
        Collect();
        return received_;
    }

private:
    void Collect() {
        pollfd fd{line_.Master(), POLLIN, 0};
        char buffer[512];
        while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
            ssize_t got = ::read(line_.Master(), buffer, sizeof buffer);
            if (got <= 0)
                break;
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    PtyLine line_;
    std::string received_;
};

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++count;
    return count;
}

class UpdateSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetCurrentLoop(loop_.get());
        dir_ = fs::path(ports_.Path()) / "bundle";
        fs::create_directories(dir_);
        fs::copy_file(fs::path(TEST_FIXTURES_DIR) / "search_e2e/ProgDevice.ini", dir_ / "ProgDevice.ini");
        fs::copy_file(fs::path(TEST_FIXTURES_DIR) / "search_e2e/METER.TXT", dir_ / "METER.TXT"); // 1.20
        std::ofstream(dir_ / "Update.ini") << "Language=1\r\nBaud=2,3,4\r\n";
    }
    void TearDown() override {
        form_.reset();
        platform::SetCurrentLoop(nullptr);
        fs::remove_all(dir_);
    }

    void AddMeters(int count) {
        for (int com = 1; com <= count; ++com)
            meters_.push_back(std::make_unique<Meter>(ports_, com));
    }
    TUpdateForm& Start(bool noVersionTest = false) {
        FormOptions options;
        options.ProgramDirectory = dir_;
        options.Loop = loop_.get();
        options.WaitDividend = 1000;
        options.Debug = true;
        options.NoVersionTest = noVersionTest;
        form_ = std::make_unique<TUpdateForm>(*view_, options);
        return *form_;
    }
    Meter& meter(int com) { return *meters_.at(static_cast<std::size_t>(com - 1)); }
    void Expire() {
        loop_->Advance(SearchTimer);
        loop_->ProcessMessages();
    }
    // Plays the identification of an instrument on a line: each command answered as given.
    void Identify(Meter& m, const std::vector<std::pair<std::string, std::string>>& dialog) {
        for (const auto& [command, reply] : dialog) {
            ASSERT_TRUE(m.Expect(*loop_, command + "\r\n")) << command << "; pending: " << m.Pending();
            if (!reply.empty())
                m.Reply(reply);
        }
    }
    // A fresh form with one instrument that acknowledged the start command and was sent "A.1000".
    TUpdateForm& StartAnsweredSearch() {
        Fresh(1);
        TUpdateForm& form = Start();
        form.OkBitBtnClick();
        EXPECT_TRUE(meter(1).Expect(*loop_, "A.1111\r\n"));
        meter(1).Reply("A.1111!\r\n");
        EXPECT_TRUE(meter(1).Expect(*loop_, "A.1000\r\n"));
        return form;
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : view_->Boxes)
            texts.push_back(box.Text);
        return texts;
    }

    // A new form with new lines, view and loop (a form that closed has ended its loop).
    void Fresh(int meters) {
        form_.reset();
        for (std::size_t com = 1; com <= meters_.size(); ++com)
            fs::remove(fs::path(ports_.Path()) / ("com" + std::to_string(com)));
        meters_.clear();
        view_ = std::make_unique<RecordingView>();
        loop_ = std::make_unique<platform::VirtualClockMessageLoop>();
        platform::SetCurrentLoop(loop_.get());
        AddMeters(meters);
    }

    std::unique_ptr<platform::VirtualClockMessageLoop> loop_ =
        std::make_unique<platform::VirtualClockMessageLoop>();
    TempPortDir ports_;
    std::vector<std::unique_ptr<Meter>> meters_;
    fs::path dir_;
    std::unique_ptr<RecordingView> view_ = std::make_unique<RecordingView>();
    std::unique_ptr<TUpdateForm> form_;
};

TEST_F(UpdateSearchTest, FirstAcknowledgingLineIsServedAndTheOthersAreClosed) {
    AddMeters(2);
    TUpdateForm& form = Start();
    form.OkBitBtnClick();
    ASSERT_TRUE(meter(1).Expect(*loop_, "A.1111\r\n"));
    ASSERT_TRUE(meter(2).Expect(*loop_, "A.1111\r\n"));
    meter(2).Reply("A.1111!\r\n");
    ASSERT_TRUE(meter(2).Expect(*loop_, "A.1000\r\n"));
    // The second instrument's late acknowledgement must not count as a step of the first.
    meter(1).Reply("A.1111!\r\n");
    meter(2).Reply("A.1000!\r\n");
    Identify(meter(2), {{"A.2003", "I.23#22075\r\n"},
                        {"A.2000", "I.20#20361.000\r\n"},
                        {"A.2001", "I.21#1.20\r\n"},
                        {"A.4001", "I.25#A1234567\r\n"},
                        {"A.1121", ""}}); // same version, the question answered No

    // Two acknowledgements of the served instrument: its start command and "A.1000".
    EXPECT_EQ(form.SearchPhase, 2);
    EXPECT_EQ(form.SelectedPort, 1);
    EXPECT_EQ(form.SelectedCom, 1);
    EXPECT_EQ(view_->Panels[1], "Com2");
    EXPECT_FALSE(form.PortTable[0]->IsOpen());
    EXPECT_TRUE(form.PortTable[1]->IsOpen());
    EXPECT_EQ(Count(meter(1).Pending(), "A."), 0) << meter(1).Pending();
    EXPECT_EQ(form.DeviceRecord.SerialNumber, "A1234567");
    EXPECT_TRUE(form.SearchHalted);
    EXPECT_FALSE(form.Busy);
    EXPECT_EQ(form.RunOutcome, ExitStopped);
    EXPECT_TRUE(view_->IsEnabled("OkBitBtn"));
    EXPECT_EQ(view_->Caption("SWStaticText"), "");
}

TEST_F(UpdateSearchTest, IdentificationVariants) {
    struct Case {
        const char* name;
        bool noVersionTest;
        std::vector<std::pair<std::string, std::string>> dialog;
        std::string softwareVersion;
        std::int32_t deviceVersion;
        std::int32_t deviceSecondVersion;
        std::string serialNumber;
    };
    const std::vector<Case> cases{
        {"second codes, two versions",
         false,
         {{"A.2003", "I.203#22075\r\n"},
          {"A.2000", "I.200#99999.000\r\n"},
          {"A.2001", "I.201#1.20,2.05\r\n"},
          {"A.4001", "I.205#B7\r\n"}},
         "1.20,2.05",
         1200,
         2050,
         "B7"},
        {"old firmware without serial number",
         false,
         {{"A.2003", "I.2013#22075\r\n"}, {"A.2000", "I.2010#99999.000\r\n"}, {"A.2001", "I.2011#0.05\r\n"}},
         "0.05",
         50,
         0,
         " "},
        {"no version test",
         true,
         {{"A.2003", "I.23#22075\r\n"}, {"A.2000", "I.20#99999.000\r\n"}, {"A.4001", "I.25#C9\r\n"}},
         "1.00",
         0,
         0,
         "C9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(1);
        TUpdateForm& form = Start(c.noVersionTest);
        form.OkBitBtnClick();
        ASSERT_TRUE(meter(1).Expect(*loop_, "A.1111\r\n"));
        meter(1).Reply("A.1111!\r\n");
        ASSERT_TRUE(meter(1).Expect(*loop_, "A.1000\r\n"));
        meter(1).Reply("A.1000!\r\n");
        Identify(meter(1), c.dialog);
        ASSERT_TRUE(PumpUntil(*loop_, [&] { return !form.Busy; }));
        EXPECT_EQ(form.DeviceRecord.SoftwareVersion, c.softwareVersion);
        EXPECT_EQ(form.DeviceRecord.DeviceSecondVersion, c.deviceSecondVersion);
        EXPECT_EQ(form.DeviceRecord.SerialNumber, c.serialNumber);
        // An instrument the bundle is not for: the record keeps what it reported.
        EXPECT_EQ(form.DeviceRecord.DeviceVersion, c.deviceVersion);
        EXPECT_EQ(Count(meter(1).Pending(), "A.4001"), 0);
    }
}

TEST_F(UpdateSearchTest, LineErrorMovesTheScanOnAndTimeOutsThenRepeatTheRate) {
    AddMeters(1);
    TUpdateForm& form = Start();
    form.OkBitBtnClick();
    ASSERT_TRUE(meter(1).Expect(*loop_, "A.1111\r\n"));
    EXPECT_EQ(view_->Panels[2], "4800");

    form.PortTable[0]->InjectLineErrors(comport::CE_FRAME);
    ASSERT_TRUE(meter(1).Expect(*loop_, "\r\n\r\nA.1111\r\n"));
    EXPECT_EQ(view_->Panels[2], "9600");
    EXPECT_TRUE(form.LineErrorSeen);

    // A time-out after a line error repeats the rate instead of moving on.
    Expire();
    ASSERT_TRUE(meter(1).Expect(*loop_, "\r\n\r\nA.1111\r\n"));
    EXPECT_EQ(view_->Panels[2], "9600");
    EXPECT_EQ(form.BaudPos, 1);
}

TEST_F(UpdateSearchTest, InstrumentFallingSilentEndsInTheTransmitErrorQuestion) {
    struct Case {
        MsgResult answer;
        bool newSearch;
    };
    for (const Case& c : {Case{MsgResult::Yes, true}, Case{MsgResult::No, false}}) {
        SCOPED_TRACE(c.newSearch ? "Yes" : "No");
        TUpdateForm& form = StartAnsweredSearch();
        ASSERT_FALSE(::testing::Test::HasFailure()); // the instrument was not reached
        // Two time-outs move the scan on as usual; the third ends the search.
        Expire();
        EXPECT_EQ(view_->Panels[2], "9600");
        Expire();
        EXPECT_EQ(view_->Panels[2], "19200");
        EXPECT_TRUE(view_->Boxes.empty());
        view_->Answers.push_back(c.answer);
        Expire();
        ASSERT_EQ(view_->Boxes.size(), 1u);
        EXPECT_EQ(view_->Boxes[0].Text.rfind("Transmit error !!", 0), 0u) << view_->Boxes[0].Text;
        EXPECT_EQ(view_->Boxes[0].Buttons, MsgButtons::YesNo);
        EXPECT_EQ(form.SearchSlot == 0, !c.newSearch);
        if (c.newSearch) {
            ASSERT_TRUE(PumpUntil(*loop_, [&] { return view_->Panels[2] == "4800"; }));
            EXPECT_EQ(form.FailCount, 0);
            EXPECT_TRUE(form.Busy);
        } else {
            EXPECT_TRUE(form.Closed());
            EXPECT_EQ(form.RunOutcome, ExitStopped);
        }
    }
}

TEST_F(UpdateSearchTest, ANewSearchServesTheFirstLineToAnswerIt) {
    AddMeters(2);
    TUpdateForm& form = Start();
    form.OkBitBtnClick();
    ASSERT_TRUE(meter(1).Expect(*loop_, "A.1111\r\n"));
    meter(1).Reply("A.1111!\r\n");
    ASSERT_TRUE(meter(1).Expect(*loop_, "A.1000\r\n"));
    ASSERT_EQ(form.SelectedPort, 0);
    // The first instrument falls silent; the third time-out asks, and Yes searches again.
    view_->Answers.push_back(MsgResult::Yes);
    const int startsBefore = Count(meter(2).Pending(), "A.1111\r\n");
    for (int timeout = 0; timeout < 3; ++timeout)
        Expire();
    ASSERT_EQ(view_->Boxes.size(), 1u);
    ASSERT_TRUE(PumpUntil(*loop_, [&] { return Count(meter(2).Pending(), "A.1111\r\n") > startsBefore; }));
    // Now the instrument on the other line answers: it is the one this search serves.
    meter(2).Reply("A.1111!\r\n");
    ASSERT_TRUE(meter(2).Expect(*loop_, "A.1000\r\n")) << meter(2).Pending();
    EXPECT_EQ(form.SelectedPort, 1);
    EXPECT_EQ(view_->Panels[1], "Com2");
}

TEST_F(UpdateSearchTest, LoaderProbesAndTheHintOncePerSearch) {
    struct Case {
        int progMethod;
        std::string firstProbe, secondProbe;
        int hints;
    };
    const std::vector<Case> cases{
        {1, "\x80", "\x85\x01\x00\x1A", 2},
        {0, std::string("\x68\x00\x00\x68\x00\x00\x00\x00\x16", 9), "\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progMethod);
        Fresh(1);
        TUpdateForm& form = Start();
        form.BaudList = {2};
        form.ProgMethod = c.progMethod;
        form.OkBitBtnClick();
        for (int search = 0; search < 2; ++search) {
            ASSERT_TRUE(meter(1).Expect(*loop_, "A.1111\r\n"));
            Expire(); // every rate failed: the loader step
            ASSERT_TRUE(meter(1).Expect(*loop_, c.firstProbe));
            EXPECT_EQ(view_->Panels[2], "BL-Baud");
            Expire();
            ASSERT_TRUE(meter(1).Expect(*loop_, c.secondProbe));
            Expire(); // nothing answered the probes
            PumpFor(*loop_, 20);
        }
        std::vector<std::string> texts = BoxTexts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(),
                             "Switch the meter on with the key held.\r\nConfirm with the Ok-button!\r\n"),
                  c.hints);
        EXPECT_EQ(texts.back(), "No device found !!\r\nProgram is aborted !!");
        EXPECT_EQ(form.RunOutcome, ExitStopped);
        EXPECT_TRUE(form.Closed());
    }
}

TEST_F(UpdateSearchTest, RepliesDuringTheSearch) {
    struct Case {
        const char* name;
        std::int32_t code;
        std::string text;
        std::uint32_t byte;
        std::string sent; // expected on the selected line
        std::function<void(TUpdateForm&)> setUp;
        std::function<void(const TUpdateForm&)> check;
    };
    auto none = [](TUpdateForm&) {};
    const std::vector<Case> cases{
        {"208 keeps its character", 208, "K7", 0, "A.1220\r\n", none,
         [](const TUpdateForm& f) { EXPECT_EQ(f.DeviceRecord.Reply208, 'K'); }},
        {"262 marks an RS232 link", 262, "", 0, "", none,
         [](const TUpdateForm& f) { EXPECT_TRUE(f.RS232Only); }},
        {"920 from an old 20363", 920, "", 0, "A.1500\r\n",
         [](TUpdateForm& f) {
             f.DeviceRecord.DeviceNumber = "20363.000";
             f.DeviceRecord.DeviceVersion = 1049;
         },
         [](const TUpdateForm& f) { EXPECT_EQ(f.SearchPhase, 1); }},
        {"1131 stops the search timer", 1131, "20", 0, "", none,
         [](const TUpdateForm& f) { EXPECT_EQ(f.SearchSlot, 0); }},
        // A head's answer leads into the meter-family path (frame) or the Lab path (byte), both with
        // entry 0 of the table copied into the record; the search timer is off.
        {"head frame", SignalHeadIdentification, "BOOT 3", 0, "", none,
         [](const TUpdateForm& f) {
             EXPECT_EQ(f.DeviceRecord.HeadIdentification, "BOOT 3");
             EXPECT_EQ(f.SearchSlot, 0);
             EXPECT_EQ(f.DeviceRecord.DeviceName, f.DeviceTable.at(0).DeviceName);
         }},
        {"head byte", SignalHeadByte, "", static_cast<std::uint32_t>(-112), "", none,
         [](const TUpdateForm& f) {
             EXPECT_EQ(f.HeadByte, 0x90);
             EXPECT_EQ(f.SearchSlot, 0);
             EXPECT_EQ(f.DeviceRecord.DeviceName, f.DeviceTable.at(0).DeviceName);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TUpdateForm& form = StartAnsweredSearch();
        ASSERT_FALSE(::testing::Test::HasFailure()); // the instrument was not reached
        c.setUp(form);
        if (!c.text.empty())
            PostSignalText(form.Queue, c.code, c.text);
        else
            PostSignal(form.Queue, c.code, c.byte);
        form.ProcessEvents();
        if (!c.sent.empty()) {
            EXPECT_TRUE(meter(1).Expect(*loop_, c.sent)) << meter(1).Pending();
        }
        c.check(form);
    }
}

TEST_F(UpdateSearchTest, HeadNotInUpdateModeAsksAndStartsAgainOnYes) {
    for (MsgResult answer : {MsgResult::Yes, MsgResult::No}) {
        SCOPED_TRACE(answer == MsgResult::Yes ? "Yes" : "No");
        Fresh(1);
        TUpdateForm& form = Start();
        form.OkBitBtnClick();
        ASSERT_TRUE(meter(1).Expect(*loop_, "A.1111\r\n"));
        view_->Answers.push_back(answer);
        meter(1).Reply("I.1132\r\n");
        ASSERT_TRUE(PumpUntil(*loop_, [&] { return !view_->Boxes.empty(); }));
        EXPECT_EQ(view_->Boxes[0].Text,
                  "kein Borrit erkannt!!\rim Borrit unter Service->Update-Mode aktivieren.");
        EXPECT_EQ(form.SearchSlot, 0);
        if (answer == MsgResult::Yes) {
            // The search goes on: the head's answer must reach the update paths.
            EXPECT_FALSE(form.SearchHalted);
            EXPECT_TRUE(meter(1).Expect(*loop_, "A.1111\r\n"));
            EXPECT_FALSE(view_->IsEnabled("OkBitBtn"));
            EXPECT_EQ(form.SearchPhase, 0);
        } else {
            EXPECT_TRUE(view_->IsEnabled("OkBitBtn"));
            EXPECT_EQ(form.RunOutcome, ExitStopped);
        }
    }
}

} // namespace
} // namespace update
