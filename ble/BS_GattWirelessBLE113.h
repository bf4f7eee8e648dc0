// The GATT client of the BLE link: the central role through a BLE113 module on a serial port.
//
// T_GattBLE113 extends the serial port component. It drives the module over BGAPI: it asks for
// the module's own address, sets the scan parameters and starts discovery, filters what the scan
// reports, connects to one instrument, finds the instrument's 128-bit service and its data
// characteristic, switches indications on and then exchanges application messages (command byte,
// 16-bit total length, payload) that it cuts into 20-byte attribute writes and puts together
// again from attribute values. Every result goes to the event properties of its owner, the
// TBlueTooth component.
//
// Threads: the receive step and the whole state machine run in the component's receive thread
// (TBLE113_Thread); the public methods may be called from any thread. One lock serialises both
// sides, so a report handler may call back into the component (for example connect from a scan
// report). Each instance registers with its own receive thread and message table handlers, so two
// components on two ports work side by side.
//
// Limits: an application message carries at most 221 payload bytes (224 with its header); a
// longer one is refused by SendDataToBLE113, and a received one that announces more, or whose
// chunks would run past the buffer, is dropped. Packets are at most 256 bytes both ways; the
// repeat buffer keeps the whole last packet, so a repeat after protocol error 0x0184 never sends
// a cut one. How the receive path finds its feet after a lost byte: see TBgapiStream.
#pragma once

#include "ble/BLE113Data_Thread.h"
#include "ble/BTParameter.h"
#include "ble/BgapiCodec.h"
#include "ble/BgapiEvents.h"
#include "ble/GattSettings.h"
#include "comport/ComPort.h"
#include "core/Events.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace ble {

class TBlueTooth;

// Disconnection and protocol error reasons the client acts on.
inline constexpr std::uint16_t ReasonConnectionTimeout = 0x0208;
inline constexpr std::uint16_t ReasonConnectionFailed = 0x023E;
inline constexpr std::uint16_t ReasonRepeatLastPacket = 0x0184;
inline constexpr std::uint16_t ReasonKeptInLastResult = 0x0185;

inline constexpr std::size_t MessageBufferSize = 224;
inline constexpr std::size_t MessageHeaderSize = 3; // command byte, total length (16 bits)
inline constexpr std::size_t MaxMessagePayload = MessageBufferSize - MessageHeaderSize; // 221
inline constexpr std::size_t ChunkSize = 20;

struct TCurrentClient {
    TUuid128 Uuid{};
    std::uint8_t IndicateHandle = 0;
    std::uint8_t DataHandle = 0;
    std::uint16_t ServiceStart = 0;
    std::uint16_t ServiceEnd = 0;
};

// Link status copy, scan state copy, two reserved words, StatusFlags.
struct TStatusInfo {
    std::uint32_t LinkStatus = 0;
    std::uint32_t ScanState = 0;
    std::uint32_t Reserved[2] = {0, 0};
    std::uint32_t StatusFlags = 0;
};
static_assert(sizeof(TStatusInfo) == 20);

inline constexpr std::uint32_t FlagUnexpectedConnectFlags = 1U << 28;
inline constexpr std::uint32_t FlagConnectionTimeout = 1U << 29;
inline constexpr std::uint32_t FlagConnectionFailed = 1U << 30;

class T_GattBLE113 : public comport::TComPort, public TBgapiReceiver, public TBgapiOutput {
public:
    // settings: service UUID and key matrix (DefaultGattSettings() unless the installation says
    // otherwise). loop: the program's loop for the port's own needs (null: the current loop).
    T_GattBLE113(TBlueTooth& owner, const TGattSettings& settings, platform::MessageLoop* loop = nullptr);
    ~T_GattBLE113() override;

