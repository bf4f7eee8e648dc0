#include "kaviro/ComPortLine.h"

#include <algorithm>

namespace kaviro {

namespace {

// The baud index of a bit rate of the component's table; -1 when the table has no such rate.
int BaudIndexOf(std::uint32_t baud) {
    const auto* table = comport::BaudRateTable;
    const auto* found = std::find(table, table + comport::BaudTagCount, baud);
    return found == table + comport::BaudTagCount ? -1 : static_cast<int>(found - table);
}

} // namespace

ComPortLine::ComPortLine(comport::TComPort& port, platform::MessageLoop& loop) : port_(port), loop_(loop) {
    target_ = loop_.RegisterTarget([](const platform::Message&) {});
}

ComPortLine::~ComPortLine() {
    Close();
    loop_.UnregisterTarget(target_);
}

LineOpenResult ComPortLine::Open(int comNumber, std::uint32_t baud) {
    if (port_.IsOpen())
        return LineOpenResult::Opened;
    const int baudIndex = BaudIndexOf(baud);
    if (comNumber < 1 || comNumber > comport::V24_MaxPorts)
        return LineOpenResult::OpenFailed;
    if (baudIndex < 0)
        return LineOpenResult::SetStateFailed;

    comport::V24ParameterTag record;
    record.DatenBits = comport::D_8;
    record.Paritaet = comport::NoParity;
    record.StopBits = comport::S_1;
    record.Baudrate = static_cast<comport::BaudTag>(baudIndex);
    record.Handshake = comport::NoHandshake;
    record.KeinNullZeichen = false; // NUL bytes are data on this line
    record.KeinString = true;       // reads store bytes only
    port_.InitParameter(&record, false);
    if (port_.Open(target_, 0, comNumber - 1, false) == comport::INVALID_HANDLE_VALUE)
        return LineOpenResult::OpenFailed;

    // DTR and RTS held off: on some instruments they drive the reset or boot pins.
    comport::DCB dcb = port_.LoadV24Parameter();
    dcb.fRtsControl = comport::RTS_CONTROL_DISABLE;
    dcb.fDtrControl = comport::DTR_CONTROL_DISABLE;
    dcb.fOutxCtsFlow = false;
    dcb.fOutX = false;
    dcb.fInX = false;
    dcb.fParity = false;
    dcb.fNull = false;
    port_.SaveV24Parameter(&dcb);
    if (!port_.LineSettingsAccepted()) {
        port_.Close();
        return LineOpenResult::SetStateFailed;
    }

    comport::COMMTIMEOUTS timeouts = port_.LoadV24TimeOut();
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = ByteReadTimeoutMs;
    port_.SaveV24TimeOut(&timeouts);
    port_.ClearBuffer(comport::PURGE_TXABORT | comport::PURGE_RXABORT | comport::PURGE_TXCLEAR |
                      comport::PURGE_RXCLEAR);
    next_ = end_ = 0;
    return LineOpenResult::Opened;
}

void ComPortLine::Close() {
    port_.Close();
    next_ = end_ = 0;
}

bool ComPortLine::IsOpen() const {
    return port_.IsOpen();
}

bool ComPortLine::Write(std::span<const std::uint8_t> bytes) {
    ++writeCalls_;
    const int length = static_cast<int>(bytes.size());
    const int sent = port_.Write(reinterpret_cast<const char*>(bytes.data()), length, false);
    if (sent > 0)
        bytesWritten_ += static_cast<std::uint64_t>(sent);
    if (sent == length)
        return true;
    port_.GetWriteStatus(); // a later write may get through again
    return false;
}

void ComPortLine::DiscardInput() {
    next_ = end_ = 0;
    port_.ClearBuffer(comport::PURGE_RXCLEAR);
}

int ComPortLine::ReadByte(std::uint8_t& byte) {
    if (next_ == end_) {
        const int waiting = port_.BytesWaiting();
        if (waiting < 0)
            return -1;
        // What is there is taken at once; an empty line waits for one byte, at most 100 ms.
        const auto want = static_cast<std::uint32_t>(std::clamp<int>(waiting, 1, received_.size()));
        const int got = port_.Read(received_.data(), want);
        if (got < 0)
            return -1;
        next_ = 0;
        end_ = static_cast<std::size_t>(got);
        bytesRead_ += end_;
        if (got == 0)
            return 0;
    }
    byte = static_cast<std::uint8_t>(received_[next_++]);
    return 1;
}

} // namespace kaviro
