// The configuration of the J1939 servers (J1939 and J1939 FD): SET_CONFIG,
// one parameter per call as the channel forwards it, and PROTECT_J1939_ADDR,
// the claim or release of a source address. The adapter runs the address
// claim procedure itself; the device sends the request and waits for the
// receive dispatch to see the adapter report the outcome. A claim answers
// success only once the adapter reported the address claimed for the
// requested NAME.
#include "device/DeviceNextGen.h"

#include <cstring>

#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/ServerTimingRecords.h"
#include "device/XRB_Protocol.h"

namespace {

const char* const kIoctl = "vIoctl()";

constexpr uint32_t kProtectJ1939Addr = 0x8009;
constexpr uint32_t kClaimWaitMs = 1000;
// The input of PROTECT_J1939_ADDR: the address, then the 8-byte NAME.
constexpr uint32_t kProtectInputSize = 1 + DEVICE_J1939_NAME_SIZE;
// The place of the 0x8050 value in the timing set.
constexpr uint32_t kLastTime = DEVICE_J1939_TIMES - 1;

// What a parameter does on a J1939 server.
enum class EJ1939Action {
    Byte,           // sub, low byte of the value
    Rate,           // sub, value as four bytes; the bus rate in effect on success
    DataPhaseRate,  // sub, value as four bytes; the data-phase rate on success
    Timing          // sub, the timing record with this value at its place
};

struct SJ1939_CONFIG_ROW {
    uint32_t ulParameter;
    EJ1939Action eAction;
    uint8_t ucJ1939Sub;  // 0: not taken by that server (no request)
    uint8_t ucFdSub;
    uint32_t ulTime;  // Timing: the place of the value in the record
};

using A = EJ1939Action;

const SJ1939_CONFIG_ROW kJ1939ConfigRows[] = {
    {0x01, A::Rate, 1, 1, 0},  // DATA_RATE
    {0x31, A::Byte, 2, 0, 0},  // loopback
    {0x17, A::Byte, 3, 4, 0},  // BIT_SAMPLE_POINT
    {0x18, A::Byte, 4, 5, 0},  // SYNC_JUMP_WIDTH
    {0x805E, A::Byte, 7, 6, 0},
    {0x805C, A::DataPhaseRate, 0, 2, 0},
    {0x803F, A::Timing, 6, 3, 0},  // J1939_T1
    {0x8040, A::Timing, 6, 3, 1},  // J1939_T2
    {0x8041, A::Timing, 6, 3, 2},  // J1939_T3
    {0x8042, A::Timing, 6, 3, 3},  // J1939_T4
    {0x8043, A::Timing, 6, 3, 5},  // J1939_BRDCST_MIN_DELAY
    {0x8050, A::Timing, 6, 3, kLastTime},
};

const SJ1939_CONFIG_ROW* FindJ1939ConfigRow(uint32_t ulParameter)
{
    for (const SJ1939_CONFIG_ROW& row : kJ1939ConfigRows) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

// The claim and release sub-commands of PROTECT_J1939_ADDR.
struct SPROTECT_SUBS {
    uint8_t ucClaim;
    uint8_t ucRelease;
};

constexpr SPROTECT_SUBS kJ1939ProtectSubs{8, 9};
constexpr SPROTECT_SUBS kJ1939FdProtectSubs{7, 8};

}  // namespace

bool CDeviceNextGen::IsJ1939Server(uint8_t ucServerType)
{
    return ucServerType == SERVER_TYPE_J1939 || ucServerType == SERVER_TYPE_J1939_FD;
}

uint32_t CDeviceNextGen::J1939Ioctl(uint32_t ulConnectionIndex, uint8_t ucServerId, uint8_t ucServerType,
                                    uint32_t ulIoctlID, void* pInput)
{
    if (ulIoctlID == SET_CONFIG) {
        if (pInput == nullptr) {
            return ERR_NULL_PARAMETER;
        }
        return J1939SetConfig(ulConnectionIndex, ucServerId, ucServerType, *static_cast<const SCONFIG*>(pInput));
    }
    if (ulIoctlID == kProtectJ1939Addr) {
        return ProtectJ1939Address(ulConnectionIndex, ucServerId, ucServerType,
                                   static_cast<const SBYTE_ARRAY*>(pInput));
    }
    vLog(kIoctl, TRACE_ERROR, "ioctl 0x%X not taken by server type %u", ulIoctlID, static_cast<unsigned>(ucServerType));
    return ERR_INVALID_IOCTL_ID;
}

uint32_t CDeviceNextGen::J1939SetConfig(uint32_t ulConnectionIndex, uint8_t ucServerId, uint8_t ucServerType,
                                        const SCONFIG& stConfig)
{
    const bool bFd = ucServerType == SERVER_TYPE_J1939_FD;
    const SJ1939_CONFIG_ROW* pRow = FindJ1939ConfigRow(stConfig.ulParameter);
    if (pRow == nullptr) {
        return STATUS_NOERROR;  // nothing of the J1939 configuration
    }
    const uint8_t ucSub = bFd ? pRow->ucFdSub : pRow->ucJ1939Sub;
    if (ucSub == 0) {
        return STATUS_NOERROR;  // not taken by this server
    }
    const uint32_t ulValue = stConfig.ulValue;
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    uint8_t aucRequest[kJ1939TimingRecordMax + 1] = {ucSub};
    uint16_t usLength = 2;
    uint32_t aulTimes[DEVICE_J1939_TIMES] = {};
    switch (pRow->eAction) {
    case A::Byte:
        aucRequest[1] = static_cast<uint8_t>(ulValue);
        break;
    case A::Rate:
    case A::DataPhaseRate:
        XRB_PutBE32(ulValue, &aucRequest[1]);
        usLength = 5;
        break;
    case A::Timing: {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        std::memcpy(aulTimes, state.aulJ1939Times, sizeof(aulTimes));
        aulTimes[pRow->ulTime] = ulValue;
        usLength = BuildJ1939TimingRecord(bFd, ucSub, aulTimes, aucRequest);
        break;
    }
    }
    const uint32_t ulResult = ServerIoControl(ucServerType, ucServerId, aucRequest, usLength);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    if (pRow->eAction == A::Rate) {
        state.ulBaudRate = ulValue;
    } else if (pRow->eAction == A::DataPhaseRate) {
        state.ulDataPhaseRate = ulValue;
    } else if (pRow->eAction == A::Timing) {
        state.aulJ1939Times[pRow->ulTime] = ulValue;
    }
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::ProtectJ1939Address(uint32_t ulConnectionIndex, uint8_t ucServerId, uint8_t ucServerType,
                                             const SBYTE_ARRAY* pInput)
{
    if (pInput == nullptr || pInput->pucBytePtr == nullptr) {
        vLog(kIoctl, TRACE_ERROR, "PROTECT_J1939_ADDR without input");
        return ERR_NULL_PARAMETER;
    }
    // The address and the whole NAME, nothing more: the adapter takes no other length.
    if (pInput->ulNumOfBytes != kProtectInputSize) {
        vLog(kIoctl, TRACE_ERROR, "PROTECT_J1939_ADDR input of %u bytes", pInput->ulNumOfBytes);
        SetLastErrorText("PROTECT_J1939_ADDR: the input is the address and an 8-byte NAME");
        return ERR_INVALID_IOCTL_VALUE;
    }
    const uint8_t ucAddress = pInput->pucBytePtr[0];
    uint8_t aucName[DEVICE_J1939_NAME_SIZE];
    std::memcpy(aucName, &pInput->pucBytePtr[1], DEVICE_J1939_NAME_SIZE);
    // A NAME whose first four bytes are zero releases the address.
    const bool bRelease = aucName[0] == 0 && aucName[1] == 0 && aucName[2] == 0 && aucName[3] == 0;
    const SPROTECT_SUBS& subs = ucServerType == SERVER_TYPE_J1939_FD ? kJ1939FdProtectSubs : kJ1939ProtectSubs;
    uint8_t aucRequest[1 + kProtectInputSize] = {bRelease ? subs.ucRelease : subs.ucClaim, ucAddress};
    if (bRelease) {
        // The release names the NAME that holds the address.
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        std::memcpy(&aucRequest[2], m_aConnState[ulConnectionIndex].aucJ1939Names[ucAddress], DEVICE_J1939_NAME_SIZE);
        vLog(kIoctl, TRACE_COMMENT, "Unprotect J1939 Address Value %02X", static_cast<unsigned>(ucAddress));
    } else {
        std::memcpy(&aucRequest[2], aucName, DEVICE_J1939_NAME_SIZE);
        vLog(kIoctl, TRACE_COMMENT, "Protect J1939 Address Value %02X", static_cast<unsigned>(ucAddress));
    }

    PrepareJ1939AddressRequest(ulConnectionIndex);
    const SJ1939_PENDING previous = MarkJ1939AddressPending(ulConnectionIndex, ucAddress, aucName, bRelease);
    const uint32_t ulResult = ServerIoControl(ucServerType, ucServerId, aucRequest, sizeof(aucRequest));
    if (ulResult != STATUS_NOERROR) {
        RestoreJ1939AddressPending(ulConnectionIndex, previous);
        return ulResult;
    }
    RecordJ1939AddressRequest(ulConnectionIndex, ucAddress, aucName, bRelease);
    m_aConnEvents[ulConnectionIndex].evIoctlDone.Wait(kClaimWaitMs);
    uint8_t ucOutcome = J1939_OUTCOME_NONE;
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        ucOutcome = m_aConnState[ulConnectionIndex].ucJ1939Outcome;
    }
    if (bRelease) {
        // The adapter took the release; its report of the loss is not needed.
        if (ucOutcome == J1939_OUTCOME_NONE) {
            vLog(kIoctl, TRACE_COMMENT, "Release of J1939 Address %02X not reported", static_cast<unsigned>(ucAddress));
        }
        vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
        return STATUS_NOERROR;
    }
    if (ucOutcome != J1939_OUTCOME_CLAIMED) {
        const char* pszText = ucOutcome == J1939_OUTCOME_LOST ? "Address claim lost" : "Address claim not confirmed";
        vLog(kIoctl, TRACE_ERROR, "J1939 Address %02X: %s", static_cast<unsigned>(ucAddress), pszText);
        SetLastErrorText("%s", pszText);
        return ERR_FAILED;
    }
    vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}
