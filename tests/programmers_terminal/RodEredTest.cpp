/*
 * Tests the updater-library wrapper in three ways. First, entry points are looked up through a
 * name resolver, with decorated names preferred over plain ones. Second, file names are turned
 * into UTF-16. Third, TRodEred runs its sequence against test updater libraries found in
 * UPDATER_FULL_DIR and UPDATER_NOCLEAR_DIR. The RodEredRun fixture drives the plain message loop
 * until Busy drops to zero. It then reads back the call log that the test library exports as
 * TestUpdaterCalls, and compares it with the progress codes that reached the sink.
 */
#include "programmers/RodEredUnit.h"

#include "platform/DynamicLibrary.h"
#include "platform/PlainMessageLoop.h"
#include "support/Delay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace programmers {
namespace {

using Names = std::vector<std::string>;

// Init is exported under both names and resolves to the decorated one. Program has only a plain
// name and Deinit only a decorated one, while Clear and ExitAndStartApplication have neither, so
// both are listed as missing, in that order.
TEST(RodEredEntryPoints, DecoratedNamesFirstThenPlainNamesAndMissingOnesNamed) {
    int decorated = 0, plain = 0;
    std::map<std::string, void*> exported{
        {"?M16Upd_Init@@YAHH@Z", &decorated},  {"M16Upd_Init", &plain},        {"M16Upd_Program", &plain},
        {"?M16Upd_Deinit@@YAHXZ", &decorated}, {"M16Upd_IsBTLActive", &plain}, {"M16Upd_MakeValid", &plain},
    };
    Names missing;
    // The resolver gives null for any name not in the map, which is what marks an entry point as
    // missing.
    TM16EntryPoints entries = LookUpEntryPoints(
        [&](const std::string& name) {
            auto it = exported.find(name);
            return it == exported.end() ? nullptr : it->second;
        },
        missing);
    EXPECT_EQ(reinterpret_cast<void*>(entries.Init), &decorated);
    EXPECT_EQ(reinterpret_cast<void*>(entries.Program), &plain);
    EXPECT_EQ(reinterpret_cast<void*>(entries.Deinit), &decorated);
    EXPECT_EQ(entries.Clear, nullptr);
    EXPECT_EQ(missing, (Names{"M16Upd_Clear", "M16Upd_ExitAndStartApplication"}));
}

TEST(RodEredEntryPoints, FileNamesReachTheLibraryAsTheirCharacters) {
    // Names are compared as UTF-16 text, so ä, ö and ß each come through as one character and an
    // empty name stays empty.
    EXPECT_EQ(LibraryFileName("/b/METER.S19"), u"/b/METER.S19");
    EXPECT_EQ(LibraryFileName("/Mess geräte/Größe.s19"), u"/Mess geräte/Größe.s19");
    EXPECT_EQ(LibraryFileName(""), u"");
}

class RodEredRun : public ::testing::Test {
protected:
    // The loop is made current so that the library and the delay post their work to it; TearDown
    // unsets it again.
    void SetUp() override {
        platform::SetCurrentLoop(&loop_);
        delay_.SetEnable(true);
    }
    void TearDown() override { platform::SetCurrentLoop(nullptr); }

    // Runs the library's sequence and waits (at most 10 s) for its end, as the form does.
    TRodEredOutcome Run(TRodEred& library, const std::string& file) {
        library.Start(file, 3);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits 10 ms per pass until Busy reports zero or 10 s have passed, so a hung library
        // fails the test instead of blocking it.
        while (library.Busy() != 0 && std::chrono::steady_clock::now() < deadline)
            loop_.WaitAndProcess(10);
        // Drains whatever was still queued when Busy dropped, so the sink has every progress
        // message before Outcome is read.
        loop_.ProcessMessages();
        return library.Outcome();
    }
    std::string Calls(const std::string& directory) {
        auto library = platform::DynamicLibrary::Open(directory + "/QevM16Updater.so");
        // Loads the test library a second time only to read its call log; without that export the
        // log is empty.
        auto calls = library->Function<const char* (*)()>("TestUpdaterCalls");
        return calls != nullptr ? calls() : "";
    }

