/*
 * Implements a logical ISO 15765 channel on CAN FD as a set of overrides on CISO15765_LOGICAL.
 * vConnect turns a pin-selected id into a channel id where the pins lead to one, and
 * KeepConnectValuesLocked resets the transmit length and marks the data-phase rate as missing.
 * Until SetDataPhaseRate stores a rate, CheckWriteReady and TakesRecordsLocked refuse. Parameters
 * reach their setters through the table in ParamRowOf, which leaves ids it does not list to the
 * base. The receive thread reads the rate, so its setter hands over m_rxGate.
 */
#include "protocols/ISO15765_FD_LOGICAL.h"

#include <cstdio>

#include "common/LogCall.h"
#include "j2534/LastError.h"
#include "protocols/CANRules.h"
#include "protocols/CAN_FD.h"

namespace {

const char kFile[] = "ISO15765_FD_LOGICAL";
const char kRateNotSetText[] = "ISO15765_FD : Data phase baud rate not set";

const uint32_t kIdSize = 4;
const uint32_t kClassicMaxMsgSize = 4099;  // identifier and 4095 bytes
const uint32_t kClassicSingleFrameMax = 11;

// The size of a whole message: CAN FD messages up to 4128 bytes.
bool IsFdSizeAllowed(uint32_t ulDataSize, bool bExtended, bool bFdFormat)
{
    const uint32_t ulExtra = bExtended ? 1 : 0;
    // The lower end asks for at least one data byte: 5 bytes in all, or 6 with the extended
    // address. That address raises the classic maximum from 4099 to 4100, while the FD maximum is
    // the same with or without it.
    const uint32_t ulMax = bFdFormat ? ISO15765_FD_MAX_MSG_SIZE : kClassicMaxMsgSize + ulExtra;
    return ulDataSize >= kIdSize + 1 + ulExtra && ulDataSize <= ulMax;
}

bool IsWidthAccepted(uint32_t ulMsgBits, uint32_t ulConnectFlags)
{
    // A channel connected for both widths takes either; otherwise the 29-bit flags of message and
    // channel must agree, so an 11-bit message fails on a 29-bit channel.
    if ((ulConnectFlags & ISO15765_LOGICAL_CAN_ID_BOTH) != 0) {
        return true;
    }
    return (ulMsgBits & CAN_29BIT_ID) == (ulConnectFlags & CAN_29BIT_ID);
}

}  // namespace

CISO15765_FD_LOGICAL::CISO15765_FD_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : CISO15765_LOGICAL(pDevice, pTraceLog, pDataLog), m_ulFDTxDataLength(ISO15765_FD_DEFAULT_TX_DL)
{
    LogTrace(kFile, "CISO15765_FD_LOGICAL()", TRACE_COMMENT, "Start");
    m_ulDataPhaseBaudRate = CANFD_NO_DATA_PHASE_RATE;
    LogTrace(kFile, "CISO15765_FD_LOGICAL()", TRACE_COMMENT, "End");
}

CISO15765_FD_LOGICAL::~CISO15765_FD_LOGICAL()
{
    LogTrace(kFile, "~CISO15765_FD_LOGICAL()", TRACE_COMMENT, "Start");
    // The base's destructor disconnects a channel still connected.
    LogTrace(kFile, "~CISO15765_FD_LOGICAL()", TRACE_COMMENT, "End");
}

const SChannelClassRow& CISO15765_FD_LOGICAL::ClassRow()
{
    static constexpr SChannelProtocolRange kIDs[] = {{ISO15765_FD_PS_CODE, ISO15765_FD_PS_CODE, 2},
                                                     {ISO15765_FD_CH1, ISO15765_FD_CH1 + 2, 1}};
    static constexpr SChannelClassRow kRow = {"CISO15765_FD_LOGICAL", true, kIDs, 2,
                                              &CreateChannelWithDataLog<CISO15765_FD_LOGICAL>};
    return kRow;
}

