// The line settings of one port and their settings file.
//
// TV24Parameter holds the one V24ParameterTag record a port works with. While armed (streaming on
// and a file name of at least four characters) it loads the record from its settings file and
// writes every change back, so that a user's port, rate and timeouts survive a restart of the
// tool. TDlgParameter says which of the settings the port settings dialog lets the user change.
#pragma once

#include "comport/V24Types.h"

#include <array>
#include <cstdint>
#include <string>

namespace comport {

// The record as the 48 bytes of the settings file, and back. Reading a damaged record never
// yields an enumeration value outside its range (see SanitizeRecord).
std::array<std::uint8_t, V24ParameterSize> EncodeV24Record(const V24ParameterTag& record);
V24ParameterTag DecodeV24Record(const std::array<std::uint8_t, V24ParameterSize>& bytes);

// A settings file written by another tool or damaged on disk may hold enumeration values beyond
// their ranges, or negative times that the line would take as waits of weeks. Each such field
// falls back to the value a new parameter object has (D_8, NoParity, S_1, B__4800, NoHandshake,
// COM1; timeouts 0 except TXTimeOut 1000, no notification pause); fields in range are kept.
// Returns whether anything had to be replaced.
bool SanitizeRecord(V24ParameterTag& record);

class TV24Parameter {
public:
    TV24Parameter() = default;

    // Arms (streamOn and a name of at least four characters) or disarms the object, loads the file
    // when armed, and returns the record, valid for the object's life.
    V24ParameterTag* GetParameter(bool streamOn, const std::string& fileName);
    // Copies the record in; when armed, writes the file and returns that result, else 0.
    int SetParameter(const V24ParameterTag* source);
    // 0, or -10 when the file could not be opened (the current record is then written to it).
    int LoadParameterFile(const std::string& fileName);
    // 0, or -10 when the file could not be opened or created.
    int SaveParameterFile(const std::string& fileName);

    bool Armed() const;
    const V24ParameterTag& Record() const { return record_; }
    V24ParameterTag& Record() { return record_; }

    // The published properties, one per record field.
    ComTag Schnittstelle() const { return record_.Schnittstelle; }
    void SetSchnittstelle(ComTag value) { record_.Schnittstelle = value; }
    DatBitTag DatenBits() const { return record_.DatenBits; }
    void SetDatenBits(DatBitTag value) { record_.DatenBits = value; }
    StopBitTag StopBits() const { return record_.StopBits; }
    void SetStopBits(StopBitTag value) { record_.StopBits = value; }
    ParitaetTag Paritaet() const { return record_.Paritaet; }
    void SetParitaet(ParitaetTag value) { record_.Paritaet = value; }
    BaudTag Baudrate() const { return record_.Baudrate; }
    void SetBaudrate(BaudTag value) { record_.Baudrate = value; }
    HandshakeTag Handshake() const { return record_.Handshake; }
    void SetHandshake(HandshakeTag value) { record_.Handshake = value; }
    std::int32_t RXTimeOut() const { return record_.RXTimeOut; }
    void SetRXTimeOut(std::int32_t value) { record_.RXTimeOut = value; }
    std::int32_t RXTimeOutproChar() const { return record_.RXTimeOutproChar; }
    void SetRXTimeOutproChar(std::int32_t value) { record_.RXTimeOutproChar = value; }
    std::int32_t RXNotification() const { return record_.RXNotification; }
    void SetRXNotification(std::int32_t value) { record_.RXNotification = value; }
    std::int32_t TXTimeOut() const { return record_.TXTimeOut; }
    void SetTXTimeOut(std::int32_t value) { record_.TXTimeOut = value; }
    std::int32_t TXTimeOutproChar() const { return record_.TXTimeOutproChar; }
    void SetTXTimeOutproChar(std::int32_t value) { record_.TXTimeOutproChar = value; }
    bool KeinNullZeichen() const { return record_.KeinNullZeichen; }
    void SetKeinNullZeichen(bool value) { record_.KeinNullZeichen = value; }
    bool KeinString() const { return record_.KeinString; }
    void SetKeinString(bool value) { record_.KeinString = value; }

private:
    V24ParameterTag record_;
    bool streamOn_ = false;
    std::string fileName_;
};

// One switch per setting: true makes the matching dialog field editable.
struct TDlgParameter {
    bool DatenBits = false;
    bool Schnittstelle = false;
    bool Paritaet = false;
    bool StopBits = false;
    bool Baudrate = false;
    bool Handshake = false;
    bool RXTimeOut = false;
    bool RXTimeOutproChar = false;
    bool RXNotification = false;
    bool TXTimeOut = false;
    bool TXTimeOutproChar = false;
    bool KeinNullZeichen = false;
    bool KeinString = false;

    bool operator==(const TDlgParameter&) const = default;
};

} // namespace comport
