// The message exports: RP1210_SendMessage queues one message of a client on
// its channel, RP1210_ReadMessage takes one received message of a client
// from its channel. Both move the bytes in the client's RP1210 layout; the
// channel classes build and check the layouts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/BuildRecords.h"
#include "common/J2534Defs.h"
#include "common/TraceLogFile.h"
#include "common/rp1210/ProtocolBase.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Build.h"
#include "rp1210/RP1210Main.h"
#include "rp1210/StatusTranslation.h"

namespace {

// Room behind a message's bytes: the channels convert and grow a message in
// place (a send's type byte, a read's time stamp, echo and header bytes).
constexpr size_t kMessageRoom = 50;
// Bytes of a message that the trace log shows.
constexpr size_t kTracedBytes = 50;
unsigned long UL(uint32_t ulValue)
{
    return static_cast<unsigned long>(ulValue);
}

unsigned long ClientText(int16_t nClientID)
{
    return static_cast<unsigned long>(static_cast<uint16_t>(nClientID));
}

unsigned long SizeText(int16_t nSize)
{
    return static_cast<unsigned long>(static_cast<uint16_t>(nSize));
}

// "%02X " groups of the first kTracedBytes bytes, "..." when there are that
// many or more.
void LogBytes(CRP1210Frame& frame, const uint8_t* pucData, size_t nSize)
{
    if (!g_TraceLog.IsOpen() || pucData == nullptr) {
        return;
    }
    std::string strText;
    const size_t nShown = nSize < kTracedBytes ? nSize : kTracedBytes;
    for (size_t i = 0; i < nShown; ++i) {
        char szByte[4];
        std::snprintf(szByte, sizeof(szByte), "%02X ", pucData[i]);
        strText += szByte;
    }
    if (nSize >= kTracedBytes) {
        strText += "...";
    }
    frame.Log(TRACE_DATA, "%s", strText.c_str());
}

// The CAN-family clients whose traffic waits for the adapter to know the
// rate of their CAN channel (autobaud).
bool WaitsForCANRate(uint32_t ulProtocolID)
{
    return ulProtocolID == CAN || ulProtocolID == ISO15765 || (ulProtocolID >= 0x9000 && ulProtocolID <= 0x9003) ||
           (ulProtocolID >= 0x9280 && ulProtocolID <= 0x9283) || (ulProtocolID >= 0x9700 && ulProtocolID <= 0x9703);
}

// Only where the build makes the rate-known check.
bool CANRateUnknown(const CProtocolBase& channel, uint32_t ulProtocolID)
{
    return RP1210Build().bRateKnownChecks && WaitsForCANRate(ulProtocolID) && g_pDevice != nullptr &&
           g_pDevice->vGetCurrentRate(channel.GetDeviceChannel()) == 0;
}

}  // namespace

KVX_LINKED int16_t KVX_API RP1210_SendMessage(int16_t nClientID, char* fpchClientMessage, int16_t nMessageSize,
                                              int16_t nNotifyStatusOnTx, int16_t nBlockOnSend)
{
    static_cast<void>(nNotifyStatusOnTx);
    CRP1210Frame frame("RP1210_SendMessage()");
    const uint32_t ulSlotProtocol = ClientProtocolID(nClientID);
    frame.Log(TRACE_COMMENT, "Protocol %lu ClientID %lu nMessageSize %lu nBlockOnSend %lu", UL(ulSlotProtocol),
              ClientText(nClientID), SizeText(nMessageSize), SizeText(nBlockOnSend));
    if (fpchClientMessage != nullptr && nMessageSize > 0) {
        LogBytes(frame, reinterpret_cast<const uint8_t*>(fpchClientMessage), static_cast<size_t>(nMessageSize));
    }
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    // A negative size would be copied as a huge one: refused before any copy.
    if (fpchClientMessage == nullptr || nMessageSize < 0) {
        return frame.FinishClient(nClientID, ERR_MESSAGE_TOO_SHORT);
    }
    const int16_t nCheck = ClientCheck(nClientID, CHECK_NOT_DISCONNECTED | CHECK_DEVICE_CONNECTED);
    if (nCheck != RP1210_NO_ERRORS) {
        return frame.FinishClient(nClientID, nCheck);
    }
    // A build whose records carry their data inline refuses what would not
    // fit the data area.
    const uint32_t ulDataLimit = RP1210Build().ulMessageDataLimit;
    if (ulDataLimit != 0 && static_cast<uint32_t>(nMessageSize) > ulDataLimit) {
        return frame.FinishClient(nClientID, ERR_MESSAGE_TOO_LONG);
    }
    // The channel converts the message in place and may grow it.
    std::vector<uint8_t> aucCopy(static_cast<size_t>(nMessageSize) + kMessageRoom, 0);
    std::memcpy(aucCopy.data(), fpchClientMessage, static_cast<size_t>(nMessageSize));
    if (ulSlotProtocol == kNullProtocolID) {
        return frame.FinishClient(nClientID, ERR_INVALID_CLIENT_ID);
    }
    CProtocolBase* pChannel = ClientChannel(nClientID);
    if (CANRateUnknown(*pChannel, ulSlotProtocol)) {
        return frame.FinishClient(nClientID, ERR_CANNOT_DETERMINE_BAUD_RATE);
    }
    PASSTHRU_MSG stMsg = {};
    stMsg.ulProtocolID = ulSlotProtocol;
    stMsg.ulDataSize = static_cast<uint32_t>(nMessageSize);
    stMsg.pucDataBuffer = aucCopy.data();
    stMsg.ulDataBufferSize = static_cast<uint32_t>(aucCopy.size());
    uint32_t ulCount = 1;
    const uint32_t ulStatus = pChannel->vWriteMsgs(&stMsg, &ulCount, 0);
    return frame.FinishClient(nClientID, RP1210StatusCode(RP1210_STATUS_TABLE::SEND_MESSAGE, ulStatus));
}

