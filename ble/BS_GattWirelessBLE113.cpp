// GATT client of the BLE link (see BS_GattWirelessBLE113.h): the state machine, the message
// transfer and the transport over the serial port.
#include "ble/BS_GattWirelessBLE113.h"

#include "ble/BgapiMessageIndex.h"
#include "ble/BlueTooth.h"

#include <algorithm>
#include <cstring>

namespace ble {

namespace {

constexpr std::uint8_t IndicationsOn[] = {0x02};
constexpr std::uint8_t PrimaryServiceUuid[] = {0x00, 0x28};
constexpr std::uint16_t ClientConfigurationUuid = 0x2902;
constexpr std::uint32_t LinkStatusDiscovering = 32;
constexpr std::uint32_t LinkStatusConnected = 1024;
constexpr std::uint32_t ScanStateScanning = 4;

// Reads a little-endian 16-bit value from two bytes: {0x34, 0x12} gives 0x1234.
std::uint16_t Word(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Copies the payload into a local value with memcpy rather than casting the pointer, so a payload
// that starts at any byte offset in the packet can be read.
template <typename T> T Fixed(const std::uint8_t* payload) {
    T value;
    std::memcpy(&value, payload, sizeof value);
    return value;
}

} // namespace

// The request queue is set up before anything can post to it; thread_ only stores a reference to
// this client and runs nothing until OpenAndStartReceiving starts it.
T_GattBLE113::T_GattBLE113(TBlueTooth& owner, const TGattSettings& settings, platform::MessageLoop* loop)
    : TComPort(loop), BlueToothOwner(owner), settings_(settings), thread_(*this) {
    EventQueueInit(requests_);
}

T_GattBLE113::~T_GattBLE113() {
    // Ends the receive thread first, so no receive round or queued request runs on this object
    // while its members are destroyed.
    StopReceiving();
}

// --- Opening ---

bool T_GattBLE113::OpenAndStartReceiving(bool showError) {
    // The thread's loop must be set before Open, so the port's receive notifications land in the
    // queue that this thread waits on.
    SetThreadLoop(&thread_.Loop());
    const bool opened = Open(0, thread_.Target(), -1, showError) != comport::INVALID_HANDLE_VALUE;
    // The thread starts only when the port opened; a failed open leaves it not running, and Start
    // does nothing if the thread already runs or was terminated.
    if (opened)
        thread_.Start();
    return opened;
}

void T_GattBLE113::StopReceiving() {
    thread_.Terminate();
}

void T_GattBLE113::SetParamView(const TBTParamValues& values) {
    std::lock_guard guard(lock_);
    ParamView = values;
}

// --- Commands ---

void T_GattBLE113::SendScanParameters() {
    std::lock_guard guard(lock_);
    SendBgapiMessage(
        *this, msg::ble_cmd_gap_set_scan_parameters,
        {ParamView.Scan_interval, ParamView.Scan_window, static_cast<std::uint8_t>(ParamView.Scan_active)});
}

void T_GattBLE113::SendAddressRequest() {
    std::lock_guard guard(lock_);
    SendBgapiMessage(*this, msg::ble_cmd_system_address_get, {});
}

void T_GattBLE113::SendEndProcedure() {
    std::lock_guard guard(lock_);
    SendBgapiMessage(*this, msg::ble_cmd_gap_end_procedure, {});
}

void T_GattBLE113::Connect(const bd_addr_t& address) {
    std::lock_guard guard(lock_);
    SendBgapiMessage(*this, msg::ble_cmd_gap_connect_direct,
                     {address, std::uint8_t{0}, ParamView.Conn_interval_min, ParamView.Conn_interval_max,
                      ParamView.Conn_timeout, std::uint16_t{0}});
}

void T_GattBLE113::DisConnect(std::uint8_t connection) {
    std::lock_guard guard(lock_);
    SendBgapiMessage(*this, msg::ble_cmd_connection_disconnect, {connection});
}

void T_GattBLE113::StartBLE113() {
    std::lock_guard guard(lock_);
    // Drops every byte the stream still holds, so leftovers from before this start cannot merge
    // with the first new packet.
    linkUp_ = false;
    stream_.Clear();
}

void T_GattBLE113::GattWireless_Request(std::int32_t code, std::uint32_t data) {
    // Code 0 is ignored and posts nothing.
    if (code == 0)
        return;
    {
        std::lock_guard guard(lock_);
        PostSignal(requests_, code, data);
    }
    // The wake is posted after the lock is released; the receive thread then runs
    // ThreadHandleEvent at the end of its round and dispatches the queued request there.
    thread_.Wake();
}

void T_GattBLE113::ThreadHandleEvent() {
    std::lock_guard guard(lock_);
    // Drains every queued request under one hold of lock_, so a request posted meanwhile by
    // another thread waits until this loop ends.
    for (TEventRecord event = NextEvent(requests_); event.Kind != evNone; event = NextEvent(requests_))
        DispatchEvent(requests_, requests_, event);
}

// --- Transport ---

void T_GattBLE113::V24WriteToBLE113(std::uint16_t headerLength, const std::uint8_t* block,
                                    std::uint16_t arrayLength, const std::uint8_t* array) {
    std::lock_guard guard(lock_);
    const std::size_t total = std::size_t{headerLength} + arrayLength;
    // A packet longer than transmit_ is dropped without sending anything, and repeat_ keeps the
    // previous packet.
    if (total > transmit_.size())
        return;
    std::memcpy(transmit_.data(), block, headerLength);
    if (arrayLength > 0)
        std::memcpy(transmit_.data() + headerLength, array, arrayLength);
    // Keeps a copy of the packet sent last, which SendTXDataAgain writes again when the module
    // reports ReasonRepeatLastPacket.
    std::memcpy(repeat_.data(), transmit_.data(), total);
    repeatLength_ = static_cast<std::uint16_t>(total);
    if (Write(reinterpret_cast<const char*>(transmit_.data()), static_cast<int>(total), false) ==
        comport::V24_ShortWrite)
        GetWriteStatus(); // the module lost this one; the next packet must not be refused as well
}

void T_GattBLE113::SendTXDataAgain() {
    std::lock_guard guard(lock_);
    if (repeatLength_ > 0 &&
        Write(reinterpret_cast<const char*>(repeat_.data()), repeatLength_, false) == comport::V24_ShortWrite)
        GetWriteStatus();
}

bool T_GattBLE113::V24RF_Auswertung() {
    std::lock_guard guard(lock_);
    const int waiting = BytesWaiting();
    if (waiting < 0)
        return false;
    // Reads no more than the stream can still hold, so nothing read is lost; bytes left in the
    // port are reported by the return value and taken in a later round.
    const auto wanted = static_cast<std::uint32_t>(
        std::min<std::size_t>(static_cast<std::size_t>(waiting), stream_.FreeRoom()));
    std::array<char, TBgapiStream::ReceiveBufferSize + 1> bytes; // + 1: Read may store a 0 after them
    const int got = Read(bytes.data(), wanted);                  // also re-arms the port's notification
    if (got > 0)
        stream_.Append(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::size_t>(got),
                       thread_.Loop().NowMs());
    std::uint16_t size = 0;
    // Takes every whole packet the stream now holds, one per pass; an unfinished packet stays in
    // the stream until more bytes come or ExpireStaleBytes drops it.
    while (stream_.NextPacket(packet_, size)) {
        const TBgapiMessage* entry = FindBgapiHandler(packet_.data());
        // A packet without an entry in the handler table is skipped without being counted.
        if (entry == nullptr)
            continue;
        const auto length = static_cast<std::uint16_t>(size - BgapiHeaderSize);
        // A payload too short or too long for its entry is counted in malformed_, which
        // DroppedBytes adds to its total, and its handler is not called.
        if (!BgapiPayloadFits(*entry, packet_.data() + BgapiHeaderSize, length)) {
            ++malformed_;
            continue;
        }
        entry->Handler(*this, *entry, packet_.data() + BgapiHeaderSize, length);
    }
    // True tells the receive thread to wake itself for another round at once instead of waiting
    // for a new notification.
    return BytesWaiting() > 0;
}

void T_GattBLE113::ExpireStaleBytes(std::uint64_t nowMs) {
    std::lock_guard guard(lock_);
    stream_.ExpireStale(nowMs);
}

std::uint64_t T_GattBLE113::StaleDeadlineMs() const {
    std::lock_guard guard(lock_);
    // Execute reads 0 as no unfinished packet and then sleeps up to IdlePeriodMs; otherwise it
    // sleeps until this deadline, at least 1 ms.
    return stream_.StaleDeadline();
}

// --- The state machine ---

void T_GattBLE113::ResponseRF(int code, const std::uint8_t* payload, std::uint16_t length) {
    // Runs on the receive thread from a packet handler, which is reached from V24RF_Auswertung
    // while it already holds lock_; the Send helpers called below take lock_ again on the same
    // thread.
    std::lock_guard guard(lock_);
    switch (code) {
    case 1: // module booted (after a reset): scan again
        scanState_ = 0;
        SendScanParameters();
        break;
    case 19: // scan parameters accepted
        scanState_ = ScanStateScanning;
        SendBgapiMessage(*this, msg::ble_cmd_gap_discover, {ParamView.Gap_discover_mode});
        break;
    case 17:
        linkStatus_ = LinkStatusDiscovering;
        break;
    case 18:
        BTRETScanEndHandler();
        break;
    case 35:
        std::copy_n(payload, 6, ownAddress_.addr.begin());
        BTRETRemoteAddrHandler();
        SendScanParameters();
        break;
    case 4:
        OnScanResponse(payload, length);
        break;
    case 20: {
        const std::uint16_t result = Word(payload);
        BTRETConnectHandler(result);
        // A failed connect result is followed by a disconnect request for the connection handle
        // stored last.
        if (result != 0)
            DisConnect(connectionHandle_);
        break;
    }
    case 2:
        OnConnectionStatus(payload);
        break;
    case 5:
        OnGroupFound(payload, length);
        break;
    case 6:
        OnInformationFound(payload, length);
        break;
    case 7:
        OnProcedureCompleted(payload);
        break;
    case 8:
        OnAttributeValue(payload, length);
        break;
    case 10:
        OnDisconnected(payload);
        break;
    case 12: {
        const std::uint16_t reason = Word(payload);
        BTEVProtokolErrorHandler(reason);
        // Of the reported reasons, only two act here: one is kept as lastResult_, the other makes
        // the last packet go out again from repeat_.
        if (reason == ReasonKeptInLastResult)
            lastResult_ = reason;
        else if (reason == ReasonRepeatLastPacket)
            SendTXDataAgain();
        break;
    }
    case 29:
        // The result word follows the connection byte; encryptOk_ is true only when it is 0.
        encryptOk_ = Word(payload + 1) == 0;
        break;
    default:
        break;
    }
}

void T_GattBLE113::OnScanResponse(const std::uint8_t* payload, std::uint16_t length) {
    // Scan reports are ignored until the scan parameters have been accepted, which sets scanState_
    // to ScanStateScanning.
    if (scanState_ < ScanStateScanning)
        return;
    TScanResponseReport report{};
    // The report is zero-filled first, so a payload shorter than the report leaves its trailing
    // fields 0 instead of old data.
    std::memcpy(&report, payload, std::min<std::size_t>(length, sizeof report));
    const ble_msg_gap_scan_response_evt_t* event = &report.Event;
    const std::span<const std::uint8_t> data(report.Data, event->data_len);

    if (event->packet_type == 0) { // advertisement
        // Decision 0 drops the advertisement; EvaluateAdvertisePacket as defined below always
        // returns 2, so each advertisement goes through the service UUID check.
        const int decision = EvaluateAdvertisePacket(data, event->data_len);
        if (decision == 0)
            return;
        if (decision == 2) {
            // With Gattname set, an advertisement under decision 2 is never reported; only scan
            // responses can then report a device.
            if (ParamView.Gattname)
                return;
            advertisedUuid_.fill(0);
            // The 16 UUID bytes start at offset 5 of the advertising data, so data shorter than 21
            // bytes leaves advertisedUuid_ zero-filled.
            if (data.size() >= 21)
                std::copy_n(data.begin() + 5, 16, advertisedUuid_.begin());
            if (advertisedUuid_ != settings_.ServiceUuid)
                return;
            reportedName_ = "Unknown";
        }
        BTEVScanResponseHandler(event);
        return;
    }
    // NewResponsePacket as defined below returns 0, so with it every scan response ends here.
    const int decision = NewResponsePacket(event);
    if (decision == 0)
        return;
    if (decision == 2) {
        // The prefix is compared over at most its first three characters; a name too short to
        // hold them does not match.
        const std::size_t wanted = std::min<std::size_t>(3, std::strlen(ParamView.ScanSearch.data()));
        // Example: with ScanSearch "ABCDE", wanted is 3 and the bytes at offsets 2 to 4 of data
        // must be "ABC", so data needs at least 5 bytes; an empty ScanSearch makes wanted 0 and
        // matches every name.
        const bool matches =
            wanted == 0 || (data.size() >= 2 + wanted &&
                            std::memcmp(data.data() + 2, ParamView.ScanSearch.data(), wanted) == 0);
        if (!matches) {
            BTEVScanResponseBreakHandler(event);
            return;
        }
        // The reported name is taken from offset 2 to the end of the data.
        reportedName_ = data.size() > 2 ? std::string(data.begin() + 2, data.end()) : std::string();
    }
    // Decision 32 reports the device as a break report; any other non-zero decision reports a
    // normal scan response.
    if (decision == 32)
        BTEVScanResponseBreakHandler(event);
    else
        BTEVScanResponseHandler(event);
}

void T_GattBLE113::OnConnectionStatus(const std::uint8_t* payload) {
    const auto event = Fixed<ble_msg_connection_status_evt_t>(payload);
    linkUp_ = true;
    linkStatus_ = LinkStatusConnected;
    connectionHandle_ = event.connection;
    // Connection flags other than 5 and 3 set a status flag and keep linkUp_ false, though
    // linkStatus_ still says connected and the connect is still reported.
    if (event.flags != 5 && event.flags != 3) {
        statusInfo_.StatusFlags |= FlagUnexpectedConnectFlags;
        linkUp_ = false;
    }
    BTEVConnectHandler(&event);
    // After connecting, exactly one next step is sent: start encryption once per connection,
    // re-enable indications on a data handle that is already known, or discover primary services
    // over the whole handle range 0x0001 to 0xFFFF.
    if (EncryptWanted && !encryptStarted_) {
        encryptStarted_ = true;
        SendBgapiMessage(*this, msg::ble_cmd_sm_encrypt_start, {connectionHandle_, std::uint8_t{0}});
    } else if (currentClient_.DataHandle != 0) { // found on an earlier connection
        WriteIndicationsOn();
    } else {
        SendBgapiMessage(*this, msg::ble_cmd_attclient_read_by_group_type,
                         {connectionHandle_, std::uint16_t{0x0001}, std::uint16_t{0xFFFF},
                          std::span<const std::uint8_t>(PrimaryServiceUuid)});
    }
}

void T_GattBLE113::WriteIndicationsOn() {
    // Writes 0x02 to the handle taken as the client configuration descriptor, the standard value
    // that turns on indications.
    SendBgapiMessage(*this, msg::ble_cmd_attclient_attribute_write,
                     {connectionHandle_, std::uint16_t{currentClient_.IndicateHandle},
                      std::span<const std::uint8_t>(IndicationsOn)});
}

void T_GattBLE113::OnGroupFound(const std::uint8_t* payload, std::uint16_t) {
    // connection, start, end, UUID length, UUID
    if (payload[5] != 16)
        return;
    // Only 128-bit service UUIDs are compared; a match stores the service's start and end handles
    // through BTEVAttReadHandler.
    TUuid128 uuid;
    std::copy_n(payload + 6, 16, uuid.begin());
    if (uuid == settings_.ServiceUuid)
        BTEVAttReadHandler(uuid, Word(payload + 1), Word(payload + 3));
}

void T_GattBLE113::OnInformationFound(const std::uint8_t* payload, std::uint16_t) {
    // connection, handle, UUID length, UUID
    const std::uint16_t handle = Word(payload + 1);
    const std::uint8_t uuidLength = payload[3];
    const std::uint8_t* uuid = payload + 4;
    // A 128-bit UUID equal to DataCharUuid stores this handle as the data handle.
    if (uuidLength == 16) {
        TUuid128 found;
        std::copy_n(uuid, 16, found.begin());
        if (found == DataCharUuid())
            BTEVAttRdInfoDataHndHandler(found, handle);
    }
    // The first two UUID bytes equal to 0x2902, the standard client configuration descriptor,
    // store this handle as the indicate handle.
    if (uuidLength >= 2 && Word(uuid) == ClientConfigurationUuid)
        BTEVAttRdInfoIndicateHndHandler(handle);
}

void T_GattBLE113::OnProcedureCompleted(const std::uint8_t* payload) {
    const auto event = Fixed<ble_msg_attclient_procedure_completed_evt_t>(payload);
    const std::uint16_t result = event.result;
    const std::uint16_t handle = event.chrhandle;
    // A non-zero result is kept in lastResult_ whatever branch runs next.
    if (result != 0)
        lastResult_ = result;
    // Branch order matters: a completed service search with a service found starts descriptor
    // discovery within its handle range before the last branch can read handle 0 as nothing found.
    if (handle == 0 && currentClient_.ServiceEnd > 0) {
        SendBgapiMessage(*this, msg::ble_cmd_attclient_find_information,
                         {connectionHandle_, currentClient_.ServiceStart, currentClient_.ServiceEnd});
    } else if (handle == currentClient_.IndicateHandle + 2) {
        WriteIndicationsOn();
    } else if (handle != 0 && handle == currentClient_.DataHandle) { // 0: no data characteristic found
        // Confirms one chunk of an application message on the data handle; the next chunk is sent,
        // or sending ends when none is left.
        SendNextDataToBLE113();
    } else {
        // Handle 0 here means no service was found, so lastResult_ is cleared before the report.
        if (handle == 0)
            lastResult_ = 0;
        BTEVAttReadReadyHandler(&event);
    }
}

void T_GattBLE113::OnAttributeValue(const std::uint8_t* payload, std::uint16_t) {
    // connection, attribute handle, type, value length, value
    const std::uint8_t valueLength = payload[4];
    // The attribute value starts at offset 5 after its length byte; it is one chunk of a message,
    // and only a completed message is returned.
    const std::uint8_t* message = ReceiveFromBLE113(payload + 5, valueLength);
    if (message != nullptr)
        BTEVReadHandler(message[0], message + MessageHeaderSize,
                        static_cast<std::uint16_t>(Word(message + 1) - MessageHeaderSize));
}

void T_GattBLE113::OnDisconnected(const std::uint8_t* payload) {
    const auto event = Fixed<ble_msg_connection_disconnected_evt_t>(payload);
    const std::uint16_t reason = event.reason;
    linkUp_ = false;
    linkStatus_ = 0;
    encryptStarted_ = false;
    // Wakes any WaitSendIdle caller, since chunks still queued will not be confirmed on a lost
    // connection; a half-received message is dropped as well.
    FinishSending(); // what was under way will not be confirmed any more
    receiveOffset_ = 0;
    receiveRemaining_ = 0;
    if (reason == ReasonConnectionTimeout) {
        statusInfo_.StatusFlags |= FlagConnectionTimeout;
        // A handler returning 1 suppresses the disconnect report; as defined below both handlers
        // return 0, so it is always made.
        if (BTEVConnectTimeOutHandler(reason) == 1)
            return;
    }
    if (reason == ReasonConnectionFailed) {
        statusInfo_.StatusFlags |= FlagConnectionFailed;
        if (BTEVConnectErrorHandler(reason) == 1)
            return;
    }
    BTEVDisConnectHandler(&event);
}

// --- Application messages ---

bool T_GattBLE113::SendDataToBLE113(std::uint8_t command, const std::uint8_t* data, std::uint8_t handle,
                                    std::uint16_t length) {
    std::lock_guard guard(lock_);
    // The handle is stored for every call, so continuation chunks sent from SendNextDataToBLE113
    // go to the same characteristic.
    sendHandle_ = handle;
    std::uint16_t chunk = 0;
    if (command != 0) {
        // A new message is refused while one is still being sent, when it is too long, or when its
        // data pointer is null with a non-zero length.
        if (length > MaxMessagePayload || sending_ || (length > 0 && data == nullptr))
            return false;
        const auto total = static_cast<std::uint16_t>(length + MessageHeaderSize);
        sendBuffer_[0] = command;
        sendBuffer_[1] = static_cast<std::uint8_t>(total & 0xFF);
        sendBuffer_[2] = static_cast<std::uint8_t>(total >> 8);
        if (length > 0)
            std::memcpy(sendBuffer_.data() + MessageHeaderSize, data, length);
        sendOffset_ = 0;
        sendRemaining_ = 0;
        // The first write carries at most ChunkSize bytes of the header plus payload;
        // sendRemaining_ keeps what is left for later chunks.
        chunk = total;
        if (chunk > ChunkSize) {
            sendRemaining_ = static_cast<std::uint16_t>(chunk - ChunkSize);
            chunk = ChunkSize;
        }
        sending_ = true;
    } else {
        // A continuation call passes sendRemaining_ as its length: the offset moves on by one
        // chunk and at most ChunkSize more bytes go out, until sendRemaining_ reaches 0.
        sendOffset_ = static_cast<std::uint16_t>(sendOffset_ + ChunkSize);
        chunk = std::min<std::uint16_t>(length, ChunkSize);
        sendRemaining_ = static_cast<std::uint16_t>(sendRemaining_ - chunk);
    }
    SendBgapiMessage(*this, msg::ble_cmd_attclient_attribute_write,
                     {connectionHandle_, std::uint16_t{handle},
                      std::span<const std::uint8_t>(sendBuffer_.data() + sendOffset_, chunk)});
    return true;
}

void T_GattBLE113::SendNextDataToBLE113() {
    // Called when the module confirms the write of a chunk on the data handle.
    if (sendRemaining_ > 0)
        SendDataToBLE113(0, nullptr, sendHandle_, sendRemaining_);
    else
        FinishSending();
}

void T_GattBLE113::FinishSending() {
    sendRemaining_ = 0;
    sending_ = false;
    sendIdle_.notify_all();
}

bool T_GattBLE113::SendIdle() const {
    std::lock_guard guard(lock_);
    return !sending_;
}

bool T_GattBLE113::WaitSendIdle(std::uint32_t timeoutMs) const {
    std::unique_lock lock(lock_);
    // Returns false if the message is still being sent after timeoutMs; FinishSending wakes the
    // waiter once the last chunk is confirmed or the connection drops.
    return sendIdle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !sending_; });
}

