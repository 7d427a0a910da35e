// SMsgCopy: an owned copy of a PASSTHRU_MSG with its own data buffer of
// ulCapacity bytes; the tables of filters and repeat messages keep their
// masks and patterns this way.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "common/J2534Defs.h"

template <uint32_t ulCapacity>
struct SMsgCopy {
    PASSTHRU_MSG stMsg;
    uint8_t aucData[ulCapacity];

    // All nine fields; the data cut to ulCapacity bytes, the buffer fields
    // pointing at the copy's own buffer. Null when memory ran out.
    static std::unique_ptr<SMsgCopy> Create(const PASSTHRU_MSG* pMsg)
    {
        std::unique_ptr<SMsgCopy> pCopy(new (std::nothrow) SMsgCopy());
        if (!pCopy) {
            return pCopy;
        }
        pCopy->stMsg = *pMsg;
        const uint32_t ulSize = pMsg->ulDataSize < ulCapacity ? pMsg->ulDataSize : ulCapacity;
        if (ulSize > 0 && pMsg->pucDataBuffer != nullptr) {
            std::memcpy(pCopy->aucData, pMsg->pucDataBuffer, ulSize);
        }
        pCopy->stMsg.ulDataSize = ulSize;
        pCopy->stMsg.pucDataBuffer = pCopy->aucData;
        pCopy->stMsg.ulDataBufferSize = ulCapacity;
        return pCopy;
    }
};
