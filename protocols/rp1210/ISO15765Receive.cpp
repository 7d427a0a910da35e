// The receive callback of CISO15765 (RP1210 build) and the read records it
// queues.
#include "protocols/rp1210/ISO15765.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "common/DataLogFile.h"
#include "common/LogCall.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/CircBuffer.h"
#include "common/rp1210/FilterMsg.h"
#include "protocols/CANRules.h"
#include "protocols/ISO15765Rules.h"
#include "protocols/rp1210/ISO15765Layout.h"
#include "protocols/rp1210/ReadRecord.h"
#include "rp1210/RP1210Build.h"

namespace {

const char kFile[] = "ISO15765.cpp";
// The raw-frame receive path logs as the CAN channel's.
const char kCANFile[] = "CAN.cpp";
const char kProtocolText[] = "DWISO15765";
// Receive status bits after which no data-log line is written: the first
// frame, transmission done, and the adapter's own bit 31.
const uint32_t kNoDataLogBits = START_OF_MESSAGE | TX_INDICATION_SUCCESS | 0x80000000u;
// Data text of a data-log line, at most 12,500 characters.
const size_t kDataTextSize = 12501;
// A read record: head, payload, and the confirmation's one byte.
const uint32_t kRecordRoom = READRECORD_HEAD_MAX + ISO15765LAYOUT_RECORD_HEAD_SIZE + ISO15765RULES_MAX_PAYLOAD + 1;
// The receive status of a frame seen at high voltage (single-wire CAN).
const uint32_t kHighVoltageRx = 0x00010000;

}  // namespace

// ---- Receive ----------------------------------------------------------------------------

void CISO15765::OnISO15765RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    if (pChannel == nullptr || pMsg == nullptr) {
        LogTrace(kFile, "OnISO15765RxMessage()", TRACE_COMMENT, "NULL pointer");
        return;
    }
    // vConnect registers the callback with the channel itself.
    static_cast<CISO15765*>(pChannel)->ReceiveMessage(pMsg);
}

void CISO15765::ReceiveMessage(PASSTHRU_MSG* pMsg)
{
    std::lock_guard<std::mutex> gate(m_rxGate);
    if (!m_bRxGateOpen || (pMsg->ulDataSize != 0 && pMsg->pucDataBuffer == nullptr)) {
        return;
    }
    const uint32_t ulArrivalSize = pMsg->ulDataSize;
    const bool bISO15765 = IsOwnFamily(pMsg->ulProtocolID);
    // A variant sees every record, with the receive switch off too (the
    // single-wire bus follows its programming requests whether or not the
    // client reads).
    if (TakesRecordLocked(pMsg, bISO15765) || m_ulRxEnabled == 0) {
        return;
    }
    if ((pMsg->ulRxStatus & kNoDataLogBits) == 0) {
        WriteRxDataLog(*pMsg, bISO15765);
    }
    if (!IsCANWidthAccepted(pMsg->ulRxStatus, m_ulFlags)) {
        return;
    }
    if (bISO15765) {
        ReceiveISO15765Msg(pMsg, ulArrivalSize);
    } else {
        ReceiveCANFrame(pMsg);
    }
}

void CISO15765::WriteRxDataLog(const PASSTHRU_MSG& stMsg, bool bISO15765)
{
    char szChannel[CANRULES_TEXT_SIZE];
    char szProtocol[CANRULES_TEXT_SIZE];
    std::vector<char> vecId(kDataTextSize);
    std::vector<char> vecData(kDataTextSize);
    FormatChannelText(stMsg.ulProtocolID, bISO15765, szChannel, szProtocol, sizeof(szChannel));
    FormatCANFrameText(stMsg, vecId.data(), vecData.data(), kDataTextSize);
    const bool bTransmitted =
        (stMsg.ulRxStatus & TX_MSG_TYPE) != 0 ||
        (!bISO15765 && m_pFilterMsg != nullptr && m_pFilterMsg->DoesFlowControlFilterMatchRxFCID(&stMsg));
    WriteDataLog(szChannel, szProtocol, bTransmitted ? CDataLogFile::kTypeTx : CDataLogFile::kTypeRx, stMsg.ulTimeStamp,
                 vecId.data(), vecData.data());
}

