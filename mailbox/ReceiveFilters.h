// The filters of receive mailboxes in the RP1210 layer: installed when a
// receive mailbox is loaded, renewed by its update, removed when it is
// unloaded. Called inside an export, without the table lock.
#pragma once

#include <cstdint>

#include "mailbox/Mailbridge.h"

// Checks the descriptor of a receive mailbox being loaded, installs its
// filter on the data link's client and fills the receive fields of the table
// record (the common fields are filled by the loading). A mailbox status;
// *pulFilterID gets the layer's filter id on success.
int32_t LoadReceiveFilter(int16_t nClientID, uint8_t ucProtocol, bool bJ1939, const MailBoxDesc& stDesc,
                          MailboxRecord& stRecord, uint32_t* pulFilterID);
int32_t LoadReceiveFilterExt(int16_t nClientID, uint8_t ucProtocol, const MailBoxDescExt& stDesc,
                             MailboxRecordExt& stRecord, uint32_t* pulFilterID);
// Removes one receive mailbox's filter; with bLastOfProtocol also discards
// the client's filters (no receive mailbox of the protocol is left).
void UnloadReceiveFilter(int16_t nClientID, uint32_t ulFilterID, bool bLastOfProtocol);

// The checks of an updated receive mailbox's table record, as at loading:
// MBX_ERR_ID_SIZE, MBX_ERR_DATA_COUNT or MBX_SUCCESS.
int32_t CheckReceiveRecord(uint8_t ucProtocol, bool bJ1939, const MailboxRecord& stRecord);
int32_t CheckReceiveRecordExt(uint8_t ucProtocol, const MailboxRecordExt& stRecord);
// Renews an updated receive mailbox's filter from its table record: the old
// filter (*pulFilterID) is removed, the new one added and its id written to
// *pulFilterID. J1939 also claims the address that the update names
// (ucClaimFlags: byte 17 of the caller's copy). MBX_ERR_RP1210_CALL when a
// command fails (a failed removal adds nothing), else MBX_SUCCESS.
int32_t RenewReceiveFilter(int16_t nClientID, uint8_t ucProtocol, bool bJ1939, const MailboxRecord& stRecord,
                           uint8_t ucClaimFlags, uint32_t* pulFilterID);
int32_t RenewReceiveFilterExt(int16_t nClientID, uint8_t ucProtocol, const MailboxRecordExt& stRecord,
                              uint32_t* pulFilterID);

// Claims a J1939 address for transport on the client with the wrapper's own
// NAME (11 22 33 44 55 66 77 88): the layer's status of the claim. Transmit
// and receive mailboxes that use transport both claim this way.
int16_t ClaimTransportAddress(int16_t nClientID, uint8_t ucAddress);
