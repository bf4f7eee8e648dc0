// Update's start-up as a program: configuration errors end a batch run with exit code 3, and with
// both files present it shows the start text and holds every usable port until it ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A pseudo-terminal whose slave side is linked as comN in the port directory.
class PseudoTerminal {
public:
    PseudoTerminal(const fs::path& portDir, int com) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ptsname(master_);
        fs::create_symlink(slave_, portDir / ("com" + std::to_string(com)));
    }
    ~PseudoTerminal() { close(master_); }
    const std::string& Slave() const { return slave_; }

    // True when a second user could take the line: the exclusive lock is free.
    bool Free() const {
        int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return free;
    }

private:
    int master_ = -1;
    std::string slave_;
};

// Update running with pipes on stdin and stdout.
class RunningUpdate {
public:
    RunningUpdate(const std::vector<std::string>& args, const fs::path& portDir) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("COMPORT_DIR=", 0) != 0)
                env.push_back(*e);
        env.push_back("COMPORT_DIR=" + portDir.string());
        std::vector<char*> argv, envp;
        argv.push_back(const_cast<char*>(UPDATE_PATH));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int rc = posix_spawn(&pid_, UPDATE_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0)
            throw std::runtime_error("cannot start Update");
    }
    ~RunningUpdate() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(stdin_);
        close(stdout_);
    }

    // Reads stdout until it contains text (or the program closes it).
    bool WaitForOutput(const std::string& text) {
        char buffer[512];
        while (output_.find(text) == std::string::npos) {
            ssize_t n = read(stdout_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void Send(const std::string& text) { (void)!write(stdin_, text.data(), text.size()); }
    int Wait() {
        close(stdin_);
        stdin_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& Output() const { return output_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string output_;
};

class UpdateStartE2e : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("update-start-e2e-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bundle");
        fs::create_directories(root_ / "ports");
        std::ofstream(root_ / "bundle/Update.ini", std::ios::binary) << "Language=0\r\nBaud=3\r\n";
    }
    void TearDown() override { fs::remove_all(root_); }
    void AddProgDevice() {
        fs::copy_file(fs::path(TEST_FIXTURES_DIR) / "update/ProgDevice_utf8.ini",
                      root_ / "bundle/ProgDevice.ini");
    }
    std::string Bundle() const { return (root_ / "bundle").string(); }

    fs::path root_;
};

TEST_F(UpdateStartE2e, MissingProgDeviceEndsBatchWithExitCodeThree) {
    RunningUpdate update({"--batch", "--dir", Bundle()}, root_ / "ports");
    update.WaitForOutput("\n");
    EXPECT_EQ(update.Wait(), 3);
    EXPECT_NE(update.Output().find("Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet"),
              std::string::npos)
        << update.Output();
}

TEST_F(UpdateStartE2e, BatchShowsStartTextAndEndsCleanly) {
    AddProgDevice();
    PseudoTerminal com3(root_ / "ports", 3), com5(root_ / "ports", 5);
    RunningUpdate update({"--batch", "--dir", Bundle()}, root_ / "ports");
    EXPECT_TRUE(update.WaitForOutput("Bitte Gerät an COM 1 anschließen.\nDann OK drücken.\n"))
        << update.Output();
    // No instrument answers: the run stops without an update.
    EXPECT_EQ(update.Wait(), 2);
    EXPECT_TRUE(com3.Free());
    EXPECT_TRUE(com5.Free());
}

TEST_F(UpdateStartE2e, ListPortsPrintsTheMapping) {
    PseudoTerminal com3(root_ / "ports", 3);
    RunningUpdate update({"--list-ports"}, root_ / "ports");
    update.WaitForOutput("\n");
    EXPECT_EQ(update.Wait(), 0);
    EXPECT_NE(update.Output().find("COM3 -> " + (root_ / "ports/com3").string() + " (usable)"),
              std::string::npos)
        << update.Output();
}

TEST_F(UpdateStartE2e, UsageErrorExitsFour) {
    RunningUpdate update({"--retries", "many"}, root_ / "ports");
    EXPECT_EQ(update.Wait(), 4);
}

// Headless input that ends before OK was ever pressed (a pipe, a file, /dev/null) is no user at a
// console: the program says so and ends with the usage code instead of 0 having done nothing.
TEST_F(UpdateStartE2e, HeadlessInputThatEndsBeforeOkExitsFour) {
    AddProgDevice();
    RunningUpdate update({"--headless", "--dir", Bundle()}, root_ / "ports");
    EXPECT_EQ(update.Wait(), 4);
}

TEST_F(UpdateStartE2e, HoldsThePortsItOpensWhileRunning) {
    struct Case {
        const char* UpdateIni;
        bool Com3Held;
        bool Com5Held;
    };
    // Without Com every usable port is opened; Com=5 opens COM5 only and leaves COM3 alone.
    for (const Case& c : {Case{"Language=0\r\n", true, true}, Case{"Language=0\r\nCom=5\r\n", false, true}}) {
        fs::remove_all(root_ / "ports");
        fs::create_directories(root_ / "ports");
        fs::remove(root_ / "bundle/ProgDevice.ini");
        std::ofstream(root_ / "bundle/Update.ini", std::ios::binary | std::ios::trunc) << c.UpdateIni;
        AddProgDevice();
        PseudoTerminal com3(root_ / "ports", 3), com5(root_ / "ports", 5);
        ASSERT_TRUE(com3.Free());
        RunningUpdate update({"--headless", "--dir", Bundle()}, root_ / "ports");
        // The prompt comes once start-up is complete, ports opened.
        ASSERT_TRUE(update.WaitForOutput("[Enter = OK, q = quit]")) << update.Output();
        EXPECT_EQ(com3.Free(), !c.Com3Held) << c.UpdateIni;
        EXPECT_EQ(com5.Free(), !c.Com5Held) << c.UpdateIni;
        update.Send("q\n");
        EXPECT_EQ(update.Wait(), 0);
        EXPECT_TRUE(com3.Free());
        EXPECT_TRUE(com5.Free());
    }
}

} // namespace