void CISO15765::FormatRawChannelText(uint32_t ulRawID, char* pszChannel, char* pszProtocol, size_t nSize) const
{
    const SCANLogPins stPins = {m_bJ1962PinsSet, m_ulJ1962Pins, m_bJ1939PinsSet, m_ulJ1939Pins};
    FormatCANChannelText(ulRawID, stPins, pszChannel, pszProtocol, nSize);
}

const char* CISO15765::ProtocolText() const
{
    return kProtocolText;
}

void CISO15765::FormatChannelText(uint32_t ulProtocolID, bool bISO15765, char* pszChannel, char* pszProtocol,
                                  size_t nSize) const
{
    // An ISO 15765 id names the channel of its raw id.
    FormatRawChannelText(bISO15765 ? RawCounterpart(ulProtocolID) : ulProtocolID, pszChannel, pszProtocol, nSize);
    if (bISO15765) {
        std::snprintf(pszProtocol, nSize, "%s", ProtocolText());
    }
}

void CISO15765::QueueRecord(const PASSTHRU_MSG& stMsg, bool bEcho, uint8_t ucIndication, const uint8_t* pucPayload,
                            uint32_t ulPayloadSize)
{
    CReadRecord record(stMsg, m_bLoopback, bEcho, kRecordRoom);
    AppendISO15765RecordHead(record, stMsg, ucIndication, nullptr, 0,
                             FillerByte(stMsg, ucIndication, pucPayload, ulPayloadSize));
    record.Append(pucPayload, ulPayloadSize);
    if (record.IsOverflowed()) {
        LogTrace(kFile, "OnISO15765RxMessage()", TRACE_ERROR, "record outgrew its room: dropped");
        return;
    }
    PASSTHRU_MSG stRecord = record.Message();
    if (ucIndication == ISO15765RP_CONFIRMATION) {
        stRecord.ulExtraDataIndex = 0;
    }
    DeliverLocked(stRecord);
}

void CISO15765::ReceiveISO15765Msg(PASSTHRU_MSG* pMsg, uint32_t ulArrivalSize)
{
    const char* pszFunction = "OnISO15765RxMessage()";
    const uint32_t ulHeaderSize = ISO15765HeaderSize(pMsg->ulRxStatus);
    const uint32_t ulPayloadSize = ulArrivalSize > ulHeaderSize ? ulArrivalSize - ulHeaderSize : 0;
    const uint8_t* pucPayload = pMsg->pucDataBuffer != nullptr ? pMsg->pucDataBuffer + ulHeaderSize : nullptr;
    if ((pMsg->ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS)) != 0) {
        const bool bAddressOnly = ulArrivalSize <= ulHeaderSize;
        const bool bDone = (pMsg->ulRxStatus & TX_INDICATION_SUCCESS) != 0;
        if (bAddressOnly && bDone && m_bLoopback) {
            // The adapter reports the transmission by the address alone and
            // then echoes the whole message: that echo carries both records.
            ++m_ulEchoesAwaited;
            return;
        }
        if (!bDone && m_ulEchoesAwaited > 0) {
            --m_ulEchoesAwaited;
        }
        if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
            LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
            pMsg->ulDataSize = ulArrivalSize;
            pMsg->ulExtraDataIndex = ulArrivalSize;
            if (m_bLoopback && !bAddressOnly) {
                QueueRecord(*pMsg, true, ISO15765RP_COMPLETE, pucPayload, ulPayloadSize);
            }
        }
        // The confirmation after the echo: one 0 byte of payload.
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "Tx Done CALLBACK");
        pMsg->ulExtraDataIndex = 0;
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "pstPassThruMsg->ulTxFlags 0x%X", pMsg->ulTxFlags);
        LogTrace(kFile, pszFunction, TRACE_COMMENT, "pstPassThruMsg->ulDataSize 0x%X", pMsg->ulDataSize);
        const uint8_t ucZero = 0;
        QueueRecord(*pMsg, false, ISO15765RP_CONFIRMATION, &ucZero, 1);
        return;
    }
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->CompareMsg(pMsg);
    }
    if (m_pFilterMsg == nullptr || !IsISO15765MsgValidRx(pMsg)) {
        return;
    }
    // First frames against the flow-control filters, complete messages
    // against the pass and block filters.
    const bool bFirstFrame = (pMsg->ulRxStatus & START_OF_MESSAGE) != 0;
    const SFILTER_SELECTOR stSelector = bFirstFrame ? SFILTER_SELECTOR{0, 0, 1} : SFILTER_SELECTOR{1, 1, 0};
    bool bRequired = m_pFilterMsg->IsMsgRequired(pMsg, stSelector);
    if (!bRequired && !bFirstFrame && RP1210Build().bIso15765FlowControlPassesMessages) {
        // The messages of a flow-control filter's identifier pass too.
        bRequired = m_pFilterMsg->IsMsgRequired(pMsg, SFILTER_SELECTOR{0, 0, 1});
    }
    if (bRequired) {
        QueueRecord(*pMsg, false, bFirstFrame ? ISO15765RP_FIRST_FRAME : ISO15765RP_COMPLETE,
                    bFirstFrame ? nullptr : pucPayload, bFirstFrame ? 0 : ulPayloadSize);
    }
}

