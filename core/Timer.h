// Numbered timer slots over the form's timer components.
//
// A protocol step that needs a time-out takes a slot with TimerStart, keeps the slot number and
// reacts to evTimer events whose Code equals it; TimerStop frees the slot and hands back 0, which
// the caller stores as "no timer". The form registers its five timers (whose Tag is their slot
// number) with TimerSlotsInit and wires their OnTimer to TimerIntervall, which turns an expiry into
// an evTimer event. The slot table is module state, like the form it serves: one per program.
#pragma once

#include "core/Events.h"
#include "platform/TimerComponent.h"

#include <cstdint>
#include <initializer_list>

inline constexpr int MaxTimerSlots = 20;

// Stores the timers as slots 1..n (at most MaxTimerSlots; the list ends at the first null) and frees
// every slot. An empty list unregisters all timers (the form does that before its timers die).
void TimerSlotsInit(std::initializer_list<platform::TTimer*> timers);
int TimerSlotCount();

// Takes the first free slot below the last one, sets its timer's interval and enables it. When
// every slot below the last is busy the last slot is taken even if it is busy: it is re-armed with
// the new interval and its former holder shares its expiries. Returns 0 only when no timers are
// registered.
int TimerStart(std::uint32_t intervalMs);
// Frees the slot and disables its timer; returns 0 for the caller to store. Numbers outside
// 1..count are ignored.
int TimerStop(int slot);
// For a busy slot: the full interval starts anew. Free slots and numbers outside 1..count are
// ignored.
void TimerRestart(int slot);
bool TimerSlotBusy(int slot);

// The shared OnTimer handler: posts an evTimer with the timer's Tag, but only while the timer is
// still enabled (an expiry that was already on its way when the slot was stopped is dropped).
// True when an event was posted; the caller then runs the pump.
bool TimerIntervall(TEventQueue& queue, const platform::TTimer& sender);
