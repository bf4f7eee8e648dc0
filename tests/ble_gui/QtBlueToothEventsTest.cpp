// A Qt application gets the BLE component's events on its GUI thread.
#include "ble/QtBlueToothEvents.h"
#include "tests/ble/GattProbe.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Two attribute-value events, code 8, are fed on a second thread. Their values start with the
// commands 0x01 and 0x02. The handler must stay unrun until the GUI thread processes events, and
// then run for both, in order, on the test thread.
TEST(QtBlueToothEvents, EventsRaisedOnAnotherThreadRunOnTheGuiThread) {
    int argc = 1;
    char name[] = "ble_gui_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bletest::Probe probe;
    ble::TQtBlueToothEvents onGui(probe);
    std::vector<std::thread::id> threads;
    std::vector<std::uint8_t> commands;
    probe.Fkt_BTRead = [&](ble::TBlueTooth&, std::uint8_t cmd, const std::uint8_t*, std::uint16_t) {
        threads.push_back(std::this_thread::get_id());
        commands.push_back(cmd);
    };
    std::thread receiver([&] {
        probe.Feed(8, bletest::AttributeValue({0x01, 0x03, 0x00}));
        probe.Feed(8, bletest::AttributeValue({0x02, 0x03, 0x00}));
    });
    receiver.join();
    // The receiver thread has already finished here, yet the handler has not run:
    // TQtBlueToothEvents holds each event until the application processes its events.
    EXPECT_TRUE(commands.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(commands, (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(threads,
              (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
}

} // namespace
