// The handle, the communication link and the data links: InitKVX,
// InitCommLink, InitUSBLink, RestoreCommLink, RestoreKVX, ResetKVX,
// InitDataLink, InitDataLinkExt and DisableDataLink. Each data link is one
// client of the RP1210 layer, connected with the wrapper's receive callback.
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "common/BuildRecords.h"
#include "mailbox/DataLinkRules.h"
#include "mailbox/ExportFrame.h"
#include "mailbox/MailboxSlots.h"
#include "mailbox/Mailbridge.h"
#include "mailbox/RxDelivery.h"
#include "mailbox/WrapperLog.h"
#include "mailbox/WrapperState.h"
#include "rp1210/RP1210Main.h"

namespace {

// RP1210 commands and ioctls the data links use.
constexpr int16_t kCmdJ1708Allowance = 15;
constexpr int16_t kCmdEcho = 16;
constexpr int16_t kCmdDiscardFilters = 17;
constexpr int16_t kCmdIso15765StopFilters = 35;
constexpr int16_t kCmdKLineAllowance = 46;
constexpr int32_t kIoctlSetConfig = 2;
constexpr int32_t kIoctlKLineByte = 6;
constexpr uint32_t kParamDataRate = 1;
constexpr uint32_t kParamParity = 22;
constexpr uint32_t kParamDataBits = 32;

// The keep flags say what survives a re-initialisation. They combine: 0x30 keeps both sides, 0x00
// neither.
constexpr uint8_t kKeepReceive = 0x10;   // Param4
constexpr uint8_t kKeepTransmit = 0x20;  // Param4
// The Param2 masks overlap because the kind of link decides how the byte is read: 0x02 is the
// J1939 flag on a CAN number, but part of the mode field on J1708 and the K-line.
constexpr uint8_t kJ1939Flag = 0x02;     // Param2, CAN numbers
constexpr uint8_t kModeBits = 0x03;      // Param2: J1708 mode, K-line parity
constexpr uint8_t kSevenBits = 0x04;     // Param2: J1708 no PID, K-line 7 data bits

// An RP1210 result of 128 or more (a client id or 0 below).
bool IsRp1210Failure(int16_t nResult)
{
    return nResult < 0 || nResult >= 128;
}

// Sends one command and hands back the raw result, so each caller decides whether a refusal
// matters. The vector is taken by value because SendCommand wants a writable pointer.
int16_t Command(int16_t nCommand, int16_t nClientID, std::vector<uint8_t> vecBytes)
{
    uint8_t ucNone = 0;
    // data() of an empty vector may be null, so a command without bytes points at a local byte and
    // gives the length 0.
    char* pchBytes = vecBytes.empty() ? reinterpret_cast<char*>(&ucNone) : reinterpret_cast<char*>(vecBytes.data());
    return SendCommand(nCommand, nClientID, pchBytes, static_cast<int16_t>(vecBytes.size()), nullptr);
}

// Sends a list of one entry, so each setting has its own result and the set-up can stop at the
// first one refused.
int16_t SetParameter(int16_t nClientID, uint32_t ulParameter, uint32_t ulValue)
{
    SCONFIG stConfig = {ulParameter, ulValue};
    SCONFIG_LIST stList = {1, &stConfig};
    return RP1210_Ioctl(nClientID, kIoctlSetConfig, &stList, nullptr);
}

// What InitDataLink and InitDataLinkExt read of their descriptors.
struct SLinkRequest {
    // The two names differ for InitDataLink, whose descriptor lines go out as "InitDataLinkData";
    // for InitDataLinkExt they are the same.
    const char* pszExport;   // "InitDataLink", "InitDataLinkExt"
    const char* pszDataLog;  // the function and the text of the descriptor lines
    uint8_t ucProtocol;
    // Param0 to Param4 in order: 0 and 1 are the bit timing (0 alone is the baud-rate code on the
    // K-line), 2 holds the mode flags, 3 the K-line byte and 4 the keep flags.
    uint8_t aucParam[5];
    // The three callbacks are held as plain numbers because they are only logged from here; the
    // pointers themselves are kept in the descriptor copy.
    uintptr_t uDataLinkError;
    uintptr_t uTransmitVector;
    uintptr_t uReceiveVector;
};

// A template because the two descriptor types share field names but no base. The values are
// matched to SLinkRequest by position, so a field moved there must move here too.
template <typename TDesc>
SLinkRequest ReadRequest(const TDesc& stDesc, const char* pszExport, const char* pszDataLog)
{
    return {pszExport,
            pszDataLog,
            stDesc.Protocol,
            {stDesc.Param0, stDesc.Param1, stDesc.Param2, stDesc.Param3, stDesc.Param4},
            reinterpret_cast<uintptr_t>(stDesc.pfDataLinkError),
            reinterpret_cast<uintptr_t>(stDesc.pfTransmitVector),
            reinterpret_cast<uintptr_t>(stDesc.pfReceiveVector)};
}

// The data link's entry as it stands.
SMbxDataLink LinkEntry(uint8_t ucProtocol)
{
    // Answers a copy made under the table lock, which the caller can read without the lock but
    // must fetch again after a connect or disconnect. The index is not checked here: callers pass
    // a number LinkKind knows or one below MBX_PROTOCOL_COUNT.
    CWrapperState& state = CWrapperState::Instance();
    std::lock_guard<std::mutex> lock(state.TableLock());
    return state.m_aLinks[ucProtocol];
}

// Client and family change under one lock, so a reader never sees the client of one family with
// the name of another. The descriptor copies in the entry stay as they are.
void SetLinkClient(uint8_t ucProtocol, int16_t nClientID, const char* pszFamily)
{
    CWrapperState& state = CWrapperState::Instance();
    std::lock_guard<std::mutex> lock(state.TableLock());
    SMbxDataLink& link = state.m_aLinks[ucProtocol];
    link.nClientID = nClientID;
    // Zeroing the whole field and copying one byte less than its size keeps the name terminated,
    // even when it is cut.
    std::memset(link.szFamily, 0, sizeof(link.szFamily));
    std::strncpy(link.szFamily, pszFamily, sizeof(link.szFamily) - 1);
}

// Connects the data link (its entry is empty): the mailboxes of the protocol
// are free afterwards. MBX_SUCCESS or MBX_ERR_RP1210_FAILED.
int32_t ConnectLink(uint8_t ucProtocol, const std::string& strProtocol, const char* pszFamily)
{
    int32_t lDeviceID = 0;
    {
        // The device id is copied out so that the table lock is free again before ClientConnect; a
        // slow connect then holds up no other user of the table.
        CWrapperState& state = CWrapperState::Instance();
        std::lock_guard<std::mutex> lock(state.TableLock());
        lDeviceID = state.m_lDeviceID;
    }
    const int16_t nClientID =
        ClientConnect(nullptr, static_cast<int16_t>(lDeviceID), strProtocol.c_str(), 0, 0, 0, &OnRxMessage);
    // A failed connect leaves here before the mailboxes and the entry are touched, so the entry
    // stays empty.
    if (IsRp1210Failure(nClientID)) {
        return MBX_ERR_RP1210_FAILED;
    }
    ReleaseMailboxes(ucProtocol, true, true);
    SetLinkClient(ucProtocol, nClientID, pszFamily);
    return MBX_SUCCESS;
}

// Disconnects the data link's client and frees its mailboxes; the entry
// stays when the layer refuses. MBX_SUCCESS or MBX_ERR_RP1210_FAILED.
int32_t DisconnectLink(uint8_t ucProtocol, int16_t nClientID)
{
    // The layer is asked first: if it refuses, the mailboxes and the client id are still in place
    // and the call can be repeated.
    if (IsRp1210Failure(RP1210_ClientDisconnect(nClientID))) {
        return MBX_ERR_RP1210_FAILED;
    }
    ReleaseMailboxes(ucProtocol, true, true);
    SetLinkClient(ucProtocol, kMbxNoClient, "");
    return MBX_SUCCESS;
}

// Re-initialisation of a connected CAN, J1939, ISO 15765 or K-line data link
// by the keep flags of Param4.
int32_t ReinitialiseLink(uint8_t ucProtocol, int16_t nClientID, MBX_LINK_KIND eKind, bool bJ1939, MBX_CAN_RATE eRate,
                         uint8_t ucKeep, const std::string& strProtocol, const char* pszFamily)
{
    // Each side without its keep flag is freed first. With 0x10 the receive mailboxes and filters
    // stay and the transmit mailboxes go; with 0x20 it is the reverse.
    if ((ucKeep & kKeepReceive) == 0) {
        Command(kCmdDiscardFilters, nClientID, {});
        if (eKind == MBX_LINK_KIND::Iso15765) {
            Command(kCmdIso15765StopFilters, nClientID, {});
        }
        ReleaseMailboxes(ucProtocol, true, false);
    }
    if ((ucKeep & kKeepTransmit) == 0) {
        ReleaseMailboxes(ucProtocol, false, true);
    }
    // One keep flag is enough to keep the client, because DisconnectLink would free the mailboxes
    // of both sides. The new rate must then go in by command: J1939 at 500k sends command 37 with
    // the bytes 0x00 and 0x06.
    if ((ucKeep & (kKeepReceive | kKeepTransmit)) != 0) {
        const int16_t nRateCommand = RateCommand(eKind, bJ1939);
        // Automatic is left out because RateCode has no code of its own for it and would answer 5.
        // The K-line has command 0 and gets its rate in SetUpKLine instead.
        if (nRateCommand != 0 && eRate != MBX_CAN_RATE::Automatic &&
            IsRp1210Failure(Command(nRateCommand, nClientID, {0x00, RateCode(eRate)}))) {
            return MBX_ERR_RP1210_FAILED;
        }
        return MBX_SUCCESS;
    }
    // With nothing to keep, a new client is connected, which takes the rate from the protocol
    // string.
    const int32_t lStatus = DisconnectLink(ucProtocol, nClientID);
    return lStatus != MBX_SUCCESS ? lStatus : ConnectLink(ucProtocol, strProtocol, pszFamily);
}

// Re-initialisation of the J1708 data link: its client stays.
void ReinitialiseJ1708(uint8_t ucProtocol, int16_t nClientID, uint8_t ucKeep)
{
    if ((ucKeep & kKeepReceive) != 0) {
        Command(kCmdDiscardFilters, nClientID, {});
    }
    ReleaseMailboxes(ucProtocol, true, true);
}

// The K-line set-up after connect or re-initialisation.
int32_t SetUpKLine(int16_t nClientID, const SLinkRequest& stRequest)
{
    // Mode 0 sends allowance 1 and parity 0, mode 1 sends 0 and 1, and modes 2 and 3 both send 0
    // and 2.
    const uint8_t ucMode = stRequest.aucParam[2] & kModeBits;
    if (IsRp1210Failure(Command(kCmdKLineAllowance, nClientID, {static_cast<uint8_t>(ucMode != 0 ? 0 : 1)}))) {
        return MBX_ERR_RP1210_FAILED;
    }
    const uint32_t ulParity = ucMode == 0 ? 0u : (ucMode == 1 ? 1u : 2u);
    if (IsRp1210Failure(SetParameter(nClientID, kParamParity, ulParity))) {
        return MBX_ERR_RP1210_FAILED;
    }
    const uint32_t ulDataBits = (stRequest.aucParam[2] & kSevenBits) != 0 ? 1u : 0u;
    if (IsRp1210Failure(SetParameter(nClientID, kParamDataBits, ulDataBits))) {
        return MBX_ERR_RP1210_FAILED;
    }
    uint8_t ucByte = stRequest.aucParam[3];
    // The array only points at ucByte, so the local must stay alive until the call returns.
    SBYTE_ARRAY stBytes = {1, &ucByte};
    if (IsRp1210Failure(RP1210_Ioctl(nClientID, kIoctlKLineByte, &stBytes, nullptr))) {
        return MBX_ERR_RP1210_FAILED;
    }
    uint32_t ulRate = 0;
    // The baud-rate code is checked last, when the link is already connected and the other
    // settings are made. An unknown code such as 21 therefore answers an error for a link that
    // stands, and InitDataLinkExport still stores its descriptor.
    if (!KLineBaudRate(stRequest.aucParam[0], &ulRate)) {
        return MBX_ERR_BIT_TIMING;
    }
    return IsRp1210Failure(SetParameter(nClientID, kParamDataRate, ulRate)) ? MBX_ERR_RP1210_FAILED : MBX_SUCCESS;
}

// What follows every connect or re-initialisation: echo on, then the
// protocol's own set-up.
int32_t SetUpLink(int16_t nClientID, MBX_LINK_KIND eKind, const SLinkRequest& stRequest)
{
    Command(kCmdEcho, nClientID, {1});
    if (eKind == MBX_LINK_KIND::J1708) {
        const uint8_t ucParam2 = stRequest.aucParam[2];
        {
            // One flag for the whole wrapper is enough, since protocol 1 is the only J1708 number.
            CWrapperState& state = CWrapperState::Instance();
            std::lock_guard<std::mutex> lock(state.TableLock());
            state.m_ucJ1708NoPid = (ucParam2 & kSevenBits) != 0 ? 1 : 0;
        }
        // Mode 0 sends allowance 1, modes 1 to 3 send 0.
        const uint8_t ucAllowance = (ucParam2 & kModeBits) != 0 ? 0 : 1;
        return IsRp1210Failure(Command(kCmdJ1708Allowance, nClientID, {ucAllowance})) ? MBX_ERR_RP1210_FAILED
                                                                                      : MBX_SUCCESS;
    }
    if (IsKLine(eKind)) {
        return SetUpKLine(nClientID, stRequest);
    }
    // CAN and ISO 15765 need no more: their rate went in with the protocol string or the rate
    // command.
    return MBX_SUCCESS;
}

// Steps of InitDataLink and InitDataLinkExt after the handle and pointer
// checks; the descriptor copy is left to the caller (bConnected tells it
// whether the link stands).
int32_t InitLink(const SLinkRequest& stRequest, bool bExtCall, bool* pbConnected)
{
    const uint8_t ucProtocol = stRequest.ucProtocol;
    const MBX_LINK_KIND eKind = LinkKind(ucProtocol);
    // Number 3 is refused by InitDataLinkExt and number 8 by InitDataLink. A number of kind None
    // fails both tests, which also keeps unknown numbers from being used as an index into
    // m_aLinks.
    if (bExtCall ? !IsServedByInitDataLinkExt(eKind) : !IsServedByInitDataLink(eKind)) {
        MbxLog(TRACE_ERROR, "%s - Rtn Status %d\n", stRequest.pszExport, MBX_ERR_PROTOCOL_NOT_SERVED);
        return MBX_ERR_PROTOCOL_NOT_SERVED;
    }
    // Only a filler for J1708 and the K-line: their protocol string ignores the rate and
    // RateCommand answers 0 for them.
    MBX_CAN_RATE eRate = MBX_CAN_RATE::Rate250k;
    if (eKind == MBX_LINK_KIND::Can || eKind == MBX_LINK_KIND::Iso15765) {
        eRate = ClassifyBitTiming(stRequest.aucParam[0], stRequest.aucParam[1]);
        if (eRate == MBX_CAN_RATE::Invalid) {
            MbxLog(TRACE_ERROR, "%s - KVX Handle %d, Rtn Status %d\n", stRequest.pszExport, CMbxExportFrame::Handle(),
                   MBX_ERR_BIT_TIMING);
            return MBX_ERR_BIT_TIMING;
        }
    }
    // The flag counts on CAN numbers only, as the same bit belongs to the mode field of J1708 and
    // the K-line.
    const bool bJ1939 = eKind == MBX_LINK_KIND::Can && (stRequest.aucParam[2] & kJ1939Flag) != 0;
    const char* pszFamily = LinkFamily(eKind, bJ1939);
    const std::string strProtocol = LinkProtocolString(ucProtocol, bJ1939, eRate);

    // The family is kept per data link: a client of another family on this
    // protocol number (CAN and J1939) is disconnected first.
    SMbxDataLink link = LinkEntry(ucProtocol);
    // Protocol 3 connected as "CAN" and now asked for with Param2 0x02 becomes "J1939": the old
    // client goes and a new one is connected, whatever the keep flags say.
    if (link.nClientID != kMbxNoClient && std::strcmp(link.szFamily, pszFamily) != 0) {
        const int32_t lStatus = DisconnectLink(ucProtocol, link.nClientID);
        if (lStatus != MBX_SUCCESS) {
            *pbConnected = true;
            return lStatus;
        }
        // Read again because the local copy still holds the client just disconnected; without this
        // the code below would re-initialise a client that is gone.
        link = LinkEntry(ucProtocol);
    }
    int32_t lStatus = MBX_SUCCESS;
    if (link.nClientID == kMbxNoClient) {
        lStatus = ConnectLink(ucProtocol, strProtocol, pszFamily);
    } else if (eKind == MBX_LINK_KIND::J1708) {
        ReinitialiseJ1708(ucProtocol, link.nClientID, stRequest.aucParam[4]);
    } else {
        lStatus = ReinitialiseLink(ucProtocol, link.nClientID, eKind, bJ1939, eRate, stRequest.aucParam[4], strProtocol,
                                   pszFamily);
    }
    // Read again because connecting or re-initialising may have changed the client id. If the
    // reconnect failed after the disconnect, the entry is empty and the caller learns that no link
    // stands.
    link = LinkEntry(ucProtocol);
    *pbConnected = link.nClientID != kMbxNoClient;
    if (lStatus != MBX_SUCCESS) {
        return lStatus;
    }
    return SetUpLink(link.nClientID, eKind, stRequest);
}

// The descriptor lines of a link that stands (bDescriptor), and the closing
// line.
void LogLinkLines(const SLinkRequest& stRequest, int32_t lStatus, bool bDescriptor)
{
    const char* pszText = stRequest.pszDataLog;
    // Kept in a local so the pointer from c_str() stays valid through all the log calls below.
    const std::string strFunction = std::string(pszText) + "()";
    if (bDescriptor) {
        MbxLogAs(strFunction.c_str(), TRACE_DATA,
                 "%s - Protocol 0x%02x, Param0 0x%02x, Param1 0x%02x, Param2 0x%02x, Param3 0x%02x, Param4 0x%02x\n",
                 pszText, stRequest.ucProtocol, stRequest.aucParam[0], stRequest.aucParam[1], stRequest.aucParam[2],
                 stRequest.aucParam[3], stRequest.aucParam[4]);
        // PRIxPTR fits the pointer width of the build; eight digits are the minimum, so longer
        // addresses print in full.
        MbxLogAs(strFunction.c_str(), TRACE_DATA,
                 "%s - pfDataLinkError 0x%08" PRIxPTR ", pfReceiveVector 0x%08" PRIxPTR
                 ", pfTransmitVector 0x%08" PRIxPTR "\n",
                 pszText, stRequest.uDataLinkError, stRequest.uReceiveVector, stRequest.uTransmitVector);
    }
    MbxLogAs(strFunction.c_str(), lStatus != 0 ? TRACE_ERROR : TRACE_DATA, "%s - KVX Handle %d, Rtn Status %d\n",
             pszText, CMbxExportFrame::Handle(), lStatus);
}

template <typename TDesc>
int32_t InitDataLinkExport(uint16_t wHandle, const TDesc* pDesc, bool bExtCall)
{
    const char* pszExport = bExtCall ? "InitDataLinkExt" : "InitDataLink";
    // The handle is checked before the pointer, so a call with both wrong answers
    // MBX_ERR_INVALID_HANDLE.
    if (!CMbxExportFrame::IsHandleOpen(wHandle)) {
        return CMbxExportFrame::Finish(MBX_ERR_INVALID_HANDLE, "%s - KVX Handle %d, Rtn Status %d\n", pszExport,
                                       CMbxExportFrame::Handle(), MBX_ERR_INVALID_HANDLE);
    }
    if (pDesc == nullptr) {
        return CMbxExportFrame::Finish(MBX_ERR_NULL_MAILBOX, "%s - KVX Handle %d, Rtn Status %d\n", pszExport,
                                       CMbxExportFrame::Handle(), MBX_ERR_NULL_MAILBOX);
    }
    const SLinkRequest stRequest = ReadRequest(*pDesc, pszExport, bExtCall ? "InitDataLinkExt" : "InitDataLinkData");
    bool bConnected = false;
    const int32_t lStatus = InitLink(stRequest, bExtCall, &bConnected);
    if (!bConnected) {
        // Refused before anything was connected (its line is logged), or the
        // connect failed.
        if (lStatus != MBX_ERR_PROTOCOL_NOT_SERVED && lStatus != MBX_ERR_BIT_TIMING) {
            LogLinkLines(stRequest, lStatus, false);
        }
        return lStatus;
    }
    {
        CWrapperState& state = CWrapperState::Instance();
        std::lock_guard<std::mutex> lock(state.TableLock());
        SMbxDataLink& link = state.m_aLinks[stRequest.ucProtocol];
        // bExtended tells which of the two descriptor copies is the current one, so it changes
        // under the same lock as the copy. This also happens when the set-up failed, as long as
        // the link stands.
        link.bExtended = bExtCall;
        std::memcpy(bExtCall ? static_cast<void*>(&link.stDescExt) : static_cast<void*>(&link.stDesc), pDesc,
                    sizeof(TDesc));
    }
    // Called after the lock is released: LogLinkLines asks for Handle(), which takes the same
    // non-recursive table lock and would deadlock.
    LogLinkLines(stRequest, lStatus, true);
    return lStatus;
}

// Steps 2 and 3 of InitCommLink: the handle opens with every data link free.
// A null device id keeps the one of the last InitKVX or InitUSBLink.
void OpenHandle(uint16_t* pwHandle, const int32_t* plDeviceID)
{
    ReleaseAllMailboxes();
    {
        CWrapperState& state = CWrapperState::Instance();
        std::lock_guard<std::mutex> lock(state.TableLock());
        for (SMbxDataLink& link : state.m_aLinks) {
            // The entries are overwritten without a disconnect, so the exports call RestoreIfOpen
            // first; otherwise the ids of connected clients would be lost.
            link = SMbxDataLink();
        }
        state.m_wHandle = 1;
        if (plDeviceID != nullptr) {
            state.m_lDeviceID = *plDeviceID;
        }
    }
    *pwHandle = 1;
    // Delivery starts last, when the table is reset and the handle is open.
    StartDelivery();
}

// Closes an open handle before a new one is opened. RestoreKVX is an export with its own frame; it
// can run inside the caller's because the export lock is recursive. Handle() has released the
// table lock by the time RestoreKVX takes it.
void RestoreIfOpen()
{
    if (CMbxExportFrame::Handle() != 0) {
        RestoreKVX();
    }
}

}  // namespace

