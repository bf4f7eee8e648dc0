/*
 * Keeps one program-wide table that maps slot numbers 1..Count to registered timers, with a busy
 * flag per slot. TimerSlotsInit must run first, because every other call checks slot numbers
 * against the Count it sets. TimerStart, TimerStop and TimerRestart change the busy flags and arm
 * or disarm the timers. The expiry handler reads only the sender's own enabled state and Tag.
 */
#include "core/Timer.h"

#include <array>

namespace {

struct TimerSlotTable {
    // Slot numbers index this array directly, so element 0 stays null.
    std::array<platform::TTimer*, MaxTimerSlots + 1> Timers{}; // index = slot number, 0 unused
    std::array<bool, MaxTimerSlots + 1> Used{};
    int Count = 0;
};

TimerSlotTable& Slots() {
    static TimerSlotTable table;
    return table;
}

bool ValidSlot(int slot) {
    return slot >= 1 && slot <= Slots().Count;
}

} // namespace

void TimerSlotsInit(std::initializer_list<platform::TTimer*> timers) {
    TimerSlotTable& table = Slots();
    // Resetting the table clears Count and every busy flag, so an empty list leaves Count at 0.
    table = TimerSlotTable{};
    for (platform::TTimer* timer : timers) {
        if (timer == nullptr || table.Count == MaxTimerSlots)
            break;
        table.Timers[++table.Count] = timer;
    }
}

int TimerSlotCount() {
    return Slots().Count;
}

int TimerStart(std::uint32_t intervalMs) {
    TimerSlotTable& table = Slots();
    if (table.Count == 0)
        return 0;
    int slot = 1;
    // The loop stops at Count, so the last slot is taken even when busy: with Count 5 and slots 1
    // to 4 busy, it returns 5.
    while (slot < table.Count && table.Used[slot])
        ++slot;
    table.Used[slot] = true;
    platform::TTimer* timer = table.Timers[slot];
    // Re-arming a busy last slot must start the new interval from now.
    timer->SetEnabled(false);
    timer->SetInterval(intervalMs);
    timer->SetEnabled(true);
    return slot;
}

int TimerStop(int slot) {
    if (ValidSlot(slot)) {
        Slots().Used[slot] = false;
        Slots().Timers[slot]->SetEnabled(false);
    }
    return 0;
}

void TimerRestart(int slot) {
    if (!ValidSlot(slot) || !Slots().Used[slot])
        return;
    platform::TTimer* timer = Slots().Timers[slot];
    // The timer keeps its own interval; disabling and re-enabling it is what restarts the count.
    std::uint32_t interval = timer->Interval();
    timer->SetEnabled(false);
    timer->SetInterval(interval);
    timer->SetEnabled(true);
}

bool TimerSlotBusy(int slot) {
    return ValidSlot(slot) && Slots().Used[slot];
}

bool TimerIntervall(TEventQueue& queue, const platform::TTimer& sender) {
    if (!sender.Enabled())
        return false;
    return PostTimer(queue, sender.Tag());
}