const std::uint8_t* T_GattBLE113::ReceiveFromBLE113(const std::uint8_t* data, std::uint16_t length) {
    // A chunk that would run past the buffer, or a first chunk too short for the header or with
    // an impossible length, ends the message: it is dropped and the next chunk starts afresh.
    const bool first = receiveRemaining_ == 0;
    if (receiveOffset_ + length > MessageBufferSize || (first && length < MessageHeaderSize)) {
        receiveOffset_ = 0;
        receiveRemaining_ = 0;
        return nullptr;
    }
    std::memcpy(receiveBuffer_.data() + receiveOffset_, data, length);
    // A first chunk takes the expected length from the header's total-length word; a later chunk
    // compares with the bytes still missing.
    const std::uint16_t expected = first ? Word(receiveBuffer_.data() + 1) : receiveRemaining_;
    if (first && (expected < MessageHeaderSize || expected > MessageBufferSize)) {
        receiveOffset_ = 0;
        return nullptr;
    }
    // Example: a 50-byte message in chunks of 20, 20 and 10 bytes leaves 30 missing after the
    // first, 10 after the second, and the third returns the whole message.
    if (expected > length) {
        receiveRemaining_ = static_cast<std::uint16_t>(expected - length);
        receiveOffset_ = static_cast<std::uint16_t>(receiveOffset_ + length);
        return nullptr;
    }
    receiveOffset_ = 0;
    receiveRemaining_ = 0;
    return receiveBuffer_.data();
}

