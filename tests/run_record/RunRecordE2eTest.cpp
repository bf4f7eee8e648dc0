// The run report and the update history end to end: `Update --batch` against instrument-sim, the
// reports checked against update/schema/run-report.schema.json by python3-jsonschema and for the
// values of the run; the history over three runs and a run killed in the middle; two one-port
// runs side by side; and a non-default loader secret that appears in no record.
#include "tests/run_record/RunRecordBed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

namespace {

using namespace runrecord;
using nlohmann::json;

// The loader's error text; it is searched for as a substring, so the failing report's errorText
// may carry more text around it.
constexpr const char* LoaderErrorText = "Fehler im Bootloader";

// Each test gets its own TestBed in bed_, and SetUp writes the firmware bundle into Root()/bundle
// before any simulator starts, so every Update run in the test reads the same configuration and
// firmware files.
class RunRecordE2e : public ::testing::Test {
protected:
    void SetUp() override { WriteBundle(Bundle()); }

    fs::path Bundle() const { return bed_.Root() / "bundle"; }
    // Follows the <state>/firmware-update/history.jsonl layout that HistoryFile builds, with
    // Root()/state as the state directory; the tests read it only after their runs have ended.
    fs::path HistoryFile() const { return bed_.Root() / "state" / "firmware-update" / "history.jsonl"; }

    // Always puts --wait-dividend 20 ahead of the test's own arguments, and runs in the bed's
    // environment with the bed root as working directory and a 90 s timeout; started receives the
    // child's pid so a test can signal it.
    e2e::RunResult Update(std::vector<std::string> args, std::function<void(pid_t)> started = {}) {
        std::vector<std::string> argv = {UPDATE_PATH, "--wait-dividend", "20"};
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e::RunProgram({.argv = argv,
                                .env = bed_.Environment(),
                                .workDir = bed_.Root(),
                                .timeoutMs = 90000,
                                .started = std::move(started)});
    }

    // A one-port batch run against the bundle: for example, com 2 with report r.json gives --batch
    // --dir <bundle> --com 2 --report r.json, followed by any extra arguments in more.
    e2e::RunResult UpdateBatch(int com, const fs::path& report, std::vector<std::string> more = {},
                               std::function<void(pid_t)> started = {}) {
        std::vector<std::string> args = {"--batch",           "--dir",    Bundle().string(), "--com",
                                         std::to_string(com), "--report", report.string()};
        args.insert(args.end(), more.begin(), more.end());
        return Update(args, std::move(started));
    }

