// Records of the device's protocol connections: the connection table entry,
// what the device keeps per connection index, and the device-wide protocol
// values that a connect of each family writes and the ioctls read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/Event.h"

constexpr uint32_t DEVICE_FILTER_SLOTS = 65;
constexpr uint32_t DEVICE_PERIODIC_SLOTS = 65;
constexpr uint32_t DEVICE_J1939_ADDRESSES = 256;
constexpr uint32_t DEVICE_J1939_NAME_SIZE = 8;
constexpr uint32_t DEVICE_J1939_TIMES = 7;
// What the adapter reported of the J1939 address request in flight.
enum : uint8_t {
    J1939_OUTCOME_NONE = 0,     // nothing yet
    J1939_OUTCOME_CLAIMED = 1,  // the address is held with the requested NAME
    J1939_OUTCOME_LOST = 2,     // the address is lost for the requested NAME
};
constexpr uint32_t DEVICE_PWM_FUNCTIONAL_ADDRESSES = 32;
// The copy of the address bytes of the last ADD or DELETE request.
constexpr uint32_t DEVICE_PWM_COPY_BYTES = 64;
// The logger mailbox kinds of a connection.
enum : uint32_t { LOGGER_11BIT = 0, LOGGER_29BIT = 1, LOGGER_J1708 = 2, LOGGER_KINDS = 3 };
// The flow-control slot of a connection that has no flow-control filter.
constexpr uint32_t DEVICE_NO_FLOW_CONTROL_FILTER = DEVICE_FILTER_SLOTS;

// One entry of the connection table; protocol id 0 marks a free entry.
struct SPROTOCOL_CONNECTION {
    int32_t enProtocolID = 0;
    uint8_t u1ServerId = 0;            // the server whose messages the receive dispatch hands to it; 0: none
    uint8_t bPhysicallyConnected = 0;  // the connection holds its server (or pins set for it)
    uint32_t ulJ1962Pins = 0;          // bit n-1 stands for pin n
    uint32_t ulJ1939Pins = 0;
    uint32_t ulJ1708Pins = 0;
};

// CAN controllers of the adapter, one flag each while a connection uses it.
enum : uint8_t {
    CONTROLLER_NONE = 0,
    CONTROLLER_EXT0 = 1,
    CONTROLLER_EXT1 = 2,
    CONTROLLER_INT0 = 3,
    CONTROLLER_INT1 = 4,
    CONTROLLER_COUNT = 5,
};

// The adapter ids that one connection keeps; -1 means none (-2: a filter or
// periodic slot taken for a start request still under way). The device's
// slot lock guards them.
struct SCONNECTION_IDS {
    int32_t alFilterIds[DEVICE_FILTER_SLOTS];
    int32_t alPeriodicIds[DEVICE_PERIODIC_SLOTS];
    int32_t alJ1939AddressFilterIds[DEVICE_J1939_ADDRESSES];
    int32_t lPassAllFilterId;

    SCONNECTION_IDS() { Reset(); }
    void Reset()
    {
        std::fill(std::begin(alFilterIds), std::end(alFilterIds), -1);
        std::fill(std::begin(alPeriodicIds), std::end(alPeriodicIds), -1);
        std::fill(std::begin(alJ1939AddressFilterIds), std::end(alJ1939AddressFilterIds), -1);
        lPassAllFilterId = -1;
    }
};

// What the device keeps per connection index besides the table entry.
struct SCONNECTION_STATE {
    // The server the connection holds: recorded before its configuration so
    // that a failed configuration can release it; the entry's u1ServerId is
    // set only once the connection is configured.
    uint8_t ucServerId = 0;
    uint8_t ucServerType = 0;
    uint8_t ucServerChannel = 0;
    uint8_t ucController = CONTROLLER_NONE;
    uint8_t bConnectFlag16 = 0;       // bit 16 of the connect flags
    uint8_t ucMixedFormat = 0;        // ISO 15765 CAN_MIXED_FORMAT last set
    uint32_t ulDeferredFlags = 0;     // a pin-switched connection's flags, rate and data-phase rate,
    uint32_t ulDeferredBaudRate = 0;  // kept until its pins are set
    uint32_t ulDeferredDataRate = 0;
    uint32_t ulDataPhaseRate = 0;  // the CAN FD data-phase rate the adapter took
    uint32_t ulPinChannel = 0;     // the channel byte that the pins selected
    uint32_t ulBaudRate = 0;       // the bus rate in effect when the adapter reported one
    uint32_t aulJ1939Times[DEVICE_J1939_TIMES] = {};
    // J1939 address claims: the NAME claimed at each address (all zero:
    // none), the NAME last asked for at each address, and the request in
    // flight (claim state 0 after a claim, 1 after a release, its address
    // and what the adapter reported of it). The receive dispatch reads and
    // writes them under the device's connection lock.
    uint8_t aucJ1939Names[DEVICE_J1939_ADDRESSES][DEVICE_J1939_NAME_SIZE] = {};
    uint8_t aucJ1939RequestedNames[DEVICE_J1939_ADDRESSES][DEVICE_J1939_NAME_SIZE] = {};
    uint8_t ucJ1939ClaimState = 0;
    uint8_t ucJ1939Outcome = J1939_OUTCOME_NONE;
    uint32_t ulJ1939PendingAddress = 0;
    // The filter slot of the connection's most recent running flow-control
    // filter (DEVICE_NO_FLOW_CONTROL_FILTER: none), and the slots of its
    // running flow-control filters in the order they started. The device's
    // slot lock guards them with the ids.
    uint32_t ulFlowControlFilterSlot = DEVICE_NO_FLOW_CONTROL_FILTER;
    uint8_t aucFlowControlSlots[DEVICE_FILTER_SLOTS] = {};
    uint32_t ulFlowControlCount = 0;
    SCONNECTION_IDS ids;
    // The ulTxFlags of the last filter pattern or pass-all filter that the
    // connection started (RP1210 device).
    uint32_t ulFilterFlags = 0;