KVX_EXPORT int32_t KVX_API InitCommLink(uint16_t* pwHandle, CommLinkParams* pComm)
{
    CMbxExportFrame frame("InitCommLink()");
    // Checked before RestoreIfOpen, so a call with a null pointer leaves an open handle and its
    // links as they were.
    if (pwHandle == nullptr || pComm == nullptr) {
        return CMbxExportFrame::Finish(MBX_ERR_NULL_MAILBOX, "KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_NULL_MAILBOX);
    }
    RestoreIfOpen();
    OpenHandle(pwHandle, nullptr);
    // The values of pComm are only logged; the device id stays the one set before.
    MbxLog(TRACE_DATA, "Comm %d, Baud %d, Polled %d\n", pComm->Comm, pComm->Baud, pComm->Polled);
    return CMbxExportFrame::Finish(MBX_SUCCESS, "KVX Handle %d, Rtn Status %d\n", 1, MBX_SUCCESS);
}

KVX_EXPORT int32_t KVX_API InitKVX(uint16_t* pwHandle, int16_t iDeviceId)
{
    CMbxExportFrame frame("InitKVX()");
    if (pwHandle == nullptr) {
        return CMbxExportFrame::Finish(MBX_ERR_NULL_MAILBOX, "InitKVX - KVX Handle %d, DeviceID %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), iDeviceId, MBX_ERR_NULL_MAILBOX);
    }
    RestoreIfOpen();
    // A device id of -1 stays -1 and does not become 65535.
    const int32_t lDeviceID = iDeviceId;  // sign-extended
    OpenHandle(pwHandle, &lDeviceID);
    return CMbxExportFrame::Finish(MBX_SUCCESS, "InitKVX - KVX Handle %d, DeviceID %d, Rtn Status %d\n", 1,
                                   static_cast<int32_t>(iDeviceId), MBX_SUCCESS);
}

KVX_EXPORT int32_t KVX_API InitUSBLink(uint16_t* pwHandle, uintptr_t /*uUnused*/)
{
    CMbxExportFrame frame("InitUSBLink()");
    if (pwHandle == nullptr) {
        return CMbxExportFrame::Finish(MBX_ERR_NULL_MAILBOX, "KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_NULL_MAILBOX);
    }
    RestoreIfOpen();
    // This export has no device argument and sets device 1, which a later InitCommLink then keeps.
    const int32_t lDeviceID = 1;
    OpenHandle(pwHandle, &lDeviceID);
    return CMbxExportFrame::Finish(MBX_SUCCESS, "KVX Handle %d, Rtn Status %d\n", 1, MBX_SUCCESS);
}

KVX_EXPORT int32_t KVX_API RestoreCommLink(void)
{
    CMbxExportFrame frame("RestoreCommLink()");
    // Broadcasts stop before their clients go.
    ReleaseAllMailboxes();
    // The ids are collected under the lock and disconnected after it, so the layer is not called
    // with the table locked. The entries are cleared first, so nobody can pick up an id that is
    // about to go.
    std::vector<int16_t> vecClients;
    {
        CWrapperState& state = CWrapperState::Instance();
        std::lock_guard<std::mutex> lock(state.TableLock());
        for (SMbxDataLink& link : state.m_aLinks) {
            if (link.nClientID != kMbxNoClient) {
                vecClients.push_back(link.nClientID);
            }
            // Only client and family are cleared; the handle and the descriptor copies stay, so
            // data links can be initialised again without opening a new handle.
            link.nClientID = kMbxNoClient;
            std::memset(link.szFamily, 0, sizeof(link.szFamily));
        }
    }
    for (int16_t nClientID : vecClients) {
        RP1210_ClientDisconnect(nClientID);
    }
    return CMbxExportFrame::Finish(MBX_SUCCESS, "Rtn Status %d\n", MBX_SUCCESS);
}

KVX_EXPORT int32_t KVX_API RestoreKVX(void)
{
    CMbxExportFrame frame("RestoreKVX()");
    // The links go before the handle is closed, and the waiting records are emptied after both.
    RestoreCommLink();
    {
        CWrapperState& state = CWrapperState::Instance();
        std::lock_guard<std::mutex> lock(state.TableLock());
        state.m_wHandle = 0;
    }
    EmptyDelivery();
    // Logged before CloseWrapperLog, so the closing line still belongs to the log being closed.
    CMbxExportFrame::Finish(MBX_SUCCESS, "Status %d\n", MBX_SUCCESS);
    CloseWrapperLog();
    return MBX_SUCCESS;
}

KVX_EXPORT int32_t KVX_API ResetKVX(uint16_t wHandle, uintptr_t /*uUnused*/)
{
    CMbxExportFrame frame("ResetKVX()");
    // The answer depends on the handle alone; links, mailboxes and delivery are left as they are.
    const int32_t lStatus = CMbxExportFrame::IsHandleOpen(wHandle) ? MBX_SUCCESS : MBX_ERR_INVALID_HANDLE;
    return CMbxExportFrame::Finish(lStatus, "ResetKVX - KVX Handle %d, Rtn Status %d\n", CMbxExportFrame::Handle(),
                                   lStatus);
}

KVX_EXPORT int32_t KVX_API InitDataLink(uint16_t wHandle, DataLinkDesc* pDesc)
{
    CMbxExportFrame frame("InitDataLink()");
    // The flag picks the kinds of link served, the names in the log and the descriptor copy that
    // is filled, so it must match the type of pDesc.
    return InitDataLinkExport(wHandle, pDesc, false);
}

KVX_EXPORT int32_t KVX_API InitDataLinkExt(uint16_t wHandle, DataLinkDescExt* pDesc)
{
    CMbxExportFrame frame("InitDataLinkExt()");
    return InitDataLinkExport(wHandle, pDesc, true);
}

KVX_EXPORT int32_t KVX_API DisableDataLink(uint16_t wHandle, uint8_t bProtocol)
{
    CMbxExportFrame frame("DisableDataLink()");
    int32_t lStatus = MBX_ERR_INVALID_HANDLE;
    if (CMbxExportFrame::IsHandleOpen(wHandle)) {
        // The range is checked before the table is indexed. A number outside it is treated like a
        // link without a client and answers MBX_ERR_RP1210_FAILED.
        const int16_t nClientID = bProtocol < MBX_PROTOCOL_COUNT ? LinkEntry(bProtocol).nClientID : kMbxNoClient;
        // Only ids from 0 to 127 are clients, the same range IsRp1210Failure lets through, so the
        // layer is never asked to disconnect anything else.
        lStatus = nClientID >= 0 && nClientID <= 127 ? DisconnectLink(bProtocol, nClientID) : MBX_ERR_RP1210_FAILED;
    }
    return CMbxExportFrame::Finish(lStatus, "DisableDataLink - KVX Handle %d, Protocol %d, Rtn Status %d\n",
                                   CMbxExportFrame::Handle(), bProtocol, lStatus);
}
