// Counting event (a semaphore with a time-out).
#pragma once

#include <cstdint>

#include "runtime/records.h"

namespace vexo {

bool EventCreate(EventRecord* event, int32_t initial_count);
void EventDestroy(EventRecord* event);
// Takes one count, waiting up to `ms` (0 = poll, 0xFFFFFFFF = for ever); true if taken. With
// poll_us, the wait first polls the count for up to that many microseconds before it sleeps:
// for hand-overs that usually come within a fraction of a frame, where sleeping and being woken
// costs more than the wait.
bool EventWait(EventRecord* event, uint32_t ms, uint32_t poll_us = 0);
// Adds n counts (n <= 0 does nothing) and wakes one waiter for n = 1, all otherwise.
void EventSignal(EventRecord* event, int32_t n);

}  // namespace vexo
