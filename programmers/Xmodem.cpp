// Image layout, XMODEM-CRC blocks and the sender's decisions; see Xmodem.h.
#include "programmers/Xmodem.h"

#include "programmers/Checksums.h"

#include <algorithm>

namespace programmers {

TXmodemLayout XmodemLayoutFor(std::size_t fileSize) {
    TXmodemLayout layout;
    layout.FileSize = fileSize;
    // Always 1 to 128 bytes: a file that would end flush with a block still gets a whole block of
    // padding, as the loader expects.
    layout.Padding = XmodemBlockBytes - (fileSize + XmodemTrailerBytes) % XmodemBlockBytes;
    layout.Length = fileSize + layout.Padding;
    layout.BlockCount = (layout.Length + XmodemTrailerBytes) / XmodemBlockBytes;
    return layout;
}

std::size_t XmodemLargestFile() {
    // The largest whole number of blocks that fits, less the trailer and the one byte of padding
    // that every image has.
    const std::size_t blocks = XmodemImageCapacity / XmodemBlockBytes;
    return blocks * XmodemBlockBytes - XmodemTrailerBytes - 1;
}

TXmodemImage BuildXmodemImage(std::span<const std::uint8_t> file) {
    const TXmodemLayout layout = XmodemLayoutFor(file.size());
    TXmodemImage image;
    image.Bytes.assign(layout.BlockCount * XmodemBlockBytes, 0xFF);
    std::copy(file.begin(), file.end(), image.Bytes.begin());
    image.Length = static_cast<std::uint32_t>(layout.Length);
    image.Crc = Crc16Xmodem({image.Bytes.data(), layout.Length});
    image.BlockCount = layout.BlockCount;
    std::uint8_t* trailer = image.Bytes.data() + layout.Length;
    for (int i = 0; i < 4; ++i)
        trailer[i] = static_cast<std::uint8_t>(image.Length >> (8 * i));
    trailer[4] = static_cast<std::uint8_t>(image.Crc & 0xFF);
    trailer[5] = static_cast<std::uint8_t>(image.Crc >> 8);
    return image;
}

std::uint8_t XmodemBlockNumber(std::size_t blockCounter) {
    return static_cast<std::uint8_t>(blockCounter & 0xFF);
}

TXmodemFrame BuildXmodemFrame(std::span<const std::uint8_t> image, std::size_t blockCounter) {
    TXmodemFrame frame;
    frame.fill(0xFF);
    frame[0] = XmodemSoh;
    frame[1] = XmodemBlockNumber(blockCounter);
    frame[2] = static_cast<std::uint8_t>(0xFF - frame[1]);
    const std::size_t start = blockCounter == 0 ? 0 : (blockCounter - 1) * XmodemBlockBytes;
    if (start < image.size()) {
        const std::size_t count = std::min(XmodemBlockBytes, image.size() - start);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(start), count, frame.begin() + 3);
    }
    const std::uint16_t crc = Crc16Xmodem({frame.data() + 3, XmodemBlockBytes});
    frame[131] = static_cast<std::uint8_t>(crc >> 8);
    frame[132] = static_cast<std::uint8_t>(crc & 0xFF);
    return frame;
}

TXmodemSender::TXmodemSender(std::span<const std::uint8_t> image, int retryLimit)
    : image_(image), blockCount_((image.size() + XmodemBlockBytes - 1) / XmodemBlockBytes),
      retryLimit_(retryLimit) {}

TXmodemAction TXmodemSender::NextBlock() {
    if (blockCounter_ >= blockCount_) {
        state_ = TState::EotSent;
        retries_ = 0;
        return TXmodemAction::SendEot;
    }
    ++blockCounter_;
    frame_ = BuildXmodemFrame(image_, blockCounter_);
    state_ = TState::Sending;
    retries_ = 0;
    return TXmodemAction::SendFrame;
}

TXmodemAction TXmodemSender::Retry(TXmodemAction again) {
    if (++retries_ > retryLimit_) {
        state_ = TState::Failed;
        return TXmodemAction::GiveUp;
    }
    return again;
}

TXmodemAction TXmodemSender::OnReceiverByte(std::uint8_t byte) {
    if (state_ == TState::Done || state_ == TState::Failed)
        return TXmodemAction::None;
    if (byte == XmodemCan) {
        // A single CAN may be line noise; two in a row are the receiver's decision.
        if (++cancels_ < 2)
            return TXmodemAction::None;
        state_ = TState::Failed;
        return TXmodemAction::Cancelled;
    }
    cancels_ = 0;
    switch (state_) {
    case TState::WaitingForStart:
        // Only the CRC variant is spoken: a NAK here asks for the checksum variant and is let pass
        // until the receiver falls back to 'C' or gives up.
        return byte == XmodemCrcStart ? NextBlock() : TXmodemAction::None;
    case TState::Sending:
        if (byte == XmodemAck)
            return NextBlock();
        if (byte == XmodemNak)
            return Retry(TXmodemAction::SendFrame);
        // The receiver repeats its start request when the first block went missing.
        if (byte == XmodemCrcStart && blockCounter_ == 1)
            return Retry(TXmodemAction::SendFrame);
        return TXmodemAction::None;
    case TState::EotSent:
        if (byte == XmodemAck) {
            state_ = TState::Done;
            return TXmodemAction::Finished;
        }
        // Receivers may refuse the first EOT to make sure it is no damaged block.
        if (byte == XmodemNak)
            return Retry(TXmodemAction::SendEot);
        return TXmodemAction::None;
    case TState::Done:
    case TState::Failed:
        break;
    }
    return TXmodemAction::None;
}

TXmodemAction TXmodemSender::OnReceiverBytes(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        const TXmodemAction action = OnReceiverByte(byte);
        if (action != TXmodemAction::None)
            return action;
    }
    return TXmodemAction::None;
}

} // namespace programmers
