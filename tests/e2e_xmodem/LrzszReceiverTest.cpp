// Our XMODEM-CRC sender against a receiver we did not write: lrzsz's `rx` on a pseudo-terminal
// receives an image of more than 256 blocks from TXmodemSender. The simulator's receiver and our
// sender come from one reading of the protocol; a misunderstanding they share would pass every
// other test, but not this one.
#include "programmers/Xmodem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* ReceiverPath = "/usr/bin/rx"; // Debian package lrzsz

class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            slaveName_ = ptsname(master_);
    }
    ~PseudoTerminal() {
        if (master_ >= 0)
            close(master_);
    }
    int Master() const { return master_; }
    const std::string& SlaveName() const { return slaveName_; }

private:
    int master_ = -1;
    std::string slaveName_;
};

// Starts the receiver with the slave side as its standard input and output. The caller keeps
// `slave` open, so the receiver's last acknowledgement stays readable after it has ended.
pid_t StartReceiver(int slave, const fs::path& output, const fs::path& log) {
    if (slave < 0)
        return -1;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    tcsetattr(slave, TCSANOW, &raw);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // rx takes only a plain file name (a path is a "security violation" to it): it runs in the
    // output's folder.
    posix_spawn_file_actions_addchdir_np(&actions, output.parent_path().c_str());
    std::string out = output.filename().string();
    std::vector<char*> argv = {const_cast<char*>(ReceiverPath), const_cast<char*>("-c"),
                               const_cast<char*>("-b"), out.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, ReceiverPath, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the receiver's end; -1 when it had to be killed.
int WaitForExit(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LrzszReceiver, TakesOurImageOverTheBlockNumberWrap) {
    ASSERT_TRUE(fs::exists(ReceiverPath))
        << ReceiverPath << " is missing: scripts/bootstrap.sh installs lrzsz";
    std::vector<std::uint8_t> file(128 * 300 + 50);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8)); // every byte value, the control bytes too
    const programmers::TXmodemImage image = programmers::BuildXmodemImage(file);
    ASSERT_GT(image.BlockCount, 256u);

    const fs::path dir = fs::temp_directory_path() / ("lrzsz-rx-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    PseudoTerminal line;
    ASSERT_GE(line.Master(), 0);
    const int slave = open(line.SlaveName().c_str(), O_RDWR | O_NOCTTY);
    const pid_t receiver = StartReceiver(slave, dir / "image.bin", dir / "rx.log");
    ASSERT_GT(receiver, 0);

    programmers::TXmodemSender sender(image.Bytes);
    // rx waits 10 s before it asks again for anything it missed; a loaded machine may cost a few.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    programmers::TXmodemAction last = programmers::TXmodemAction::None;
    std::uint8_t buffer[256];
    int exitCode = -2; // still running
    while (Clock::now() < deadline && last != programmers::TXmodemAction::Finished &&
           last != programmers::TXmodemAction::GiveUp && last != programmers::TXmodemAction::Cancelled) {
        pollfd fd{line.Master(), POLLIN, 0};
        if (poll(&fd, 1, 200) <= 0 || (fd.revents & POLLIN) == 0) {
            int status = 0;
            if (waitpid(receiver, &status, WNOHANG) == receiver) {
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            continue;
        }
        const ssize_t count = read(line.Master(), buffer, sizeof buffer);
        if (count <= 0)
            break;
        last = sender.OnReceiverBytes({buffer, static_cast<std::size_t>(count)});
        if (last == programmers::TXmodemAction::SendFrame) {
            ASSERT_EQ(write(line.Master(), sender.Frame().data(), sender.Frame().size()),
                      static_cast<ssize_t>(sender.Frame().size()));
        } else if (last == programmers::TXmodemAction::SendEot) {
            const std::uint8_t eot = programmers::XmodemEot;
            ASSERT_EQ(write(line.Master(), &eot, 1), 1);
        }
    }
    if (exitCode == -2)
        exitCode = WaitForExit(receiver, Clock::now() + std::chrono::seconds(10));
    close(slave);
    // Every block was acknowledged and the EOT sent. rx acknowledges the EOT and ends with code 0;
    // that last ACK may not reach us, as rx flushes its terminal's queues on the way out, so its
    // exit code stands for it.
    EXPECT_EQ(sender.BlockCounter(), image.BlockCount);
    EXPECT_TRUE(sender.State() == programmers::TXmodemSender::TState::Done ||
                sender.State() == programmers::TXmodemSender::TState::EotSent)
        << ReadAll(dir / "rx.log");
    EXPECT_EQ(exitCode, 0) << ReadAll(dir / "rx.log");
    const std::string received = ReadAll(dir / "image.bin");
    EXPECT_EQ(received.size(), image.Bytes.size());
    EXPECT_TRUE(received == std::string(image.Bytes.begin(), image.Bytes.end())) << "rx stored another image";
    fs::remove_all(dir);
}

} // namespace
