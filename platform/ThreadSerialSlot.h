// The per-thread slot behind the thread serials (internal to the platform
// layer): each backend keeps the calling thread's serial in a slot whose
// clean-up runs when the thread ends and calls ForgetThreadSerial.
#pragma once

#include <cstdint>

namespace plat {

// The serial kept for the calling thread, 0 when none is kept.
uint64_t SlotSerial();
// Keeps the serial for the calling thread (false when the slot is unavailable).
bool SetSlotSerial(uint64_t ullSerial);
// Marks a serial dead; the backend calls it when a thread ends.
void ForgetThreadSerial(uint64_t ullSerial);

}  // namespace plat