    // --- Operations (any thread) ---
    void Connect(const bd_addr_t& address);
    void DisConnect(std::uint8_t connection);
    // LinkUp := false; empties the receive buffer.
    void StartBLE113();
    // Posts a request to the client's own event queue (nothing for code 0); it is dispatched on the
    // receive thread.
    void GattWireless_Request(std::int32_t code, std::uint32_t data);
    // Starts sending one application message to handle. False (nothing sent) when the payload is
    // longer than MaxMessagePayload or a message is still being sent; command 0 continues the
    // message under way with the next chunk.
    bool SendDataToBLE113(std::uint8_t command, const std::uint8_t* data, std::uint8_t handle,
                          std::uint16_t length);
    // The message under way is sent whole and confirmed (or the link went down).
    bool SendIdle() const;
    // Waits up to timeoutMs for SendIdle; true when it came.
    bool WaitSendIdle(std::uint32_t timeoutMs) const;

    // --- Decisions a subclass may change ---
    virtual TCurrentClient GetCurrentClient();
    // Advertisement: 0 ignore, 2 look for the service UUID, anything else report.
    virtual int EvaluateAdvertisePacket(std::span<const std::uint8_t> data, std::uint8_t length);
    // Scan response: 0 ignore, 2 apply the name filter, 32 reject, anything else report.
    virtual int NewResponsePacket(const ble_msg_gap_scan_response_evt_t* data);

    // --- Reports to the owner (receive thread) ---
    virtual void BTEVConnectHandler(const ble_msg_connection_status_evt_t* data);
    // 1: handled, no disconnection report follows; the base returns 0.
    virtual int BTEVConnectTimeOutHandler(std::uint16_t reason);
    virtual int BTEVConnectErrorHandler(std::uint16_t reason);
    virtual void BTEVDisConnectHandler(const ble_msg_connection_disconnected_evt_t* data);
    virtual void BTEVScanResponseBreakHandler(const ble_msg_gap_scan_response_evt_t* data);
    virtual void BTEVScanResponseHandler(const ble_msg_gap_scan_response_evt_t* data);
    virtual void BTEVAttReadHandler(const TUuid128& uuid, std::uint16_t start, std::uint16_t end);
    virtual void BTEVAttReadReadyHandler(const ble_msg_attclient_procedure_completed_evt_t* data);
    virtual void BTEVAttRdInfoDataHndHandler(const TUuid128& uuid, std::uint16_t handle);
    virtual void BTEVAttRdInfoIndicateHndHandler(std::uint16_t handle);
    virtual void BTEVReadHandler(std::uint8_t command, const std::uint8_t* data, std::uint16_t length);
    virtual void BTEVProtokolErrorHandler(std::uint16_t reason);
    virtual void BTRETConnectHandler(std::uint16_t result);
    virtual void BTRETRemoteAddrHandler();
    virtual void BTRETScanEndHandler();

    // --- The state machine, called by the message table's handlers ---
    void ResponseRF(int code, const std::uint8_t* payload, std::uint16_t length) override;

    // --- Transport ---
    void V24WriteToBLE113(std::uint16_t headerLength, const std::uint8_t* block, std::uint16_t arrayLength,
                          const std::uint8_t* array) override;
    void SendTXDataAgain();
    // The receive step: reads the line, dispatches every whole packet. True when bytes are left in
    // the line that did not fit the receive buffer.
    bool V24RF_Auswertung();
    void ThreadHandleEvent();
    // Drops an unfinished packet that has waited too long (see TBgapiStream).
    void ExpireStaleBytes(std::uint64_t nowMs);
    std::uint64_t StaleDeadlineMs() const;

