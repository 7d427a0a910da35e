/*
 * Runs one serial-line channel on top of CSerialLineChannel: it checks what a client asks for and
 * leaves the device traffic to the base class. vConnect checks the rate and hands ConnectChecked a
 * function that loads the parameter defaults. RunIoctl sorts the requests, and SET_CONFIG goes
 * entry by entry through SetConfigEntry, which checks, sends and then stores. GetConfig answers
 * from the stored values, m_ulBaudRate and m_ausParams, without asking the adapter.
 */
#include "protocols/rp1210/J2818.h"

#include "common/LogCall.h"
#include "protocols/SerialLineRules.h"

namespace {

const char kFile[] = "J2818";

// Flow-control filters refused, echoes never queued, repeat messages, no
// periodic messages, one message per write.
const SSerialChannelTraits kTraits = {kFile, "CJ2818()", "~CJ2818()", true, false, true, false, false, 1};

const uint32_t kNoChecksumFlag = 0x200;

}  // namespace

CJ2818::CJ2818(CDeviceBase* pDevice, CTraceLogFile* pTraceLog)
    : CSerialLineChannel(pDevice, pTraceLog, kTraits), m_bNoChecksum(false), m_ausParams{}
{
}

bool CJ2818::IsMsgValid(const PASSTHRU_MSG* pMsg) const
{
    // The null test comes first, so the size is read only from a message that exists.
    return pMsg != nullptr && IsJ2818TxSizeValid(pMsg->ulDataSize);
}

bool CJ2818::IsMsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    return pMsg != nullptr && IsJ2818RxSizeValid(pMsg->ulDataSize);
}

uint32_t CJ2818::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                          uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    (void)pfnRxCallback;
    (void)pOwner;
    LogTrace(kFile, "vConnect()", TRACE_COMMENT, "Start");
    // Taken before the rate check, so a refused connect changes it too. Flags of 0x200 give true,
    // flags of 0 give false.
    m_bNoChecksum = (ulFlags & kNoChecksumFlag) != 0;
    // Only J2818RULES_PROTOCOL_ID has its rate checked here; another id enters ConnectChecked with
    // STATUS_NOERROR.
    const uint32_t ulCheck = ulProtocolID == J2818RULES_PROTOCOL_ID ? CheckJ2818ConnectRate(ulBaudRate, false)
                                                                    : static_cast<uint32_t>(STATUS_NOERROR);
    m_ulProtocolID = ulProtocolID;
    return ConnectChecked(ulCheck, ulProtocolID, ReduceSerialConnectFlags(ulFlags), ulBaudRate, ulTxQueueSize,
                          ulRxQueueSize, [this] { SetJ2818ParamDefaults(m_ausParams); });
}

// ---- Ioctl ------------------------------------------------------------------------------

uint32_t CJ2818::RunIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    // Handled ahead of the pin test below because SetConfigEntry makes that test itself for each
    // entry, after logging it.
    if (ulIoctlID == SET_CONFIG) {
        return SetConfig(static_cast<SCONFIG_LIST*>(pInput));
    }
    if (NeedsPins()) {
        return ERR_PIN_INVALID;
    }
    uint32_t ulResult = STATUS_NOERROR;
    // True means the id was a clear request and ulResult holds its answer; false sends the id on
    // to the switch.
    if (RunClearIoctl(ulIoctlID, &ulResult)) {
        return ulResult;
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        return GetConfig(static_cast<SCONFIG_LIST*>(pInput));
    case FIVE_BAUD_INIT:
        // The arrays are checked before the adapter sees them, and a failed check is the client's
        // answer.
        ulResult = CheckJ2818FiveBaudInitArgs(static_cast<const SBYTE_ARRAY*>(pInput),
                                              static_cast<const SBYTE_ARRAY*>(pOutput));
        return ulResult != STATUS_NOERROR ? ulResult : AdapterIoctl(ulIoctlID, pInput, pOutput);
    case PROTOCOLBASE_IOCTL_START_REPEAT:
        // A repeat message will be transmitted, so it is held to the transmit size rule, not to
        // the receive one.
        return StartRepeatChecked(pInput, pOutput, [this](const PASSTHRU_MSG* pMsg) { return IsMsgValid(pMsg); });
    case PROTOCOLBASE_IOCTL_QUERY_REPEAT:
    case PROTOCOLBASE_IOCTL_STOP_REPEAT:
        return AdapterIoctl(ulIoctlID, pInput, pOutput);
    default:  // FAST_INIT among them
        return ERR_NOT_SUPPORTED;
    }
}

// ---- Configuration ----------------------------------------------------------------------

uint32_t CJ2818::GetConfig(SCONFIG_LIST* pList)
{
    // The rate lives in m_ulBaudRate and not in m_ausParams, so both are passed. A parameter that
    // LoadJ2818Param does not know gives ERR_NOT_SUPPORTED.
    return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) {
        return LoadJ2818Param(stConfig.ulParameter, m_ulBaudRate, m_ausParams, &stConfig.ulValue)
                   ? static_cast<uint32_t>(STATUS_NOERROR)
                   : static_cast<uint32_t>(ERR_NOT_SUPPORTED);
    });
}

uint32_t CJ2818::SetConfig(SCONFIG_LIST* pList)
{
    return ForEachConfig(pList, kFile, [this](SCONFIG& stConfig) { return SetConfigEntry(stConfig); });
}

// Takes one entry through a fixed order: log, connection test, parameter check, send, store. The
// stored copy is what GetConfig later reports.
uint32_t CJ2818::SetConfigEntry(SCONFIG& stConfig)
{
    const char* pszFunction = "SetConfig()";
    LogSetConfigEntry(pszFunction, stConfig);
    if (NeedsPins()) {
        return ERR_PIN_INVALID;
    }
    if (stConfig.ulParameter == SERIALCHANNEL_PARAM_J1962_PINS) {
        // The adapter checks the word; the channel keeps nothing of it.
        return SendAndKeep(STATUS_NOERROR, stConfig, pszFunction, [](uint32_t) {});
    }
    const uint32_t ulCheck = CheckJ2818Param(stConfig.ulParameter, stConfig.ulValue, false);
    // ERR_NOT_SUPPORTED is left out of this error trace, but it still reaches SendAndKeep as the
    // check's result.
    if (ulCheck != STATUS_NOERROR && ulCheck != ERR_NOT_SUPPORTED) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ulCheck);
    }
    // The lambda stores the value it is handed, not the one in the entry. It gets the address of
    // m_ulBaudRate because the rate is kept outside the array.
    return SendAndKeep(ulCheck, stConfig, pszFunction, [this, &stConfig](uint32_t ulValue) {
        StoreJ2818Param(stConfig.ulParameter, ulValue, &m_ulBaudRate, m_ausParams);
    });
}
