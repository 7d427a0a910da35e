#include "mailbox/ReceiveFilters.h"

// Placeholder until the receive mailboxes land.
int32_t LoadReceiveFilter(int16_t, uint8_t, bool, const MailBoxDesc&, MailboxRecord&, uint32_t* pulFilterID)
{
    *pulFilterID = 0;
    return MBX_SUCCESS;
}
int32_t LoadReceiveFilterExt(int16_t, uint8_t, const MailBoxDescExt&, MailboxRecordExt&, uint32_t* pulFilterID)
{
    *pulFilterID = 0;
    return MBX_SUCCESS;
}
void UnloadReceiveFilter(int16_t, uint32_t, bool) {}