    void NoteFlowControlStarted(uint32_t ulSlot)
    {
        NoteFilterStopped(ulSlot);
        if (ulFlowControlCount < DEVICE_FILTER_SLOTS) {
            aucFlowControlSlots[ulFlowControlCount++] = static_cast<uint8_t>(ulSlot);
        }
        ulFlowControlFilterSlot = ulSlot;
    }
    // A stopped filter; the flow-control filter started before it becomes
    // the most recent one again.
    void NoteFilterStopped(uint32_t ulSlot)
    {
        uint8_t* const pEnd = aucFlowControlSlots + ulFlowControlCount;
        uint8_t* const pNewEnd = std::remove(aucFlowControlSlots, pEnd, static_cast<uint8_t>(ulSlot));
        ulFlowControlCount = static_cast<uint32_t>(pNewEnd - aucFlowControlSlots);
        ulFlowControlFilterSlot =
            ulFlowControlCount == 0 ? DEVICE_NO_FLOW_CONTROL_FILTER : aucFlowControlSlots[ulFlowControlCount - 1];
    }
    void NoteAllFiltersStopped()
    {
        ulFlowControlCount = 0;
        ulFlowControlFilterSlot = DEVICE_NO_FLOW_CONTROL_FILTER;
    }
};

// The J1939 address request that was in flight before another replaced it.
struct SJ1939_PENDING {
    uint8_t ucClaimState = 0;
    uint8_t ucAddress = 0;
    uint32_t ulPendingAddress = 0;
    uint8_t aucRequestedName[DEVICE_J1939_NAME_SIZE] = {};
};

// The write and ioctl events of a connection (manual-reset, signalled).
struct SCONNECTION_EVENTS {
    plat::CEvent evTxDone{true, true};
    plat::CEvent evIoctlDone{true, true};
};

// Device-wide protocol values: one set per device, written by the connect of
// the family, read and changed by the ioctls.
struct SPROTOCOL_SETTINGS {
    // K-line (ISO 9141, ISO 14230): P1_MAX, P3_MIN, P4_MIN in 0.5 ms; the rest in ms.
    uint32_t ulKLineP1Max = 0, ulKLineP3Min = 0, ulKLineP4Min = 0;
    uint32_t ulW0 = 0, ulW1 = 0, ulW2 = 0, ulW3 = 0, ulW4 = 0, ulW5 = 0;
    uint32_t ulTIdle = 0, ulTInil = 0, ulTWup = 0, ulParity = 0, ulDataBits = 0;
    uint32_t ulFiveBaudMod = 0, ulKLineDataRate = 0;
    // SCI (ms).
    uint32_t ulSciT1Max = 0, ulSciT2Max = 0, ulSciT3Max = 0, ulSciT4Max = 0, ulSciT5Max = 0;
    // J1850 PWM functional-address table.
    uint16_t ausPwmFunctional[DEVICE_PWM_FUNCTIONAL_ADDRESSES] = {};
    uint32_t ulPwmFunctionalCount = 0;
    uint8_t aucPwmFunctionalCopy[DEVICE_PWM_COPY_BYTES] = {};
    // Single-wire CAN rates: normal, high-speed and the third rate.
    uint32_t ulSwCanNormalRate = 0, ulSwCanHighSpeedRate = 0, ulSwCanThirdRate = 0;
    // DIAG H (0.5 ms units).
    uint32_t ulDiagHP1Max = 0, ulDiagHP3Min = 0, ulDiagHP4Min = 0;
    // J2818: parameters 0x8028 to 0x8031 in order.
    uint32_t aulJ2818[10] = {};
    // Data rates as the adapter took them.
    uint32_t ulDiagHDataRate = 0, ulJ2818DataRate = 0, ulJ1708DataRate = 0, ulGmUartDataRate = 0;
};
