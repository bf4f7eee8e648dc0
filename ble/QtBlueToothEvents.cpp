// The BLE component's events on the Qt GUI thread (see QtBlueToothEvents.h).
#include "ble/QtBlueToothEvents.h"

namespace ble {

TQtBlueToothEvents::TQtBlueToothEvents(TBlueTooth& component) : component_(component) {
    component_.DeliverEventsTo(&loop_);
}

TQtBlueToothEvents::~TQtBlueToothEvents() {
    component_.DeliverEventsTo(nullptr);
}

} // namespace ble
