/*
 * Runs small shell scripts as child processes through RunProcess and ChildProcess and checks what
 * comes back in ProcessOutcome. The checks cover exit codes, arguments delivered one by one, death
 * by signal, start failures with their reason, descriptors not inherited and time limits.
 * RunProcess takes a message loop and keeps serving that loop's timers and posts while it waits
 * for the child. Each test gets its own ScriptDir, so the scripts and their output files vanish
 * with the test.
 */
#include "platform/Process.h"
#include "platform/PlainMessageLoop.h"

#include "ScriptDir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

using namespace platform;

namespace {

// A fresh loop per call keeps one test's timers and targets out of the next. The last argument is
// the time limit, and AChildPastItsTimeLimitIsStopped shows 200 cutting a 30-second sleep short.
ProcessOutcome RunScript(const std::filesystem::path& script, std::vector<std::string> args = {}) {
    PlainMessageLoop loop;
    return RunProcess(script, args, loop, 20, 20000);
}

} // namespace

TEST(Process, ExitCodeComesBack) {
    ScriptDir dir;
    for (int code : {0, 1, 2, 77}) {
        auto outcome = RunScript(dir.Script("exit", "exit " + std::to_string(code)));
        EXPECT_EQ(outcome.kind, ProcessOutcome::Kind::Exited) << code;
        EXPECT_EQ(outcome.ExitCode, code);
        EXPECT_TRUE(outcome.ExitedWith(code));
    }
}

TEST(Process, ArgumentsWithBlanksUmlautsAndShellCharactersStayOneEach) {
    ScriptDir dir;
    // The script writes each received argument in brackets on its own line, so a split, merged or
    // dropped argument shows in the file, as would any shell expansion of "$(id)" or "; rm -rf x".
    auto script = dir.Script("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" +
                                         (dir / "out").string() + "\"");
    std::vector<std::string> args{"Mess gerät.s19", "-com3", "; rm -rf x", "$(id)", "", "a'b\"c"};
    auto outcome = RunScript(script, args);
    ASSERT_TRUE(outcome.ExitedWith(0)) << outcome.Describe();
    // The empty argument must arrive as its own entry, giving "[]".
    EXPECT_EQ(dir.Text("out"), "[Mess gerät.s19]\n[-com3]\n[; rm -rf x]\n[$(id)]\n[]\n[a'b\"c]\n");
}

TEST(Process, ADeathBySignalIsNotAnExit) {
    ScriptDir dir;
    // $$ is the shell's own pid, so the script dies by signal 9 and there is no exit code to
    // report.
    auto outcome = RunScript(dir.Script("die", "kill -9 $$"));
    EXPECT_EQ(outcome.kind, ProcessOutcome::Kind::Signalled);
    EXPECT_EQ(outcome.Signal, 9);
    EXPECT_FALSE(outcome.ExitedWith(0));
    EXPECT_NE(outcome.Describe().find("signal 9"), std::string::npos);
}

TEST(Process, StartFailuresAreReportedWithTheReason) {
    ScriptDir dir;
    std::ofstream(dir / "plain") << "not a program\n"; // not executable
    struct Case {
        std::filesystem::path program;
        const char* reason;
    } cases[] = {
        {dir / "missing", "No such file"},
        {dir / "plain", "Permission denied"},
        {"relative/Kaviro", "not a full path"},
    };
    // All three fail before any program runs: a missing file, a file without execute permission,
    // and a relative path, refused as not a full path.
    for (const Case& c : cases) {
        auto outcome = RunScript(c.program);
        EXPECT_EQ(outcome.kind, ProcessOutcome::Kind::StartFailed) << c.program;
        EXPECT_NE(outcome.Error.find(c.reason), std::string::npos) << outcome.Error;
        EXPECT_NE(outcome.Describe().find("could not be started"), std::string::npos);
    }
}

TEST(Process, TheChildInheritsNoDescriptorOfOurs) {
    ScriptDir dir;
    // Opened on purpose without close-on-exec, as a careless library might.
    const std::filesystem::path marker = dir / "held-open";
    std::ofstream(marker) << "x";
    int fd = ::open(marker.c_str(), O_RDONLY);
    // A descriptor of 3 or above is beyond the three standard streams, which the child is expected
    // to have anyway.
    ASSERT_GE(fd, 3);
    // ls -l on /proc/$$/fd shows each open descriptor's target, so a leaked one would list the
    // held-open path.
    auto script = dir.Script("fds", "ls -l /proc/$$/fd/ > \"" + (dir / "fds.txt").string() + "\"");
    auto outcome = RunScript(script);
    ::close(fd);
    ASSERT_TRUE(outcome.ExitedWith(0));
    const std::string listing = dir.Text("fds.txt");
    EXPECT_FALSE(listing.empty());
    EXPECT_EQ(listing.find("held-open"), std::string::npos) << listing;
}

TEST(Process, TheLoopRunsTimersAndPostsWhileWaiting) {
    ScriptDir dir;
    PlainMessageLoop loop;
    int ticks = 0;
    int posts = 0;
    TimerHandle timer = loop.StartTimer(20, [&] { ++ticks; });
    TargetHandle target = loop.RegisterTarget([&](const Message&) { ++posts; });
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.Post(target, {1, 0, 0});
    });
    // The child sleeps 0.4 s. Meanwhile the 20 ms timer must tick at least 3 times, and the post
    // sent after 50 ms must be handled, both by the loop passed to RunProcess.
    auto outcome = RunProcess(dir.Script("slow", "sleep 0.4"), {}, loop, 200, 20000);
    poster.join();
    loop.StopTimer(timer);
    EXPECT_TRUE(outcome.ExitedWith(0));
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(posts, 1);
}

TEST(Process, AChildPastItsTimeLimitIsStopped) {
    ScriptDir dir;
    PlainMessageLoop loop;
    const auto start = std::chrono::steady_clock::now();
    // exec makes sleep replace the shell, so the process that is stopped is the sleeper itself; it
    // must end long before the 30 s sleep would.
    auto outcome = RunProcess(dir.Script("hang", "exec sleep 30"), {}, loop, 20, 200);
    EXPECT_EQ(outcome.kind, ProcessOutcome::Kind::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Process, AChildStillRunningWhenItsObjectDiesIsStoppedAndReaped) {
    ScriptDir dir;
    pid_t pid = -1;
    {
        auto child = ChildProcess::Start(dir.Script("hang", "exec sleep 30"), {});
        ASSERT_TRUE(child.has_value());
        // The pid is read inside the scope because the object is destroyed at its end.
        pid = child->Pid();
        EXPECT_TRUE(child->Running());
        EXPECT_FALSE(child->Poll().has_value());
    }
    // Reaped: the pid is no longer our child.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    // ECHILD from waitpid means the pid is no longer an unreaped child of ours, so the destructor
    // both stopped the child and waited for it.
    EXPECT_EQ(errno, ECHILD);
}
