// What the Fleetbridge library shows an application: its dynamic symbol
// table (its export table on Windows) holds the thirteen RP1210 functions
// and no other name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "platform/PlatformDefs.h"
#include "support/PeExportNames.h"

// The fixture unloads the library after each test. What the library makes at
// load or at first use and keeps until the process ends (never freed by
// design) then shows as lost, with the unloaded library's frames unreadable:
// only the loader's and the tests' frames name such an allocation. (Kept
// loaded, the same tests leak nothing; the library's own code is checked
// for leaks by the tests that link it.)
KVX_EXPORT const char* __lsan_default_suppressions()
{
    return "leak:call_init\nleak:tests/rp1210/lib/\n";
}

namespace {

using fleetbridgelibtest::kExportNames;

template <typename T>
T Field(const std::vector<char>& vFile, uint64_t ullOffset)
{
    T value{};
    if (ullOffset + sizeof(T) <= vFile.size()) {
        std::memcpy(&value, vFile.data() + ullOffset, sizeof(T));
    }
    return value;
}

// The names that a 64-bit ELF library defines in its dynamic symbol table
// (what the loader can bind to); empty for any other file.
[[maybe_unused]] std::set<std::string> DefinedDynamicNames(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    const std::vector<char> vFile((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> setNames;
    if (vFile.size() < 64 ||
        std::memcmp(vFile.data(),
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        vFile[4] != 2) {
        return setNames;
    }
    constexpr uint32_t kDynSym = 11;
    constexpr uint64_t kSectionSize = 64;
    constexpr uint64_t kSymbolSize = 24;
    const uint64_t ullSections = Field<uint64_t>(vFile, 0x28);
    const uint16_t usCount = Field<uint16_t>(vFile, 0x3C);
    for (uint16_t i = 0; i < usCount; ++i) {
        const uint64_t ullSection = ullSections + i * kSectionSize;
        if (Field<uint32_t>(vFile, ullSection + 4) != kDynSym) {
            continue;
        }
        const uint64_t ullSymbols = Field<uint64_t>(vFile, ullSection + 24);
        const uint64_t ullSize = Field<uint64_t>(vFile, ullSection + 32);
        const uint32_t ulLink = Field<uint32_t>(vFile, ullSection + 40);
        const uint64_t ullStrings = Field<uint64_t>(vFile, ullSections + ulLink * kSectionSize + 24);
        for (uint64_t ullSymbol = ullSymbols; ullSymbol + kSymbolSize <= ullSymbols + ullSize;
             ullSymbol += kSymbolSize) {
            const uint32_t ulName = Field<uint32_t>(vFile, ullSymbol);
            const uint16_t usSection = Field<uint16_t>(vFile, ullSymbol + 6);
            if (ulName != 0 && usSection != 0 && ullStrings + ulName < vFile.size()) {
                setNames.insert(std::string(vFile.data() + ullStrings + ulName));
            }
        }
    }
    return setNames;
}

TEST(FleetbridgeExportsTest, DynamicSymbolTableHoldsOnlyTheRp1210Functions)
{
#if defined(_WIN32)
    const std::optional<std::set<std::string>> names = kvxtest::PeExportNames(FLEETBRIDGE_PATH);
    ASSERT_TRUE(names.has_value()) << "no export table read from " << FLEETBRIDGE_PATH;
    const std::set<std::string> setDefined = *names;
#else
    const std::set<std::string> setDefined = DefinedDynamicNames(FLEETBRIDGE_PATH);
#endif
    ASSERT_FALSE(setDefined.empty()) << "no exported names read from " << FLEETBRIDGE_PATH;
    const std::set<std::string> setAllowed(std::begin(kExportNames), std::end(kExportNames));
    for (const std::string& strName : setDefined) {
        EXPECT_EQ(setAllowed.count(strName), 1u) << "exported but not an RP1210 function: " << strName;
    }
    for (const std::string& strName : setAllowed) {
        EXPECT_EQ(setDefined.count(strName), 1u) << "RP1210 function not exported: " << strName;
    }
}

}  // namespace