    e2e::TestBed bed_;
};

// Counts exact matches only, so the tests can require that a command was received exactly once and
// not merely that it appeared.
std::size_t Count(const std::vector<std::string>& items, const std::string& item) {
    return static_cast<std::size_t>(std::count(items.begin(), items.end(), item));
}

// True as soon as any entry of the report's steps array has the given code; the order of the steps
// does not matter.
bool HasStep(const json& report, int code) {
    for (const json& step : report["steps"])
        if (step["code"] == code)
            return true;
    return false;
}

// Five runs, one for each way a run ends: success (0), programming failure (1), no instrument (2),
// usage error (4) and configuration error (3). All five reports are schema-checked together, then
// read back for the values of their runs.
TEST_F(RunRecordE2e, ReportsOfEveryEndValidateAndCarryTheRun) {
    const fs::path success = bed_.Root() / "success.json";
    const fs::path failure = bed_.Root() / "failure.json";
    const fs::path nobody = bed_.Root() / "nobody.json";
    const fs::path usage = bed_.Root() / "usage.json";
    const fs::path configuration = bed_.Root() / "configuration.json";

    // The flash dump must hold every byte of the meter's firmware file, so the success report is
    // backed by what the simulated meter actually received.
    bed_.StartSim({.com = 2, .profileJson = RomMeter().Profile("A1001")});
    e2e::RunResult run = UpdateBatch(2, success);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(FlashDifferences(RomMeter(), bed_.StopSim(2).flashDump), "");

    // With --loader-nak the simulated loader refuses, so programming fails and Update exits 1, as
    // the failure report must show.
    bed_.StartSim({.com = 2, .profileJson = RomMeter().Profile("A1002"), .args = {"--loader-nak", "0x12:4"}});
    run = UpdateBatch(2, failure);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    bed_.StopSim(2);

    // The port exists but nothing answers on it, so the search finds no instrument and the run
    // exits 2.
    bed_.AddUnansweredPort(2);
    run = UpdateBatch(2, nobody);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;

    // "many" is not a count for --retries, so parsing fails with exit 4; a report is still
    // expected because --report is found even in a rejected command line.
    run = Update({"--batch", "--report", usage.string(), "--retries", "many"});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    // An empty directory passed as the bundle has no configuration files, so the run ends with
    // exit 3 and a configuration-error report.
    fs::create_directories(bed_.Root() / "empty");
    run = Update({"--batch", "--dir", (bed_.Root() / "empty").string(), "--com", "2", "--report",
                  configuration.string()});
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;

    // An empty string means that every one of the five reports is valid against the schema.
    EXPECT_EQ(SchemaViolations(ReportSchema(), {success, failure, nobody, usage, configuration}), "");

    json ok = ReadJson(success);
    EXPECT_EQ(ok["result"], "success");
    EXPECT_EQ(ok["exitCode"], 0);
    EXPECT_EQ(ok["port"]["com"], 2);
    EXPECT_EQ(ok["instrument"]["serialNumber"], "A1001");
    // These identification values come from the simulated instrument's profile, while the entry
    // index, file name and file version come from the bundle.
    EXPECT_EQ(ok["instrument"]["deviceNumber"], "20361.000");
    EXPECT_EQ(ok["instrument"]["pcbNumber"], "22075");
    EXPECT_EQ(ok["instrument"]["versionBefore"], "1.10");
    EXPECT_EQ(ok["entry"]["index"], 0);
    EXPECT_EQ(ok["entry"]["files"][0]["name"], "METER.TXT");
    EXPECT_EQ(ok["entry"]["files"][0]["version"], "1.20");
    EXPECT_EQ(ok["method"]["name"], "ti-txt");
    EXPECT_EQ(ok["method"]["backEnd"], "msp430-loader");
    EXPECT_EQ(ok["versionAfter"], "1.20");
    // On success errorText is present and null, not missing; nlohmann compares a null value equal
    // to nullptr.
    EXPECT_EQ(ok["errorText"], nullptr);
    EXPECT_TRUE(HasStep(ok, 10043)) << ok["steps"].dump();

    json failed = ReadJson(failure);
    EXPECT_EQ(failed["result"], "programming-failed");
    EXPECT_EQ(failed["exitCode"], 1);
    EXPECT_EQ(failed["instrument"]["serialNumber"], "A1002");
    EXPECT_EQ(failed["versionAfter"], nullptr);
    // get<std::string> throws if errorText is not a string, which fails the test with an exception
    // instead of a comparison.
    EXPECT_NE(failed["errorText"].get<std::string>().find(LoaderErrorText), std::string::npos)
        << failed.dump(2);
    EXPECT_TRUE(HasStep(failed, 10021));

    json none = ReadJson(nobody);
    EXPECT_EQ(none["result"], "no-instrument");
    EXPECT_EQ(none["exitCode"], 2);
    EXPECT_EQ(none["instrument"], nullptr);
    // ASSERT stops the test here, so the [0] below never reads from an empty array.
    ASSERT_EQ(none["portsSearched"].size(), 1u);
    EXPECT_EQ(none["portsSearched"][0]["com"], 2);
    // The bootloader hint and "no device found" twice: the search is repeated once.
    std::vector<std::string> errorBoxes;
    // Only boxes with the error icon are collected; boxes with other icons do not count toward the
    // two expected.
    for (const json& box : none["messageBoxes"])
        if (box["icon"] == "error")
            errorBoxes.push_back(box["text"]);
    ASSERT_EQ(errorBoxes.size(), 2u) << none["messageBoxes"].dump(1);
    EXPECT_NE(errorBoxes[0].find("Kein Gerät gefunden"), std::string::npos);
    // errorText must equal the text of the last error box shown.
    EXPECT_EQ(none["errorText"], errorBoxes[1]);

    EXPECT_EQ(ReadJson(usage)["result"], "usage-error");
    // ReadJson parses the file again on each call; the usage report must name the option it
    // refused.
    EXPECT_NE(ReadJson(usage)["errorText"].get<std::string>().find("--retries"), std::string::npos);
    json missing = ReadJson(configuration);
    EXPECT_EQ(missing["result"], "configuration-error");
    EXPECT_EQ(missing["exitCode"], 3);
    EXPECT_NE(missing["errorText"].get<std::string>().find("Konfigurationsdatei"), std::string::npos);
}

// The schema check can fail: a report with a renamed field is refused.
TEST_F(RunRecordE2e, TheSchemaRefusesARenamedField) {
    // A fixture file kept outside the bundle, with a renamed field; a non-empty result shows that
    // the validator really reports violations.
    fs::path fixture = fs::path(TEST_FIXTURES_DIR) / "run_record" / "report-serial-renamed.json";
    EXPECT_NE(SchemaViolations(ReportSchema(), {fixture}), "");
}

// Three complete runs, then a fourth that is killed; the history must hold exactly the three
// finished runs in order, pass the schema line by line, and show no trace of the killed one.
TEST_F(RunRecordE2e, HistoryKeepsEveryRunInOrderAndSurvivesAKill) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"H1", {}}, {"H2", {"--loader-nak", "0x12:4"}}, {"H3", {}}};
    for (const auto& [serial, faults] : runs) {
        // A fresh simulator for each run, each with its own serial number; only H2 gets the loader
        // refusal, so H2 is the one run that fails.
        bed_.StartSim({.com = 2, .profileJson = RomMeter().Profile(serial), .args = faults});
        // Exit codes are not checked here; each run's result is checked later through its history
        // line.
        UpdateBatch(2, bed_.Root() / (serial + ".json"));
        bed_.StopSim(2);
    }
    // A fourth run killed while the loader programs: paced, so it is still at it when killed.
    bed_.StartSim({.com = 2, .profileJson = RomMeter().Profile("H4"), .args = {"--pace"}});
    // Atomic because the started callback writes it on the run thread while the main thread reads
    // it.
    std::atomic<pid_t> pid{-1};
    e2e::RunResult killed;
    // UpdateBatch blocks until Update ends, so it runs on its own thread while the main thread
    // watches the transcript and kills the process.
    std::thread run(
        [&] { killed = UpdateBatch(2, bed_.Root() / "H4.json", {}, [&pid](pid_t p) { pid = p; }); });
    // Waits up to 60 s for an "EV" transcript entry holding "password accepted", which marks the
    // run as being inside the loader; it returns false on timeout.
    bool inLoader = e2e::WaitForTranscript(
        bed_.Files(2).transcript,
        [](const std::vector<e2e::TranscriptEntry>& entries) {
            return std::any_of(entries.begin(), entries.end(), [](const e2e::TranscriptEntry& e) {
                return e.direction == "EV" && e.bytes.find("password accepted") != std::string::npos;
            });
        },
        60000);
    // The pid stays -1 until the started callback has fired; the guard keeps the call away from
    // kill(-1, ...), which under POSIX signals every process the caller may signal.
    if (pid.load() > 0)
        kill(pid.load(), SIGKILL);
    run.join();
    // Checked after the join, so a failed assertion never returns while the thread is still
    // running.
    ASSERT_TRUE(inLoader);
    EXPECT_EQ(killed.signal, SIGKILL);
    bed_.StopSim(2);

    // true: each line of the history file is validated as its own document.
    EXPECT_EQ(SchemaViolations(HistorySchema(), {HistoryFile()}, true), "");
    std::vector<json> lines = ReadJsonLines(HistoryFile());
    // Three lines: the killed H4 run added none.
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"H1", "success"}, {"H2", "programming-failed"}, {"H3", "success"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i]["serialNumber"], expected[i].first);
        EXPECT_EQ(lines[i]["result"], expected[i].second);
        // Every simulator starts from the same profile, so each run's versionBefore is the same
        // 1.10.
        EXPECT_EQ(lines[i]["versionBefore"], "1.10");
        EXPECT_EQ(lines[i]["port"]["com"], 2);
    }
    EXPECT_EQ(lines[0]["versionAfter"], "1.20");
    // The failed run records versionAfter as null, while the successful H1 run records the new
    // version.
    EXPECT_EQ(lines[1]["versionAfter"], nullptr);

    // The --history table must list the serials in run order, must not list H4, and must carry no
    // damaged-line note, which HistoryTable prints when ParseHistory counted a broken line.
    e2e::RunResult table = Update({"--history"});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    std::size_t h1 = table.out.find("H1"), h2 = table.out.find("H2"), h3 = table.out.find("H3");
    ASSERT_NE(h3, std::string::npos) << table.out;
    EXPECT_TRUE(h1 < h2 && h2 < h3) << table.out;
    EXPECT_EQ(table.out.find("H4"), std::string::npos);
    EXPECT_EQ(table.out.find("damaged"), std::string::npos) << table.out;

    // --serial narrows the table to H2's record, so H1's serial must not appear.
    e2e::RunResult one = Update({"--history", "--serial", "H2"});
    EXPECT_NE(one.out.find("programming-failed"), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("H1"), std::string::npos) << one.out;
}

