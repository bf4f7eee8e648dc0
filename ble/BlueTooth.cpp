// BLE central component (see BlueTooth.h).
#include "ble/BlueTooth.h"

#include <cstring>
#include <vector>

namespace ble {

// Each property's lambda forwards to the matching virtual _weak method through this, so a subclass
// override is reached even though the property only holds a plain function. The event thread hands
// every message posted to it to BTEvent_Handler.
TBlueTooth::TBlueTooth(const TGattSettings& settings, platform::MessageLoop* loop)
    : T_GattBLE113(*this, settings, loop),
      Fkt_BTScanResponse(
          [this](TBlueTooth& s, const ble_msg_gap_scan_response_evt_t* d) { BTScanResponse_weak(s, d); }),
      Fkt_BTScanResponseBreak([this](TBlueTooth& s, const ble_msg_gap_scan_response_evt_t* d) {
          BTScanResponseBreak_weak(s, d);
      }),
      Fkt_BTRead([this](TBlueTooth& s, std::uint8_t c, const std::uint8_t* d, std::uint16_t n) {
          BTRead_weak(s, c, d, n);
      }),
      Fkt_BTScanEnd([this](TBlueTooth& s) { BTScanEnd_weak(s); }),
      Fkt_BTConnect(
          [this](TBlueTooth& s, const ble_msg_connection_status_evt_t* d) { BTConnect_weak(s, d); }),
      Fkt_BTConnectTimeOut([this](TBlueTooth& s, std::uint16_t d) { BTConnectTimeOut_weak(s, d); }),
      Fkt_BTConnectError([this](TBlueTooth& s, std::uint16_t d) { BTConnectError_weak(s, d); }),
      Fkt_BTDisConnect(
          [this](TBlueTooth& s, const ble_msg_connection_disconnected_evt_t* d) { BTDisConnect_weak(s, d); }),
      Fkt_BTAttReadReady([this](TBlueTooth& s, const ble_msg_attclient_procedure_completed_evt_t* d) {
          BTAttReadReady_weak(s, d);
      }),
      Fkt_BTProtokolError([this](TBlueTooth& s, std::uint16_t d) { BTProtokolError_weak(s, d); }),
      Fkt_BTConnectReturn([this](TBlueTooth& s, std::uint16_t d) { BTConnectReturn_weak(s, d); }),
      Fkt_BTRemoteAddr([this](TBlueTooth& s, const bd_addr* d) { BTRemoteAddr_weak(s, d); }),
      eventThread_([this](const platform::Message& message) { BTEvent_Handler(message); }) {}

TBlueTooth::~TBlueTooth() {
    // The receive thread raises events through this object's virtual methods: it ends before any
    // part of the component goes, and before the port closes under it.
    StopReceiving();
    // Close runs only after StopReceiving, so the receive thread no longer reads from the port
    // while it is closed.
    Close();
    eventThread_.Terminate();
    // Unregisters the delivery target and drops any queued calls, so a loop that outlives the
    // component cannot call RunDelivered on it. When TQtBlueToothEvents has already done this, the
    // loop is null and the call changes nothing.
    DeliverEventsTo(nullptr);
}

// --- The _weak methods: an unassigned event does nothing ---

void TBlueTooth::BTScanResponse_weak(TBlueTooth&, const ble_msg_gap_scan_response_evt_t*) {}
void TBlueTooth::BTScanResponseBreak_weak(TBlueTooth&, const ble_msg_gap_scan_response_evt_t*) {}
void TBlueTooth::BTConnect_weak(TBlueTooth&, const ble_msg_connection_status_evt_t*) {}
void TBlueTooth::BTConnectTimeOut_weak(TBlueTooth&, std::uint16_t) {}
void TBlueTooth::BTConnectError_weak(TBlueTooth&, std::uint16_t) {}
void TBlueTooth::BTDisConnect_weak(TBlueTooth&, const ble_msg_connection_disconnected_evt_t*) {}
void TBlueTooth::BTAttReadReady_weak(TBlueTooth&, const ble_msg_attclient_procedure_completed_evt_t*) {}
void TBlueTooth::BTRead_weak(TBlueTooth&, std::uint8_t, const std::uint8_t*, std::uint16_t) {}
void TBlueTooth::BTProtokolError_weak(TBlueTooth&, std::uint16_t) {}
void TBlueTooth::BTScanEnd_weak(TBlueTooth&) {}
void TBlueTooth::BTConnectReturn_weak(TBlueTooth&, std::uint16_t) {}
void TBlueTooth::BTRemoteAddr_weak(TBlueTooth&, const bd_addr*) {}
// The default handler ignores every message posted to the event thread.
void TBlueTooth::BTEvent_Handler(const platform::Message&) {}

// --- Operations ---

bool TBlueTooth::BTStart(platform::TargetHandle window) {
    window_ = window;
    // Gives the GATT client the current settings before the port opens.
    SetParamView(BlueToothParam.Values());
    // When opening fails, it returns before the event thread starts, so no thread runs and a later
    // BTStart can try again.
    if (!OpenAndStartReceiving(true))
        return false;
    eventThread_.Start();
    return true;
}

void TBlueTooth::BTStartScan() {
    // lock_ keeps the test and set of addressRequested_, and the settings handed over, from
    // interleaving with BTConnect or another BTStartScan.
    std::lock_guard guard(lock_);
    SetParamView(BlueToothParam.Values());
    // Only the first call in the component's life asks for the module's address. Every later call
    // goes straight to the scan parameters.
    if (!addressRequested_) {
        addressRequested_ = true;
        SendAddressRequest();
    } else {
        SendScanParameters();
    }
}

void TBlueTooth::BTStopScan() {
    // Takes neither lock_ nor the current settings: it only ends the running procedure.
    SendEndProcedure();
}

void TBlueTooth::BTConnect(const bd_addr_t& address) {
    std::lock_guard guard(lock_);
    SetParamView(BlueToothParam.Values());
    Connect(address);
}

// --- Delivery ---

void TBlueTooth::DeliverEventsTo(platform::MessageLoop* loop) {
    // deliveryLock_ guards the loop, the target and the queue against Deliver, which runs on the
    // receive thread.
    std::lock_guard guard(deliveryLock_);
    // The old loop's target goes first, so that loop no longer calls RunDelivered on this object.
    if (deliveryLoop_ != nullptr)
        deliveryLoop_->UnregisterTarget(deliveryTarget_);
    deliveryLoop_ = loop;
    deliveryTarget_ = 0;
    // Calls still queued for the old loop are dropped, not run.
    delivered_.clear();
    if (loop != nullptr)
        deliveryTarget_ = loop->RegisterTarget([this](const platform::Message&) { RunDelivered(); });
}

// With a loop set, each call is queued and one message is posted for it. Without a loop, the call
// runs at once on the caller's thread, which is the receive thread.
void TBlueTooth::Deliver(std::function<void()> call) {
    {
        std::lock_guard guard(deliveryLock_);
        if (deliveryLoop_ != nullptr) {
            delivered_.push_back(std::move(call));
            // The handler registered in DeliverEventsTo ignores the message's contents: each
            // message only wakes RunDelivered.
            deliveryLoop_->Post(deliveryTarget_, platform::Message{1, 0, 0});
            return;
        }
    }
    // Runs after the lock is released, so a handler that calls DeliverEventsTo or raises an event
    // does not deadlock on deliveryLock_.
    call();
}

void TBlueTooth::RunDelivered() {
    // Drains the whole queue on each wakeup. The messages posted for calls it already ran then
    // find the queue empty and return at once. Calls run in the order Deliver queued them.
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard guard(deliveryLock_);
            if (delivered_.empty())
                return;
            call = std::move(delivered_.front());
            delivered_.pop_front();
        }
        // Runs outside the lock, so the receive thread can keep queueing while a slow handler
        // runs.
        call();
    }
}

