// The message filters of one protocol server as the host starts them with
// Start_Filter, in the server's layout, and the pass/block decision on a
// message (the bytes the server reports: for CAN the 4-byte id, then data).
//
// Start_Filter layouts (P pattern bytes = M mask bytes):
//   A  [kind][M][pattern][mask]                                  serial servers
//   B  [kind][29-bit][M][pattern][mask]                          CAN servers
//   C  [kind][0][addressing][M][pattern][mask][flow-control msg] ISO 15765 servers
//   J  [kind][29-bit][M][pattern][mask]                          J1939 servers
// kind: 1 pass, 2 block, 3 flow control (layout C only, which then carries
// the flow-control message), 4 exclusive.
// A message passes when no block filter matches it and a pass or
// flow-control filter does, or when exclusive filters are set and none of
// them matches it; without such filters nothing passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace kvxsim {

class CServerFilterSet {
public:
    enum class ELayout { A, B, C, J };
    static constexpr uint8_t kPass = 1;
    static constexpr uint8_t kBlock = 2;
    static constexpr uint8_t kFlowControl = 3;
    static constexpr uint8_t kExclusive = 4;
    static constexpr size_t kMaxFilters = 100;

    struct SFilter {
        uint8_t ucKind = 0;
        uint8_t ucAddressing = 0;  // layout C: bit 0 29-bit, bit 1 extended address, bit 2 pad
        bool b29Bit = false;       // layouts B and J
        std::vector<uint8_t> vPattern;
        std::vector<uint8_t> vMask;
        std::vector<uint8_t> vFlowControl;  // layout C, kind 3
    };

    enum class EStart { Started, BadData, Full };

    // Reads the data of a Start_Filter; the new filter's id (1..255) in *pucId.
    EStart Start(ELayout eLayout, const std::vector<uint8_t>& vData, uint8_t* pucId);
    bool Stop(uint8_t ucId);
    void Clear() { m_mapFilters.clear(); }
    size_t Count() const { return m_mapFilters.size(); }

    bool Passes(const uint8_t* pMessage, size_t nSize) const;
    // The flow-control filter whose pattern the message matches (its id in
    // *pucId when asked), or null.
    const SFilter* FlowControlFor(const uint8_t* pMessage, size_t nSize, uint8_t* pucId = nullptr) const;
    const SFilter* Find(uint8_t ucId) const;

    static bool Parse(ELayout eLayout, const std::vector<uint8_t>& vData, SFilter& filter);
    static bool Matches(const SFilter& filter, const uint8_t* pMessage, size_t nSize);

private:
    std::map<uint8_t, SFilter> m_mapFilters;  // by id
};

}  // namespace kvxsim