// Two Update processes run at once: a ROM-loader meter on COM2, an F54xx meter on COM3, and a port
// with nothing on it at COM4. Each run must program only its own meter, and no run may write to
// COM4.
TEST_F(RunRecordE2e, TwoOnePortRunsSideBySideKeepToTheirPorts) {
    bed_.StartSim({.com = 2, .profileJson = RomMeter().Profile("P2")});
    bed_.StartSim({.com = 3, .profileJson = F54xxMeter().Profile("P3")});
    bed_.AddUnansweredPort(4);
    e2e::RunResult first;
    e2e::RunResult second;
    // The second run names its port by device (--port), the first by number (--com).
    std::thread other([&] {
        // --port names the device path under bed_.PortDir(), which the options test shows to be
        // the alternative to --com.
        second = Update({"--batch", "--dir", Bundle().string(), "--port", (bed_.PortDir() / "com3").string(),
                         "--report", (bed_.Root() / "p3.json").string()});
    });
    first = UpdateBatch(2, bed_.Root() / "p2.json");
    other.join();
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;

    // All three simulators are stopped before any check, so every transcript is complete.
    e2e::SimResult rom = bed_.StopSim(2);
    e2e::SimResult f54xx = bed_.StopSim(3);
    e2e::SimResult mute = bed_.StopSim(4);
    EXPECT_EQ(FlashDifferences(RomMeter(), rom.flashDump), "");
    EXPECT_EQ(FlashDifferences(F54xxMeter(), f54xx.flashDump), "");
    // Each instrument saw one search and one identification: its own run's, nobody else's.
    for (const e2e::SimResult* sim : {&rom, &f54xx}) {
        std::vector<std::string> received = e2e::ReceivedCommands(sim->transcript);
        // Each of these commands must appear exactly once in each transcript; a second copy would
        // mean that the other run had also searched this port.
        for (const char* identification : {"A.2003", "A.2000", "A.2001", "A.4001"})
            EXPECT_EQ(Count(received, identification), 1u) << identification << " in " << sim->transcript;
    }
    // An empty list shows that neither run's search touched COM4.
    EXPECT_TRUE(e2e::ReceivedCommands(mute.transcript).empty()) << "nobody may write to COM4";
    // Each report must name only its own port, both in portsSearched and as the port it used.
    for (const auto& [file, com] : {std::pair{"p2.json", 2}, std::pair{"p3.json", 3}}) {
        json report = ReadJson(bed_.Root() / file);
        ASSERT_EQ(report["portsSearched"].size(), 1u) << file;
        EXPECT_EQ(report["portsSearched"][0]["com"], com);
        EXPECT_EQ(report["port"]["com"], com);
    }
}

