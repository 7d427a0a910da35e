/*
 * Parses filter requests into pattern and mask pairs, keeps them in a table by id and decides
 * which received messages get through. Start runs Parse on a local filter and stores it only if
 * the whole request is valid, so a refused request leaves the table as it was. Passes and
 * FlowControlFor both compare through Matches, over the same table. No method here takes a lock,
 * so callers on several threads must serialise their calls.
 */
#include "sim/ServerFilterSet.h"

namespace kvxsim {

// On false the output filter may be reset or half filled, so the caller must discard it.
bool CServerFilterSet::Parse(ELayout eLayout, const std::vector<uint8_t>& vData, SFilter& filter)
{
    // Offset of the mask length byte in each layout.
    const size_t nLengthAt = eLayout == ELayout::A ? 1 : (eLayout == ELayout::C ? 3 : 2);
    if (vData.size() <= nLengthAt) {
        return false;
    }
    const size_t nMask = vData[nLengthAt];
    const size_t nBody = nLengthAt + 1 + 2 * nMask;
    // This check must come before the iterators below, which would otherwise run past the data. In
    // layout A a mask length of 2 needs 1 + 1 + 2 * 2 = 6 bytes.
    if (nMask == 0 || vData.size() < nBody) {
        return false;
    }
    filter = SFilter();
    filter.ucKind = vData[0];
    const bool bIso = eLayout == ELayout::C;
    const bool bKindOk = filter.ucKind == kPass || filter.ucKind == kBlock || filter.ucKind == kExclusive ||
                         (bIso && filter.ucKind == kFlowControl);
    if (!bKindOk) {
        return false;
    }
    if (eLayout == ELayout::B || eLayout == ELayout::J) {
        if (vData[1] > 1) {
            return false;
        }
        filter.b29Bit = vData[1] == 1;
    }
    if (bIso) {
        filter.ucAddressing = vData[2];
        filter.b29Bit = (vData[2] & 1u) != 0;
    }
    const auto itPattern = vData.begin() + static_cast<std::ptrdiff_t>(nLengthAt + 1);
    filter.vPattern.assign(itPattern, itPattern + static_cast<std::ptrdiff_t>(nMask));
    filter.vMask.assign(itPattern + static_cast<std::ptrdiff_t>(nMask),
                        itPattern + static_cast<std::ptrdiff_t>(2 * nMask));
    if (bIso && filter.ucKind == kFlowControl) {
        // The flow-control message: a 4-byte id, with an extended address byte.
        filter.vFlowControl.assign(vData.begin() + static_cast<std::ptrdiff_t>(nBody), vData.end());
        return filter.vFlowControl.size() == 4 || filter.vFlowControl.size() == 5;
    }
    return vData.size() == nBody;
}

CServerFilterSet::EStart CServerFilterSet::Start(ELayout eLayout, const std::vector<uint8_t>& vData, uint8_t* pucId)
{
    SFilter filter;
    if (!Parse(eLayout, vData, filter)) {
        return EStart::BadData;
    }
    if (m_mapFilters.size() >= kMaxFilters) {
        return EStart::Full;
    }
    // Takes the lowest free id, so the id of a stopped filter is given out again; 0 is never used.
    for (unsigned uId = 1; uId <= 0xFF; ++uId) {
        const uint8_t ucId = static_cast<uint8_t>(uId);
        if (m_mapFilters.count(ucId) == 0) {
            m_mapFilters[ucId] = std::move(filter);
            *pucId = ucId;
            return EStart::Started;
        }
    }
    return EStart::Full;
}

bool CServerFilterSet::Stop(uint8_t ucId)
{
    return m_mapFilters.erase(ucId) != 0;
}

bool CServerFilterSet::Matches(const SFilter& filter, const uint8_t* pMessage, size_t nSize)
{
    if (nSize < filter.vMask.size()) {
        return false;
    }
    for (size_t i = 0; i < filter.vMask.size(); ++i) {
        // Only bits set in the mask count: pattern 0x12 with mask 0xF0 matches 0x1F, as 0x12 ^
        // 0x1F = 0x0D has no bit in 0xF0.
        if (((pMessage[i] ^ filter.vPattern[i]) & filter.vMask[i]) != 0) {
            return false;
        }
    }
    return true;
}

// A matching block filter wins over everything, whatever its place in the table. Exclusive filters
// let through what none of them matches, including messages shorter than their masks. With an
// empty table nothing passes.
bool CServerFilterSet::Passes(const uint8_t* pMessage, size_t nSize) const
{
    bool bPass = false;
    bool bExclusiveSet = false;
    bool bExclusiveMatch = false;
    for (const auto& entry : m_mapFilters) {
        const SFilter& filter = entry.second;
        const bool bMatch = Matches(filter, pMessage, nSize);
        if (filter.ucKind == kExclusive) {
            bExclusiveSet = true;
            bExclusiveMatch = bExclusiveMatch || bMatch;
            continue;
        }
        if (!bMatch) {
            continue;
        }
        if (filter.ucKind == kBlock) {
            return false;
        }
        bPass = true;
    }
    return bPass || (bExclusiveSet && !bExclusiveMatch);
}

// The returned pointer refers into the table, so it must not be used after Stop removes that
// filter.
const CServerFilterSet::SFilter* CServerFilterSet::FlowControlFor(const uint8_t* pMessage, size_t nSize,
                                                                  uint8_t* pucId) const
{
    for (const auto& entry : m_mapFilters) {
        if (entry.second.ucKind == kFlowControl && Matches(entry.second, pMessage, nSize)) {
            if (pucId != nullptr) {
                *pucId = entry.first;
            }
            return &entry.second;
        }
    }
    return nullptr;
}

const CServerFilterSet::SFilter* CServerFilterSet::Find(uint8_t ucId) const
{
    auto it = m_mapFilters.find(ucId);
    return it != m_mapFilters.end() ? &it->second : nullptr;
}

}  // namespace kvxsim
