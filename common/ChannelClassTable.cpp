/*
 * Scans the rows in table order, so when several rows match an id, the earliest one decides.
 */
#include "common/ChannelClassTable.h"

const SChannelClassRow* CChannelClassTable::Find(uint32_t ulProtocolID, bool bLogical) const
{
    for (size_t i = 0; i < m_nRows; ++i) {
        const SChannelClassRow& row = Row(i);
        if (row.pszClass != nullptr && row.bLogical == bLogical && row.RangeOf(ulProtocolID) != nullptr) {
            return &row;
        }
    }
    return nullptr;
}

uint32_t CChannelClassTable::MaxChannelsOf(uint32_t ulProtocolID) const
{
    // Unlike Find, this also accepts rows without a class, since they carry limits.
    for (size_t i = 0; i < m_nRows; ++i) {
        if (const SChannelProtocolRange* pRange = Row(i).RangeOf(ulProtocolID)) {
            return pRange->ulMaxChannels;
        }
    }
    return 1;
}
