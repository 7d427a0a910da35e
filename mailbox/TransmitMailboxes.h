// Sending the messages of transmit mailboxes on their data links: once, or
// as a broadcast thread on a slot's table record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mailbox/MailboxSlots.h"
#include "mailbox/TransmitLayouts.h"

// What sending on a data link takes, read under the table lock.
struct SMbxTxLink {
    int16_t nClientID = kMbxNoClient;
    MBX_TX_LAYOUT eLayout = MBX_TX_LAYOUT::None;
    bool bNoPid = false;  // J1708: the link leaves out the PID
    bool bJ1939 = false;  // a CAN number initialised as J1939
};

// The link of a protocol number. Table lock held.
SMbxTxLink TxLinkOf(uint8_t ucProtocol);

// Builds the record's message and sends it once on the link's client with
// RP1210_SendMessage: MBX_SUCCESS, MBX_ERR_UNKNOWN_MAILBOX (no layout, or
// fields that fail their checks) or MBX_ERR_RP1210_CALL (the send was
// refused). Table lock not held.
template <typename TRecord>
int32_t SendRecord(const SMbxTxLink& stLink, const TRecord& stRecord);

// Sends the table record of a loaded transmit slot once. Table lock not held.
template <typename TRecord>
int32_t SendTableRecord(const SMbxSlotRef& stRef);

// Starts a broadcast thread on the table record of a loaded transmit slot,
// which has none running. Application side, table lock not held.
template <typename TRecord>
void StartBroadcast(const SMbxSlotRef& stRef);
// Stops and joins the slot's broadcast. Application side, table lock not held.
template <typename TRecord>
void StopBroadcast(const SMbxSlotRef& stRef);

// Logs up to 50 data bytes ("%02X " each, "..." after them when there are
// more) at the data level.
void LogDataBytes(const uint8_t* pData, size_t nCount);
// The data of a record: through its data pointer when set, else its own.
template <typename TRecord>
const uint8_t* RecordData(const TRecord& stRecord)
{
    return stRecord.vpData != nullptr ? static_cast<const uint8_t*>(stRecord.vpData) : stRecord.uchData;
}
// A mailbox or routine address in the log's 32-bit "0x%08X" and "0x%02x"
// fields.
uint32_t LogAddress(const void* pAddress);
template <typename TRoutine>
uint32_t LogRoutine(TRoutine pfRoutine)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pfRoutine));
}