    platform::PlainMessageLoop loop_;
    TDelay delay_{&loop_};
    std::vector<std::pair<std::int32_t, double>> progress_;
    std::vector<std::thread::id> progressThreads_;
    // Records each progress pair together with the thread it arrived on, for the thread check
    // below.
    TRodEred::ProgressSink sink_ = [this](std::int32_t code, double value) {
        progress_.emplace_back(code, value);
        progressThreads_.push_back(std::this_thread::get_id());
    };
};

TEST_F(RodEredRun, TheSequenceRunsOnItsThreadAndProgressArrivesOnTheLoopThread) {
    TRodEred library(UPDATER_FULL_DIR, &delay_, loop_, sink_);
    ASSERT_TRUE(library.Loaded()) << library.LoadError();
    EXPECT_TRUE(library.MissingEntryPoints().empty());
    EXPECT_EQ(Run(library, "/b/Mess gerät.s19"), TRodEredOutcome::Programmed);
    // The second argument of Start shows up as init3, and the file name with its space and umlaut
    // reaches program unchanged.
    EXPECT_EQ(Calls(UPDATER_FULL_DIR), "init3;active;clear;program /b/Mess gerät.s19;valid;start;deinit;");
    // Five stages (advance 1, show k %), the library's 0/50/100 % as bar position p + 5 and shown p.
    std::vector<std::pair<std::int32_t, double>> expected;
    // This gives (20,1),(22,1) through (20,1),(22,5), then
    // (21,5),(23,0),(21,55),(23,50),(21,105),(23,100).
    for (int stage = 1; stage <= 5; ++stage) {
        expected.emplace_back(20, 1);
        expected.emplace_back(22, stage);
    }
    for (int p : {0, 50, 100}) {
        expected.emplace_back(21, p + 5);
        expected.emplace_back(23, p);
    }
    EXPECT_EQ(progress_, expected);
    for (std::thread::id id : progressThreads_)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_TRUE(RodEredOutcomeText(library.Outcome(), {}, 0).empty());
}

TEST_F(RodEredRun, AFailedProgramCallIsReportedAndTheLibraryLetsThePortGo) {
    TRodEred library(UPDATER_FULL_DIR, &delay_, loop_, sink_);
    EXPECT_EQ(Run(library, "/b/METER.TXT"), TRodEredOutcome::ProgramFailed);
    // Program is followed directly by deinit, so nothing in between ran after the failure.
    EXPECT_NE(Calls(UPDATER_FULL_DIR).find("program /b/METER.TXT;deinit;"), std::string::npos);
    EXPECT_NE(RodEredOutcomeText(library.Outcome(), {}, 1).find("could not program"), std::string::npos);
}

TEST_F(RodEredRun, AMissingEntryPointIsAFailedStepThatNamesIt) {
    TRodEred library(UPDATER_NOCLEAR_DIR, &delay_, loop_, sink_);
    ASSERT_TRUE(library.Loaded());
    EXPECT_EQ(library.MissingEntryPoints(), Names{"M16Upd_Clear"});
    // Clear is the missing step, so init and active ran and deinit still released the port.
    EXPECT_EQ(Run(library, "/b/METER.S19"), TRodEredOutcome::EntryMissing);
    // The steps before it ran, nothing after it did, and the port was let go.
    EXPECT_EQ(Calls(UPDATER_NOCLEAR_DIR), "init3;active;deinit;");
    EXPECT_EQ(RodEredOutcomeText(library.Outcome(), library.MissingEntryPoints(), 0),
              "Der Updater-Bibliothek QevM16Updater.so fehlen Einsprungpunkte: M16Upd_Clear.\r\n");
}

TEST_F(RodEredRun, WithoutTheLibraryNothingLoadsAndNothingRuns) {
    TRodEred library("/nonexistent-directory", &delay_, loop_, sink_);
    EXPECT_FALSE(library.Loaded());
    EXPECT_FALSE(library.LibraryFound());
    EXPECT_NE(library.LoadError().find("no such library file"), std::string::npos);
    // With no library loaded, Start leaves nothing busy and the outcome stays NotRun.
    library.Start("/b/METER.S19", 1);
    EXPECT_EQ(library.Busy(), 0);
    EXPECT_EQ(library.Outcome(), TRodEredOutcome::NotRun);
}

} // namespace
} // namespace programmers
