// Counting event (a semaphore with a time-out).
#pragma once

#include <cstdint>

#include "runtime/records.h"

namespace vexo {

bool EventCreate(EventRecord* event, int32_t initial_count);
void EventDestroy(EventRecord* event);
// Takes one count, waiting up to `ms` (0 = poll, 0xFFFFFFFF = for ever); true if taken.
bool EventWait(EventRecord* event, uint32_t ms);
// Adds n counts (n <= 0 does nothing) and wakes one waiter for n = 1, all otherwise.
void EventSignal(EventRecord* event, int32_t n);

}  // namespace vexo
