// The descriptor of a transmit mailbox of either form, as the transmit tests
// of both test programs build them.
#pragma once

#include <cstdint>

#include "mailbox/Mailbridge.h"

namespace mailboxtest {

template <typename TDesc>
TDesc TransmitDesc(uint8_t ucProtocol, uint8_t ucIdSize, uint32_t ulId, int16_t nCount, uint32_t ulIntervalMs,
                   void* pData, uint16_t wDataCount)
{
    TDesc stDesc{};
    stDesc.Protocol = ucProtocol;
    stDesc.RemoteData = 1;
    stDesc.BitIdSz = ucIdSize;
    stDesc.MboxId = ulId;
    stDesc.BroadcastCount = nCount;
    stDesc.BroadcastTime = ulIntervalMs;
    stDesc.DataCnt = wDataCount;
    stDesc.vpData = pData;
    return stDesc;
}

}  // namespace mailboxtest
