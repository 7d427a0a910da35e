// SChannelClassRow: one row of the channel manager's class table. A row names
// a channel class, the form in which it serves its protocol ids (a channel of
// PassThruConnect or a logical channel of PassThruLogicalConnect), how many
// channels of each id may exist at once, and the function that builds its
// object. Each class of protocols/ defines its row beside itself (a static
// ClassRow()); the library's list of rows is protocols/ChannelClassList.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

class CProtocolBase;
class CDeviceBase;
class CTraceLogFile;
class CDataLogFile;

// The protocol ids ulFirstID .. ulLastID; at most ulMaxChannels channels of
// each id exist at once (counted over both forms, checked for PassThruConnect).
struct SChannelProtocolRange {
    uint32_t ulFirstID;
    uint32_t ulLastID;
    uint32_t ulMaxChannels;
};

// Builds the class's object with the loggers that its constructor takes;
// null when the object could not be made.
using ChannelClassFactory = CProtocolBase* (*)(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);

struct SChannelClassRow {
    const char* pszClass;  // null: no class serves the ids; the row only gives their limits
    bool bLogical;         // the form: true for logical channels
    const SChannelProtocolRange* pRanges;
    size_t nRanges;
    ChannelClassFactory pfnCreate;  // null: the class is not part of the library yet

    // The range that lists the protocol id; null when the row does not.
    const SChannelProtocolRange* RangeOf(uint32_t ulProtocolID) const
    {
        for (size_t i = 0; i < nRanges; ++i) {
            if (ulProtocolID >= pRanges[i].ulFirstID && ulProtocolID <= pRanges[i].ulLastID) {
                return &pRanges[i];
            }
        }
        return nullptr;
    }
};

// The factories of the two constructor forms of the channel classes:
// (device, trace logger) and (device, trace logger, data logger).
template <class TChannel>
CProtocolBase* CreateChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* /*pDataLog*/)
{
    return new (std::nothrow) TChannel(pDevice, pTraceLog);
}
template <class TChannel>
CProtocolBase* CreateChannelWithDataLog(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
{
    return new (std::nothrow) TChannel(pDevice, pTraceLog, pDataLog);
}
