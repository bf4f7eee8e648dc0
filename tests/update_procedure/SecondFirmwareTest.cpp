// The second-firmware decision driven through the form: a meter with a sensor behind it answers on
// the far end of a pseudo-terminal. The meter takes the ASCII commands; after a keyed entry the line
// belongs to an MSP430 ROM loader (of the meter for row 0, of the sensor for rows 1 and 2) until its
// load PC. The tests check what reached the line, what each loader holds afterwards, and how the run
// ends.
#include "platform/PlainMessageLoop.h"
#include "programmers/BSL_Unit.h"
#include "programmers/Checksums.h"
#include "programmers/LoaderSecrets.h"
#include "tests/e2e/E2eHarness.h"
#include "update/CommandLine.h"
#include "update/MeterCommands.h"
#include "update/UpdateMain.h"

#include "../update/RecordingView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace update {
namespace {

namespace fs = std::filesystem;
using programmers::BslAck;
using programmers::BslNak;
using testing::RecordingView;

constexpr const char* SuccessText = "Download erfolgreich ausgeführt !";
constexpr const char* AbortText = "Update abgebrochen für Testgerät.";

using Bytes = std::vector<std::uint8_t>;
using Flash = std::map<std::uint32_t, std::uint8_t>;

using Block = e2e::TiTxtBlock;

// A firmware image: a version block, code, and the vectors with the reset vector on the code.
std::vector<Block> Image(std::uint32_t codeAddress, std::uint8_t seed) {
    return e2e::FirmwareBlocks("1.20", 0x1000, codeAddress, 300, seed);
}

// One hand-over of the line to a loader: from the keyed entry to the load PC.
struct LoaderSession {
    int Row = -1;
    std::vector<std::uint8_t> Commands;
    Flash Memory;
    bool Started = false;
};

// The meter and its sensor on the master side of a pseudo-terminal linked as com1. The instrument
// runs on its own thread, since a loader run blocks the form until it is done.
class ScriptedMeter {
public:
    ScriptedMeter(const fs::path& portDir, bool refuseSensorPassword)
        : refuseSensorPassword_(refuseSensorPassword) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        fs::create_symlink(ptsname(master_), portDir / "com1");
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedMeter() {
        stop_ = true;
        thread_.join();
        close(master_);
    }

    // A reply of the meter's own accord, such as its report after a restart.
    void Send(const std::string& text) { Write(Bytes(text.begin(), text.end())); }

    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Every byte that reached the instrument, loader frames included.
    std::string Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<LoaderSession> Sessions() {
        std::lock_guard lock(mutex_);
        return sessions_;
    }
    std::size_t StartedLoaders() {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                                      [](const LoaderSession& s) { return s.Started; }));
    }

    // The password word every loader here is opened with, and the text the meter tells for it.
    static constexpr std::uint16_t LoaderPassword = 0x4A93;
    static constexpr const char* PasswordText = "0xB57";

