/*
 * Turns receive mailboxes into filters of the RP1210 layer and keeps those filters in step with
 * their mailboxes. A load copies the caller's descriptor into the library's record, checks it,
 * builds the protocol's filter record and sends it, handing back the filter id that a later
 * renewal or unload needs. A renewal builds the filter from the record instead and swaps it for
 * the installed one. J1939 mailboxes that expect multi-packet data also claim a bus address once
 * their filter is in place. Nothing is kept here between calls: the caller owns both record and
 * id.
 */
#include "mailbox/ReceiveFilters.h"

#include <mutex>

#include "mailbox/ReceiveLayouts.h"
#include "mailbox/TransmitLayouts.h"
#include "mailbox/WrapperState.h"
#include "rp1210/RP1210Main.h"

namespace {

// The mailbox commands of the layer that the receive side sends.
enum : int16_t {
    CMD_J1939_FILTER = 4,
    CMD_CAN_FILTER = 5,
    CMD_J1708_FILTER = 7,
    CMD_KLINE_FILTER = 10,
    CMD_REMOVE_FILTER = 11,
    CMD_DISCARD_FILTERS = 17,
    CMD_PROTECT_ADDRESS = 19,
    CMD_ISO15765_FILTER = 34,
    // From here on come the counterparts used when the mailbox's filter type is 1; ISO 15765 has
    // none, so its loads accept type 0 only.
    CMD_J1939_MAILBOX_FILTER = 400,
    CMD_CAN_MAILBOX_FILTER = 401,
    CMD_J1708_MAILBOX_FILTER = 402,
    CMD_KLINE_MAILBOX_FILTER = 405,
};

enum : uint32_t {
    FILTER_TYPE_MAILBOX = 1,
    J1939_DATA_MAX = 1785,
    CAN_DATA_MAX = 8,
    J1708_DATA_MAX = 2048,
    ISO15765_DATA_MAX = 4097,  // plus one with extended addressing
    J1939_SINGLE_FRAME_MAX = 8,
    TRANS_TYPE_TRANSPORT = 0x06,  // bits 1-2: J1939 transport wanted
};

// Takes the table lock for the read, and a std::mutex is not recursive, so a thread that already
// holds that lock must not load or renew a J1708 filter. The flag is read each time a filter is
// built; filters already installed keep the value they were built with.
bool J1708NoPid()
{
    CWrapperState& state = CWrapperState::Instance();
    std::lock_guard<std::mutex> lock(state.TableLock());
    return state.m_ucJ1708NoPid != 0;
}

// The record comes by value because the command takes a non-const buffer; ucSize, not the size of
// the array, decides how many bytes go out.
int16_t SendFilterCommand(int16_t nCommand, int16_t nClientID, SMbxFilterRecord record, uint32_t* pulFilterID)
{
    return SendCommand(nCommand, nClientID, reinterpret_cast<char*>(record.aucBytes), record.ucSize, pulFilterID);
}

int16_t RemoveFilter(int16_t nClientID, uint32_t ulFilterID)
{
    // The filter id travels as a single byte, so only its low 8 bits reach the command.
    char chFilter = static_cast<char>(ulFilterID & 0xFFu);
    return SendCommand(CMD_REMOVE_FILTER, nClientID, &chFilter, 1, nullptr);
}

// Removes the filter *pulFilterID and installs its successor, whose id then
// replaces it; false when a command fails (a failed removal adds nothing).
bool ReplaceFilter(int16_t nClientID, int16_t nCommand, SMbxFilterRecord filter, uint32_t* pulFilterID)
{
    // The new id goes to a local first, so the caller's id changes only when both commands have
    // succeeded.
    uint32_t ulNewID = 0;
    if (RemoveFilter(nClientID, *pulFilterID) != RP1210_NO_ERRORS ||
        SendFilterCommand(nCommand, nClientID, filter, &ulNewID) != RP1210_NO_ERRORS) {
        return false;
    }
    *pulFilterID = ulNewID;
    return true;
}

// For a J1939 mailbox, for example, type 1 gives command 400 and type 0 gives command 4.
int16_t FilterCommand(uint8_t ucFilterType, int16_t nMailboxCommand, int16_t nCommand)
{
    return ucFilterType == FILTER_TYPE_MAILBOX ? nMailboxCommand : nCommand;
}

// The filter of a plain receive mailbox and the command that installs it;
// false for a protocol without one.
bool PlainFilter(uint8_t ucProtocol, bool bJ1939, const MailboxRecord& stRecord, bool bPdu1, SMbxFilterRecord* pFilter,
                 int16_t* pnCommand)
{
    // J1939 has to be tested before CAN: its mailboxes carry a CAN protocol number too and would
    // otherwise get a plain CAN filter.
    if (bJ1939) {
        *pFilter = MbxJ1939FilterRecord(stRecord.dwMailBoxIdent, stRecord.dwMailBoxIdentMask, bPdu1);
        *pnCommand = FilterCommand(stRecord.bFilterType, CMD_J1939_MAILBOX_FILTER, CMD_J1939_FILTER);
        return true;
    }
    // Any size other than 29 counts as an 11-bit identifier here, so the record must have passed
    // CheckReceiveRecord before.
    if (IsCanProtocol(ucProtocol)) {
        *pFilter =
            MbxCanFilterRecord(stRecord.bBitIdentSize == 29, stRecord.dwMailBoxIdent, stRecord.dwMailBoxIdentMask);
        *pnCommand = FilterCommand(stRecord.bFilterType, CMD_CAN_MAILBOX_FILTER, CMD_CAN_FILTER);
        return true;
    }
    if (ucProtocol == MBX_PROTOCOL_J1708) {
        *pFilter =
            MbxJ1708FilterRecord(stRecord.bMID, stRecord.bPID, stRecord.bMIDMask, stRecord.bPIDMask, J1708NoPid());
        *pnCommand = FilterCommand(stRecord.bFilterType, CMD_J1708_MAILBOX_FILTER, CMD_J1708_FILTER);
        return true;
    }
    // The outputs stay unset; callers must not use them and report success without installing a
    // filter.
    return false;
}

// The flow-control identifier and extended address are separate parameters because a load takes
// them from the descriptor and a renewal from the record.
bool ExtFilter(uint8_t ucProtocol, const MailboxRecordExt& stRecord, uint32_t ulFCIdent, uint8_t ucExtAddress,
               SMbxFilterRecord* pFilter, int16_t* pnCommand)
{
    // The last argument is the inverse of the record's field: an inhibit value of 0 turns padding
    // on.
    if (IsIso15765Protocol(ucProtocol)) {
        *pFilter = MbxIso15765FilterRecord(stRecord.bIdentSize == 29, stRecord.dwMailBoxIdent, ulFCIdent,
                                           stRecord.bEAEnabled != 0, ucExtAddress, stRecord.bDataPadInhibit == 0);
        *pnCommand = CMD_ISO15765_FILTER;
        return true;
    }
    if (IsKLineProtocol(ucProtocol)) {
        *pFilter = MbxKLineFilterRecord(stRecord.bIdentSize, stRecord.dwMailBoxIdent, stRecord.dwMailBoxIdentMask);
        *pnCommand = FilterCommand(stRecord.bFilterType, CMD_KLINE_MAILBOX_FILTER, CMD_KLINE_FILTER);
        return true;
    }
    return false;
}

}  // namespace

