// The configuration exports: ConfigureProtocol, ConfigureTransportProtocol
// and FInit, each handing its work to RP1210_Ioctl on the client of a data
// link.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/J2534Defs.h"
#include "mailbox/ExportFrame.h"
#include "mailbox/Kvx32ConfigRules.h"
#include "mailbox/Mailbridge.h"
#include "mailbox/WrapperLog.h"
#include "mailbox/WrapperState.h"
#include "rp1210/RP1210Main.h"

namespace {

// The two values FInit accepts in Mode; anything else is answered with MBX_ERR_NOT_SUPPORTED
// before the request is looked at.
constexpr uint8_t kModeFastInit = 1;
constexpr uint8_t kModeFiveBaud = 2;
constexpr uint8_t kParam2J1939 = 0x02;  // Param2 bit 1 of a CAN data link: J1939
// Both the capacity announced to the layer for a five baud response and the cap on the count it
// reports back.
constexpr uint32_t kFiveBaudResponseSize = 2;
constexpr uint32_t kFastInitResponseSize = 4128;
// Results from 128 up are failures: 127 still passes, 128 does not.
constexpr int16_t kFirstFailingResult = 128;

// Answers the client of a data link, or kMbxNoClient when the protocol number lies outside the
// table. It takes the table lock itself, and a std::mutex cannot be taken twice by one thread, so
// callers must not hold it. The lock ends with the return, so the RP1210_Ioctl calls that use the
// client run without it.
int16_t LinkClient(uint8_t ucProtocol)
{
    CWrapperState& state = CWrapperState::Instance();
    std::lock_guard<std::mutex> lock(state.TableLock());
    // The range test comes first, because the number arrives straight from the application and
    // would otherwise index past the table.
    return ucProtocol < MBX_PROTOCOL_COUNT ? state.m_aLinks[ucProtocol].nClientID : kMbxNoClient;
}

// Tells from the descriptor stored with the data link whether a CAN channel was set up for J1939.
// The other protocols answer false without a look at the table, since bit 1 of Param2 is read as
// the J1939 mark on CAN links alone.
bool IsJ1939Link(uint8_t ucProtocol)
{
    if (ucProtocol != MBX_PROTOCOL_CAN1 && ucProtocol != MBX_PROTOCOL_CAN2 && ucProtocol != MBX_PROTOCOL_CAN3 &&
        ucProtocol != MBX_PROTOCOL_CAN4) {
        return false;
    }
    CWrapperState& state = CWrapperState::Instance();
    std::lock_guard<std::mutex> lock(state.TableLock());
    const SMbxDataLink& link = state.m_aLinks[ucProtocol];
    // bExtended says which of the two stored descriptors describes this link, so Param2 has to
    // come from that one.
    const uint8_t ucParam2 = link.bExtended ? link.stDescExt.Param2 : link.stDesc.Param2;
    // Only bit 1 counts: Param2 0x03 gives 0x02 and so true, 0x05 gives 0 and so false.
    return (ucParam2 & kParam2J1939) != 0;
}

// One set-configuration call: a list of one parameter.
int16_t SetOneParameter(int16_t nClientID, const SCONFIG& stParameter)
{
    // The list takes a pointer to a writable SCONFIG while the parameter is const, so it points at
    // a local copy, which lives until the call has returned.
    SCONFIG stCopy = stParameter;
    SCONFIG_LIST stList{};
    stList.ulNumOfParams = 1;
    stList.pConfigPtr = &stCopy;
    // SET_CONFIG has no output, hence the null last argument.
    return RP1210_Ioctl(nClientID, SET_CONFIG, &stList, nullptr);
}

// Sends the parameters one call at a time in array order, so a failure is tied to one parameter
// and the later ones are not sent. The size comes from the array type, which keeps the count and
// the list in step.
template <size_t N>
int32_t SetAll(int16_t nClientID, const std::array<SCONFIG, N>& aList)
{
    return RunConfigList(aList.data(), aList.size(),
                         [nClientID](const SCONFIG& stParameter) { return SetOneParameter(nClientID, stParameter); });
}

void LogBytes(uint32_t ulLevel, const uint8_t* pucBytes, size_t nCount)
{
    // The temporary string lives until the end of the statement, so its c_str() stays valid for
    // the whole log call.
    MbxLog(ulLevel, "%s\n", ByteDump(pucBytes, nCount).c_str());
}

// Hands the response to the application's routine.
void DeliverKeyBytes(MBX_KEY_BYTES_ROUTINE pfReceiveKeyBytes, uint8_t* pucBytes, uint32_t ulCount)
{
    // This record is on the stack and pBytes points into the caller's response buffer. Both are
    // gone once FInit returns, so the application's routine must copy whatever it wants to keep.
    KeyBytesData stKeyBytes{};
    // The narrowing to 16 bits loses nothing, since the callers cap the count at 2 or at 4128.
    stKeyBytes.wCount = static_cast<uint16_t>(ulCount);
    stKeyBytes.pBytes = pucBytes;
    pfReceiveKeyBytes(&stKeyBytes);
}

// Sends one address byte at five baud and passes on up to two response bytes. The protocol flag
// changes the log texts only; the client decides which link is used.
int32_t FiveBaudInit(int16_t nClientID, bool bIso9141, const uint8_t* pucRequest,
                     MBX_KEY_BYTES_ROUTINE pfReceiveKeyBytes)
{
    // The address is the second byte of the request, and the first is not read here: a request of
    // 01 33 sends 0x33. The application must therefore supply at least two bytes.
    uint8_t ucAddress = pucRequest[1];
    MbxLog(TRACE_DATA, bIso9141 ? "FInit - ISO9141 Five Baud %d\n" : "FInit - ISO124230 Five Baud %d\n", ucAddress);
    SBYTE_ARRAY stInput{};
    stInput.ulNumOfBytes = 1;
    stInput.pucBytePtr = &ucAddress;
    uint8_t aucResponse[kFiveBaudResponseSize] = {};
    SBYTE_ARRAY stOutput{};
    // ulNumOfBytes works both ways: it goes in as the room in the buffer and is read afterwards as
    // the number of bytes received.
    stOutput.ulNumOfBytes = kFiveBaudResponseSize;
    stOutput.pucBytePtr = aucResponse;
    if (RP1210_Ioctl(nClientID, FIVE_BAUD_INIT, &stInput, &stOutput) >= kFirstFailingResult) {
        return MBX_ERR_RP1210_CALL;
    }
    // The reported count is held to the buffer's size, so neither the routine nor the dump reads
    // past it: 1 stays 1, 5 becomes 2.
    const uint32_t ulCount =
        stOutput.ulNumOfBytes < kFiveBaudResponseSize ? stOutput.ulNumOfBytes : kFiveBaudResponseSize;
    // The routine is optional here; without one the response is still fetched and logged.
    if (pfReceiveKeyBytes != nullptr) {
        DeliverKeyBytes(pfReceiveKeyBytes, aucResponse, ulCount);
    }
    MbxLog(
        TRACE_DATA,
        bIso9141 ? "FInit - ISO9141 Five Baud Response length %d\n" : "FInit - ISO14230 Five Baud Response length %d\n",
        static_cast<int>(ulCount));
    LogBytes(TRACE_DATA, aucResponse, ulCount);
    return MBX_SUCCESS;
}

// Sends the request as the fast init message and, when the application gave a routine, hands it
// the response. Without a routine no response is asked for, unlike in FiveBaudInit.
int32_t FastInit(int16_t nClientID, bool bIso9141, const uint8_t* pucRequest, MBX_KEY_BYTES_ROUTINE pfReceiveKeyBytes)
{
    // The first byte is the length of what follows: 03 C1 33 F1 yields the three bytes C1 33 F1.
    // The application's buffer must hold that many bytes after the length, up to 255.
    const uint8_t ucLength = pucRequest[0];
    std::vector<uint8_t> vecRequest(pucRequest + 1, pucRequest + 1 + ucLength);
    if (bIso9141) {
        MbxLog(TRACE_ERROR, "FInit - ISO9141 Fast Init Request Msg Length %d\n", ucLength);
    } else {
        MbxLog(TRACE_DATA, "FInit - ISO14230 Fast Init Request Msg Length %d\n", ucLength);
    }
    LogBytes(TRACE_DATA, vecRequest.data(), vecRequest.size());
    SBYTE_ARRAY stInput{};
    stInput.ulNumOfBytes = ucLength;
    stInput.pucBytePtr = vecRequest.data();
    // A length of 0 is passed as a null input rather than as an array of no bytes.
    SBYTE_ARRAY* pInput = ucLength != 0 ? &stInput : nullptr;
    if (pfReceiveKeyBytes == nullptr) {
        MbxLog(TRACE_DATA, "pFInitData->pfReceiveKeyBytes == NULL");
        return RP1210_Ioctl(nClientID, FAST_INIT, pInput, nullptr) >= kFirstFailingResult ? MBX_ERR_RP1210_CALL
                                                                                          : MBX_SUCCESS;
    }
    // The response buffer is over 4 KB, so it is taken from the heap rather than the stack.
    std::vector<uint8_t> vecResponse(kFastInitResponseSize);
    SBYTE_ARRAY stOutput{};
    stOutput.ulNumOfBytes = kFastInitResponseSize;
    stOutput.pucBytePtr = vecResponse.data();
    // On a failure the routine is not called, so the application learns of it from the status
    // alone.
    if (RP1210_Ioctl(nClientID, FAST_INIT, pInput, &stOutput) >= kFirstFailingResult) {
        return MBX_ERR_RP1210_CALL;
    }
    const uint32_t ulCount =
        stOutput.ulNumOfBytes < kFastInitResponseSize ? stOutput.ulNumOfBytes : kFastInitResponseSize;
    DeliverKeyBytes(pfReceiveKeyBytes, vecResponse.data(), ulCount);
    MbxLog(
        TRACE_DATA,
        bIso9141 ? "FInit - ISO9141 Fast Init Response length %d\n" : "FInit - ISO14230 Fast Init Response length %d\n",
        static_cast<int>(ulCount));
    LogBytes(TRACE_DATA, vecResponse.data(), ulCount);
    return MBX_SUCCESS;
}

}  // namespace