// Maps CAN FD ids onto ISO 15765 FD ids by channel offset, so CANFD_CH1 + 2 gives ISO15765_FD_CH1
// + 2. Ids already in the ISO 15765 FD form come back unchanged, and others give 0.
uint32_t CISO15765_FD_LOGICAL::FdCodeOf(uint32_t ulProtocolID)
{
    if (ulProtocolID == ISO15765_FD_PS_CODE || ulProtocolID == CAN_FD_PS) {
        return ISO15765_FD_PS_CODE;
    }
    if (ulProtocolID >= ISO15765_FD_CH1 && ulProtocolID <= ISO15765_FD_CH12) {
        return ulProtocolID;
    }
    if (ulProtocolID >= CANFD_CH1 && ulProtocolID <= CANFD_CH12) {
        return ISO15765_FD_CH1 + (ulProtocolID - CANFD_CH1);
    }
    return 0;
}

uint32_t CISO15765_FD_LOGICAL::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                        RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK pfnRxCallback,
                                        CProtocolBase* pOwner, void* pvDescriptor)
{
    uint32_t ulCode = ulProtocolID;
    // Both pin-selected ids, ISO15765_FD_PS_CODE and CAN_FD_PS, take this branch. When
    // FindCANFDChannel returns 0 for the connector and pins, the base gets the id as the caller
    // gave it; channel-numbered ids go on without a lookup.
    if (FdCodeOf(ulProtocolID) == ISO15765_FD_PS_CODE) {
        const uint32_t ulChannel =
            FindCANFDChannel(stResource.ulConnector, stResource.ulNumOfResources, stResource.pulResourceListPtr);
        ulCode = ulChannel != 0 ? ulChannel : ulProtocolID;
    }
    return CISO15765_LOGICAL::vConnect(ulCode, ulFlags, ulBaudRate, stResource, pfnRxCallback, pOwner, pvDescriptor);
}

bool CISO15765_FD_LOGICAL::IsConnectRate(uint32_t ulBaudRate) const
{
    return IsCANFDConnectRate(ulBaudRate);
}

void CISO15765_FD_LOGICAL::KeepConnectValuesLocked()
{
    m_ulFDTxDataLength = ISO15765_FD_DEFAULT_TX_DL;
    m_bJ1962PinsSet = true;
    // Not set until the physical channel hands its rate over.
    m_ulDataPhaseBaudRate = CANFD_NO_DATA_PHASE_RATE;
}

// ---- Messages ---------------------------------------------------------------------------

bool CISO15765_FD_LOGICAL::IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFlagsOnly)
{
    if (pMsg == nullptr) {
        return false;
    }
    if (!bFlagsOnly && !IsFdSizeAllowed(pMsg->ulDataSize, (pMsg->ulTxFlags & ISO15765_ADDR_TYPE) != 0,
                                        (pMsg->ulTxFlags & CANFD_FORMAT) != 0)) {
        return false;
    }
    return IsWidthAccepted(pMsg->ulTxFlags, m_ulFlags);
}

bool CISO15765_FD_LOGICAL::IsISO15765MsgValidRx(const PASSTHRU_MSG* pMsg) const
{
    if (pMsg == nullptr) {
        return false;
    }
    // Received messages flag the extended address with ISO15765_EXT_ADDR in RxStatus, whereas
    // IsMsgValid reads ISO15765_ADDR_TYPE from TxFlags.
    return IsFdSizeAllowed(pMsg->ulDataSize, (pMsg->ulRxStatus & ISO15765_EXT_ADDR) != 0,
                           (pMsg->ulRxStatus & CANFD_FORMAT) != 0) &&
           IsWidthAccepted(pMsg->ulRxStatus, m_ulFlags);
}

uint32_t CISO15765_FD_LOGICAL::OtherAddressLimit(const PASSTHRU_MSG& stMsg) const
{
    // One CAN FD single frame of TX_DL bytes carries TX_DL - 2 data bytes.
    if ((stMsg.ulTxFlags & CANFD_FORMAT) != 0 && m_ulFDTxDataLength > 8) {
        // Four identifier bytes plus TX_DL - 2 data bytes: a TX_DL of 64 gives 66. At a TX_DL of 8
        // an FD message gets the classic limit of 11, which is the identifier and 7 data bytes.
        return m_ulFDTxDataLength + 2;
    }
    return kClassicSingleFrameMax;
}

