// The BLE central component that an application uses to work with Bluetooth Low Energy
// instruments through a BLE113 module on a serial port.
//
// TBlueTooth owns its settings (BlueToothParam) and reports every result through an event
// property (Fkt_BTScanResponse, Fkt_BTRead, ...). Each property starts out bound to the matching
// _weak method of the component, which does nothing, so an unassigned event is always safe to
// raise; a subclass may override the _weak methods instead of assigning the properties.
//
// On which thread the events arrive: by default on the component's receive thread
// (ReceiveThreadId()), never on the thread that called BTStart. An application that wants them on
// a thread of its own passes that thread's message loop to DeliverEventsTo: every event is then
// copied and posted there and raised when that loop processes its messages (a Qt application
// passes its QtMessageLoop, or uses TQtBlueToothEvents, and gets them on its GUI thread).
// BTEvent_Handler runs on the event thread (TBTEvent_Thread), which only applications post to.
//
//   TBlueTooth bt;
//   bt.InitParameter(&lineSettings, false);                   // port and 115200 bit/s
//   bt.Fkt_BTScanResponse = [](TBlueTooth& s, const ble_msg_gap_scan_response_evt_t* e) { ... };
//   if (!bt.BTStart(0)) { /* the port could not be opened */ }
//   bt.BTStartScan();
#pragma once

#include "ble/BS_GattWirelessBLE113.h"
#include "ble/BTEvents_Thread.h"
#include "ble/BTParameter.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ble {

class TBlueTooth;

using TBTScanResponse = std::function<void(TBlueTooth& Sender, const ble_msg_gap_scan_response_evt_t* data)>;
using TBTRead =
    std::function<void(TBlueTooth& Sender, std::uint8_t cmd, const std::uint8_t* data, std::uint16_t aktlen)>;
using TBTScanEnd = std::function<void(TBlueTooth& Sender)>;
using TBTConnect = std::function<void(TBlueTooth& Sender, const ble_msg_connection_status_evt_t* data)>;
using TBTConnectTimeOut = std::function<void(TBlueTooth& Sender, std::uint16_t data)>;
using TBTDisConnect =
    std::function<void(TBlueTooth& Sender, const ble_msg_connection_disconnected_evt_t* data)>;
using TBTAttReadReady =
    std::function<void(TBlueTooth& Sender, const ble_msg_attclient_procedure_completed_evt_t* data)>;
using TBTRemoteAddr = std::function<void(TBlueTooth& Sender, const bd_addr* data)>;

// An event property: assigning an empty function binds it to its _weak method again. Safe to
// assign from any thread while the component raises it.
template <typename Fn> class TEventProperty {
public:
    explicit TEventProperty(Fn weak) : weak_(weak), fn_(std::move(weak)) {}
    TEventProperty& operator=(Fn fn) {
        std::lock_guard guard(lock_);
        fn_ = fn ? std::move(fn) : weak_;
        return *this;
    }
    template <typename... Args> void operator()(Args&&... args) const {
        Fn call;
        {
            std::lock_guard guard(lock_);
            call = fn_;
        }
        call(std::forward<Args>(args)...);
    }

private:
    const Fn weak_;
    mutable std::mutex lock_;
    Fn fn_;
};

class TBlueTooth : public T_GattBLE113 {
public:
    // settings: service UUID and key matrix. loop: the program's loop (null: the current loop).
    explicit TBlueTooth(const TGattSettings& settings = DefaultGattSettings(),
                        platform::MessageLoop* loop = nullptr);
    ~TBlueTooth() override;

    TBlueToothParam BlueToothParam;

    TEventProperty<TBTScanResponse> Fkt_BTScanResponse;
    TEventProperty<TBTScanResponse> Fkt_BTScanResponseBreak;
    TEventProperty<TBTRead> Fkt_BTRead;
    TEventProperty<TBTScanEnd> Fkt_BTScanEnd;
    TEventProperty<TBTConnect> Fkt_BTConnect;
    TEventProperty<TBTConnectTimeOut> Fkt_BTConnectTimeOut;
    TEventProperty<TBTConnectTimeOut> Fkt_BTConnectError;
    TEventProperty<TBTDisConnect> Fkt_BTDisConnect;
    TEventProperty<TBTAttReadReady> Fkt_BTAttReadReady;
    TEventProperty<TBTConnectTimeOut> Fkt_BTProtokolError;
    TEventProperty<TBTConnectTimeOut> Fkt_BTConnectReturn;
    TEventProperty<TBTRemoteAddr> Fkt_BTRemoteAddr;