// What pParams must point at depends on bProtocol: KLineProtocolParams for ISO 14230 and ISO 9141,
// ISO15765ProtocolParams for every other number. The pointer carries no type or size, so a wrong
// pairing cannot be noticed here.
KVX_EXPORT int32_t KVX_API ConfigureProtocol(uint16_t wHandle, uint8_t bProtocol, void* pParams)
{
    CMbxExportFrame frame("ConfigureProtocol()");
    if (!CMbxExportFrame::IsHandleOpen(wHandle)) {
        return CMbxExportFrame::Finish(MBX_ERR_INVALID_HANDLE,
                                       "ConfigureProtocol Protocol - KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_INVALID_HANDLE);
    }
    MbxLog(TRACE_DATA, "Protocol %d\n", bProtocol);
    if (pParams == nullptr) {
        return CMbxExportFrame::Finish(MBX_ERR_NULL_MAILBOX, "ConfigureProtocol - KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_NULL_MAILBOX);
    }
    // An unconnected link is not singled out: kMbxNoClient goes to RP1210_Ioctl like any client,
    // and the result of that call decides the status.
    const int16_t nClientID = LinkClient(bProtocol);
    int32_t lStatus = MBX_SUCCESS;
    if (bProtocol == MBX_PROTOCOL_ISO14230 || bProtocol == MBX_PROTOCOL_ISO9141) {
        KLineProtocolParams stParams{};
        // Copying the bytes works at any alignment of the application's record and gives one fixed
        // set of values for both the log and the calls.
        std::memcpy(&stParams, pParams, sizeof(stParams));
        MbxLog(TRACE_DATA,
               "wP1_MAX %d, wP3_MIN %d, wP4_MIN %d, wTIDLE %d, wTINIL %d, wTWUP %d, wW0 %d, wW1 %d, wW2 %d, wW3 %d, "
               "wW4 %d, wW5 %d\n",
               stParams.wP1_MAX, stParams.wP3_MIN, stParams.wP4_MIN, stParams.wTIDLE, stParams.wTINIL, stParams.wTWUP,
               stParams.wW0, stParams.wW1, stParams.wW2, stParams.wW3, stParams.wW4, stParams.wW5);
        lStatus = SetAll(nClientID, KLineTimingList(stParams));
    } else {
        ISO15765ProtocolParams stParams{};
        std::memcpy(&stParams, pParams, sizeof(stParams));
        MbxLog(TRACE_DATA, "bISO15765_BS %d, bISO15765_STMIN %d, bWFTMAX %d, wBSTimer %d, wBS_TX %d, wSTMIN_TX %d\n",
               stParams.bISO15765_BS, stParams.bISO15765_STMIN, stParams.bWFTMAX, stParams.wBSTimer, stParams.wBS_TX,
               stParams.wSTMIN_TX);
        lStatus = SetAll(nClientID, Iso15765ParamList(stParams));
    }
    return CMbxExportFrame::Finish(lStatus, "ConfigureProtocol - KVX Handle %d, Rtn Status %d\n",
                                   CMbxExportFrame::Handle(), lStatus);
}

// Sets the J1939 transport timing of a CAN data link that was set up for J1939; any other link is
// answered with MBX_ERR_NOT_SUPPORTED before a call goes out.
KVX_EXPORT int32_t KVX_API ConfigureTransportProtocol(uint16_t wHandle, TransportProtocolParams* pParams)
{
    CMbxExportFrame frame("ConfigureTransportProtocol()");
    if (!CMbxExportFrame::IsHandleOpen(wHandle)) {
        return CMbxExportFrame::Finish(MBX_ERR_INVALID_HANDLE,
                                       "ConfigureTransport Protocol - KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_INVALID_HANDLE);
    }
    if (pParams == nullptr) {
        return CMbxExportFrame::Finish(MBX_ERR_NULL_MAILBOX,
                                       "ConfigureTransportProtocol - KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_NULL_MAILBOX);
    }
    TransportProtocolParams stParams{};
    std::memcpy(&stParams, pParams, sizeof(stParams));
    if (!IsJ1939Link(stParams.bProtocol)) {
        return CMbxExportFrame::Finish(MBX_ERR_NOT_SUPPORTED,
                                       "ConfigureTransportProtocol - KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_NOT_SUPPORTED);
    }
    // Five fields of the record reach the adapter. wBAM_TO, wBAM_TXtime, wRTS_Retry,
    // wRTS_TXTransTime and the two CTS counts appear in the log lines below and are not sent.
    const int32_t lStatus = SetAll(LinkClient(stParams.bProtocol), J1939TransportList(stParams));
    MbxLog(TRACE_DATA, "Protocol %d, BAM: TO %d, TXtime %d, DataTXtime %d\n", stParams.bProtocol, stParams.wBAM_TO,
           stParams.wBAM_TXtime, stParams.wBAM_DataTXtime);
    MbxLog(TRACE_DATA, "RTS: Retry %d, RetryTransTime %d, TXto %d, TXTransTime %d\n", stParams.wRTS_Retry,
           stParams.wRTS_RetryTransTime, stParams.wRTS_TXto, stParams.wRTS_TXTransTime);
    MbxLog(TRACE_DATA, "RTS: RXtoData %d, RXtoCmd %d, RXCTScnt %d, TXCTScnt %d\n", stParams.wRTS_RXtoData,
           stParams.wRTS_RXtoCmd, stParams.bRTS_RXCTScnt, stParams.bRTS_TXCTScnt);
    return CMbxExportFrame::Finish(lStatus, "ConfigureTransportProtocol - KVX Handle %d, Rtn Status %d\n",
                                   CMbxExportFrame::Handle(), lStatus);
}

// Starts communication on the K-line by the method in Mode. The data link is not named by the
// caller but found here, and the routine in the record, if called, runs before FInit returns.
KVX_EXPORT int32_t KVX_API FInit(uint16_t wHandle, FInitData* pFInitData)
{
    CMbxExportFrame frame("FInit()");
    if (!CMbxExportFrame::IsHandleOpen(wHandle)) {
        return CMbxExportFrame::Finish(MBX_ERR_INVALID_HANDLE, "FInit - KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_INVALID_HANDLE);
    }
    if (pFInitData == nullptr) {
        return CMbxExportFrame::Finish(MBX_ERR_NULL_MAILBOX, "FInit - KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_NULL_MAILBOX);
    }
    FInitData stData{};
    std::memcpy(&stData, pFInitData, sizeof(stData));
    // Both links are looked up because either will do; when both are connected, ISO 9141 is used.
    const int16_t nIso9141 = LinkClient(MBX_PROTOCOL_ISO9141);
    const int16_t nIso14230 = LinkClient(MBX_PROTOCOL_ISO14230);
    const bool bIso9141 = nIso9141 != kMbxNoClient;
    // The link and the mode are checked before the request pointer, so a bad mode with a null
    // request answers MBX_ERR_NOT_SUPPORTED, not MBX_ERR_NULL_MAILBOX.
    if ((!bIso9141 && nIso14230 == kMbxNoClient) || (stData.Mode != kModeFastInit && stData.Mode != kModeFiveBaud)) {
        return CMbxExportFrame::Finish(MBX_ERR_NOT_SUPPORTED, "FInit - KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_NOT_SUPPORTED);
    }
    if (stData.pRequest == nullptr) {
        return CMbxExportFrame::Finish(MBX_ERR_NULL_MAILBOX, "FInit - KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_NULL_MAILBOX);
    }
    const int16_t nClientID = bIso9141 ? nIso9141 : nIso14230;
    const int32_t lStatus = stData.Mode == kModeFiveBaud
                                ? FiveBaudInit(nClientID, bIso9141, stData.pRequest, stData.pfReceiveKeyBytes)
                                : FastInit(nClientID, bIso9141, stData.pRequest, stData.pfReceiveKeyBytes);
    return CMbxExportFrame::Finish(lStatus, "Rtn Status %d\n", lStatus);
}
