// The names in the export table of a Windows DLL, read from the file's
// bytes: the DOS header leads to the PE header, its first data directory to
// the export directory, and the section table turns each relative address
// into a file offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kvxtest {

class CPeImage {
public:
    explicit CPeImage(std::vector<uint8_t> vecBytes) : m_vecBytes(std::move(vecBytes)) {}

    // The export names, or nothing when the file is no PE image with an
    // export table inside its bounds.
    std::optional<std::set<std::string>> ExportNames() const
    {
        const std::optional<uint32_t> peOffset = U32(0x3C);
        if (U16(0) != std::optional<uint32_t>(0x5A4D) || !peOffset ||
            U32(*peOffset) != std::optional<uint32_t>(0x4550)) {
            return std::nullopt;  // no "MZ" or no "PE\0\0"
        }
        const size_t nCoff = size_t{*peOffset} + 4;
        const std::optional<uint32_t> sections = U16(nCoff + 2);
        const std::optional<uint32_t> optionalSize = U16(nCoff + 16);
        const size_t nOptional = nCoff + 20;
        const std::optional<uint32_t> magic = U16(nOptional);
        if (!sections || !optionalSize || !magic || (*magic != 0x10B && *magic != 0x20B)) {
            return std::nullopt;
        }
        const size_t nDirectories = nOptional + (*magic == 0x20B ? 112u : 96u);
        const SSectionTable table{nOptional + *optionalSize, *sections};
        const std::optional<size_t> exportDir = FileOffset(table, U32(nDirectories));
        if (!exportDir) {
            return std::nullopt;
        }
        const std::optional<uint32_t> nameCount = U32(*exportDir + 24);
        const std::optional<size_t> names = FileOffset(table, U32(*exportDir + 32));
        if (!nameCount || !names) {
            return std::nullopt;
        }
        std::set<std::string> setNames;
        for (uint32_t i = 0; i < *nameCount; ++i) {
            const std::optional<size_t> name = FileOffset(table, U32(*names + 4u * size_t{i}));
            if (!name) {
                return std::nullopt;
            }
            std::string strName;
            for (size_t n = *name; n < m_vecBytes.size() && m_vecBytes[n] != 0; ++n) {
                strName += static_cast<char>(m_vecBytes[n]);
            }
            setNames.insert(strName);
        }
        return setNames;
    }

private:
    struct SSectionTable {
        size_t nAt;
        uint32_t ulCount;
    };

    std::optional<uint32_t> U16(size_t nAt) const
    {
        if (nAt + 2 > m_vecBytes.size()) {
            return std::nullopt;
        }
        return static_cast<uint32_t>(m_vecBytes[nAt] | (m_vecBytes[nAt + 1] << 8));
    }
    std::optional<uint32_t> U32(size_t nAt) const
    {
        const std::optional<uint32_t> low = U16(nAt);
        const std::optional<uint32_t> high = U16(nAt + 2);
        if (!low || !high) {
            return std::nullopt;
        }
        return *low | (*high << 16);
    }
    // The file offset of a relative address, through the section that holds it.
    std::optional<size_t> FileOffset(const SSectionTable& table, std::optional<uint32_t> rva) const
    {
        if (!rva || *rva == 0) {
            return std::nullopt;
        }
        for (uint32_t i = 0; i < table.ulCount; ++i) {
            const size_t nSection = table.nAt + 40u * size_t{i};
            const std::optional<uint32_t> virtualSize = U32(nSection + 8);
            const std::optional<uint32_t> virtualAddress = U32(nSection + 12);
            const std::optional<uint32_t> rawPointer = U32(nSection + 20);
            if (!virtualSize || !virtualAddress || !rawPointer) {
                return std::nullopt;
            }
            if (*rva >= *virtualAddress && *rva - *virtualAddress < *virtualSize) {
                return size_t{*rawPointer} + (*rva - *virtualAddress);
            }
        }
        return std::nullopt;
    }

    std::vector<uint8_t> m_vecBytes;
};

inline std::optional<std::set<std::string>> PeExportNames(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::vector<uint8_t> vecBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return CPeImage(std::move(vecBytes)).ExportNames();
}

}  // namespace kvxtest