int32_t CheckReceiveRecord(uint8_t ucProtocol, bool bJ1939, const MailboxRecord& stRecord)
{
    if (bJ1939) {
        if (stRecord.bBitIdentSize != 29) {
            return MBX_ERR_ID_SIZE;
        }
        // 1785 is the largest J1939 transport message: 255 packets of 7 bytes.
        return stRecord.wDataCount > J1939_DATA_MAX ? MBX_ERR_DATA_COUNT : MBX_SUCCESS;
    }
    if (IsCanProtocol(ucProtocol)) {
        if (stRecord.bBitIdentSize != 11 && stRecord.bBitIdentSize != 29) {
            return MBX_ERR_ID_SIZE;
        }
        return stRecord.wDataCount > CAN_DATA_MAX ? MBX_ERR_DATA_COUNT : MBX_SUCCESS;
    }
    if (ucProtocol == MBX_PROTOCOL_J1708) {
        return stRecord.wDataCount > J1708_DATA_MAX ? MBX_ERR_DATA_COUNT : MBX_SUCCESS;
    }
    // Other protocols pass unchecked, which matches PlainFilter building no filter for them.
    return MBX_SUCCESS;
}

int32_t CheckReceiveRecordExt(uint8_t ucProtocol, const MailboxRecordExt& stRecord)
{
    if (IsIso15765Protocol(ucProtocol)) {
        if (stRecord.bIdentSize != 11 && stRecord.bIdentSize != 29) {
            return MBX_ERR_ID_SIZE;
        }
        // With extended addressing the address byte counts as data, so 4098 is accepted and 4099
        // refused; without it 4098 is already too many.
        const uint32_t ulLimit = ISO15765_DATA_MAX + (stRecord.bEAEnabled != 0 ? 1u : 0u);
        return stRecord.wDataCount > ulLimit ? MBX_ERR_DATA_COUNT : MBX_SUCCESS;
    }
    if (IsKLineProtocol(ucProtocol)) {
        // For K-line only the header size is checked; the data count is not limited here.
        return stRecord.bIdentSize >= 1 && stRecord.bIdentSize <= MBX_KLINE_HEADER_MAX ? MBX_SUCCESS : MBX_ERR_ID_SIZE;
    }
    return MBX_SUCCESS;
}

