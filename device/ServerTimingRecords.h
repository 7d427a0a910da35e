// The timing records of the protocol servers. A server that keeps a set of
// timing values takes the whole set in one IO_Control request: a SET_CONFIG
// of one of them sends the new value in its own place and the values kept
// for the others. The K-line, SCI, DIAG H and J2818 sets are device-wide
// (SPROTOCOL_SETTINGS); the J1939 set belongs to a connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/ConnectionRecords.h"

// The device-wide timing sets.
enum class ETimingSet : uint8_t {
    KLine,  // P1_MAX, P3_MIN, P4_MIN, W0, W1 .. W5, TIDLE, TINIL, TWUP
    Sci,    // T1_MAX, T2_MAX, T3_MAX, T4_MAX, T5_MAX
    DiagH,  // P1_MAX, P3_MIN, P4_MIN
    J2818,  // parameters 0x8028 to 0x8031
};

// The sub-command of every device-wide timing record.
constexpr uint8_t kTimingRecordSub = 2;
// The longest timing record: the sub-command and twelve 16-bit values.
constexpr size_t kTimingRecordMax = 1 + 2 * 12;

// The kept value of a parameter in a set; null when the set has no such value.
uint32_t* TimingSetValue(ETimingSet eSet, SPROTOCOL_SETTINGS& settings, uint32_t ulParameter);
// The record that sets ulParameter (a value of the set) to ulValue: the
// sub-command, then each value's low 16 bits big-endian in the set's order.
// The K-line record carries W4 - 5 in the W4 place when W4 is above 29.
// Nothing is kept; answers the length.
uint16_t BuildTimingSetRecord(ETimingSet eSet, SPROTOCOL_SETTINGS& settings, uint32_t ulParameter, uint32_t ulValue,
                              uint8_t* pOut);

// The J1939 timing record: the sub-command, T1 to T4, the J1939 FD-only
// value (FD only) and BRDCST_MIN_DELAY as 16-bit values big-endian, then
// the low byte of the 0x8050 value. Answers the length (12, FD 14).
constexpr uint16_t kJ1939TimingRecordMax = 1 + 2 * (DEVICE_J1939_TIMES - 1) + 1;
uint16_t BuildJ1939TimingRecord(bool bFd, uint8_t ucSub, const uint32_t (&aulTimes)[DEVICE_J1939_TIMES], uint8_t* pOut);