// --- Helpers ---

bool T_GattBLE113::DatenCompare(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    return std::memcmp(a, b, n) == 0;
}

void T_GattBLE113::KonvertDataToHexStr(const std::uint8_t* data, char* text, std::size_t length) {
    // Writes two uppercase hex digits per byte and a closing 0, so text needs room for 2 * length
    // + 1 characters: byte 0x3A becomes "3A".
    static constexpr char Digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = Digits[data[i] >> 4];
        text[2 * i + 1] = Digits[data[i] & 0x0F];
    }
    text[2 * length] = '\0';
}

void T_GattBLE113::KonvertHexStrToData(const char* text, std::uint8_t* data) {
    // Digits below ':' map to 0 to 9 and uppercase letters to 10 to 15: "3A" gives 3 * 16 + 10 =
    // 58; an odd last character is ignored and a 0 byte is stored after the pairs.
    auto digit = [](char c) { return c < ':' ? c - 48 : c - 55; };
    const std::size_t pairs = std::strlen(text) / 2;
    for (std::size_t i = 0; i < pairs; ++i)
        data[i] = static_cast<std::uint8_t>(16 * digit(text[2 * i]) + digit(text[2 * i + 1]));
    data[pairs] = 0;
}

FloatMatrix_Tag T_GattBLE113::MpyMatrix(const FloatMatrix_Tag& a, const FloatMatrix_Tag& b) {
    FloatMatrix_Tag result;
    // Dimensions that do not chain, or that lie outside 0 to 8, return the result as
    // default-constructed, without computing anything.
    if (a.Cols != b.Rows || a.Rows < 0 || a.Rows > 8 || a.Cols < 0 || a.Cols > 8 || b.Cols < 0 || b.Cols > 8)
        return result;
    result.Rows = a.Rows;
    result.Cols = b.Cols;
    for (int i = 0; i < a.Rows; ++i)
        for (int j = 0; j < b.Cols; ++j) {
            float sum = 0.0F;
            for (int k = 0; k < a.Cols; ++k)
                sum += a.M[i][k] * b.M[k][j];
            result.M[i][j] = sum;
        }
    return result;
}