    virtual void BTScanResponse_weak(TBlueTooth& Sender, const ble_msg_gap_scan_response_evt_t* data);
    virtual void BTScanResponseBreak_weak(TBlueTooth& Sender, const ble_msg_gap_scan_response_evt_t* data);
    virtual void BTConnect_weak(TBlueTooth& Sender, const ble_msg_connection_status_evt_t* data);
    virtual void BTConnectTimeOut_weak(TBlueTooth& Sender, std::uint16_t data);
    virtual void BTConnectError_weak(TBlueTooth& Sender, std::uint16_t data);
    virtual void BTDisConnect_weak(TBlueTooth& Sender, const ble_msg_connection_disconnected_evt_t* data);
    virtual void BTAttReadReady_weak(TBlueTooth& Sender,
                                     const ble_msg_attclient_procedure_completed_evt_t* data);
    virtual void BTRead_weak(TBlueTooth& Sender, std::uint8_t cmd, const std::uint8_t* data,
                             std::uint16_t aktlen);
    virtual void BTProtokolError_weak(TBlueTooth& Sender, std::uint16_t data);
    virtual void BTScanEnd_weak(TBlueTooth& Sender);
    virtual void BTConnectReturn_weak(TBlueTooth& Sender, std::uint16_t data);
    virtual void BTRemoteAddr_weak(TBlueTooth& Sender, const bd_addr* data);

    // Opens the port (the one in the line settings) and starts both threads. False when the port
    // cannot be opened: the serial component has shown its error box, and no thread is started.
    virtual bool BTStart(platform::TargetHandle window);
    // The first call asks for the module's own address (the scan follows its answer); later calls
    // send the scan parameters at once. Takes the current settings.
    virtual void BTStartScan();
    virtual void BTStopScan();
    // Takes the current connection settings.
    virtual void BTConnect(const bd_addr_t& address);
    void BTDisConnect(std::uint8_t connection) { DisConnect(connection); }
    // Called on the event thread for each message an application posted to it.
    virtual void BTEvent_Handler(const platform::Message& message);

    // Posts to the event thread; false once it has ended.
    bool PostToEventThread(const platform::Message& message) { return eventThread_.PostMessage(message); }
    std::thread::id EventThreadId() const { return eventThread_.Id(); }
    // null: events on the receive thread (the default); else posted to loop and raised there.
    // Call before BTStart, on the loop's thread; the loop must outlive the component.
    void DeliverEventsTo(platform::MessageLoop* loop);
    platform::TargetHandle Window() const { return window_; }
    bool AddressRequested() const { return addressRequested_; }

    // --- Raised by the GATT client (receive thread) ---
    void RaiseScanResponse(const ble_msg_gap_scan_response_evt_t& event, bool rejected);
    void RaiseRead(std::uint8_t command, const std::uint8_t* data, std::uint16_t length);
    void RaiseScanEnd();
    void RaiseConnect(const ble_msg_connection_status_evt_t& event);
    void RaiseConnectTimeOut(std::uint16_t reason);
    void RaiseConnectError(std::uint16_t reason);
    void RaiseDisConnect(const ble_msg_connection_disconnected_evt_t& event);
    void RaiseAttReadReady(const ble_msg_attclient_procedure_completed_evt_t& event);
    void RaiseProtokolError(std::uint16_t reason);
    void RaiseConnectReturn(std::uint16_t result);
    void RaiseRemoteAddr(const bd_addr& address);

private:
    // Runs the call now (receive thread) or posts it to the application's loop.
    void Deliver(std::function<void()> call);
    void RunDelivered();

    platform::TargetHandle window_ = 0;
    bool addressRequested_ = false;
    TBTEvent_Thread eventThread_;

    std::mutex deliveryLock_;
    platform::MessageLoop* deliveryLoop_ = nullptr;
    platform::TargetHandle deliveryTarget_ = 0;
    std::deque<std::function<void()>> delivered_;
};

} // namespace ble