int32_t LoadReceiveFilter(int16_t nClientID, uint8_t ucProtocol, bool bJ1939, const MailBoxDesc& stDesc,
                          MailboxRecord& stRecord, uint32_t* pulFilterID)
{
    *pulFilterID = 0;
    if (stDesc.FltrType > FILTER_TYPE_MAILBOX) {
        return MBX_ERR_NOT_SUPPORTED;
    }
    // The receive fields, checked as the renewal checks them.
    MailboxRecord& stFill = stRecord;
    // The record is filled before it is checked, so a refused load leaves the descriptor's values
    // in it.
    stFill.bTransmit = 0;
    stFill.bFilterType = stDesc.FltrType;
    stFill.wDataCount = stDesc.DataCnt;
    if (ucProtocol == MBX_PROTOCOL_J1708) {
        stFill.bMID = stDesc.MID;
        stFill.bPID = stDesc.PID;
        stFill.bMIDMask = stDesc.Mmask;
        stFill.bPIDMask = stDesc.Pmask;
    } else if (IsCanProtocol(ucProtocol)) {
        // J1939 mailboxes get their identifier fields through this branch as well, and the 29-bit
        // check below depends on it.
        stFill.bBitIdentSize = stDesc.BitIdSz;
        stFill.dwMailBoxIdent = stDesc.MboxId;
        stFill.dwMailBoxIdentMask = stDesc.MboxIdMsk;
    }
    const int32_t lCheck = CheckReceiveRecord(ucProtocol, bJ1939, stFill);
    if (lCheck != MBX_SUCCESS) {
        return lCheck;
    }
    SMbxFilterRecord filter;
    int16_t nCommand = 0;
    if (!PlainFilter(ucProtocol, bJ1939, stFill, true, &filter, &nCommand)) {
        // Success with a filter id of 0: the mailbox is loaded but has no filter.
        return MBX_SUCCESS;
    }
    if (SendFilterCommand(nCommand, nClientID, filter, pulFilterID) != RP1210_NO_ERRORS) {
        return MBX_ERR_RP1210_FAILED;
    }
    // The address is needed only when data can arrive in several packets. With ExtPtr 1 and
    // TransType 0x02, a DataCnt of 9 leads to a claim and 8 does not; TransType 0x08 has neither
    // transport bit and never does.
    const bool bTransport = bJ1939 && stDesc.ExtPtr != 0 && stDesc.DataCnt > J1939_SINGLE_FRAME_MAX &&
                            (stDesc.TransType & TRANS_TYPE_TRANSPORT) != 0;
    if (bTransport && ClaimTransportAddress(nClientID, stDesc.CTSSrc) != RP1210_NO_ERRORS) {
        RemoveFilter(nClientID, *pulFilterID);  // nothing is loaded: the filter goes again
        return MBX_ERR_RP1210_FAILED;
    }
    return MBX_SUCCESS;
}