void T_GattBLE113::Encryption_Matrix(int n, const std::uint8_t* data, FloatMatrix_Tag& result) const {
    FloatMatrix_Tag bytes;
    // With n = 6 the byte matrix has 3 rows and 2 columns, filled row by row: data[0] and data[1]
    // in row 0, up to data[4] and data[5] in row 2.
    bytes.Rows = std::min(n / 2, 8);
    bytes.Cols = std::min(n / 3, 8);
    for (int i = 0; i < bytes.Rows; ++i)
        for (int j = 0; j < bytes.Cols; ++j)
            if (const int at = i * bytes.Cols + j; at < n)
                bytes.M[i][j] = static_cast<float>(data[at]);
    result = MpyMatrix(bytes, settings_.KeyMatrix);
}

bool T_GattBLE113::SendEncryptionRemoteAddr(std::array<std::int16_t, 6>& result) const {
    bd_addr address = OwnAddress();
    FloatMatrix_Tag product;
    Encryption_Matrix(6, address.addr.data(), product);
    for (int i = 0; i < 6; ++i)
        result[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(product.M[i / 2][i % 2]);
    return true;
}

TStatusInfo T_GattBLE113::GetAllStatusInfoPtr() {
    std::lock_guard guard(lock_);
    statusInfo_.LinkStatus = linkStatus_;
    statusInfo_.ScanState = scanState_;
    // The low 16 bits of StatusFlags are cleared in the kept record before the copy is made, so
    // the caller sees only the upper 16 bits.
    statusInfo_.StatusFlags &= 0xFFFF0000U;
    return statusInfo_;
}

void T_GattBLE113::ClearAllRFStatusInfo(bool force) {
    std::lock_guard guard(lock_);
    // Without force the record is reset only when no low status flag is set and there is no link
    // status.
    if (force || ((statusInfo_.StatusFlags & 0xFFFFU) == 0 && linkStatus_ == 0))
        statusInfo_ = TStatusInfo{};
}

// --- State ---

bool T_GattBLE113::LinkUp() const {
    std::lock_guard g(lock_);
    return linkUp_;
}
std::uint8_t T_GattBLE113::ConnectionHandle() const {
    std::lock_guard g(lock_);
    return connectionHandle_;
}
std::uint32_t T_GattBLE113::LinkStatus() const {
    std::lock_guard g(lock_);
    return linkStatus_;
}
std::uint32_t T_GattBLE113::ScanState() const {
    std::lock_guard g(lock_);
    return scanState_;
}
std::uint32_t T_GattBLE113::LastResult() const {
    std::lock_guard g(lock_);
    return lastResult_;
}
bd_addr T_GattBLE113::OwnAddress() const {
    std::lock_guard g(lock_);
    return ownAddress_;
}
std::string T_GattBLE113::ReportedName() const {
    std::lock_guard g(lock_);
    return reportedName_;
}
TUuid128 T_GattBLE113::AdvertisedUuid() const {
    std::lock_guard g(lock_);
    return advertisedUuid_;
}
std::uint16_t T_GattBLE113::ReceiveHighWater() const {
    std::lock_guard g(lock_);
    return stream_.HighWater();
}
std::uint64_t T_GattBLE113::DroppedBytes() const {
    std::lock_guard g(lock_);
    // Adds the count of malformed packets to the stream's count of dropped bytes.
    return stream_.DroppedBytes() + malformed_;
}

TUuid128 T_GattBLE113::DataCharUuid() const {
    TUuid128 uuid = settings_.ServiceUuid;
    // The data characteristic's UUID is the service UUID with its first byte set to 0x03.
    uuid[0] = 0x03;
    return uuid;
}

TCurrentClient T_GattBLE113::GetCurrentClient() {
    std::lock_guard guard(lock_);
    return currentClient_;
}

// --- Decisions and reports ---

int T_GattBLE113::EvaluateAdvertisePacket(std::span<const std::uint8_t>, std::uint8_t) {
    return 2;
}
int T_GattBLE113::NewResponsePacket(const ble_msg_gap_scan_response_evt_t*) {
    return 0;
}

void T_GattBLE113::BTEVAttReadHandler(const TUuid128& uuid, std::uint16_t start, std::uint16_t end) {
    currentClient_.Uuid = uuid;
    currentClient_.ServiceStart = start;
    currentClient_.ServiceEnd = end;
}

void T_GattBLE113::BTEVAttRdInfoDataHndHandler(const TUuid128& uuid, std::uint16_t handle) {
    currentClient_.Uuid = uuid;
    // The stored data handle is later compared with the handle of each completed procedure, to
    // tell chunk confirmations apart.
    currentClient_.DataHandle = static_cast<std::uint8_t>(handle);
}

void T_GattBLE113::BTEVAttRdInfoIndicateHndHandler(std::uint16_t handle) {
    currentClient_.IndicateHandle = static_cast<std::uint8_t>(handle);
}

int T_GattBLE113::BTEVConnectTimeOutHandler(std::uint16_t reason) {
    // Returning 0 lets OnDisconnected go on and make the disconnect report as well.
    BlueToothOwner.RaiseConnectTimeOut(reason);
    return 0;
}

int T_GattBLE113::BTEVConnectErrorHandler(std::uint16_t reason) {
    BlueToothOwner.RaiseConnectError(reason);
    return 0;
}

void T_GattBLE113::BTEVConnectHandler(const ble_msg_connection_status_evt_t* data) {
    BlueToothOwner.RaiseConnect(*data);
}
void T_GattBLE113::BTEVDisConnectHandler(const ble_msg_connection_disconnected_evt_t* data) {
    BlueToothOwner.RaiseDisConnect(*data);
}
void T_GattBLE113::BTEVScanResponseBreakHandler(const ble_msg_gap_scan_response_evt_t* data) {
    BlueToothOwner.RaiseScanResponse(*data, true);
}
void T_GattBLE113::BTEVScanResponseHandler(const ble_msg_gap_scan_response_evt_t* data) {
    BlueToothOwner.RaiseScanResponse(*data, false);
}
void T_GattBLE113::BTEVAttReadReadyHandler(const ble_msg_attclient_procedure_completed_evt_t* data) {
    BlueToothOwner.RaiseAttReadReady(*data);
}
void T_GattBLE113::BTEVReadHandler(std::uint8_t command, const std::uint8_t* data, std::uint16_t length) {
    BlueToothOwner.RaiseRead(command, data, length);
}
void T_GattBLE113::BTEVProtokolErrorHandler(std::uint16_t reason) {
    BlueToothOwner.RaiseProtokolError(reason);
}
void T_GattBLE113::BTRETConnectHandler(std::uint16_t result) {
    BlueToothOwner.RaiseConnectReturn(result);
}
void T_GattBLE113::BTRETRemoteAddrHandler() {
    BlueToothOwner.RaiseRemoteAddr(ownAddress_);
}
void T_GattBLE113::BTRETScanEndHandler() {
    BlueToothOwner.RaiseScanEnd();
}

} // namespace ble
