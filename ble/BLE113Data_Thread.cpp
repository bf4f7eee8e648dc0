// Receive thread of the BLE link (see BLE113Data_Thread.h).
#include "ble/BLE113Data_Thread.h"

#include "ble/BS_GattWirelessBLE113.h"

#include <algorithm>

namespace ble {

namespace {
constexpr std::uint32_t WakeMessage = 1;
}

TBLE113_Thread::TBLE113_Thread(T_GattBLE113& client) : client_(client) {
    // Any message means "look at the line": the port's data notifications and our own wake-ups.
    target_ = loop_.RegisterTarget([this](const platform::Message& message) {
        if (message.Msg != WakeMessage)
            dataPending_ = true;
    });
}

TBLE113_Thread::~TBLE113_Thread() {
    Terminate();
}

void TBLE113_Thread::Start() {
    if (thread_.joinable() || terminated_)
        return;
    thread_ = std::thread([this] { Execute(); });
}

void TBLE113_Thread::Terminate() {
    terminated_ = true;
    loop_.Quit();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TBLE113_Thread::Wake() {
    loop_.Post(target_, platform::Message{WakeMessage, 0, 0});
}

void TBLE113_Thread::Execute() {
    while (!terminated_) {
        const std::uint64_t now = loop_.NowMs();
        const std::uint64_t stale = client_.StaleDeadlineMs();
        std::uint32_t wait = IdlePeriodMs;
        if (stale > 0)
            wait = static_cast<std::uint32_t>(
                std::clamp<std::uint64_t>(stale > now ? stale - now : 0, 1, IdlePeriodMs));
        if (!loop_.WaitAndProcess(wait))
            break;
        if (dataPending_.exchange(false) && client_.V24RF_Auswertung())
            Wake(); // bytes are left in the line: take them in the next round
        client_.ExpireStaleBytes(loop_.NowMs());
        client_.ThreadHandleEvent();
    }
}

} // namespace ble
