// Frees mailboxes of the wrapper's tables: each broadcast is stopped and its
// thread joined before its slot is freed. Called on an application's thread
// (inside an export), never with the table lock held.
#pragma once

#include <cstdint>

// The receive and/or transmit mailboxes of one data link (plain and
// extended).
void ReleaseMailboxes(uint8_t ucProtocol, bool bReceive, bool bTransmit);
// Every mailbox of every data link.
void ReleaseAllMailboxes();
// Frees one transmit mailbox after its counted confirmations: its broadcast
// is told to stop and the slot is freed; the thread is joined by the next
// application-side call that touches the slot. Safe on the delivery thread.
void ReleaseTransmitSlot(uint8_t ucProtocol, bool bExtended, uint32_t ulSlot);
