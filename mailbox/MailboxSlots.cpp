#include "mailbox/MailboxSlots.h"

// Placeholder until the transmit mailboxes land: no slot holds a mailbox yet.
void ReleaseMailboxes(uint8_t, bool, bool) {}
void ReleaseAllMailboxes() {}
void ReleaseTransmitSlot(uint8_t, bool, uint32_t) {}
