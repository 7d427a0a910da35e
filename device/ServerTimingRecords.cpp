/*
 * Builds the timing records that go to the protocol servers and finds the stored variable behind a
 * timing parameter. Both device-wide functions walk the same table of pointers and parameters from
 * TimingValues, so the order there is the order of the values in the record and must match what
 * the server reads. The J1939 record has a layout of its own and takes its values from an array.
 */
#include "device/ServerTimingRecords.h"

#include <iterator>

#include "device/XRB_Protocol.h"

namespace {

// W4 above this goes reduced by kW4Reduction.
constexpr uint32_t kW4Unreduced = 29;
constexpr uint32_t kW4Reduction = 5;
constexpr uint32_t kW4 = 0x11;

// The values of a set in record order, with their parameters.
struct STIMING_VALUES {
    // The two arrays run in parallel and only the first nCount entries are filled; a set longer
    // than 12 needs larger arrays and a larger kTimingRecordMax.
    uint32_t* apValues[12];
    uint32_t aulParameters[12];
    size_t nCount;
};

STIMING_VALUES TimingValues(ETimingSet eSet, SPROTOCOL_SETTINGS& s)
{
    switch (eSet) {
    case ETimingSet::KLine:
        return {{&s.ulKLineP1Max, &s.ulKLineP3Min, &s.ulKLineP4Min, &s.ulW0, &s.ulW1, &s.ulW2, &s.ulW3, &s.ulW4,
                 &s.ulW5, &s.ulTIdle, &s.ulTInil, &s.ulTWup},
                {0x07, 0x0A, 0x0C, 0x19, 0x0E, 0x0F, 0x10, kW4, 0x12, 0x13, 0x14, 0x15},
                12};
    case ETimingSet::Sci:
        return {{&s.ulSciT1Max, &s.ulSciT2Max, &s.ulSciT3Max, &s.ulSciT4Max, &s.ulSciT5Max},
                {0x1A, 0x1B, 0x24, 0x1C, 0x1D},
                5};
    case ETimingSet::DiagH:
        return {{&s.ulDiagHP1Max, &s.ulDiagHP3Min, &s.ulDiagHP4Min}, {0x07, 0x0A, 0x0C}, 3};
    case ETimingSet::J2818:
        break;
    }
    STIMING_VALUES values{{}, {}, std::size(s.aulJ2818)};
    for (size_t n = 0; n < values.nCount; ++n) {
        values.apValues[n] = &s.aulJ2818[n];
        // The parameter follows from the array index: entry 0 is 0x8028 and entry 9 is 0x8031.
        values.aulParameters[n] = static_cast<uint32_t>(0x8028 + n);
    }
    return values;
}

}  // namespace

uint32_t* TimingSetValue(ETimingSet eSet, SPROTOCOL_SETTINGS& settings, uint32_t ulParameter)
{
    const STIMING_VALUES values = TimingValues(eSet, settings);
    for (size_t n = 0; n < values.nCount; ++n) {
        if (values.aulParameters[n] == ulParameter) {
            return values.apValues[n];
        }
    }
    return nullptr;
}

uint16_t BuildTimingSetRecord(ETimingSet eSet, SPROTOCOL_SETTINGS& settings, uint32_t ulParameter, uint32_t ulValue,
                              uint8_t* pOut)
{
    const STIMING_VALUES values = TimingValues(eSet, settings);
    pOut[0] = kTimingRecordSub;
    for (size_t n = 0; n < values.nCount; ++n) {
        uint32_t ulSent = values.aulParameters[n] == ulParameter ? ulValue : *values.apValues[n];
        // Applies to a kept W4 as well as to a new one, and only to the copy that is sent: 29 goes
        // out as 29, 30 as 25.
        if (eSet == ETimingSet::KLine && values.aulParameters[n] == kW4 && ulSent > kW4Unreduced) {
            ulSent -= kW4Reduction;
        }
        XRB_PutBE16(static_cast<uint16_t>(ulSent & 0xFFFFu), pOut + 1 + 2 * n);
    }
    return static_cast<uint16_t>(1 + 2 * values.nCount);
}

uint16_t BuildJ1939TimingRecord(bool bFd, uint8_t ucSub, const uint32_t (&aulTimes)[DEVICE_J1939_TIMES], uint8_t* pOut)
{
    // The place of the J1939 FD-only value, and of the byte that ends the record.
    constexpr uint32_t kFdOnlyTime = 4;
    constexpr uint32_t kLastTime = DEVICE_J1939_TIMES - 1;
    uint16_t usLength = 0;
    pOut[usLength++] = ucSub;
    for (uint32_t n = 0; n < kLastTime; ++n) {
        // Skipped, not zeroed: without FD the values behind it move up by two bytes.
        if (n == kFdOnlyTime && !bFd) {
            continue;
        }
        XRB_PutBE16(static_cast<uint16_t>(aulTimes[n]), &pOut[usLength]);
        usLength = static_cast<uint16_t>(usLength + 2);
    }
    pOut[usLength++] = static_cast<uint8_t>(aulTimes[kLastTime]);
    return usLength;
}
