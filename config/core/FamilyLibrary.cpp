/*
 * Wraps a J2534 library that is loaded at run time, so that a missing library or function becomes
 * a result the caller can handle. Load fills m_library, and each call then looks its export up by
 * name, casts it to the matching function type and passes the library's own status back. Text
 * results go through local buffers that are terminated before they become strings. QueryVersion
 * runs the whole sequence on a temporary object and needs no earlier Load.
 */
#include "config/core/FamilyLibrary.h"

#include <vector>

#include "platform/PlatformDefs.h"

namespace {

using PassThruOpenFn = int32_t(KVX_API*)(const void* pName, uint32_t* pulDeviceId);
using PassThruCloseFn = int32_t(KVX_API*)(uint32_t ulDeviceId);
using CommandFn = int32_t(KVX_API*)(uint32_t ulCommand, void* pInput, void* pOutput);
using ReadVersionFn = int32_t(KVX_API*)(uint32_t ulDeviceId, char* pszFirmware, char* pszLibrary, char* pszApi);
using ReadTextFn = int32_t(KVX_API*)(uint32_t ulDeviceId, char* pszText);
using GetVersionStrFn = int32_t(KVX_API*)(char* pszText, uint32_t ulCapacity);

// Nothing checks the cast: Fn must match the export's real parameters and calling convention, or
// the call corrupts the stack. A missing export gives null, which callers test before calling.
template <typename Fn>
Fn Lookup(const plat::CLibrary& raw, const char* pszName)
{
    return reinterpret_cast<Fn>(raw.Symbol(pszName));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

// Copies up to the first null character, so the buffer must not be empty and must hold a
// terminator.
std::string TextOf(const std::vector<char>& buffer)
{
    return std::string(buffer.data());
}

}  // namespace

bool CFamilyLibrary::Load(const std::string& strPath)
{
    return m_library.Load(strPath);
}

bool CFamilyLibrary::HasCommandFunctions() const
{
    return Has("PassThruOpen") && Has("ZelPassThruCommand") && Has("PassThruClose");
}

int32_t CFamilyLibrary::PassThruOpen(uint32_t& ulDeviceId) const
{
    const auto pfn = Lookup<PassThruOpenFn>(m_library, "PassThruOpen");
    // When the export is missing, ulDeviceId keeps the value the caller gave it.
    return pfn ? pfn(nullptr, &ulDeviceId) : kMissingFunction;
}

int32_t CFamilyLibrary::PassThruClose(uint32_t ulDeviceId) const
{
    const auto pfn = Lookup<PassThruCloseFn>(m_library, "PassThruClose");
    return pfn ? pfn(ulDeviceId) : kMissingFunction;
}

int32_t CFamilyLibrary::Command(uint32_t ulCommand) const
{
    const auto pfn = Lookup<CommandFn>(m_library, "ZelPassThruCommand");
    return pfn ? pfn(ulCommand, nullptr, nullptr) : kMissingFunction;
}

int32_t CFamilyLibrary::ReadVersion(uint32_t ulDeviceId, std::string& strFirmware, std::string& strLibrary,
                                    std::string& strApi) const
{
    const auto pfn = Lookup<ReadVersionFn>(m_library, "PassThruReadVersion");
    if (!pfn) {
        return kMissingFunction;
    }
    // The export is given no buffer size, so each text gets a generous buffer of kReadTextSize
    // characters.
    std::vector<char> firmware(kReadTextSize, '\0');
    std::vector<char> library(kReadTextSize, '\0');
    std::vector<char> api(kReadTextSize, '\0');
    const int32_t lStatus = pfn(ulDeviceId, firmware.data(), library.data(), api.data());
    // Ends each text inside its buffer even if the library filled it to the last character; TextOf
    // relies on this.
    firmware.back() = library.back() = api.back() = '\0';
    strFirmware = TextOf(firmware);
    strLibrary = TextOf(library);
    strApi = TextOf(api);
    return lStatus;
}

namespace {

// Shared by the reads that return one text. The text is stored whatever the status says, so
// callers must check the status; only a missing export leaves strText alone.
int32_t ReadOneText(const plat::CLibrary& raw, const char* pszName, uint32_t ulDeviceId, std::string& strText)
{
    const auto pfn = Lookup<ReadTextFn>(raw, pszName);
    if (!pfn) {
        return CFamilyLibrary::kMissingFunction;
    }
    std::vector<char> text(CFamilyLibrary::kReadTextSize, '\0');
    const int32_t lStatus = pfn(ulDeviceId, text.data());
    text.back() = '\0';
    strText = TextOf(text);
    return lStatus;
}

}  // namespace

int32_t CFamilyLibrary::ReadBLVersion(uint32_t ulDeviceId, std::string& strBootloader) const
{
    return ReadOneText(m_library, "PassThruReadBLVersion", ulDeviceId, strBootloader);
}

int32_t CFamilyLibrary::ReadHWVersion(uint32_t ulDeviceId, std::string& strHardware) const
{
    return ReadOneText(m_library, "PassThruReadHWVersion", ulDeviceId, strHardware);
}

int32_t CFamilyLibrary::GetVersionStr(std::string& strVersion) const
{
    const auto pfn = Lookup<GetVersionStrFn>(m_library, "GetVersionStr");
    if (!pfn) {
        return kMissingFunction;
    }
    char szText[kVersionTextSize] = {};
    // The library is told 79 of the 80 characters, which leaves index 79 for the terminator set
    // below.
    const int32_t lStatus = pfn(szText, kVersionTextSize - 1);
    szText[kVersionTextSize - 1] = '\0';
    strVersion = szText;
    return lStatus;
}

EVersionQuery CFamilyLibrary::QueryVersion(const std::string& strPath, std::string& strVersion)
{
    CFamilyLibrary library;
    // A library that does not load and one without GetVersionStr give the same answer.
    if (!library.Load(strPath) || !library.Has("GetVersionStr")) {
        return EVersionQuery::LibraryMissing;
    }
    std::string strText;
    // Any nonzero status counts as TooSmall, and strVersion then stays as the caller passed it.
    if (library.GetVersionStr(strText) != 0) {
        return EVersionQuery::TooSmall;
    }
    strVersion = strText;
    return EVersionQuery::Done;
}
