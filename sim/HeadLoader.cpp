// The measuring head's answer from inside its loader (see HeadLoader.h).
#include "sim/HeadLoader.h"

#include <algorithm>

namespace sim {

namespace {
constexpr char kFrameStart = '\x80';
constexpr std::size_t kMaxText = 256; // text without a line end beyond this is noise
} // namespace

HeadLoader::HeadLoader(const Profile& profile, std::unique_ptr<Loader> loader, LineHost& host)
    : profile_(profile), loader_(std::move(loader)), host_(host) {}

void HeadLoader::Reset() {
    // Resets the inner loader too and goes back to listening for text, as before the first frame.
    loader_->Reset();
    spoken_ = false;
    text_.clear();
}

void HeadLoader::Feed(std::string_view bytes) {
    // Once a frame has been seen, every byte goes to the inner loader untouched.
    if (spoken_) {
        loader_->Feed(bytes);
        return;
    }
    const std::size_t frame = bytes.find(kFrameStart);
    // Only the bytes before the first 0x80 count as text. Lines that complete there are answered
    // before the loader takes over.
    text_.append(bytes.substr(0, frame));
    TakeLines();
    if (frame != std::string_view::npos) {
        // A partial line left when the frame arrives is logged as noise and never answered.
        if (!text_.empty()) {
            host_.Received(text_);
            host_.Note("noise before the first loader frame ignored");
            text_.clear();
        }
        spoken_ = true;
        loader_->Feed(bytes.substr(frame));
    }
}

void HeadLoader::TakeLines() {
    for (std::size_t end; (end = text_.find('\n')) != std::string::npos;) {
        std::string line = text_.substr(0, end + 1);
        text_.erase(0, end + 1);
        host_.Received(line);
        // Stripping "\n" and "\r" lets "CMD\r\n" and "CMD\n" match the same start command exactly.
        // Other trailing characters, such as spaces, still cause a mismatch.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        const auto& starts = profile_.startCommands;
        if (std::find(starts.begin(), starts.end(), line) != starts.end()) {
            host_.Note("head in its loader answers the start command");
            // The answer is the profile's headByte alone, with no line end.
            host_.Reply(std::string(1, static_cast<char>(profile_.headByte)));
        }
    }
    // Without a line end, text_ would keep growing. Beyond 256 bytes the partial text is logged
    // and thrown away.
    if (text_.size() > kMaxText) {
        host_.Received(text_);
        host_.Note("noise without line end dropped");
        text_.clear();
    }
}

} // namespace sim