KVX_LINKED int16_t KVX_API RP1210_ReadMessage(int16_t nClientID, char* fpchAPIMessage, int16_t nBufferSize,
                                              int16_t nBlockOnRead)
{
    CRP1210Frame frame("RP1210_ReadMessage()");
    const uint32_t ulSlotProtocol = ClientProtocolID(nClientID);
    frame.Log(TRACE_COMMENT, "Start Protocol %lu nClientID %lu nBufferSize %lu nBlockOnRead %lu", UL(ulSlotProtocol),
              ClientText(nClientID), SizeText(nBufferSize), SizeText(nBlockOnRead));
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    const auto finish = [&](int16_t nCode) {
        frame.Log(TRACE_ERROR, "nClientID %lu returned 0x%02X", ClientText(nClientID), static_cast<unsigned>(nCode));
        return frame.Leave(static_cast<int16_t>(-nCode));
    };
    // A negative size would make a buffer of "size plus room": refused.
    if (fpchAPIMessage == nullptr || nBufferSize < 0) {
        return finish(ERR_MESSAGE_TOO_LONG);
    }
    const int16_t nCheck =
        ClientCheck(nClientID, CHECK_NOT_DISCONNECTED | CHECK_DEVICE_CONNECTED | CHECK_NOT_NULL_PROTOCOL);
    if (nCheck != RP1210_NO_ERRORS) {
        return finish(nCheck);
    }
    CProtocolBase* pChannel = ClientChannel(nClientID);
    const uint32_t ulTimeout = nBlockOnRead != 0 ? pChannel->GetBlockTimeout() : 0;
    if (CANRateUnknown(*pChannel, ulSlotProtocol)) {
        return finish(ERR_CANNOT_DETERMINE_BAUD_RATE);
    }

    // The read may block: the other exports go on meanwhile. A disconnect
    // of the client aborts the read, and the channel stays until it has left.
    CProtocolBase::CCallGuard inFlight(*pChannel);
    frame.Release();
    // A build whose records carry their data inline reads one whole record,
    // whatever the caller's size; the copy to the caller follows the same
    // rules.
    const uint32_t ulDataLimit = RP1210Build().ulMessageDataLimit;
    const size_t nReadSize = ulDataLimit != 0 ? ulDataLimit : static_cast<size_t>(nBufferSize);
    std::vector<uint8_t> aucBuffer(nReadSize + kMessageRoom, 0);
    PASSTHRU_MSG stMsg = {};
    stMsg.ulProtocolID = ulSlotProtocol;
    stMsg.pucDataBuffer = aucBuffer.data();
    stMsg.ulDataBufferSize = static_cast<uint32_t>(aucBuffer.size());
    uint32_t ulCount = 1;
    const uint32_t ulStatus = pChannel->vReadMsgs(&stMsg, &ulCount, ulTimeout);
    if (ulStatus != STATUS_NOERROR) {
        const int16_t nCode = RP1210StatusCode(RP1210_STATUS_TABLE::READ_MESSAGE, ulStatus);
        frame.Log(TRACE_ERROR, "nClientID %lu returned 0x%02X", ClientText(nClientID),
                  static_cast<unsigned>(static_cast<int16_t>(-nCode)));
        return nCode;
    }
    if (ulCount == 0) {
        return 0;
    }
    const uint32_t ulSize =
        stMsg.ulDataSize < aucBuffer.size() ? stMsg.ulDataSize : static_cast<uint32_t>(aucBuffer.size());
    frame.Log(TRACE_COMMENT, "Protocol %lu nClientID %lu ulDataSize %lu", UL(ulSlotProtocol), ClientText(nClientID),
              UL(ulSize));
    // A message longer than the caller's buffer is delivered in part and
    // gone: the caller learns it from the code.
    const bool bFits = ulSize <= static_cast<uint32_t>(nBufferSize);
    const size_t nCopied = bFits ? ulSize : static_cast<size_t>(nBufferSize);
    std::memcpy(fpchAPIMessage, aucBuffer.data(), nCopied);
    LogBytes(frame, aucBuffer.data(), nCopied);
    if (!bFits) {
        frame.Log(TRACE_ERROR, "nClientID %lu returned 0x%02X", ClientText(nClientID),
                  static_cast<unsigned>(ERR_MESSAGE_TOO_LONG));
        return -ERR_MESSAGE_TOO_LONG;
    }
    return static_cast<int16_t>(ulSize);
}
