// The processor's brand text from its identification instruction.
#include "platform/CpuId.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace plat {

std::string CpuidBrand()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int uiMax = __get_cpuid_max(0x80000000u, nullptr);
    // The text fills the three leaves 0x80000002 to 0x80000004, so a processor whose highest
    // extended leaf is lower has none to read.
    if (uiMax < 0x80000004u) {
        return std::string();
    }
    char szBrand[49] = {};
    for (unsigned int uiLeaf = 0; uiLeaf < 3; ++uiLeaf) {
        unsigned int auiRegs[4] = {};
        __get_cpuid(0x80000002u + uiLeaf, &auiRegs[0], &auiRegs[1], &auiRegs[2], &auiRegs[3]);
        for (unsigned int uiReg = 0; uiReg < 4; ++uiReg) {
            for (unsigned int uiByte = 0; uiByte < 4; ++uiByte) {
                // Registers carry four characters each, lowest byte first: uiLeaf 1, uiReg 2,
                // uiByte 3 lands at 16 + 8 + 3 = 27. The highest index is 47, which leaves
                // szBrand[48] as the terminator.
                szBrand[uiLeaf * 16 + uiReg * 4 + uiByte] = static_cast<char>((auiRegs[uiReg] >> (8 * uiByte)) & 0xFF);
            }
        }
    }
    const std::string strBrand = szBrand;
    const size_t nStart = strBrand.find_first_not_of(" \t\r\n");
    if (nStart == std::string::npos) {
        return std::string();
    }
    return strBrand.substr(nStart, strBrand.find_last_not_of(" \t\r\n") - nStart + 1);
#else
    return std::string();
#endif
}

}  // namespace plat