void CISO15765::ReceiveCANFrame(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnCANRx()";
    if (m_ulCANMixedFormat == ISO15765_MIXED_OFF) {
        return;
    }
    if (!ConvertsRawSingleFrames()) {
        ReceiveRawFrameAsDelivered(pMsg);
        return;
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        if (m_bLoopback) {
            // The echo of a raw frame in the echo record of a message.
            const uint32_t ulHeaderSize = ISO15765HeaderSize(pMsg->ulRxStatus);
            const uint32_t ulSize = pMsg->ulDataSize;
            QueueRecord(*pMsg, true, ISO15765RP_COMPLETE, pMsg->pucDataBuffer + std::min(ulSize, ulHeaderSize),
                        ulSize > ulHeaderSize ? ulSize - ulHeaderSize : 0);
        }
        return;
    }
    LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    if (m_pFilterMsg == nullptr) {
        return;
    }
    if (m_ulCANMixedFormat == ISO15765_MIXED_ON && IsCANMsgValidRx(pMsg) &&
        m_pFilterMsg->IsMsgRequired(pMsg, SFILTER_SELECTOR{0, 0, 1})) {
        // Part of an ISO 15765 conversation.
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx Message Ignored");
        return;
    }
    if (!IsCANMsgValidRx(pMsg) || !m_pFilterMsg->IsMsgRequired(pMsg, SFILTER_SELECTOR{1, 1, 0})) {
        return;
    }
    LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK PreEnd");
    // A single frame: its length byte after the address, then that many
    // payload bytes; anything else is dropped.
    uint32_t ulOffset = 0;
    uint32_t ulLength = 0;
    if (FindISO15765SingleFramePayload(*pMsg, &ulOffset, &ulLength)) {
        QueueRecord(*pMsg, false, ISO15765RP_COMPLETE, pMsg->pucDataBuffer + ulOffset, ulLength);
    }
}

void CISO15765::ReceiveRawFrameAsDelivered(PASSTHRU_MSG* pMsg)
{
    const char* pszFunction = "OnCANRx()";
    // A frame with a flow-control filter's own identifier is the channel's
    // flow control on the bus: with mixed format 1 a received one goes,
    // else it counts as sent.
    if (m_pFilterMsg != nullptr && m_pFilterMsg->DoesFlowControlFilterMatchRxFCID(pMsg)) {
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "DoesFlowControlFilterMatchRxFCID Yes");
        if (m_ulCANMixedFormat == ISO15765_MIXED_ON && (pMsg->ulRxStatus & TX_MSG_TYPE) == 0) {
            LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Thrown out");
            return;
        }
        pMsg->ulRxStatus |= TX_MSG_TYPE;
        if ((pMsg->ulRxStatus & CAN_29BIT_ID) != 0) {
            pMsg->ulTxFlags |= CAN_29BIT_ID;
        }
        if ((pMsg->ulRxStatus & kHighVoltageRx) != 0) {
            pMsg->ulTxFlags |= SW_CAN_HV_TX;
        }
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Changed to Tx CALLBACK");
    }
    if ((pMsg->ulRxStatus & TX_MSG_TYPE) != 0) {
        LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Tx CALLBACK");
        if (m_bLoopback) {
            DeliverLocked(*pMsg);
        }
        return;
    }
    LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK");
    if (m_pFilterMsg == nullptr || !IsCANMsgValidRx(pMsg) ||
        !m_pFilterMsg->IsMsgRequired(pMsg, SFILTER_SELECTOR{1, 1, 0})) {
        return;
    }
    LogTrace(kCANFile, pszFunction, TRACE_COMMENT, "Rx CALLBACK PreEnd");
    DeliverLocked(*pMsg);
}
