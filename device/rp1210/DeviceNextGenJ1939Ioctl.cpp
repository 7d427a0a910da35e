// The requests of the J1939 servers (J1939 and J1939 FD): SET_CONFIG one
// parameter at a time, the J1939 timing record of the channel, the bus
// statistics of the J1939 server, and the claim and release of a source
// address. The adapter runs the address claim itself and reports its
// outcome; the receive dispatch signals the channel's claim event then.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/ServerTimingRecords.h"
#include "device/XRB_Protocol.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/DeviceNextGenIoctlTarget.h"

namespace {

const char* const kIoctl = "vIoctl()";
const char* const kClaimUnansweredText = "Internal Ioctl Error.";

// What a parameter sends and keeps.
enum class EJ1939Action {
    Byte,           // sub, v
    Rate,           // sub, BE32(v); the channel's rate on success
    DataPhaseRate,  // sub, BE32(v); the channel's data-phase rate on success
    Timing,         // the timing record; the value's place on success
};

struct SJ1939_IOCTL_ROW {
    uint32_t ulParameter;
    EJ1939Action eAction;
    uint8_t ucJ1939Sub;  // 0: J1939 sends nothing
    uint8_t ucFdSub;     // 0: J1939 FD sends nothing
    uint32_t ulTime;     // Timing: the value's place in the channel's set
};

using A = EJ1939Action;

const SJ1939_IOCTL_ROW kJ1939IoctlRows[] = {
    {PARAM_DATA_RATE, A::Rate, 0x01, 0x01, 0},
    {PARAM_LOOPBACK, A::Byte, 0x02, 0, 0},
    {PARAM_BIT_SAMPLE_POINT, A::Byte, 0x03, 0x04, 0},
    {PARAM_SYNC_JUMP_WIDTH, A::Byte, 0x04, 0x05, 0},
    {0x803F, A::Timing, 0x06, 0x03, 0},  // J1939_T1
    {0x8040, A::Timing, 0x06, 0x03, 1},  // J1939_T2
    {0x8041, A::Timing, 0x06, 0x03, 2},  // J1939_T3
    {0x8042, A::Timing, 0x06, 0x03, 3},  // J1939_T4
    {0x10004, A::Timing, 0, 0x03, 4},
    {0x8043, A::Timing, 0x06, 0x03, 5},  // J1939_BRDCST_MIN_DELAY
    {0x8050, A::Timing, 0, 0x03, 6},
    {PARAM_DATA_PHASE_RATE, A::DataPhaseRate, 0, 0x02, 0},
    {PARAM_805E, A::Byte, 0x07, 0x06, 0},
};

const SJ1939_IOCTL_ROW* FindJ1939IoctlRow(uint32_t ulParameter)
{
    for (const SJ1939_IOCTL_ROW& row : kJ1939IoctlRows) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return nullptr;
}

constexpr uint8_t kJ1939StatisticsSub = 0x0B;
constexpr uint8_t kJ1939ClaimSub = 0x08;
constexpr uint8_t kJ1939ReleaseSub = 0x09;
constexpr uint8_t kJ1939FdClaimSub = 0x07;
constexpr uint8_t kJ1939FdReleaseSub = 0x08;
// The claim input: the address, then the 8-byte NAME.
constexpr uint32_t kClaimInputSize = 1 + DEVICE_J1939_NAME_SIZE;

}  // namespace

uint32_t CDeviceNextGen::J1939FamilyIoctl(const SIOCTL_TARGET& target, uint32_t ulIoctlID, void* pInput,
                                          bool* pbHandled)
{
    const bool bFd = target.ucServerType == SERVER_TYPE_J1939_FD;
    *pbHandled = true;
    if (ulIoctlID == IOCTL_BUS_STATISTICS_READ || ulIoctlID == IOCTL_BUS_STATISTICS_CLEAR) {
        if (bFd) {
            vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
            return STATUS_NOERROR;
        }
        return BusStatistics(target, kJ1939StatisticsSub, ulIoctlID, static_cast<SCONFIG*>(pInput));
    }
    if (ulIoctlID == IOCTL_PROTECT_J1939_ADDR || (ulIoctlID == IOCTL_RELEASE_J1939_ADDR && !bFd)) {
        const SBYTE_ARRAY& stBytes = *static_cast<const SBYTE_ARRAY*>(pInput);
        const uint8_t* pBytes = stBytes.pucBytePtr;
        const uint32_t ulCount = stBytes.ulNumOfBytes;
        bool bRelease = ulIoctlID == IOCTL_RELEASE_J1939_ADDR;
        if (bFd) {
            // A zero NAME releases the address.
            static const uint8_t aucNoName[DEVICE_J1939_NAME_SIZE] = {};
            bRelease = ulCount >= kClaimInputSize && std::memcmp(pBytes + 1, aucNoName, sizeof(aucNoName)) == 0;
        }
        return J1939AddressRequest(target, pBytes, ulCount, bRelease);
    }
    if (ulIoctlID != SET_CONFIG) {
        *pbHandled = false;
        return STATUS_NOERROR;
    }
    const SCONFIG& stConfig = *static_cast<const SCONFIG*>(pInput);
    const SJ1939_IOCTL_ROW* pRow = FindJ1939IoctlRow(stConfig.ulParameter);
    const uint8_t ucSub = pRow == nullptr ? 0 : bFd ? pRow->ucFdSub : pRow->ucJ1939Sub;
    if (ucSub == 0) {
        vLog(kIoctl, TRACE_COMMENT, "uiResult %02X", 0u);
        return STATUS_NOERROR;
    }
    const uint32_t ulValue = stConfig.ulValue;
    SCONNECTION_STATE& state = m_aChannelState[target.ulChannel];
    uint8_t aucRequest[kJ1939TimingRecordMax] = {ucSub, static_cast<uint8_t>(ulValue)};
    uint16_t usLength = 2;
    if (pRow->eAction == A::Rate || pRow->eAction == A::DataPhaseRate) {
        XRB_PutBE32(ulValue, &aucRequest[1]);
        usLength = 5;
    } else if (pRow->eAction == A::Timing) {
        uint32_t aulTimes[DEVICE_J1939_TIMES] = {};
        {
            std::lock_guard<std::recursive_mutex> lock(m_channelLock);
            std::copy(std::begin(state.aulJ1939Times), std::end(state.aulJ1939Times), std::begin(aulTimes));
        }
        aulTimes[pRow->ulTime] = ulValue;
        usLength = BuildJ1939TimingRecord(bFd, ucSub, aulTimes, aucRequest);
    }
    const uint32_t ulResult = IoctlRequest(target, aucRequest, usLength);
    if (ulResult == STATUS_NOERROR) {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        if (pRow->eAction == A::Rate) {
            state.ulBaudRate = ulValue;
        } else if (pRow->eAction == A::DataPhaseRate) {
            state.ulDataPhaseRate = ulValue;
        } else if (pRow->eAction == A::Timing) {
            state.aulJ1939Times[pRow->ulTime] = ulValue;
        }
    }
    return ulResult;
}

