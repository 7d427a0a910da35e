// The RP1210 device's reading of the traffic rows: which rows its writes,
// filters and periodic messages serve (the J1939 FD channels beside the
// shared rows, no network channels), its filter layouts, its pins-missing
// texts and the size limit of a write. Pure functions of their inputs.
#pragma once

#include <cstdint>

#include "common/J2534Defs.h"
#include "device/TrafficRows.h"

// The row of a protocol id for the RP1210 device; null when its tables do
// not serve the id (no writes, filters or periodic messages).
const STRAFFIC_ROW* FindRp1210TrafficRow(uint32_t ulProtocolID);
// The Start_Filter layout that the RP1210 device sends for a row's layout.
EFilterLayout Rp1210FilterLayout(EFilterLayout eLayout);
// The protocol name of "Pins not assigned for <name>" when a pin-switched
// channel has no pins for a write or a periodic message; null when the
// request may go ahead.
const char* Rp1210MissingPinsName(uint32_t ulProtocolID, uint32_t ulJ1962Pins, uint32_t ulJ1939Pins, bool bPeriodic);
// Whether a write of this form with ulDataSize data bytes fits the request
// buffer (header and data at most kWriteAreaSize bytes); false for a form
// without writes.
bool Rp1210WriteFits(ETxForm eTx, uint32_t ulDataSize);