private:
    void Serve() {
        while (!stop_) {
            pollfd fd{master_, POLLIN, 0};
            int ready = poll(&fd, 1, 20);
            if (ready > 0 && (fd.revents & POLLIN) != 0) {
                std::uint8_t buffer[512];
                ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0) {
                    input_.insert(input_.end(), buffer, buffer + n);
                    std::lock_guard lock(mutex_);
                    received_.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
                }
            }
            // A lone 0x80 followed by a quiet line is a SYNC; frames arrive in one piece.
            Take(ready == 0);
        }
    }

    void Write(const Bytes& bytes) {
        std::lock_guard lock(writeMutex_);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    void Take(bool lineQuiet) {
        for (;;) {
            if (!inLoader_) {
                auto end = std::find(input_.begin(), input_.end(), '\n');
                if (end == input_.end())
                    return;
                std::string line(input_.begin(), end);
                input_.erase(input_.begin(), end + 1);
                while (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!line.empty())
                    HandleLine(line);
                continue;
            }
            if (input_.empty())
                return;
            if (input_[0] != programmers::BslSync) {
                input_.erase(input_.begin());
                continue;
            }
            if (input_.size() == 1) {
                if (lineQuiet) {
                    input_.clear();
                    Write({BslAck});
                }
                return;
            }
            if (input_.size() < 4)
                return;
            const std::size_t length = 4u + input_[2] + 2u;
            if (input_.size() < length)
                return;
            Bytes frame(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(length));
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(length));
            HandleFrame(frame);
        }
    }

    void HandleLine(const std::string& line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        const programmers::TLoaderSecrets secrets;
        const std::string key = line.substr(0, line.find('#'));
        for (std::size_t row = 0; row < secrets.KeyedEntry.size(); ++row) {
            if (line != secrets.KeyedEntry[row])
                continue;
            Send("C." + key.substr(2) + "\r\n");
            std::lock_guard lock(mutex_);
            sessions_.push_back({static_cast<int>(row), {}, {}, false});
            inLoader_ = true;
            unlocked_ = false;
            return;
        }
        if (key == "A.5577" || key == "A.5555")
            Send(std::string("I.80#") + PasswordText + "\r\n");
        else if (key == "A.1000" || key == "A.1600" || key == "A.1121")
            Send(key + "!\r\n");
    }

    void HandleFrame(const Bytes& frame) {
        std::lock_guard lock(mutex_);
        LoaderSession& session = sessions_.back();
        const std::uint8_t command = frame[1];
        session.Commands.push_back(command);
        if (programmers::BslChecksum(frame) != 0) {
            Write({BslNak});
            return;
        }
        const std::uint32_t address = frame[4] | frame[5] << 8;
        switch (command) {
        case programmers::BslCmdTxVersion: {
            Bytes data(16, 0);
            data[0] = 0xF1; // chip identity 0xF149
            data[1] = 0x49;
            data[10] = 0x01; // loader 1.50: neither the patch nor the faster line
            data[11] = 0x50;
            WriteFrame(data);
            return;
        }
        case programmers::BslCmdRxPassword: {
            const bool refuse = refuseSensorPassword_ && session.Row != 0;
            unlocked_ = !refuse && (frame[38] | frame[39] << 8) == LoaderPassword;
            Write({unlocked_ ? BslAck : BslNak});
            return;
        }
        default:
            break;
        }
        if (!unlocked_) {
            Write({BslNak});
            return;
        }
        switch (command) {
        case programmers::BslCmdEraseSegment: {
            const std::uint32_t base = address & ~0x1FFu;
            session.Memory.erase(session.Memory.lower_bound(base), session.Memory.lower_bound(base + 512));
            break;
        }
        case programmers::BslCmdRxDataBlock:
            for (std::size_t i = 0; i < static_cast<std::size_t>(frame[6] | frame[7] << 8); ++i)
                session.Memory[address + static_cast<std::uint32_t>(i)] = frame[8 + i];
            break;
        case programmers::BslCmdTxDataBlock: {
            Bytes data;
            for (std::uint32_t i = 0; i < frame[6]; ++i) {
                auto found = session.Memory.find(address + i);
                data.push_back(found == session.Memory.end() ? 0xFF : found->second);
            }
            WriteFrame(data);
            return;
        }
        case programmers::BslCmdLoadPc:
            // The new firmware starts; the line is the meter's again.
            session.Started = true;
            inLoader_ = false;
            break;
        default:
            break;
        }
        Write({BslAck});
    }

    void WriteFrame(const Bytes& data) {
        const programmers::TBslFrame reply = programmers::BuildBslFrame(0x00, data);
        Write(Bytes(reply.View().begin(), reply.View().end()));
    }

    int master_ = -1;
    const bool refuseSensorPassword_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex writeMutex_;
    std::mutex mutex_;
    // Owned by the instrument's thread.
    Bytes input_;
    bool inLoader_ = false;
    bool unlocked_ = false;
    // Shared with the test, under mutex_.
    std::string received_;
    std::vector<std::string> lines_;
    std::vector<LoaderSession> sessions_;
};

const std::vector<Block> MeterImage = Image(0xE000, 0x11);
const std::vector<Block> SensorImage = Image(0xF000, 0x5A);