uint32_t CISO15765_FD_LOGICAL::CheckWriteReady()
{
    if (m_ulDataPhaseBaudRate != CANFD_NO_DATA_PHASE_RATE) {
        return STATUS_NOERROR;
    }
    SetLastErrorText("%s", kRateNotSetText);
    return ERR_FAILED;
}

// ---- Receive ----------------------------------------------------------------------------

bool CISO15765_FD_LOGICAL::TakesRecordsLocked() const
{
    if (m_ulDataPhaseBaudRate != CANFD_NO_DATA_PHASE_RATE) {
        return true;
    }
    // Runs on the receive thread: the application's last-error text is the
    // API's to set, so the refusal goes to the trace only.
    LogTrace(kFile, "OnISO15765_FDRxMessage()", TRACE_ERROR, "returned 0x%02X (%s)", static_cast<unsigned>(ERR_FAILED),
             kRateNotSetText);
    return false;
}

bool CISO15765_FD_LOGICAL::IsOwnCode(uint32_t ulCode) const
{
    return ulCode == ISO15765_FD_PS_CODE || (ulCode >= ISO15765_FD_CH1 && ulCode <= ISO15765_FD_CH12);
}

void CISO15765_FD_LOGICAL::FormatLogTexts(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    // The CAN channel texts of the matching CAN code, under the FD protocol names.
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    // Settled before the code is converted, because afterwards an ISO 15765 FD code can no longer
    // be told from a raw CAN FD one when the protocol name is chosen.
    const bool bIso = IsOwnCode(ulCode);
    // The ISO 15765 FD codes follow the CAN FD codes one for one.
    const uint32_t ulFdCode =
        bIso ? (ulCode == ISO15765_FD_PS_CODE ? CAN_FD_PS : CANFD_CH1 + (ulCode - ISO15765_FD_CH1)) : ulCode;
    const uint32_t ulCanCode = CANFDLogCodeOf(ulFdCode);
    FormatCANChannelText(ulCanCode, stPins, pszChannel, pszProtocol, nSize);
    if (pszProtocol[0] != '\0') {
        std::snprintf(pszProtocol, nSize, "%s", bIso ? "DWISO15765_FD" : "DWCAN_FD");
    }
}

// ---- Configuration ----------------------------------------------------------------------

const CISO15765_LOGICAL::SParamRow* CISO15765_FD_LOGICAL::ParamRowOf(uint32_t ulParameter) const
{
    using C = CISO15765_LOGICAL;
    using D = CISO15765_FD_LOGICAL;
    // The rows hold pointers to members of this class cast to pointers to members of the base, so
    // they may be applied only to a CISO15765_FD_LOGICAL object.
    static const SParamRow kFdParams[] = {
        {CANFD_PARAM_TX_DATA_LENGTH, static_cast<uint32_t (C::*)(uint32_t)>(&D::SetFDTxDataLength),
         static_cast<uint32_t C::*>(&D::m_ulFDTxDataLength), true, false},
        // Handed over by the physical channel; GET_CONFIG does not answer it.
        {CANFD_PARAM_DATA_PHASE_RATE, static_cast<uint32_t (C::*)(uint32_t)>(&D::SetDataPhaseRate), nullptr, false,
         true},
    };
    // These rows are searched before the base's, so a parameter listed here takes precedence. The
    // returned address stays valid because the table is static.
    for (const SParamRow& row : kFdParams) {
        if (row.ulParameter == ulParameter) {
            return &row;
        }
    }
    return CISO15765_LOGICAL::ParamRowOf(ulParameter);
}

uint32_t CISO15765_FD_LOGICAL::SetFDTxDataLength(uint32_t ulValue)
{
    return SetLimited(&m_ulFDTxDataLength, ulValue, &IsCANFDTxDataLength);
}

uint32_t CISO15765_FD_LOGICAL::SetDataPhaseRate(uint32_t ulValue)
{
    // The helper also gets m_ulBaudRate to judge the new value with, so the data rate should be in
    // place before this call.
    return SetCANFDDataPhaseRate(m_rxGate, &m_ulDataPhaseBaudRate, ulValue, m_ulBaudRate);
}