uint32_t CDeviceNextGen::J1939AddressRequest(const SIOCTL_TARGET& target, const uint8_t* pInput, uint32_t ulCount,
                                             bool bRelease)
{
    const bool bFd = target.ucServerType == SERVER_TYPE_J1939_FD;
    const uint8_t ucAddress = ulCount != 0 ? pInput[0] : uint8_t{0};
    uint8_t aucName[DEVICE_J1939_NAME_SIZE] = {};
    if (ulCount > 1) {
        std::memcpy(aucName, pInput + 1, std::min<uint32_t>(ulCount - 1, DEVICE_J1939_NAME_SIZE));
    }
    SCONNECTION_STATE& state = m_aChannelState[target.ulChannel];
    uint8_t aucRequest[1 + kClaimInputSize] = {};
    uint16_t usLength = 0;
    SCONNECTION_STATE saved;  // the claim state as it was, for a refused request
    {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        std::memcpy(saved.aucJ1939Names[0], state.aucJ1939Names[ucAddress], DEVICE_J1939_NAME_SIZE);
        std::memcpy(saved.aucJ1939RequestedNames[0], state.aucJ1939RequestedNames[ucAddress], DEVICE_J1939_NAME_SIZE);
        saved.ucJ1939ClaimState = state.ucJ1939ClaimState;
        saved.ulJ1939PendingAddress = state.ulJ1939PendingAddress;
        saved.ucJ1939Outcome = state.ucJ1939Outcome;
        if (bRelease) {
            // The release names the NAME held at the address (zero when none).
            aucRequest[0] = bFd ? kJ1939FdReleaseSub : kJ1939ReleaseSub;
            aucRequest[1] = ucAddress;
            std::memcpy(&aucRequest[2], state.aucJ1939Names[ucAddress], DEVICE_J1939_NAME_SIZE);
            usLength = sizeof(aucRequest);
        } else {
            aucRequest[0] = bFd ? kJ1939FdClaimSub : kJ1939ClaimSub;
            const uint32_t ulSent = std::min<uint32_t>(ulCount, kClaimInputSize);
            if (ulSent != 0) {
                std::memcpy(&aucRequest[1], pInput, ulSent);
            }
            usLength = static_cast<uint16_t>(ulSent + 1);
        }
    }
    vLog(kIoctl, TRACE_COMMENT, bRelease ? "Unprotect J1939 Address Value %02X" : "Protect J1939 Address Value %02X",
         static_cast<unsigned>(ucAddress));
    // The request is noted (and the claim event reset) before it goes out,
    // so that the adapter's report, which may come before the reply is
    // seen here, finds it.
    NoteJ1939AddressRequest(target.ulChannel, ucAddress, aucName, bRelease);
    const XRB_RESULT eResult = IoControl(target, aucRequest, usLength, nullptr, nullptr);
    if (eResult != XRB_RESULT::OK) {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        std::memcpy(state.aucJ1939Names[ucAddress], saved.aucJ1939Names[0], DEVICE_J1939_NAME_SIZE);
        std::memcpy(state.aucJ1939RequestedNames[ucAddress], saved.aucJ1939RequestedNames[0], DEVICE_J1939_NAME_SIZE);
        state.ucJ1939ClaimState = saved.ucJ1939ClaimState;
        state.ulJ1939PendingAddress = saved.ulJ1939PendingAddress;
        state.ucJ1939Outcome = saved.ucJ1939Outcome;
        return IoctlResult(eResult);
    }
    if (bRelease) {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        std::memset(state.aucJ1939Names[ucAddress], 0, DEVICE_J1939_NAME_SIZE);
    }
    const bool bSignalled = m_aAddressEvents[target.ulChannel].ev.Wait(kClaimWaitMs) == plat::WaitResult::Signaled;
    if (!bRelease && !bSignalled) {
        // The adapter did not report the claim in time.
        vLog(kIoctl, TRACE_ERROR, "Protect J1939 Address %02X not answered", static_cast<unsigned>(ucAddress));
        SetLastErrorText("%s", kClaimUnansweredText);
        return ERR_FAILED;
    }
    return IoctlResult(eResult);
}