// Every report carries a copy of its data, so it stays valid until a posted call has run.
void TBlueTooth::RaiseScanResponse(const ble_msg_gap_scan_response_evt_t& event, bool rejected) {
    // The shared_ptr lets every copy of the std::function share one buffer, which lasts until the
    // last copy is gone, whether the call runs now or later from the loop.
    auto report = std::make_shared<TScanResponseReport>();
    // The advertising data follow the event in the GATT client's report buffer.
    std::memcpy(static_cast<void*>(report.get()), &event, sizeof(event) + event.data_len);
    // rejected picks Fkt_BTScanResponseBreak, otherwise Fkt_BTScanResponse.
    Deliver([this, report, rejected] {
        if (rejected)
            Fkt_BTScanResponseBreak(*this, &report->Event);
        else
            Fkt_BTScanResponse(*this, &report->Event);
    });
}

void TBlueTooth::RaiseRead(std::uint8_t command, const std::uint8_t* data, std::uint16_t length) {
    // The bytes are copied, so the caller's data need only be valid during this call. Length 0
    // gives an empty vector, and the handler gets a size of 0.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(data, data + length);
    Deliver([this, command, bytes] {
        Fkt_BTRead(*this, command, bytes->data(), static_cast<std::uint16_t>(bytes->size()));
    });
}

void TBlueTooth::RaiseScanEnd() {
    Deliver([this] { Fkt_BTScanEnd(*this); });
}

void TBlueTooth::RaiseConnect(const ble_msg_connection_status_evt_t& event) {
    // The event is captured by value, so the pointer handed to the handler points into the
    // lambda's own copy and is valid only during that call.
    Deliver([this, event] { Fkt_BTConnect(*this, &event); });
}

void TBlueTooth::RaiseConnectTimeOut(std::uint16_t reason) {
    Deliver([this, reason] { Fkt_BTConnectTimeOut(*this, reason); });
}

void TBlueTooth::RaiseConnectError(std::uint16_t reason) {
    Deliver([this, reason] { Fkt_BTConnectError(*this, reason); });
}

void TBlueTooth::RaiseDisConnect(const ble_msg_connection_disconnected_evt_t& event) {
    Deliver([this, event] { Fkt_BTDisConnect(*this, &event); });
}

void TBlueTooth::RaiseAttReadReady(const ble_msg_attclient_procedure_completed_evt_t& event) {
    Deliver([this, event] { Fkt_BTAttReadReady(*this, &event); });
}

void TBlueTooth::RaiseProtokolError(std::uint16_t reason) {
    Deliver([this, reason] { Fkt_BTProtokolError(*this, reason); });
}

void TBlueTooth::RaiseConnectReturn(std::uint16_t result) {
    Deliver([this, result] { Fkt_BTConnectReturn(*this, result); });
}

void TBlueTooth::RaiseRemoteAddr(const bd_addr& address) {
    // As with the other captured events, the address pointer lives only as long as the handler
    // call.
    Deliver([this, address] { Fkt_BTRemoteAddr(*this, &address); });
}

} // namespace ble