int32_t LoadReceiveFilterExt(int16_t nClientID, uint8_t ucProtocol, const MailBoxDescExt& stDesc,
                             MailboxRecordExt& stRecord, uint32_t* pulFilterID)
{
    *pulFilterID = 0;
    // ISO 15765 is held to type 0 because ExtFilter has a single command for it and would ignore
    // the type.
    if (stDesc.FltrType > FILTER_TYPE_MAILBOX || (IsIso15765Protocol(ucProtocol) && stDesc.FltrType != 0)) {
        return MBX_ERR_NOT_SUPPORTED;
    }
    stRecord.bTransmit = 0;
    stRecord.bFilterType = stDesc.FltrType;
    stRecord.bIdentSize = stDesc.BitIdSz;
    stRecord.dwMailBoxIdent = stDesc.MboxId;
    stRecord.dwMailBoxIdentMask = stDesc.MboxIdMsk;
    stRecord.wDataCount = stDesc.DataCnt;
    stRecord.dwFCIdent = 0;  // set by an update only; the filter takes the descriptor's
    if (IsIso15765Protocol(ucProtocol)) {
        stRecord.bEAEnabled = stDesc.bEAEnabled;
        stRecord.bDataPadInhibit = stDesc.DataPadInh;
    }
    const int32_t lCheck = CheckReceiveRecordExt(ucProtocol, stRecord);
    if (lCheck != MBX_SUCCESS) {
        return lCheck;
    }
    const void* pvData = stDesc.vpData;
    // The first byte of the caller's data is the extended address, or 0 without data. It is read
    // for every protocol, so a non-null vpData must point to at least one readable byte.
    const uint8_t ucExtAddress = pvData != nullptr ? *static_cast<const uint8_t*>(pvData) : 0;
    SMbxFilterRecord filter;
    int16_t nCommand = 0;
    if (!ExtFilter(ucProtocol, stRecord, stDesc.FCId, ucExtAddress, &filter, &nCommand)) {
        return MBX_SUCCESS;
    }
    return SendFilterCommand(nCommand, nClientID, filter, pulFilterID) == RP1210_NO_ERRORS ? MBX_SUCCESS
                                                                                           : MBX_ERR_RP1210_FAILED;
}

void UnloadReceiveFilter(int16_t nClientID, uint32_t ulFilterID, bool bLastOfProtocol)
{
    // The result is ignored, so an unload carries on even when the removal fails.
    RemoveFilter(nClientID, ulFilterID);
    if (bLastOfProtocol) {
        SendCommand(CMD_DISCARD_FILTERS, nClientID, nullptr, 0, nullptr);
    }
}

// The record is not checked here, so the caller has to run CheckReceiveRecord first. Failures give
// MBX_ERR_RP1210_CALL, where a load gives MBX_ERR_RP1210_FAILED.
int32_t RenewReceiveFilter(int16_t nClientID, uint8_t ucProtocol, bool bJ1939, const MailboxRecord& stRecord,
                           uint8_t ucClaimFlags, uint32_t* pulFilterID)
{
    SMbxFilterRecord filter;
    int16_t nCommand = 0;
    if (!PlainFilter(ucProtocol, bJ1939, stRecord, false, &filter, &nCommand)) {
        return MBX_SUCCESS;
    }
    if (!ReplaceFilter(nClientID, nCommand, filter, pulFilterID)) {
        return MBX_ERR_RP1210_CALL;
    }
    // The address of the claim is byte 10 of the record, which no field names.
    const bool bTransport = bJ1939 && stRecord.bExtendedPtrMode != 0 && stRecord.wDataCount > J1939_SINGLE_FRAME_MAX &&
                            (ucClaimFlags & TRANS_TYPE_TRANSPORT) != 0;
    // The fields before it take 1 + 1 + 1 + 3 + 4 = 10 bytes, which puts uchUnused3 at offset 10.
    // If the claim fails, the new filter stays installed and *pulFilterID already names it.
    if (bTransport && ClaimTransportAddress(nClientID, stRecord.uchUnused3) != RP1210_NO_ERRORS) {
        return MBX_ERR_RP1210_CALL;
    }
    return MBX_SUCCESS;
}

int32_t RenewReceiveFilterExt(int16_t nClientID, uint8_t ucProtocol, const MailboxRecordExt& stRecord,
                              uint32_t* pulFilterID)
{
    SMbxFilterRecord filter;
    int16_t nCommand = 0;
    // A load stores 0 as the record's flow-control identifier, so the real one must be written to
    // the record before this call.
    if (!ExtFilter(ucProtocol, stRecord, stRecord.dwFCIdent, MbxMailboxExtAddress(stRecord), &filter, &nCommand)) {
        return MBX_SUCCESS;
    }
    return ReplaceFilter(nClientID, nCommand, filter, pulFilterID) ? MBX_SUCCESS : MBX_ERR_RP1210_CALL;
}

int16_t ClaimTransportAddress(int16_t nClientID, uint8_t ucAddress)
{
    // The NAME of every address the wrapper claims (bus order).
    static const uint8_t kTransportName[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // Address, NAME, and a last byte left 0.
    char achClaim[10] = {};
    // For address 0xF9 the command carries F9 11 22 33 44 55 66 77 88 00.
    achClaim[0] = static_cast<char>(ucAddress);
    for (size_t i = 0; i < sizeof(kTransportName); ++i) {
        achClaim[1 + i] = static_cast<char>(kTransportName[i]);
    }
    return SendCommand(CMD_PROTECT_ADDRESS, nClientID, achClaim, static_cast<int16_t>(sizeof(achClaim)), nullptr);
}