// The secret is given to Update in LoaderSecrets.ini as KeyedEntry0, and it is also listed among
// the simulated meter's keyed-entry commands. The run must send it once, yet the report, the
// history and the --debug output must not contain it.
TEST_F(RunRecordE2e, ANonDefaultLoaderSecretAppearsInNoRecord) {
    const std::string key = "Q.4242#ZZ17";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before Update starts.
    std::ofstream(Bundle() / "LoaderSecrets.ini") << "KeyedEntry0=" << key << "\n";
    // The extra keys are appended to the profile JSON in the ", \"k\": v" form that Profile
    // expects.
    std::string profile = RomMeter().Profile("S1", R"(, "keyedEntryCommands": [")" + key +
                                                       R"(", "R.8137#FW56", "T.0138#DO51"])");
    bed_.StartSim({.com = 2, .profileJson = profile});
    e2e::RunResult run = UpdateBatch(2, bed_.Root() / "secret.json", {"--debug"});
    e2e::SimResult sim = bed_.StopSim(2);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // ASSERT: if the key had never been sent, the absence checks below would prove nothing.
    ASSERT_EQ(Count(e2e::ReceivedCommands(sim.transcript), key), 1u) << "the run used the secret";
    std::string report = e2e::ReadFile(bed_.Root() / "secret.json");
    std::string history = e2e::ReadFile(HistoryFile());
    // Both files must be non-empty, so that a find returning npos cannot pass merely because there
    // was nothing to search.
    ASSERT_FALSE(report.empty());
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(report.find(key), std::string::npos) << report;
    EXPECT_EQ(history.find(key), std::string::npos) << history;
    // --debug was given, so run.out includes the debug log, and it too must lack the key.
    EXPECT_EQ(run.out.find(key), std::string::npos) << "the debug log keeps it out too";
}

} // namespace
