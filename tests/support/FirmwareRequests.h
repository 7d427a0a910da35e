// The request commands of the adapter firmware that tests look for on the
// wire, as the simulator records them, and the system manager's id.
#pragma once

#include <cstdint>

namespace fwreq {

constexpr uint8_t kSystemManager = 0xFE;
constexpr uint8_t kServerOpen = 0xFA;
constexpr uint8_t kServerClose = 0xF8;
constexpr uint8_t kInitialize = 1;
constexpr uint8_t kUninitialize = 3;
constexpr uint8_t kWrite = 5;
constexpr uint8_t kSysMngrRequest = 5;  // the system manager's IO_Control
constexpr uint8_t kStartPeriodic = 7;
constexpr uint8_t kStopPeriodic = 9;
constexpr uint8_t kStopAllPeriodic = 11;
constexpr uint8_t kStartFilter = 13;
constexpr uint8_t kStopFilter = 15;
constexpr uint8_t kStopAllFilter = 17;
constexpr uint8_t kIoControl = 19;

}  // namespace fwreq
