/*
 * Gives the Ethernet logical base the constants of one protocol and adds the query for its list of
 * addresses. GetAddressInfo checks the capacity the caller wrote into the record, lets the device
 * fill the record, then decodes the entries for the trace alone. The caller's record stays as the
 * device left it.
 */
#include "protocols/IPv6_LOGICAL.h"

#include <cstring>

#include "common/LogCall.h"

namespace {

const char kFile[] = "IPv6_LOGICAL";
const uint32_t kParams[] = {0x806C};

void OnIPv6_LOGICALRx(PASSTHRU_MSG*, CProtocolBase*)
{
    LogTrace(kFile, "OnIPv6_LOGICALRx()", TRACE_COMMENT, "Rx CALLBACK End");
}

const CEthernetLogical::SLOGICAL_RULES kRules = {kFile,
                                                 CIPv6_LOGICAL::kProtocolID,
                                                 kParams,
                                                 sizeof(kParams) / sizeof(kParams[0]),
                                                 CIPv6_LOGICAL::kAddressInfoIoctl,
                                                 &OnIPv6_LOGICALRx};

}  // namespace

CIPv6_LOGICAL::CIPv6_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CEthernetLogical(kRules, pDevice, pTraceLog, pDataLog)
{
    LogTrace(kFile, "CIPv6_LOGICAL()", TRACE_COMMENT, "Start");
    LogTrace(kFile, "CIPv6_LOGICAL()", TRACE_COMMENT, "End");
}

CIPv6_LOGICAL::~CIPv6_LOGICAL()
{
    LogTrace(kFile, "~CIPv6_LOGICAL()", TRACE_COMMENT, "Start");
    if (m_bConnected) {
        vDisconnect();
    }
    LogTrace(kFile, "~CIPv6_LOGICAL()", TRACE_COMMENT, "End");
}

uint32_t CIPv6_LOGICAL::GetAddressInfo(void* pInput, void* pOutput)
{
    // The record: its capacity in entries (5), then 24-byte entries.
    constexpr uint32_t kCapacity = 5;
    constexpr size_t kEntrySize = 24;
    auto* pucInfo = static_cast<uint8_t*>(pOutput);
    if (pucInfo == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // The count is copied out with memcpy, so the caller's buffer needs no alignment. It must be
    // exactly 5 on entry: 4 or 6 is refused before the device is asked. The whole record is then 4
    // + 5 * 24 = 124 bytes.
    uint32_t ulNumOfAddr = 0;
    std::memcpy(&ulNumOfAddr, pucInfo, sizeof(ulNumOfAddr));
    if (ulNumOfAddr != kCapacity) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    const uint32_t ulResult = DeviceIoctl(kAddressInfoIoctl, pInput, pOutput);
    if (ulResult == STATUS_NOERROR) {
        std::memcpy(&ulNumOfAddr, pucInfo, sizeof(ulNumOfAddr));
        LogTrace(kFile, "IP6GetAddressInfo()", TRACE_COMMENT, "NumOfAddr %lu", static_cast<unsigned long>(ulNumOfAddr));
        // The second bound keeps the reads inside the 124 bytes: a returned count of 9 still
        // traces five entries.
        for (uint32_t i = 0; i < ulNumOfAddr && i < kCapacity; ++i) {
            // Entry 2, for example, starts at byte 4 + 2 * 24 = 52.
            const uint8_t* pEntry = pucInfo + sizeof(uint32_t) + i * kEntrySize;
            unsigned auWords[8];
            for (size_t w = 0; w < 8; ++w) {
                // Address words are big-endian: the bytes 0xFE 0x80 give 0xFE80.
                auWords[w] = static_cast<unsigned>((pEntry[2 * w] << 8) | pEntry[2 * w + 1]);
            }
            uint32_t ulState = 0;
            uint32_t ulType = 0;
            // Unlike the address words, these two values are taken in the host's byte order.
            std::memcpy(&ulState, pEntry + 16, 4);
            std::memcpy(&ulType, pEntry + 20, 4);
            LogTrace(kFile, "IP6GetAddressInfo()", TRACE_COMMENT,
                     "IP6Addr 0x%04X 0x%04X 0x%04X 0x%04X 0x%04X 0x%04X 0x%04X 0x%04X IPAddrState 0x%08X Type 0x%08X",
                     auWords[0], auWords[1], auWords[2], auWords[3], auWords[4], auWords[5], auWords[6], auWords[7],
                     ulState, ulType);
        }
    }
    return Exit("vIoctl()", ulResult);
}
