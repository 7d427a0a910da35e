// The library's list of channel-class rows: which class serves a protocol id
// in which form, and how many channels of an id may exist at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/J2534Defs.h"
#include "protocols/ChannelClassList.h"

namespace {

// Null becomes a text of its own because a std::string must not be built from a null pointer.
// Comparing strings also compares the names themselves and not the addresses of the literals.
std::string ClassName(const char* pszClass)
{
    return pszClass == nullptr ? "(none)" : pszClass;
}
std::string ClassName(const SChannelClassRow* pRow)
{
    // Both branches have type const char*, so this calls the overload above and does not recurse.
    // A missing row and a row without a class name read the same.
    return ClassName(pRow == nullptr ? nullptr : pRow->pszClass);
}

// The class depends on the id and the form together, while the limit is asked for by id alone.
// That is why an id without a class in either form, such as 0x800E, can still have a limit of 4.
TEST(ChannelClassList, ServesEachProtocolIdInItsFormWithItsLimit)
{
    struct SCase {
        uint32_t ulProtocolID;
        bool bLogical;
        const char* pszClass;  // null: no class
        uint32_t ulMaxChannels;
    };
    // Ranges are probed at their edges: 0x9280 and 0x9284 are served as logical channels, while
    // 0x927F and 0x9285 just outside are not. Ids that the list does not serve, such as 0 or
    // 0x9000, expect a limit of 1.
    const SCase aCases[] = {
        {0, false, nullptr, 1},
        {J1850VPW, false, "CJ1850VPW", 1},
        {J1850PWM, false, "CJ1850PWM", 1},
        {ISO9141, false, "CISO9141", 1},
        {ISO14230, false, "CISO14230", 1},
        {CAN, false, "CCAN", 1},
        {CAN, true, nullptr, 1},
        {ISO15765, false, nullptr, 1},
        {ISO15765, true, "CISO15765_LOGICAL", 1},
        {SCI_A_ENGINE, false, "CSCI", 1},
        {SCI_A_TRANS, false, nullptr, 1},
        {SCI_B_TRANS, false, nullptr, 1},
        {0x8004, false, nullptr, 4},
        {0x8005, false, nullptr, 4},
        {0x8005, true, "CISO15765_LOGICAL", 4},
        {0x8006, false, nullptr, 1},
        {0x8007, false, nullptr, 1},
        {0x8007, true, "CSWISO15765_LOGICAL", 1},
        {0x8008, false, "CSWCAN", 1},
        {0x8009, false, "CGMUART", 1},
        {0x800A, false, "CJ2818", 1},
        {0x800B, false, "CDIAGH", 1},
        {0x800C, false, nullptr, 4},
        {0x800C, true, "CJ1939_LOGICAL", 4},
        {0x800D, false, "CJ1708", 1},
        {0x800E, false, nullptr, 4},
        {0x800E, true, nullptr, 4},
        {0x800F, false, "CFTCAN", 1},
        {0x8010, true, "CFTISO15765_LOGICAL", 1},
        {CAN_FD_PS, false, "CCAN_FD", 2},
        {CAN_FD_PS, true, nullptr, 2},
        {ISO15765_FD_PS, false, nullptr, 2},
        {ISO15765_FD_PS, true, "CISO15765_FD_LOGICAL", 2},
        {0x8013, false, nullptr, 1},
        {0x9000, false, nullptr, 1},
        {0x927F, true, nullptr, 1},
        {0x9280, false, nullptr, 1},
        {0x9280, true, "CISO15765_LOGICAL", 1},
        {0x9284, true, "CISO15765_LOGICAL", 1},
        {0x9285, true, nullptr, 1},
        {0x9380, true, "CSWISO15765_LOGICAL", 1},
        {0x9381, true, nullptr, 1},
        {0x9500, true, "CFTISO15765_LOGICAL", 1},
        {0x9501, true, "CFTISO15765_LOGICAL", 1},
        {0x9502, true, nullptr, 1},
        {0x9700, true, "CJ1939_LOGICAL", 1},
        {0x9704, true, "CJ1939_LOGICAL", 1},
        {0x9705, true, nullptr, 1},
        {0x9900, true, "CISO15765_FD_LOGICAL", 1},
        {0x9902, true, "CISO15765_FD_LOGICAL", 1},
        {0x9903, true, nullptr, 1},
        {CCD, false, "CCCD", 1},
        {CCD, true, nullptr, 1},
    };
    const CChannelClassTable& list = ChannelClassList();
    for (const auto& c : aCases) {
        // Adds the id and form to a failure message, since the expectations in the loop share the
        // same source lines.
        SCOPED_TRACE(::testing::Message() << std::hex << "0x" << c.ulProtocolID << (c.bLogical ? " logical" : ""));
        EXPECT_EQ(ClassName(list.Find(c.ulProtocolID, c.bLogical)), ClassName(c.pszClass));
        EXPECT_EQ(list.MaxChannelsOf(c.ulProtocolID), c.ulMaxChannels);
    }
}

// A protocol id sits in one range of the list at most: a second range would
// never serve it, and its limit would depend on the order of the rows.
TEST(ChannelClassList, NamesEachProtocolIdOnceWithALimitOfAtLeastOne)
{
    // Keeps the class name beside a copy of its range, so that a clash can name both sides.
    struct SNamed {
        const char* pszClass;
        SChannelProtocolRange stRange;
    };
    // Ranges of all rows go into one flat list first, so the check below finds clashes within a
    // row as well as between rows.
    std::vector<SNamed> vecRanges;
    const CChannelClassTable& list = ChannelClassList();
    for (size_t i = 0; i < list.RowCount(); ++i) {
        const SChannelClassRow& row = list.Row(i);
        EXPECT_GT(row.nRanges, 0u) << ClassName(&row);
        for (size_t j = 0; j < row.nRanges; ++j) {
            const SChannelProtocolRange& stRange = row.pRanges[j];
            // Both ends belong to the range, so equal ends are a valid range of one id. The
            // overlap check below relies on the ends being in order.
            EXPECT_LE(stRange.ulFirstID, stRange.ulLastID) << ClassName(&row);
            EXPECT_GE(stRange.ulMaxChannels, 1u) << ClassName(&row);
            vecRanges.push_back({row.pszClass, stRange});
        }
    }
    for (size_t i = 0; i < vecRanges.size(); ++i) {
        // Starting after i compares each pair once and never a range with itself.
        for (size_t j = i + 1; j < vecRanges.size(); ++j) {
            const SChannelProtocolRange& a = vecRanges[i].stRange;
            const SChannelProtocolRange& b = vecRanges[j].stRange;
            // Two ranges are apart only if one ends before the other begins, so a single shared
            // end id already counts as a clash. The larger of the two first ids, printed on
            // failure, is the lowest id they share.
            EXPECT_TRUE(a.ulLastID < b.ulFirstID || b.ulLastID < a.ulFirstID)
                << ClassName(vecRanges[i].pszClass) << " and " << ClassName(vecRanges[j].pszClass) << " both name 0x"
                << std::hex << std::max(a.ulFirstID, b.ulFirstID);
        }
    }
}

}  // namespace
