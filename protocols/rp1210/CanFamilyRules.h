// The rules that the RP1210 library's CAN-family channel classes (CCAN and
// CISO15765) share and that differ from the J2534 forms: the rate list, the
// shorter pin-pair lists, and the map of the bus-statistics ids onto the
// adapter's counters. Pure functions of their inputs and of the build's rate list.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    CANFAMILY_STAT_READ = 0x10000,   // ioctl: read bus statistics
    CANFAMILY_STAT_CLEAR = 0x10001,  // ioctl: clear bus statistics
    // Configuration parameters of the family's channels in this library.
    CANFAMILY_PARAM_DATA_RATE = 0x01,
    CANFAMILY_PARAM_LOOPBACK = 0x03,  // the echo setting
    CANFAMILY_PARAM_BIT_SAMPLE_POINT = 0x17,
    CANFAMILY_PARAM_SYNC_JUMP_WIDTH = 0x18,
    CANFAMILY_PARAM_J1962_PINS = 0x8001,
    CANFAMILY_PARAM_J1939_PINS = 0x803D,
    CANFAMILY_PARAM_805E = 0x805E,
};

struct SRP1210RateList;

// ulRate is in the build's list stBuildList or, when that list is empty, in
// the channel's own list of nOwnCount rates.
bool IsRp1210ListedRate(const SRP1210RateList& stBuildList, const uint32_t* pulOwnRates, size_t nOwnCount,
                        uint32_t ulRate);

// The rates a channel of this library connects with (the detect value
// included); the build's CAN list where it gives one.
bool IsRp1210CanConnectRate(uint32_t ulBaudRate);
// DATA_RATE: ERR_INVALID_IOCTL_VALUE below 5 or above 1000000,
// STATUS_NOERROR for a listed rate (the build's CAN list where it gives
// one), else ERR_NOT_SUPPORTED.
uint32_t CheckRp1210CanDataRate(uint32_t ulValue);
// The pin pairs of this library (high byte one pin, low byte the other), with
// the range rules of the J2534 form: ERR_INVALID_IOCTL_VALUE,
// ERR_NOT_SUPPORTED or STATUS_NOERROR.
uint32_t CheckRp1210J1962Pins(uint32_t ulPins);
uint32_t CheckRp1210J1939Pins(uint32_t ulPins);
// The fault-tolerant J1962 pair of this library (3/11 alone), with the
// same range rules.
uint32_t CheckRp1210FTCANJ1962Pins(uint32_t ulPins);
// A pin parameter that the class does not have: ERR_NOT_SUPPORTED.
uint32_t RefuseRp1210Pins(uint32_t ulPins);

// How a bus-statistics id is served.
enum class EBusStatistic : uint8_t {
    Adapter,  // asked of the adapter under the index given
    Skipped,  // accepted without asking the adapter (the value stays)
    Unknown,  // not a statistic: ERR_NOT_SUPPORTED
};
// The adapter's counter index of statistic id ulId, for a read (bRead) or a
// clear; *pulIndex is set for EBusStatistic::Adapter only.
EBusStatistic MapRp1210BusStatistic(uint32_t ulId, bool bRead, uint32_t* pulIndex);
