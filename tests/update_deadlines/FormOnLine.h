// A form whose selected port is a pseudo-terminal held by the test, on the virtual clock: the
// instrument's chain is at the step a test puts it at, with nothing sent yet.
#pragma once

#include "platform/PlainMessageLoop.h"
#include "update/UpdateMain.h"

#include "tests/comport/PtyHarness.h"
#include "tests/update/RecordingView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace update {

namespace fs = std::filesystem;
using comporttest::PtyLine;
using comporttest::TempPortDir;
using testing::RecordingView;

// Fixture for tests that start mid-run: it builds a TUpdateForm from two ini files written into a
// bundle directory under the temporary port directory, and selects the first port. Tests then set
// form fields and move time with Advance.
class FormOnLine : public ::testing::Test {
protected:
    void SetUp() override {
        // The loop becomes current before the form is built and is detached only after the form is
        // destroyed in TearDown, so the form runs on the virtual clock throughout.
        platform::SetCurrentLoop(&loop_);
        dir_ = fs::path(ports_.Path()) / "bundle";
        fs::create_directories(dir_);
        std::ofstream(dir_ / "Update.ini") << "Language=1\r\nBaud=3\r\n";
        std::ofstream(dir_ / "ProgDevice.ini")
            << "DevStartCmd=2\r\nDeviceNrDef=20361\r\nDeviceNr=20361\r\nDeviceName=Meter\r\n"
               "ProgFile2=meter.txt\r\nProzTyp=F149\r\n\r\nStarttextD=S\r\nStarttextE=S\r\n"
               "AbbruchtextD=Abbruch.\r\nAbbruchtextE=Aborted.\r\n";
        FormOptions options;
        options.ProgramDirectory = dir_;
        options.Loop = &loop_;
        form_ = std::make_unique<TUpdateForm>(view_, options);
        ASSERT_TRUE(form_->StartedUp());
        // These fields are set directly so each test starts on the selected port with a run
        // already under way, not through a search.
        form_->SelectedPort = 0;
        form_->ProgMethod = 1;
        form_->Busy = true;
    }
    void TearDown() override {
        // The form goes first because it was built with a pointer to loop_ and must not outlive
        // its use as the current loop.
        form_.reset();
        platform::SetCurrentLoop(nullptr);
        fs::remove_all(dir_);
    }
    void Advance(std::uint64_t ms) {
        // Moves the virtual clock and then runs whatever came due; for example, Advance(30000)
        // lets a 30 s deadline fire.
        loop_.Advance(ms);
        loop_.ProcessMessages();
    }
    // What the form sent to the instrument so far.
    std::string Sent() {
        std::string bytes;
        char buffer[256];
        // The loop runs for a moment first, so writes the form queued reach the master side before
        // it is drained.
        comporttest::PumpFor(loop_, 20);
        for (;;) {
            // A zero poll timeout ends the drain once no bytes are waiting, instead of blocking on
            // a quiet line.
            pollfd fd{line_.Master(), POLLIN, 0};
            if (::poll(&fd, 1, 0) <= 0)
                break;
            ssize_t got = ::read(line_.Master(), buffer, sizeof buffer);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    bool MemoHas(const std::string& text) const {
        return std::any_of(view_.Memo.begin(), view_.Memo.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    platform::VirtualClockMessageLoop loop_;
    TempPortDir ports_;
    // line_ is built from ports_, which works only because ports_ is declared, and so initialised,
    // above it.
    PtyLine line_{ports_, 1};
    fs::path dir_;
    RecordingView view_;
    std::unique_ptr<TUpdateForm> form_;
};

} // namespace update
