// Qt applications: the BLE component's events on the GUI thread.
//
// The component raises its events on its receive thread, where no widget may be touched. Create
// one TQtBlueToothEvents on the GUI thread (after the QApplication and the component, before BTStart;
// it must go before the component does) and every event
// property of the component is called on the GUI thread instead, in order, from Qt's event loop.
//
//   TBlueTooth bt;
//   TQtBlueToothEvents onGui(bt);
//   bt.Fkt_BTRead = [label](TBlueTooth&, std::uint8_t, const std::uint8_t*, std::uint16_t n) {
//       label->setText(QString::number(n)); // safe: GUI thread
//   };
#pragma once

#include "ble/BlueTooth.h"
#include "platform/QtMessageLoop.h"

namespace ble {

class TQtBlueToothEvents {
public:
    explicit TQtBlueToothEvents(TBlueTooth& component);
    ~TQtBlueToothEvents();
    TQtBlueToothEvents(const TQtBlueToothEvents&) = delete;
    TQtBlueToothEvents& operator=(const TQtBlueToothEvents&) = delete;

private:
    TBlueTooth& component_;
    platform::QtMessageLoop loop_;
};

} // namespace ble