// Every byte of the image is in the loader's memory.
void ExpectHolds(const Flash& memory, const std::vector<Block>& image) {
    int differences = 0;
    for (const Block& block : image) {
        for (std::size_t i = 0; i < block.Data.size(); ++i) {
            auto found = memory.find(block.Address + static_cast<std::uint32_t>(i));
            if (found == memory.end() || found->second != block.Data[i])
                ++differences;
        }
    }
    EXPECT_EQ(differences, 0);
}

bool Has(const std::vector<std::uint8_t>& commands, std::uint8_t command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

class SecondFirmwareTest : public ::testing::Test {
protected:
    void TearDown() override { Stop(); }

    // A form as the search leaves it: the meter's port selected, its TI-TXT entry accepted with a
    // sensor firmware that is newer than the sensor's.
    void Start(bool refuseSensorPassword = false) {
        platform::SetCurrentLoop(&loop_);
        dir_ = fs::temp_directory_path() / ("second-firmware-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "ports");
        std::ofstream(dir_ / "Update.ini", std::ios::binary) << "Language=0\r\nBaud=3\r\n";
        std::ofstream(dir_ / "ProgDevice.ini", std::ios::binary)
            << "DevStartCmd=2\r\nDeviceNrDef=20361\r\nDeviceNr=20361\r\n"
               "DeviceName=Testgerät\r\nProgFile2=meter.txt\r\nProzTyp=F149\r\n\r\n"
               "StarttextD=Start\r\nStarttextE=Start\r\n"
               "AbbruchtextD=Update abgebrochen für NAME.\r\nAbbruchtextE=Update aborted for NAME.\r\n";
        std::ofstream(dir_ / "meter.txt", std::ios::binary) << e2e::WriteTiTxt(MeterImage);
        std::ofstream(dir_ / "sensor.txt", std::ios::binary) << e2e::WriteTiTxt(SensorImage);
        meter_ = std::make_unique<ScriptedMeter>(dir_ / "ports", refuseSensorPassword);
        setenv("COMPORT_DIR", (dir_ / "ports").c_str(), 1);
        FormOptions options;
        options.ProgramDirectory = dir_;
        options.WaitDividend = 1000; // the fixed waits of the procedure last a few milliseconds
        options.Loop = &loop_;
        form_ = std::make_unique<TUpdateForm>(view_, options);
        ASSERT_TRUE(form_->StartedUp());
        ASSERT_NE(form_->PortTable[0], nullptr);
        form_->SelectedPort = 0;
        form_->ProgMethod = 1;
        form_->SearchPhase = 7;
        form_->Busy = true;
        auto& record = form_->DeviceRecord;
        record.DeviceName = "Testgerät";
        record.PcbNumber = "21000";
        record.MainProgramFile = "meter.txt";
        record.SecondProgramFile = "sensor.txt";
        record.FileVersionText = "1.20";
        record.DeviceVersion = 1100;
        record.FileVersion = 1200;
        record.DeviceSecondVersion = 500;
        record.FileSecondVersion = 600;
    }
    void Stop() {
        form_.reset();
        meter_.reset();
        unsetenv("COMPORT_DIR");
        platform::SetCurrentLoop(nullptr);
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    void Post(std::int32_t step) {
        form_->PostStep(step);
        form_->ProcessEvents();
    }
    // Runs the loop until the condition holds; a loader run started on the way is over when this
    // returns, since it runs inside one turn of the loop.
    template <typename Condition> bool PumpUntil(Condition condition) {
        for (int turn = 0; turn < 400 && !condition(); ++turn)
            loop_.WaitAndProcess(25);
        return condition();
    }
    bool MemoHas(const std::string& text) const {
        return std::any_of(view_.Memo.begin(), view_.Memo.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // The ASCII lines the meter received, the clock value left out.
    std::vector<std::string> Commands() {
        std::vector<std::string> lines = meter_->Lines();
        for (std::string& line : lines)
            if (line.rfind("A.1600#", 0) == 0)
                line = "A.1600#";
        return lines;
    }

    platform::PlainMessageLoop loop_;
    fs::path dir_;
    RecordingView view_;
    std::unique_ptr<ScriptedMeter> meter_;
    std::unique_ptr<TUpdateForm> form_;
};

// Main firmware, clock, sensor firmware, end: the meter's loader gets the main image over row 0, the
// sensor's loader gets the second image over row 1 after the plain entry, and the run succeeds.
TEST_F(SecondFirmwareTest, BothFirmwaresThenTheEnd) {
    const programmers::TLoaderSecrets secrets;
    Start();
    Post(SignalMainFirmwareMethod1);
    ASSERT_EQ(meter_->StartedLoaders(), 1u);
    // The restarted meter reports; the clock command's "!" leads to the sensor.
    meter_->Send("I.30\r\n");
    ASSERT_TRUE(PumpUntil([&] { return meter_->StartedLoaders() == 2; }));
    EXPECT_FALSE(form_->RunOutcome.has_value()) << "ended before the sensor reported";
    EXPECT_EQ(form_->DeviceRecord.RowIndex, 1);
    EXPECT_EQ(form_->DeviceRecord.PlainEntry, 1);
    EXPECT_EQ(form_->DeviceRecord.AlternativeImage, 0);
    // The sensor is done; the meter says so and the update ends.
    meter_->Send("I.31\r\n");
    ASSERT_TRUE(PumpUntil([&] { return form_->RunOutcome.has_value(); }));

    EXPECT_EQ(Commands(), (std::vector<std::string>{"A.1000", "A.5577", secrets.KeyedEntry[0], "A.1600#",
                                                    "A.1000", "A.5555", secrets.KeyedEntry[1], "A.1121"}));
    const std::vector<LoaderSession> sessions = meter_->Sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].Row, 0);
    ExpectHolds(sessions[0].Memory, MeterImage);
    EXPECT_EQ(sessions[1].Row, 1);
    ExpectHolds(sessions[1].Memory, SensorImage);
    for (const LoaderSession& session : sessions) {
        EXPECT_TRUE(Has(session.Commands, programmers::BslCmdEraseSegment));
        EXPECT_TRUE(Has(session.Commands, programmers::BslCmdTxDataBlock)) << "verified";
    }
    EXPECT_EQ(form_->RunOutcome, ExitSuccess);
    EXPECT_TRUE(MemoHas(SuccessText));
    EXPECT_FALSE(MemoHas(AbortText));
}

// How the sensor's loader is entered: after the plain entry with the row 1 key when the sensor
// reported a version; a sensor without a version gets the alternative image over the row 2 key
// without a plain entry.
TEST_F(SecondFirmwareTest, SensorLoaderEntry) {
    const programmers::TLoaderSecrets secrets;
    struct Case {
        std::int32_t DeviceSecondVersion;
        std::string Pcb;
        std::vector<std::string> Expected;
        int Row;
        std::uint8_t PlainEntry;
        std::uint8_t AlternativeImage;
    };
    const Case cases[] = {
        {500, "21000", {"A.1000", "A.5555", secrets.KeyedEntry[1]}, 1, 1, 0},
        // The meter's new firmware gets its start-up wait first; the entry is the same.
        {500, "22075", {"A.1000", "A.5555", secrets.KeyedEntry[1]}, 1, 1, 0},
        {0, "21000", {"A.1000", secrets.KeyedEntry[2]}, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.DeviceSecondVersion);
        SCOPED_TRACE(c.Pcb);
        Start();
        form_->DeviceRecord.DeviceSecondVersion = c.DeviceSecondVersion;
        form_->DeviceRecord.PcbNumber = c.Pcb;
        Post(SignalSecondFirmware);
        EXPECT_EQ(Commands(), c.Expected);
        const std::vector<LoaderSession> sessions = meter_->Sessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].Row, c.Row);
        EXPECT_TRUE(sessions[0].Started);
        ExpectHolds(sessions[0].Memory, SensorImage);
        EXPECT_EQ(form_->DeviceRecord.RowIndex, 1);
        EXPECT_EQ(form_->DeviceRecord.PlainEntry, c.PlainEntry);
        EXPECT_EQ(form_->DeviceRecord.AlternativeImage, c.AlternativeImage);
        EXPECT_FALSE(form_->RunOutcome.has_value()) << "the sensor has not reported yet";
        Stop();
    }
}

// A sensor whose loader refuses: the abort text, the run failed, and OK starts a new search
// instead of repeating the sensor's update.
TEST_F(SecondFirmwareTest, FailedSensorIsNotRepeated) {
    Start(/*refuseSensorPassword=*/true);
    Post(SignalSecondFirmware);
    ASSERT_EQ(meter_->Sessions().size(), 1u);
    EXPECT_FALSE(meter_->Sessions()[0].Started);
    EXPECT_EQ(form_->RunOutcome, ExitProgrammingFailed);
    EXPECT_TRUE(MemoHas(AbortText));
    EXPECT_FALSE(MemoHas(SuccessText));
    EXPECT_TRUE(view_.IsEnabled("OkBitBtn"));

    // The failed loader still holds the line; the bytes that reach it tell what OK started.
    const std::size_t before = meter_->Received().size();
    form_->OkBitBtnClick();
    PumpUntil([&] { return meter_->Received().find("A.", before) != std::string::npos; });
    const std::string after = meter_->Received().substr(before);
    // A new search: its start command, nothing for the sensor's loader, and a new record.
    EXPECT_NE(after.find(StartCommand(form_->StartCommandIndex)), std::string::npos) << after;
    EXPECT_EQ(after.find("A.5555"), std::string::npos);
    EXPECT_EQ(after.find(programmers::TLoaderSecrets{}.KeyedEntry[1]), std::string::npos);
    EXPECT_EQ(after.find(static_cast<char>(programmers::BslSync)), std::string::npos);
    EXPECT_EQ(meter_->Sessions().size(), 1u);
    EXPECT_TRUE(form_->DeviceRecord.SecondProgramFile.empty());
}

// No second firmware: with an empty download list the update ends at once; otherwise the list
// goes out first and the end follows its last file.
TEST_F(SecondFirmwareTest, NoSecondFirmware) {
    struct Case {
        const char* Name;
        std::function<void(TUpdateForm&)> Arrange;
    };
    const Case cases[] = {
        {"sensor current", [](TUpdateForm& f) { f.DeviceRecord.DeviceSecondVersion = 600; }},
        {"no sensor file", [](TUpdateForm& f) { f.DeviceRecord.SecondProgramFile = "s.tx"; }},
        {"RS232 only", [](TUpdateForm& f) { f.RS232Only = true; }},
        {"version invalid", [](TUpdateForm& f) { f.VersionInvalid = true; }},
    };
    for (bool withList : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            SCOPED_TRACE(withList ? "download list" : "no download list");
            Start();
            c.Arrange(*form_);
            form_->ProgrammingSucceeded = true; // the main firmware went in before
            std::vector<std::string> expected = {"A.1121"};
            if (withList) {
                std::ofstream(dir_ / "NOTES.DAT", std::ios::binary) << "abc";
                form_->DeviceRecord.DownloadList = {"NOTES.DAT"};
                expected = {"A.12000#notes.dat",
                            "A.12010#\x03"
                            "abcA.12030",
                            "A.1121", "U.606"};
            }
            // The clock command's "!" at phase 7 leads to the decision.
            Post(SignalReplyAcknowledged);
            EXPECT_EQ(meter_->Sessions().size(), 0u);
            if (withList) {
                EXPECT_EQ(form_->SearchPhase, 8);
                // The meter acknowledges the announcement, the block and the close.
                for (int i = 0; i < 3 && !form_->RunOutcome; ++i) {
                    PostSignal(form_->Queue, SignalReplyAcknowledged);
                    form_->ProcessEvents();
                }
            }
            ASSERT_TRUE(PumpUntil([&] { return Commands().size() >= expected.size(); }));
            EXPECT_EQ(Commands(), expected);
            EXPECT_TRUE(meter_->Sessions().empty());
            EXPECT_EQ(form_->RunOutcome, ExitSuccess);
            EXPECT_TRUE(MemoHas(SuccessText));
            Stop();
        }
    }
}

} // namespace
} // namespace update
