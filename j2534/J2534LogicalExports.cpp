// The logical-channel and select exports of J2534Main: PassThruLogicalConnect
// hangs a logical channel on a physical CAN-family channel (the pairing of
// the two protocols decides the logical channel's protocol id),
// PassThruLogicalDisconnect takes it down again, and PassThruSelect waits
// until enough channels of a set hold received messages.
#include "j2534/J2534Main.h"

#include <vector>

#include "common/LogicalChannelList.h"
#include "common/ProtocolBase.h"
#include "common/ProtocolManager.h"
#include "common/TraceLogFile.h"
#include "j2534/ApiFrame.h"
#include "j2534/ExportChecks.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "platform/Time.h"

namespace {

enum : uint32_t {
    LOGICAL_J1939 = 0x8200,
    LOGICAL_IPV4 = 0x8203,
    LOGICAL_IPV6 = 0x8204,
    LOGICAL_UDP = 0x8205,
    LOGICAL_TCP_SERVER = 0x8207,
    PHYSICAL_ETHERNET = 0x8015,
    J1939_ADDRESS_CLAIM_FLAG = 0x10000,
    ISO15765_LOGICAL_FLAG = 0x1,
    SELECT_MAX_TIMEOUT_MS = 30000,
    SELECT_POLL_MS = 1,
    // Set-up of a new ISO 15765 logical channel and what it takes over from
    // its physical channel.
    PARAM_WFT_MAX = 0x25,
    WFT_MAX_AT_CONNECT = 5,
    PARAM_LOOPBACK = 0x31,
    PARAM_DATA_PHASE_RATE = 0x805C,
    PARAM_805E = 0x805E,
    IOCTL_PHYSICAL_SET_CONFIG = 0x11000,
    SAME_AS_LOGICAL = 0,  // the logical channel runs under the logical id itself
};

// Physical channels of protocols ulFirst..ulLast carry the logical protocol;
// the logical channel then runs as ulLogicalFirst + (physical - ulFirst).
struct SPairing {
    uint32_t ulFirst;
    uint32_t ulLast;
    uint32_t ulLogicalFirst;
};

constexpr SPairing kIso15765Pairings[] = {
    {CAN, CAN, ISO15765},
    {0x8004, 0x8004, 0x8005},
    {0x8008, 0x8008, 0x8007},
    {0x800F, 0x800F, 0x8010},
    {CAN_FD_PS, CAN_FD_PS, ISO15765_FD_PS},
    {0x9000, 0x900B, 0x9280},
    {0x9300, 0x930B, 0x9380},
    {0x9480, 0x948B, 0x9500},
    {0x9880, 0x988B, 0x9900},
};
constexpr SPairing kJ1939Pairings[] = {{CAN, CAN, 0x9700}, {0x8004, 0x8004, 0x800C}, {0x9000, 0x900B, 0x9700}};
constexpr SPairing kIpPairings[] = {{PHYSICAL_ETHERNET, PHYSICAL_ETHERNET, SAME_AS_LOGICAL}};
constexpr SPairing kTransportPairings[] = {{LOGICAL_IPV4, LOGICAL_IPV6, SAME_AS_LOGICAL}};

// A logical protocol id of PassThruLogicalConnect.
struct SLogicalProtocol {
    uint32_t ulFirst;
    uint32_t ulLast;
    uint32_t ulOtherFlag;  // the one flag besides 0 that the id accepts (0: none)
    const SPairing* pPairings;
    size_t nPairings;
};

template <size_t N>
constexpr SLogicalProtocol Logical(uint32_t ulFirst, uint32_t ulLast, uint32_t ulOtherFlag, const SPairing (&a)[N])
{
    return SLogicalProtocol{ulFirst, ulLast, ulOtherFlag, a, N};
}

constexpr SLogicalProtocol kLogicalProtocols[] = {
    Logical(ISO15765_LOGICAL, ISO15765_LOGICAL, ISO15765_LOGICAL_FLAG, kIso15765Pairings),
    Logical(LOGICAL_J1939, LOGICAL_J1939, J1939_ADDRESS_CLAIM_FLAG, kJ1939Pairings),
    Logical(LOGICAL_IPV4, LOGICAL_IPV6, 0, kIpPairings),
    Logical(LOGICAL_UDP, LOGICAL_TCP_SERVER, 0, kTransportPairings),
};

// Protocols of physical channels that can carry logical channels of some kind.
struct SRange {
    uint32_t ulFirst;
    uint32_t ulLast;
};
constexpr SRange kCarriers[] = {
    {CAN, ISO15765},
    {0x8004, 0x8005},
    {0x8007, 0x8008},
    {0x800E, 0x8012},
    {PHYSICAL_ETHERNET, PHYSICAL_ETHERNET},
    {LOGICAL_IPV4, LOGICAL_IPV6},
    {0x9000, 0x900B},
    {0x9280, 0x928B},
    {0x9300, 0x930B},
    {0x9380, 0x938B},
    {0x9480, 0x948B},
    {0x9500, 0x950B},
    {0x9880, 0x988B},
    {0x9900, 0x990B},
};

const SLogicalProtocol* FindLogicalProtocol(uint32_t ulLogicalID)
{
    for (const SLogicalProtocol& row : kLogicalProtocols) {
        if (ulLogicalID >= row.ulFirst && ulLogicalID <= row.ulLast) {
            return &row;
        }
    }
    return nullptr;
}

bool IsCarrier(uint32_t ulPhysicalProtocol)
{
    for (const SRange& range : kCarriers) {
        if (ulPhysicalProtocol >= range.ulFirst && ulPhysicalProtocol <= range.ulLast) {
            return true;
        }
    }
    return false;
}

// The protocol id of the logical channel; 0 when the physical channel's
// protocol does not carry the logical protocol.
uint32_t PairedProtocol(const SLogicalProtocol& logical, uint32_t ulLogicalID, uint32_t ulPhysicalProtocol)
{
    for (size_t i = 0; i < logical.nPairings; ++i) {
        const SPairing& pairing = logical.pPairings[i];
        if (ulPhysicalProtocol >= pairing.ulFirst && ulPhysicalProtocol <= pairing.ulLast) {
            return pairing.ulLogicalFirst == SAME_AS_LOGICAL
                       ? ulLogicalID
                       : pairing.ulLogicalFirst + (ulPhysicalProtocol - pairing.ulFirst);
        }
    }
    return 0;
}

bool IsTransportLogical(uint32_t ulLogicalID)
{
    return ulLogicalID >= LOGICAL_UDP && ulLogicalID <= LOGICAL_TCP_SERVER;
}

// The ISO 15765 logical channels that run under a code of their own and so
// take over the physical channel's 0x805E and data-phase rate.
bool TakesChannelParameters(uint32_t ulChildProtocol)
{
    return ulChildProtocol == 0x8005 || ulChildProtocol == ISO15765_FD_PS ||
           (ulChildProtocol >= 0x9280 && ulChildProtocol <= 0x928B) ||
           (ulChildProtocol >= 0x9900 && ulChildProtocol <= 0x990B);
}

uint32_t IoctlOne(CProtocolBase* pChannel, uint32_t ulIoctlID, uint32_t ulParameter, uint32_t ulValue)
{
    SCONFIG stConfig = {ulParameter, ulValue};
    SCONFIG_LIST stList = {1, &stConfig};
    return pChannel->vIoctl(ulIoctlID, &stList, nullptr);
}

// Steps after the channel stands in its physical channel's list: the
// descriptor, the wait-frame limit, and what it takes over.
uint32_t SetUpLogicalChannel(uint32_t ulLogicalID, const void* pvDescriptor, CProtocolBase* pPhysical,
                             CProtocolBase* pChild, uint32_t ulChildProtocol)
{
    uint32_t ulResult = STATUS_NOERROR;
    if (ulLogicalID == ISO15765_LOGICAL) {
        ulResult = pChild->vLogicalChannelFlowControl(static_cast<const ISO15765_CHANNEL_DESCRIPTOR*>(pvDescriptor));
        if (ulResult == STATUS_NOERROR) {
            ulResult = IoctlOne(pChild, SET_CONFIG, PARAM_WFT_MAX, WFT_MAX_AT_CONNECT);
        }
    }
    if (ulLogicalID != ISO15765_LOGICAL && ulLogicalID != LOGICAL_J1939) {
        return ulResult;
    }
    if (ulResult == STATUS_NOERROR) {
        ulResult = IoctlOne(pChild, IOCTL_PHYSICAL_SET_CONFIG, PARAM_LOOPBACK, pPhysical->GetLoopback());
    }
    const bool bParameters =
        ulLogicalID == LOGICAL_J1939 || (ulLogicalID == ISO15765_LOGICAL && TakesChannelParameters(ulChildProtocol));
    if (ulResult == STATUS_NOERROR && bParameters) {
        ulResult = IoctlOne(pChild, IOCTL_PHYSICAL_SET_CONFIG, PARAM_805E, pPhysical->GetParam805E());
    }
    if (ulResult == STATUS_NOERROR && bParameters && ulLogicalID == ISO15765_LOGICAL) {
        ulResult =
            IoctlOne(pChild, IOCTL_PHYSICAL_SET_CONFIG, PARAM_DATA_PHASE_RATE, pPhysical->GetDataPhaseBaudRate());
    }
    return ulResult;
}

// The checks of PassThruLogicalConnect up to the pairing and the flags, in
// their order; *pulChildProtocol gets the logical channel's protocol id.
uint32_t CheckLogicalConnect(uint32_t ulPhysicalChannelID, uint32_t ulLogicalID, uint32_t ulFlags,
                             const void* pvDescriptor, const uint32_t* pulChannelID, uint32_t* pulChildProtocol)
{
    uint32_t ulCheck = DeviceCheck(ERR_DEVICE_NOT_OPEN);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    if (pulChannelID == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (pvDescriptor == nullptr && ulLogicalID != LOGICAL_J1939) {
        return ERR_NULL_PARAMETER;
    }
    if (pvDescriptor != nullptr && ulLogicalID == LOGICAL_J1939) {
        return ERR_NULL_REQUIRED;
    }
    ulCheck = ChannelCheck(ulPhysicalChannelID);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    // A logical channel carries no other, except that a transport channel
    // may hang on an IP logical channel of one physical channel.
    const uint32_t ulParent = FindParentChannel(ulPhysicalChannelID, 0);
    if (ulParent != 0 && (!IsTransportLogical(ulLogicalID) || FindParentChannel(ulPhysicalChannelID, ulParent) != 0)) {
        return ERR_INVALID_CHANNEL_ID;
    }
    const uint32_t ulPhysicalProtocol = g_ProtocolManager.m_enProtocolID[ulPhysicalChannelID];
    const SLogicalProtocol* pLogical = FindLogicalProtocol(ulLogicalID);
    if (pLogical == nullptr) {
        if (IsCarrier(ulPhysicalProtocol)) {
            return ERR_INVALID_PROTOCOL_ID;
        }
        return ERR_LOG_CHAN_NOT_ALLOWED;
    }
    *pulChildProtocol = PairedProtocol(*pLogical, ulLogicalID, ulPhysicalProtocol);
    if (*pulChildProtocol == 0) {
        return ERR_LOG_CHAN_NOT_ALLOWED;
    }
    if (ulFlags != 0 && (pLogical->ulOtherFlag == 0 || ulFlags != pLogical->ulOtherFlag)) {
        return ERR_INVALID_FLAGS;
    }
    return STATUS_NOERROR;
}

}  // namespace

KVX_EXPORT int32_t KVX_API PassThruLogicalConnect(uint32_t ulPhysicalChannelID, uint32_t ulProtocolID, uint32_t ulFlags,
                                                  void* pChannelDescriptor, uint32_t* pulChannelID)
{
    CApiFrame frame("PassThruLogicalConnect()");
    frame.Start();
    frame.Log(TRACE_DATA, "ulPhysicalChannelID=%u ProtID=%u Flags=0x%02X", ulPhysicalChannelID, ulProtocolID, ulFlags);
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulChildProtocol = 0;
    uint32_t ulResult = CheckLogicalConnect(ulPhysicalChannelID, ulProtocolID, ulFlags, pChannelDescriptor,
                                            pulChannelID, &ulChildProtocol);
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    ulResult = g_ProtocolManager.CreateProtocolObject(ulChildProtocol, g_pDevice, pulChannelID, true);
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    const uint32_t ulChannelID = *pulChannelID;
    CProtocolBase* pPhysical = ChannelObject(ulPhysicalChannelID);
    CProtocolBase* pChild = ChannelObject(ulChannelID);
    ulResult = pChild->vConnect(ulChildProtocol, ulFlags | pPhysical->GetConnectFlags(), pPhysical->GetBaudRate(),
                                pPhysical->GetResource(), nullptr, nullptr, nullptr);
    if (ulResult == STATUS_NOERROR) {
        ulResult = pPhysical->vLogicalChannelConnect(pChannelDescriptor, ulChildProtocol, pulChannelID);
        if (ulResult == STATUS_NOERROR) {
            ulResult = SetUpLogicalChannel(ulProtocolID, pChannelDescriptor, pPhysical, pChild, ulChildProtocol);
            if (ulResult != STATUS_NOERROR) {
                // Out of the list first, which stops its adapter filter.
                pPhysical->vLogicalChannelDisConnect(ulChannelID);
            }
        }
    }
    if (ulResult != STATUS_NOERROR) {
        g_ProtocolManager.DeleteProtocolObj(ulChannelID);
        return Answer(frame, ulResult);
    }
    frame.Log(TRACE_COMMENT, "returned 0x%02X *pulChannelID=%lu", STATUS_NOERROR, UL(ulChannelID));
    SetLastErrorFromCode(STATUS_NOERROR);
    frame.Log(TRACE_COMMENT, "End");
    frame.Release();
    return STATUS_NOERROR;
}

KVX_EXPORT int32_t KVX_API PassThruLogicalDisconnect(uint32_t ulChannelID)
{
    CApiFrame frame("PassThruLogicalDisconnect()");
    frame.Start();
    frame.Log(TRACE_DATA, "ulChannelID=%u", ulChannelID);
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    uint32_t ulResult = DeviceCheck(ERR_DEVICE_NOT_OPEN);
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    // Also refuses the id of a physical channel, which has no parent.
    const uint32_t ulParent = FindParentChannel(ulChannelID, 0);
    CProtocolBase* pParent = ChannelObject(ulParent);
    CProtocolBase* pChild = ChannelObject(ulChannelID);
    if (pParent == nullptr || pChild == nullptr) {
        return Answer(frame, ERR_INVALID_CHANNEL_ID);
    }
    ulResult = pParent->vLogicalChannelDisConnect(ulChannelID);
    if (ulResult == STATUS_NOERROR) {
        ulResult = pChild->vDisconnect(false);
    }
    if (ulResult == STATUS_NOERROR) {
        ulResult = g_ProtocolManager.DeleteProtocolObj(ulChannelID);
    }
    if (ulResult != STATUS_NOERROR) {
        return Answer(frame, ulResult);
    }
    // No "returned" line, and the last-error text stays as it was.
    frame.Log(TRACE_COMMENT, "End");
    frame.Release();
    return STATUS_NOERROR;
}

namespace {

// One pass over the set: the ids whose receive ring holds a message, in
// list order, each once.
void CollectReady(const SCHANNELSET& stSet, std::vector<uint32_t>* pvecReady)
{
    pvecReady->clear();
    for (uint32_t i = 0; i < stSet.ulChannelCount; ++i) {
        const uint32_t ulChannelID = stSet.pulChannelList[i];
        const CProtocolBase* pChannel = ChannelObject(ulChannelID);
        if (pChannel == nullptr || !pChannel->HasRxData()) {
            continue;
        }
        bool bListed = false;
        for (uint32_t ulReady : *pvecReady) {
            bListed = bListed || ulReady == ulChannelID;
        }
        if (!bListed) {
            pvecReady->push_back(ulChannelID);
        }
    }
}

}  // namespace

KVX_EXPORT int32_t KVX_API PassThruSelect(SCHANNELSET* pChannelSet, uint32_t ulSelectType, uint32_t ulTimeout)
{
    CApiFrame frame("PassThruSelect()");
    frame.Start();
    if (!frame.Enter()) {
        return ERR_CONCURRENT_API_CALL;
    }
    frame.Log(TRACE_DATA, "SelectType=%u Timeout=%u", ulSelectType, ulTimeout);
    uint32_t ulCheck = DeviceCheck(ERR_DEVICE_NOT_OPEN);
    if (ulCheck == STATUS_NOERROR && ulSelectType != 1) {
        ulCheck = ERR_SELECT_TYPE_NOT_SUPPORTED;
    }
    if (ulCheck == STATUS_NOERROR && pChannelSet == nullptr) {
        ulCheck = ERR_NULL_PARAMETER;
    }
    if (ulCheck != STATUS_NOERROR) {
        return Answer(frame, ulCheck);
    }
    SCHANNELSET& stSet = *pChannelSet;
    frame.Log(TRACE_DATA, "ChannelSetPtr->ChannelCount=%u ChannelSetPtr->ChannelThreshold=%u", stSet.ulChannelCount,
              stSet.ulChannelThreshold);
    if (stSet.pulChannelList != nullptr && g_TraceLog.IsOpen()) {
        for (uint32_t i = 0; i < stSet.ulChannelCount; ++i) {
            frame.Log(TRACE_DATA, "ChannelSetPtr->ChannelList[%lu]=0x%X", UL(i), stSet.pulChannelList[i]);
        }
    }
    if (stSet.ulChannelCount < stSet.ulChannelThreshold) {
        return Answer(frame, ERR_EXCEEDED_LIMIT);
    }
    if (ulTimeout > SELECT_MAX_TIMEOUT_MS) {
        frame.Log(TRACE_ERROR, "Timeout set not valid");
        SetLastErrorText("Timeout set not valid");
        return Answer(frame, ERR_FAILED);
    }
    if (stSet.ulChannelCount == 0) {
        // An empty set (its threshold is 0 too) is met at once with no ready
        // channel; the text stays as it was.
        frame.Log(TRACE_DATA, "ChannelSetPtr->ChannelCount=%u ChannelSetPtr->ChannelThreshold=%u", 0u,
                  stSet.ulChannelThreshold);
        frame.Log(TRACE_COMMENT, "End");
        frame.Release();
        return STATUS_NOERROR;
    }
    if (stSet.pulChannelList == nullptr) {
        return Answer(frame, ERR_NULL_PARAMETER);
    }
    // Every listed id must name a channel: 0 answers ERR_NULL_PARAMETER, any
    // other id that names no channel ERR_INVALID_CHANNEL_ID. The API mutex
    // is held for the whole wait, so no channel of the set goes meanwhile.
    for (uint32_t i = 0; i < stSet.ulChannelCount; ++i) {
        const uint32_t ulChannelID = stSet.pulChannelList[i];
        ulCheck = ulChannelID == 0 ? static_cast<uint32_t>(ERR_NULL_PARAMETER) : ChannelCheck(ulChannelID);
        if (ulCheck != STATUS_NOERROR) {
            return Answer(frame, ulCheck);
        }
    }
    std::vector<uint32_t> vecReady;
    vecReady.reserve(stSet.ulChannelCount);
    const uint64_t ullStart = plat::GetTickCount64();
    for (;;) {
        CollectReady(stSet, &vecReady);
        const bool bMet = vecReady.size() >= stSet.ulChannelThreshold || stSet.ulChannelThreshold == 0;
        if (bMet || plat::GetTickCount64() - ullStart >= ulTimeout) {
            break;
        }
        plat::SleepMs(SELECT_POLL_MS);
    }
    const uint32_t ulReady = static_cast<uint32_t>(vecReady.size());
    stSet.ulChannelCount = ulReady;
    for (uint32_t i = 0; i < ulReady; ++i) {
        stSet.pulChannelList[i] = vecReady[i];
    }
    frame.Log(TRACE_DATA, "ChannelSetPtr->ChannelCount=%u ChannelSetPtr->ChannelThreshold=%u", stSet.ulChannelCount,
              stSet.ulChannelThreshold);
    for (uint32_t i = 0; i < ulReady; ++i) {
        frame.Log(TRACE_DATA, "ChannelSetPtr->ChannelList[%lu]=0x%X", UL(i), stSet.pulChannelList[i]);
    }
    const uint32_t ulThreshold = stSet.ulChannelThreshold;
    if (ulTimeout != 0 && ulThreshold != 0 && ulReady > 0 && ulReady < ulThreshold) {
        return Answer(frame, ERR_TIMEOUT);
    }
    if (ulReady == 0 && ulThreshold != 0) {
        return Answer(frame, ERR_BUFFER_EMPTY);
    }
    frame.Log(TRACE_COMMENT, "End");
    frame.Release();
    return STATUS_NOERROR;
}