    // --- Helpers ---
    static bool DatenCompare(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
    static void KonvertDataToHexStr(const std::uint8_t* data, char* text, std::size_t length);
    // Pairs of characters, half the text length rounded down; a 0 byte follows the last value.
    static void KonvertHexStrToData(const char* text, std::uint8_t* data);
    // Product of a and b; a matrix of 0 x 0 when the dimensions do not fit.
    static FloatMatrix_Tag MpyMatrix(const FloatMatrix_Tag& a, const FloatMatrix_Tag& b);
    // n bytes as a matrix of n / 2 rows and n / 3 columns, multiplied by the key.
    void Encryption_Matrix(int n, const std::uint8_t* data, FloatMatrix_Tag& result) const;
    // The transformed own address as six 16-bit values.
    bool SendEncryptionRemoteAddr(std::array<std::int16_t, 6>& result) const;
    TStatusInfo GetAllStatusInfoPtr();
    void ClearAllRFStatusInfo(bool force);

    // --- State (read from any thread) ---
    bool LinkUp() const;
    std::uint8_t ConnectionHandle() const;
    std::uint32_t LinkStatus() const;
    std::uint32_t ScanState() const;
    std::uint32_t LastResult() const;
    bd_addr OwnAddress() const;
    std::string ReportedName() const;
    TUuid128 AdvertisedUuid() const;
    const TUuid128& ServiceUuid() const { return settings_.ServiceUuid; }
    // ServiceUuid with 0x03 in its first byte.
    TUuid128 DataCharUuid() const;
    TEventQueue& RequestQueue() { return requests_; }
    std::uint16_t ReceiveHighWater() const;
    std::uint64_t DroppedBytes() const;
    std::thread::id ReceiveThreadId() const { return thread_.Id(); }

    // Set by a user of the class: encryption is started on the next connection.
    std::atomic<bool> EncryptWanted{false};
    bool EncryptOk() const { return encryptOk_; }

protected:
    // Opens the port with the receive thread as notification target and starts the thread.
    bool OpenAndStartReceiving(bool showError);
    void StopReceiving();
    // Snapshot of the owner's settings that the next procedure uses.
    void SetParamView(const TBTParamValues& values);
    void SendScanParameters();
    void SendAddressRequest();
    void SendEndProcedure();

    TBlueTooth& BlueToothOwner;
    mutable std::recursive_mutex lock_;

private:
    void OnScanResponse(const std::uint8_t* payload, std::uint16_t length);
    void OnConnectionStatus(const std::uint8_t* payload);
    void OnProcedureCompleted(const std::uint8_t* payload);
    void OnDisconnected(const std::uint8_t* payload);
    void OnGroupFound(const std::uint8_t* payload, std::uint16_t length);
    void OnInformationFound(const std::uint8_t* payload, std::uint16_t length);
    void OnAttributeValue(const std::uint8_t* payload, std::uint16_t length);
    void SendNextDataToBLE113();
    // One received chunk; the whole message when this chunk completed it, else null.
    const std::uint8_t* ReceiveFromBLE113(const std::uint8_t* data, std::uint16_t length);
    void WriteIndicationsOn();
    void FinishSending();

    const TGattSettings settings_;
    TBTParamValues ParamView;
    std::uint8_t connectionHandle_ = 0;
    bool linkUp_ = false;
    std::uint32_t linkStatus_ = 0;
    std::uint32_t scanState_ = 0;
    bd_addr ownAddress_{};
    std::string reportedName_;
    TUuid128 advertisedUuid_{};
    std::uint32_t lastResult_ = 0;
    bool encryptStarted_ = false;
    std::atomic<bool> encryptOk_{false};
    TStatusInfo statusInfo_;
    TCurrentClient currentClient_;

    // Outgoing and incoming messages keep separate buffers, so a message that arrives while one is
    // being sent cannot overwrite it.
    std::array<std::uint8_t, MessageBufferSize> sendBuffer_{};
    std::array<std::uint8_t, MessageBufferSize + 1> receiveBuffer_{};
    std::uint16_t sendRemaining_ = 0;
    std::uint16_t sendOffset_ = 0;
    std::uint16_t receiveRemaining_ = 0;
    std::uint16_t receiveOffset_ = 0;
    std::uint8_t sendHandle_ = 0;
    bool sending_ = false; // a chunk is out and not yet confirmed
    mutable std::condition_variable_any sendIdle_;

    // Transport.
    TBgapiStream stream_;
    std::array<std::uint8_t, BgapiMaxPacket> packet_{};
    std::array<std::uint8_t, BgapiMaxPacket> transmit_{};
    std::array<std::uint8_t, BgapiMaxPacket> repeat_{}; // the whole last packet, for a repeat
    std::uint16_t repeatLength_ = 0;
    std::uint64_t malformed_ = 0;

    TEventQueue requests_;
    TBLE113_Thread thread_;
};

} // namespace ble
