// Many instruments at once: `Update --fleet` over four simulated MSP430 meters (two with the ROM
// loader, two with the F54xx loader) on four ports; every flash image equals its file and every
// report validates. With one instrument's loader refusing a block, the other three still succeed
// and the exit code counts the one that did not.
#include "tests/run_record/RunRecordBed.h"

#include <gtest/gtest.h>

namespace {

using namespace runrecord;
using nlohmann::json;

// One rack slot: the COM port number, the meter kind, and the serial number its simulator reports.
struct Place {
    int Com;
    const Meter* Kind;
    const char* Serial;
};

// The kinds alternate over COM1 to COM4, so each loader type runs twice side by side. The Meter
// objects are function-local statics, so the pointers stay valid for the whole test program.
const std::vector<Place> Rack = {{1, &RomMeter(), "F101"},
                                 {2, &F54xxMeter(), "F102"},
                                 {3, &RomMeter(), "F103"},
                                 {4, &F54xxMeter(), "F104"}};

class FleetE2e : public ::testing::Test {
protected:
    void SetUp() override { WriteBundle(bed_.Root() / "bundle"); }

    // Only the simulator on faultyCom gets the loader-refusal option, with a value chosen by
    // loader kind. Passing 0 matches no port, so every simulator runs clean.
    void StartRack(int faultyCom) {
        for (const Place& place : Rack) {
            std::vector<std::string> faults;
            if (place.Com == faultyCom)
                faults = {"--loader-nak", std::string(place.Kind->Kind) == "rom" ? "0x12:4" : "0x10:3"};
            bed_.StartSim(
                {.com = place.Com, .profileJson = place.Kind->Profile(place.Serial), .args = faults});
        }
    }

    // The run always uses the bundle from SetUp and writes one report per port into reportDir.
    // Further options such as --com are appended, and the whole run must end within 120 s.
    e2e::RunResult Fleet(const fs::path& reportDir, std::vector<std::string> more) {
        std::vector<std::string> argv = {
            UPDATE_PATH,    "--fleet",          "--dir",           (bed_.Root() / "bundle").string(),
            "--report-dir", reportDir.string(), "--wait-dividend", "20"};
        argv.insert(argv.end(), more.begin(), more.end());
        return e2e::RunProgram(
            {.argv = argv, .env = bed_.Environment(), .workDir = bed_.Root(), .timeoutMs = 120000});
    }

    // The summary table, the lines after "Summary:".
    static std::string Summary(const std::string& out) {
        // Without "Summary:" the result is empty, so the counts taken from it come out 0 and the
        // test fails on them rather than on a throw.
        std::size_t at = out.find("Summary:");
        return at == std::string::npos ? std::string() : out.substr(at);
    }

    e2e::TestBed bed_;
};

// The search resumes one character after each hit, so overlapping matches count: "aaa" holds "aa"
// twice.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(FleetE2e, FourInstrumentsAtOnce) {
    StartRack(0);
    fs::path reports = bed_.Root() / "reports";
    e2e::RunResult run = Fleet(reports, {"--com", "1-4"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::string summary = Summary(run.out);
    EXPECT_EQ(Occurrences(summary, "success"), 4u) << run.out;
    EXPECT_NE(summary.find("All 4 ports succeeded."), std::string::npos) << summary;

    std::vector<fs::path> files;
    for (const Place& place : Rack) {
        SCOPED_TRACE("COM" + std::to_string(place.Com));
        // Stopping the simulator hands back its flash dump, which is compared byte by byte with
        // the meter's firmware file.
        e2e::SimResult sim = bed_.StopSim(place.Com);
        EXPECT_EQ(FlashDifferences(*place.Kind, sim.flashDump), "");
        fs::path report = reports / ("com" + std::to_string(place.Com) + ".json");
        files.push_back(report);
        json document = ReadJson(report);
        EXPECT_EQ(document["result"], "success");
        EXPECT_EQ(document["instrument"]["serialNumber"], place.Serial);
        EXPECT_EQ(document["port"]["com"], place.Com);
        EXPECT_NE(summary.find(place.Serial), std::string::npos) << summary;
    }
    EXPECT_EQ(SchemaViolations(ReportSchema(), files), "");
    // The history file gets one line per instrument: four lines for four ports.
    fs::path history = bed_.Root() / "state" / "firmware-update" / "history.jsonl";
    EXPECT_EQ(SchemaViolations(HistorySchema(), {history}, true), "");
    EXPECT_EQ(ReadJsonLines(history).size(), 4u);
}

TEST_F(FleetE2e, OneFaultyInstrumentDoesNotStopTheOthers) {
    StartRack(3);
    fs::path reports = bed_.Root() / "reports";
    // Without --com the fleet takes every usable port: the four of the rack.
    e2e::RunResult run = Fleet(reports, {});
    // A fleet with one failed port exits with 101, while that port's own report carries exit code
    // 1.
    EXPECT_EQ(run.exitCode, 101) << run.out << run.err;
    std::string summary = Summary(run.out);
    EXPECT_EQ(Occurrences(summary, "success"), 3u) << run.out;
    EXPECT_EQ(Occurrences(summary, "programming-failed"), 1u) << run.out;
    EXPECT_NE(summary.find("1 of 4 ports did not succeed."), std::string::npos) << summary;
    for (const Place& place : Rack) {
        SCOPED_TRACE("COM" + std::to_string(place.Com));
        e2e::SimResult sim = bed_.StopSim(place.Com);
        json report = ReadJson(reports / ("com" + std::to_string(place.Com) + ".json"));
        // The faulty port's flash is not compared; only its report is checked.
        if (place.Com == 3) {
            EXPECT_EQ(report["result"], "programming-failed");
            EXPECT_EQ(report["exitCode"], 1);
            continue;
        }
        EXPECT_EQ(report["result"], "success");
        EXPECT_EQ(FlashDifferences(*place.Kind, sim.flashDump), "");
    }
}

} // namespace
