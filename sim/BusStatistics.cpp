/*
 * Counts bus events in an array indexed by statistic id. Width sets both the limit at which Add
 * stops and the number of bytes that Read appends, so a counter that has grown by Add fits its
 * reply.
 */
#include "sim/BusStatistics.h"

namespace kvxsim {

size_t CBusStatistics::Width(uint8_t ucId)
{
    if (ucId >= kFramesReceived && ucId <= kBusErrors) {
        return 4;
    }
    if (ucId >= kBusOffCount && ucId <= kPeakLoad) {
        return 2;
    }
    return 1;
}

void CBusStatistics::OnReceived(bool b29Bit)
{
    Add(kFramesReceived);
    Add(b29Bit ? kExtReceived : kStdReceived);
}

void CBusStatistics::OnSent(bool b29Bit)
{
    Add(kFramesSent);
    Add(b29Bit ? kExtSent : kStdSent);
}

void CBusStatistics::Add(EId eId, uint32_t ulCount)
{
    // A narrow statistic stops at the largest value that its reply holds.
    const size_t nWidth = Width(eId);
    // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t ulMax = nWidth == 4 ? 0xFFFFFFFFu : (1u << (8 * nWidth)) - 1;
    uint32_t& ulValue = m_aValues[eId];
    // Compares the room left, so the sum cannot wrap: at 65530 of 65535 the room is 5, and adding
    // 10 stops at 65535.
    ulValue = ulMax - ulValue < ulCount ? ulMax : ulValue + ulCount;
}

void CBusStatistics::Set(EId eId, uint32_t ulValue)
{
    m_aValues[eId] = ulValue;
}

uint32_t CBusStatistics::Value(uint8_t ucId) const
{
    return IsValid(ucId) ? m_aValues[ucId] : 0;
}

void CBusStatistics::Read(uint8_t ucId, std::vector<uint8_t>& vOut) const
{
    const uint32_t ulValue = Value(ucId);
    for (size_t nByte = Width(ucId); nByte > 0; --nByte) {
        vOut.push_back(static_cast<uint8_t>(ulValue >> (8 * (nByte - 1))));
    }
}

void CBusStatistics::Clear(uint8_t ucId)
{
    if (IsValid(ucId)) {
        m_aValues[ucId] = 0;
    }
}

void CBusStatistics::ClearAll()
{
    m_aValues.fill(0);
}

}  // namespace kvxsim
