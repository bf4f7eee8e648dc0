// The harness itself: program runs (output, exit code, environment, working directory, time limit)
// and test beds with simulators and unanswered lines.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

namespace {

TEST(RunProgram, CapturesOutputsExitCodeEnvironmentAndDirectory) {
    e2e::TestBed bed;
    // The value "x y" holds a space yet arrives whole, since the argument vector and environment
    // reach /usr/bin/env without a shell.
    auto env = e2e::RunProgram({.argv = {"/usr/bin/env"}, .env = {{"E2E_PROBE", "x y"}}});
    EXPECT_EQ(env.exitCode, 0);
    EXPECT_NE(env.out.find("E2E_PROBE=x y\n"), std::string::npos);

    auto pwd = e2e::RunProgram({.argv = {"/bin/pwd"}, .workDir = bed.Root()});
    // pwd prints the resolved path, so Root() is compared in its canonical form.
    EXPECT_EQ(pwd.out, e2e::fs::canonical(bed.Root()).string() + "\n");

    auto failing = e2e::RunProgram({.argv = {"/bin/ls", "/nonexistent-e2e-path"}});
    EXPECT_EQ(failing.exitCode, 2);
    EXPECT_FALSE(failing.err.empty());

    // The text is written and stdin closed, so cat reaches end of file and exits.
    auto cat = e2e::RunProgram({.argv = {"/bin/cat"}, .stdinText = "typed\n"});
    EXPECT_EQ(cat.out, "typed\n");
}

TEST(RunProgram, KillsAProgramThatOverrunsItsLimit) {
    auto run = e2e::RunProgram({.argv = {"/bin/sleep", "30"}, .timeoutMs = 200});
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.exitCode, -1);
    // SIGKILL after 200 ms: a program ended by a signal reports exitCode -1 and the signal number.
    EXPECT_EQ(run.signal, 9);
}

TEST(TestBed, StartsSimulatorsAndUnansweredLinesAndCollectsTheirFiles) {
    e2e::TestBed bed;
    bed.StartSim({.com = 2, .profileJson = R"({"serialNumber": "S-77"})"});
    bed.AddUnansweredPort(5);
    EXPECT_TRUE(e2e::fs::is_symlink(bed.PortDir() / "com2"));
    EXPECT_TRUE(e2e::fs::is_symlink(bed.PortDir() / "com5"));
    EXPECT_EQ(bed.Environment().at("COMPORT_DIR"), bed.PortDir().string());
    EXPECT_THROW(bed.StartSim({.com = 2}), std::runtime_error);

    auto sim = bed.StopSim(2);
    EXPECT_EQ(sim.exitStatus, 0);
    EXPECT_FALSE(e2e::fs::exists(bed.PortDir() / "com2"));
    auto entries = e2e::ReadTranscript(sim.transcript);
    ASSERT_FALSE(entries.empty());
    // SIGTERM makes the simulator close its transcript with a "stopped" event.
    EXPECT_EQ(entries.back().bytes, "stopped");
    EXPECT_TRUE(e2e::fs::exists(sim.flashDump));
}

TEST(TiTxt, ParsesAddressBlocksInAnyCase) {
    // Four bytes from 0x1100 plus two from 0xFFFE make six: 0x1103 holds 0A, 0xFFFF holds 11.
    auto bytes = e2e::ParseTiTxt("@1100\n31 40 00 0a\n@ffFE\n00 11\nq\n");
    ASSERT_EQ(bytes.size(), 6u);
    EXPECT_EQ(bytes.at(0x1103), 0x0A);
    EXPECT_EQ(bytes.at(0xFFFF), 0x11);
    EXPECT_THROW(e2e::ParseTiTxt("@1100\nZZ\nq\n"), std::runtime_error);
}

} // namespace
