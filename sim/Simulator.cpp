// Event loop of one simulated instrument (see Simulator.h).
#include "sim/Simulator.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {
constexpr std::size_t kReadChunk = 4096;
}

Simulator::Simulator(const Profile& profile, FaultPlan faults, SimOptions options)
    : profile_(profile), faults_(std::move(faults)), options_(std::move(options)), start_(Clock::now()),
      transcript_(start_), flash_(profile_.loader), meter_(profile_, faults_, flash_, *this),
      baud_(profile_.baud) {
    loader_ = MakeLoader(profile_, faults_, flash_, *this);
}

Simulator::~Simulator() = default;

bool Simulator::Start(std::string& error) {
    if (!transcript_.Open(options_.transcriptPath)) {
        error = "cannot write the transcript " + options_.transcriptPath;
        return false;
    }
    if (!profile_.flashImage.empty()) {
        std::ifstream in(profile_.flashImage, std::ios::binary);
        if (!in.is_open()) {
            error = "cannot read the flash image " + profile_.flashImage;
            return false;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string why;
        if (!flash_.LoadTiTxt(text, why)) {
            error = "flash image " + profile_.flashImage + ": " + why;
            return false;
        }
    }
    // The profile's vectors are the loader password unless the flash image brings its own.
    for (int word = 0; word < 16; ++word) {
        const std::uint32_t at = 0xFFE0 + 2 * word;
        if (flash_.ReadWord(at) == 0xFFFF) {
            flash_.Store(at, static_cast<std::uint8_t>(profile_.vectors[word] & 0xFF));
            flash_.Store(at + 1, static_cast<std::uint8_t>(profile_.vectors[word] >> 8));
        }
    }
    const std::string link = options_.portDir + "/com" + std::to_string(options_.com);
    if (!port_.Create(link, error)) {
        return false;
    }
    // A BLE113 module has no meter application: its personality owns the line from the start.
    if ((profile_.startInLoader || profile_.loader == LoaderKind::Ble113) && loader_) {
        mode_ = Mode::Loader;
        baud_ = profile_.loaderBaud;
        bitsPerByte_ = LoaderBitsPerByte();
    }
    Note(profile_.mute ? "line without instrument"
                       : "instrument ready at " + std::to_string(baud_) + " bit/s");
    return true;
}

int Simulator::Run(int signalFd) {
    for (;;) {
        const auto now = Clock::now();
        ProcessArrived(now);
        ServeQueue(Clock::now());
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {port_.MasterFd(), POLLIN, 0}};
        const bool waitingToWrite = !queue_.empty() && queue_.front().kind == Item::Kind::Bytes &&
                                    queue_.front().notBefore <= Clock::now();
        if (waitingToWrite) {
            fds[1].events |= POLLOUT;
        }
        const nfds_t count = port_.MasterFd() >= 0 ? 2 : 1;
        const int ready = poll(fds, count, PollTimeoutMs(Clock::now()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ReadLine();
        }
    }
    Finish();
    return 0;
}

int Simulator::PollTimeoutMs(Clock::time_point now) const {
    Clock::time_point next = Clock::time_point::max();
    if (!arriving_.empty()) {
        next = arriving_.front().second;
    }
    // Bytes that are due wait for POLLOUT; everything else waits for its time.
    if (!queue_.empty() && !(queue_.front().kind == Item::Kind::Bytes && queue_.front().notBefore <= now)) {
        next = std::min(next, queue_.front().notBefore);
    }
    if (next == Clock::time_point::max()) {
        return -1;
    }
    if (next <= now) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

// The MSP430 loaders run 8E1 (11 bits a byte), the PIC32 loader and the BLE113 module 8N1 (10).
unsigned Simulator::LoaderBitsPerByte() const {
    return profile_.loader == LoaderKind::Pic32 || profile_.loader == LoaderKind::Ble113 ? 10 : 11;
}

Simulator::Clock::duration Simulator::LineTime(std::size_t bytes) const {
    const double seconds = static_cast<double>(bytes) * bitsPerByte_ / std::max(1u, baud_);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void Simulator::ReadLine() {
    char buffer[kReadChunk];
    const ssize_t got = read(port_.MasterFd(), buffer, sizeof buffer);
    if (got <= 0) {
        return;
    }
    const std::string bytes(buffer, static_cast<std::size_t>(got));
    if (profile_.mute || hungUp_ || mode_ == Mode::Stopped) {
        transcript_.Received(bytes);
        return;
    }
    // A UART set to another rate sees only garbage: the instrument ignores such bytes.
    const LineSettings line = port_.Settings();
    if (line.baud != baud_) {
        Note("ignored at " + std::to_string(line.baud) + " bit/s (listening at " + std::to_string(baud_) +
             "): " + Transcript::Escape(bytes));
        return;
    }
    const auto now = Clock::now();
    if (options_.pace) {
        rxLineFree_ = std::max(now, rxLineFree_) + LineTime(bytes.size());
        arriving_.emplace_back(bytes, rxLineFree_);
    } else {
        arriving_.emplace_back(bytes, now);
    }
}

void Simulator::ProcessArrived(Clock::time_point now) {
    while (!arriving_.empty() && arriving_.front().second <= now) {
        const std::string bytes = std::move(arriving_.front().first);
        arriving_.pop_front();
        Dispatch(bytes);
    }
}

void Simulator::Dispatch(std::string_view bytes) {
    if (silent_ || hungUp_) {
        transcript_.Received(bytes);
        return;
    }
    if (mode_ == Mode::Loader && loader_) {
        loader_->Feed(bytes);
    } else if (mode_ == Mode::Application) {
        meter_.Feed(bytes);
    } else {
        transcript_.Received(bytes);
    }
}

void Simulator::ServeQueue(Clock::time_point now) {
    while (!queue_.empty() && queue_.front().notBefore <= now) {
        Item& item = queue_.front();
        if (item.kind == Item::Kind::Bytes) {
            if (!WriteBytes(item, now)) {
                return;
            }
        } else if (item.kind == Item::Kind::Hangup && !ProgramHasRead(item, now)) {
            item.notBefore = now + std::chrono::milliseconds(5);
            return;
        } else {
            RunAction(item);
        }
        queue_.pop_front();
    }
}

// Writes what the line takes; with pacing, a chunk leaves only once its line time is over, so no
// byte reaches the program earlier than a UART at this rate would deliver it.
bool Simulator::WriteBytes(Item& item, Clock::time_point now) {
    if (!item.logged) {
        // A program whose line is set to another rate would only see garbage: it gets nothing.
        const unsigned programBaud = port_.Settings().baud;
        if (port_.MasterFd() >= 0 && programBaud != baud_) {
            Note("not heard, the line is set to " + std::to_string(programBaud) +
                 " bit/s: " + Transcript::Escape(item.bytes));
            return true;
        }
        transcript_.Sent(item.bytes); // stamped when the reply starts to leave
        item.logged = true;
    }
    while (!item.bytes.empty()) {
        if (port_.MasterFd() < 0) {
            return true;
        }
        std::size_t chunk = item.bytes.size();
        if (options_.pace) {
            const std::size_t perTenMs = std::max<std::size_t>(1, baud_ / bitsPerByte_ / 100);
            chunk = std::min(chunk, perTenMs);
            if (!item.chunkPlanned) {
                // The chunk goes on the line once the line is free and the reply is ready.
                const auto start = item.continuing ? txLineFree_ : std::max(now, txLineFree_);
                item.chunkDue = start + LineTime(chunk);
                item.chunkPlanned = true;
            }
            if (now < item.chunkDue) {
                item.notBefore = item.chunkDue;
                return false;
            }
        }
        const ssize_t written = write(port_.MasterFd(), item.bytes.data(), chunk);
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                return false;
            }
            return true;
        }
        if (options_.pace) {
            txLineFree_ = item.chunkDue;
            item.chunkPlanned = false;
            item.continuing = true; // the next chunk follows without a gap
        }
        item.bytes.erase(0, static_cast<std::size_t>(written));
        now = Clock::now();
    }
    return true;
}

// The last reply reaches the program before the line drops, as it would over a UART. Bytes written
// to the master show up on the slave a moment later, so "nothing unread" counts once they were seen
// there or after a grace time; the wait ends at the item's deadline in any case.
bool Simulator::ProgramHasRead(Item& item, Clock::time_point now) {
    const int unread = port_.UnreadByProgram();
    item.continuing = item.continuing || unread > 0;
    if (now >= item.chunkDue) {
        return true;
    }
    return unread == 0 && (item.continuing || now >= item.chunkDue - std::chrono::milliseconds(1900));
}

void Simulator::RunAction(const Item& item) {
    switch (item.kind) {
    case Item::Kind::EnterLoader:
        if (!loader_) {
            Note("no loader in this instrument");
            return;
        }
        mode_ = Mode::Loader;
        baud_ = profile_.loaderBaud;
        bitsPerByte_ = LoaderBitsPerByte();
        loader_->Reset();
        Note("loader active at " + std::to_string(baud_) + " bit/s");
        break;
    case Item::Kind::SetRate:
        baud_ = item.baud;
        bitsPerByte_ = item.bits;
        Note("listening at " + std::to_string(baud_) + " bit/s");
        break;
    case Item::Kind::Restart: {
        const std::uint16_t entry = flash_.ReadWord(item.address);
        // The PIC32 loader checks its own flash before it starts the application.
        const bool ownFlash = profile_.loader == LoaderKind::Pic32;
        if (!ownFlash && (flash_.RegionOf(item.address) != FlashModel::Region::Flash || entry == 0xFFFF)) {
            mode_ = Mode::Stopped;
            Note("no application at the start address, the instrument stays silent");
            return;
        }
        mode_ = Mode::Application;
        baud_ = profile_.baud;
        bitsPerByte_ = 10;
        Note("application restarted at " + std::to_string(baud_) + " bit/s");
        meter_.Restarted();
        break;
    }
    case Item::Kind::Hangup:
        hungUp_ = true;
        port_.Hangup();
        Note("line hung up");
        break;
    case Item::Kind::Bytes:
        break;
    }
}

void Simulator::Received(std::string_view unit) {
    transcript_.Received(unit);
}

void Simulator::Reply(std::string_view bytes, int delayMs) {
    ++replyCount_;
    if (silent_ || hungUp_) {
        return;
    }
    if (faults_.dropReplies.count(replyCount_)) {
        Note("reply " + std::to_string(replyCount_) + " dropped: " + Transcript::Escape(bytes));
        return;
    }
    Item item{Item::Kind::Bytes, std::string(bytes), Clock::now() + std::chrono::milliseconds(delayMs)};
    queue_.push_back(std::move(item));
}

void Simulator::Note(std::string_view text) {
    transcript_.Event(text);
}

void Simulator::CommandDone(std::string_view key) {
    const std::string name(key);
    if (faults_.hangupAfter.count(name)) {
        Item item{Item::Kind::Hangup, {}, Clock::now()};
        item.chunkDue = Clock::now() + std::chrono::seconds(2); // wait for the program this long at most
        queue_.push_back(std::move(item));
    }
    if (faults_.silentAfter.count(name) && !silent_) {
        silent_ = true;
        Note("silent from now on");
    }
}

void Simulator::EnterLoader() {
    queue_.push_back(Item{Item::Kind::EnterLoader, {}, Clock::now()});
}

void Simulator::SetLineRate(unsigned baud, unsigned bitsPerByte) {
    Item item{Item::Kind::SetRate, {}, Clock::now()};
    item.baud = baud;
    item.bits = bitsPerByte;
    queue_.push_back(std::move(item));
}

void Simulator::RestartApplication(std::uint32_t address) {
    Item item{Item::Kind::Restart, {}, Clock::now()};
    item.address = address;
    queue_.push_back(std::move(item));
}

void Simulator::KeepFile(const std::string& name, std::string data) {
    for (ReceivedFile& file : keptFiles_) {
        if (file.name == name) {
            file.data = std::move(data);
            return;
        }
    }
    keptFiles_.push_back(ReceivedFile{name, std::move(data)});
}

void Simulator::Finish() {
    // Replies still queued leave before the line closes, so a test sees what it asked for.
    for (Item& item : queue_) {
        if (item.kind == Item::Kind::Bytes && port_.MasterFd() >= 0) {
            if (!item.logged) {
                transcript_.Sent(item.bytes);
            }
            (void)write(port_.MasterFd(), item.bytes.data(), item.bytes.size());
        }
    }
    queue_.clear();
    if (!options_.flashDumpPath.empty()) {
        const std::optional<std::string> loaderDump = loader_ ? loader_->FlashDump() : std::nullopt;
        std::ofstream(options_.flashDumpPath, std::ios::binary | std::ios::trunc)
            << (loaderDump ? *loaderDump : flash_.DumpTiTxt());
    }
    if (!options_.downloadDir.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(options_.downloadDir, ignored);
        std::vector<ReceivedFile> files = meter_.Files();
        files.insert(files.end(), keptFiles_.begin(), keptFiles_.end());
        for (const ReceivedFile& file : files) {
            // Only the last path component of the name the program sent: it cannot leave the folder.
            std::string name = std::filesystem::path(file.name).filename().string();
            if (name.empty() || name == "." || name == "..") {
                name = "unnamed";
            }
            std::ofstream(std::filesystem::path(options_.downloadDir) / name,
                          std::ios::binary | std::ios::trunc)
                << file.data;
        }
    }
    Note("stopped");
    transcript_.Close();
    port_.RemoveLink();
    port_.Hangup();
}

} // namespace sim
