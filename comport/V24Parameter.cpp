/*
 * Stores a port's record as fixed-offset little-endian bytes, reads it back with every field
 * brought into range, and lets TV24Parameter load and save it under an exclusive, non-blocking
 * lock on the file. GetParameter sets streamOn_ and fileName_ and loads when armed; SetParameter
 * copies a record in and saves when armed. SetParameter therefore writes to no file until a
 * GetParameter call has armed the object. A load that cannot open the file writes the current
 * record there instead.
 */
#include "comport/V24Parameter.h"

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace comport {

namespace {

// A name shorter than this cannot be a settings file; it disables the file.
constexpr std::size_t MinFileNameLength = 4;

// Least significant byte first, whatever the host's byte order: 1000 becomes E8 03 00 00 and -1
// becomes FF FF FF FF.
void PutInt32(std::uint8_t* out, std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Cast back to signed, so FF FF FF FF gives -1, which SanitizeRecord then replaces.
std::int32_t GetInt32(const std::uint8_t* in) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return static_cast<std::int32_t>(bits);
}

// The settings file is held exclusively while it is read or written, as another tool's copy of
// the component would hold it; "busy" counts as "cannot be opened".
class LockedFile {
public:
    // LOCK_NB makes a file that is locked elsewhere fail at once instead of waiting; the mode
    // matters only when O_CREAT creates the file.
    LockedFile(const std::string& path, int flags) {
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Closing the descriptor also drops the flock.
    ~LockedFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The tag is compared as a plain int: with a count of 5, a value of 7 or -1 takes the fallback and
// returns true.
template <typename Tag> bool ResetIfOutside(Tag& field, std::int32_t count, Tag fallback) {
    auto value = static_cast<std::int32_t>(field);
    if (value >= 0 && value < count)
        return false;
    field = fallback;
    return true;
}

// Zero is a valid time and is kept; only a negative value is replaced.
bool ResetIfNegative(std::int32_t& field, std::int32_t fallback) {
    if (field >= 0)
        return false;
    field = fallback;
    return true;
}

} // namespace

std::array<std::uint8_t, V24ParameterSize> EncodeV24Record(const V24ParameterTag& record) {
    std::array<std::uint8_t, V24ParameterSize> bytes{};
    PutInt32(&bytes[0], record.DatenBits);
    PutInt32(&bytes[4], record.Paritaet);
    PutInt32(&bytes[8], record.StopBits);
    PutInt32(&bytes[12], record.Baudrate);
    PutInt32(&bytes[16], record.Handshake);
    PutInt32(&bytes[20], record.RXTimeOut);
    PutInt32(&bytes[24], record.TXTimeOut);
    PutInt32(&bytes[28], record.Schnittstelle);
    // Each flag takes one byte, 0 or 1, and the two reserved bytes pass through unchanged, so the
    // next int starts at 36.
    bytes[32] = record.KeinNullZeichen ? 1 : 0;
    bytes[33] = record.KeinString ? 1 : 0;
    bytes[34] = record.Reserved[0];
    bytes[35] = record.Reserved[1];
    PutInt32(&bytes[36], record.RXNotification);
    PutInt32(&bytes[40], record.RXTimeOutproChar);
    PutInt32(&bytes[44], record.TXTimeOutproChar);
    return bytes;
}

V24ParameterTag DecodeV24Record(const std::array<std::uint8_t, V24ParameterSize>& bytes) {
    V24ParameterTag record;
    record.DatenBits = static_cast<DatBitTag>(GetInt32(&bytes[0]));
    record.Paritaet = static_cast<ParitaetTag>(GetInt32(&bytes[4]));
    record.StopBits = static_cast<StopBitTag>(GetInt32(&bytes[8]));
    record.Baudrate = static_cast<BaudTag>(GetInt32(&bytes[12]));
    record.Handshake = static_cast<HandshakeTag>(GetInt32(&bytes[16]));
    record.RXTimeOut = GetInt32(&bytes[20]);
    record.TXTimeOut = GetInt32(&bytes[24]);
    record.Schnittstelle = static_cast<ComTag>(GetInt32(&bytes[28]));
    // Any non-zero flag byte means "on", as the tool that wrote it read it.
    record.KeinNullZeichen = bytes[32] != 0;
    record.KeinString = bytes[33] != 0;
    record.Reserved[0] = bytes[34];
    record.Reserved[1] = bytes[35];
    record.RXNotification = GetInt32(&bytes[36]);
    record.RXTimeOutproChar = GetInt32(&bytes[40]);
    record.TXTimeOutproChar = GetInt32(&bytes[44]);
    SanitizeRecord(record);
    return record;
}

// Using |= instead of || makes every field get checked even after one has been replaced.
bool SanitizeRecord(V24ParameterTag& record) {
    const V24ParameterTag defaults;
    bool replaced = false;
    replaced |= ResetIfOutside(record.DatenBits, DatBitTagCount, defaults.DatenBits);
    replaced |= ResetIfOutside(record.Paritaet, ParitaetTagCount, defaults.Paritaet);
    replaced |= ResetIfOutside(record.StopBits, StopBitTagCount, defaults.StopBits);
    replaced |= ResetIfOutside(record.Baudrate, BaudTagCount, defaults.Baudrate);
    replaced |= ResetIfOutside(record.Handshake, HandshakeTagCount, defaults.Handshake);
    replaced |= ResetIfOutside(record.Schnittstelle, ComTagCount, defaults.Schnittstelle);
    replaced |= ResetIfNegative(record.RXTimeOut, defaults.RXTimeOut);
    replaced |= ResetIfNegative(record.TXTimeOut, defaults.TXTimeOut);
    replaced |= ResetIfNegative(record.RXNotification, defaults.RXNotification);
    replaced |= ResetIfNegative(record.RXTimeOutproChar, defaults.RXTimeOutproChar);
    replaced |= ResetIfNegative(record.TXTimeOutproChar, defaults.TXTimeOutproChar);
    return replaced;
}

// The arming state changes before the load, and when disarmed the record comes back as it was; the
// pointer points into this object.
V24ParameterTag* TV24Parameter::GetParameter(bool streamOn, const std::string& fileName) {
    streamOn_ = streamOn;
    fileName_ = fileName;
    if (Armed())
        LoadParameterFile(fileName);
    return &record_;
}

// A null source changes nothing and reports success.
int TV24Parameter::SetParameter(const V24ParameterTag* source) {
    if (source == nullptr)
        return 0;
    record_ = *source;
    if (Armed())
        return SaveParameterFile(fileName_);
    return 0;
}

// A name of 3 characters disarms and one of 4 arms, whatever the name holds.
bool TV24Parameter::Armed() const {
    return streamOn_ && fileName_.size() >= MinFileNameLength;
}

int TV24Parameter::LoadParameterFile(const std::string& fileName) {
    std::array<std::uint8_t, V24ParameterSize> bytes{};
    std::size_t got = 0;
    {
        // No O_CREAT, so a missing file, or one locked elsewhere, goes to SaveParameterFile, and
        // the result is -10 either way.
        LockedFile file(fileName, O_RDWR);
        if (!file.IsOpen()) {
            SaveParameterFile(fileName);
            return -10;
        }
        // The buffer starts as the current record, so a short file only overwrites the bytes it
        // has: a 36-byte file replaces everything up to the reserved bytes and leaves both
        // per-character timeouts as they were.
        V24ParameterTag current = record_;
        current.RXNotification = 0;
        bytes = EncodeV24Record(current);
        while (got < bytes.size()) {
            // Reads from offset got so that partial reads carry on; end of file or an error stops
            // the loop with what has been read so far.
            ssize_t n = ::pread(file.Fd(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
    }
    // Fields the file does not reach keep their values, except the notification delay.
    record_ = DecodeV24Record(bytes);
    return 0;
}

int TV24Parameter::SaveParameterFile(const std::string& fileName) {
    // Without O_TRUNC, any bytes past the record in an existing, longer file stay there.
    LockedFile file(fileName, O_RDWR | O_CREAT);
    if (!file.IsOpen())
        return -10;
    auto bytes = EncodeV24Record(record_);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n =
            ::pwrite(file.Fd(), bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
        // A failed or zero-length write gives -10, even if part of the record is already in the
        // file.
        if (n <= 0)
            return -10;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace comport
