// The shared one-byte flag in a named shared section (Win32). The section
// holds the flag with the id and start time of the process that set it; a
// named mutex orders the processes that change it. The flag reads 1 only
// while that process lives, so a process that dies holding it leaves 0.
#include "platform/SharedFlag.h"
#include "platform/Process.h"
#include "platform/win32/Win32Handle.h"

namespace plat {

namespace {

struct SFlagSection {
    uint32_t ulFlag;
    uint32_t ulOwnerPid;
    FILETIME ftOwnerStart;  // tells a reused process id apart
};

std::string SectionName(const std::string& strName)
{
    std::string strSection = strName;
    for (char& c : strSection) {
        if (c == '\\') {
            c = '_';
        }
    }
    return strSection;
}

bool StartTimeOf(HANDLE hProcess, FILETIME& ftStart)
{
    FILETIME ftExit{}, ftKernel{}, ftUser{};
    return GetProcessTimes(hProcess, &ftStart, &ftExit, &ftKernel, &ftUser) != 0;
}

bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// True when the process that set the flag still runs.
bool OwnerAlive(const SFlagSection& section)
{
    if (section.ulOwnerPid == 0) {
        return false;
    }
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, section.ulOwnerPid);
    if (hProcess == nullptr) {
        // Gone, or out of this user's reach; the latter still holds it.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    FILETIME ftStart{};
    const bool bAlive = WaitForSingleObject(hProcess, 0) == WAIT_TIMEOUT && StartTimeOf(hProcess, ftStart) &&
                        SameTime(ftStart, section.ftOwnerStart);
    CloseHandle(hProcess);
    return bAlive;
}

// Holds the mutex that orders the changes for the life of the object.
class CSectionGuard {
public:
    explicit CSectionGuard(HANDLE hMutex) : m_hMutex(hMutex)
    {
        const DWORD dwResult = m_hMutex != nullptr ? WaitForSingleObject(m_hMutex, 10000) : WAIT_FAILED;
        m_bHeld = dwResult == WAIT_OBJECT_0 || dwResult == WAIT_ABANDONED;
    }
    ~CSectionGuard()
    {
        if (m_bHeld) {
            ReleaseMutex(m_hMutex);
        }
    }
    CSectionGuard(const CSectionGuard&) = delete;
    CSectionGuard& operator=(const CSectionGuard&) = delete;
    bool IsHeld() const { return m_bHeld; }

private:
    HANDLE m_hMutex;
    bool m_bHeld = false;
};

}  // namespace

struct CSharedFlag::Impl {
    HANDLE hMapping = nullptr;
    HANDLE hMutex = nullptr;
    SFlagSection* pSection = nullptr;
    bool bTaker = false;  // this object took the flag for the process
};

CSharedFlag::CSharedFlag(const std::string& strName) : m_pImpl(new Impl)
{
    const std::string strSection = SectionName(strName);
    m_pImpl->hMutex = CreateMutexA(nullptr, FALSE, (strSection + ".lock").c_str());
    // A new section is zero-filled: the flag reads 0.
    m_pImpl->hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           static_cast<DWORD>(sizeof(SFlagSection)), strSection.c_str());
    if (m_pImpl->hMapping != nullptr) {
        m_pImpl->pSection = static_cast<SFlagSection*>(
            MapViewOfFile(m_pImpl->hMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(SFlagSection)));
    }
}

CSharedFlag::~CSharedFlag()
{
    if (m_pImpl->bTaker) {
        Set(0);
    }
    if (m_pImpl->pSection != nullptr) {
        UnmapViewOfFile(m_pImpl->pSection);
    }
    if (m_pImpl->hMapping != nullptr) {
        CloseHandle(m_pImpl->hMapping);
    }
    if (m_pImpl->hMutex != nullptr) {
        CloseHandle(m_pImpl->hMutex);
    }
}

std::string CSharedFlag::DefaultName()
{
    return GetSetting("KVX_SHARED_FLAG_NAME", "PassbridgeDeviceOpen");
}

void CSharedFlag::Remove(const std::string& /*strName*/)
{
    // Nothing to remove: the system drops the section with its last handle.
}

uint8_t CSharedFlag::Get() const
{
    if (m_pImpl->pSection == nullptr) {
        return 0;
    }
    CSectionGuard guard(m_pImpl->hMutex);
    const SFlagSection section = *m_pImpl->pSection;
    if (section.ulFlag == 0) {
        return 0;
    }
    if (section.ulOwnerPid == GetProcessId()) {
        return 1;
    }
    return OwnerAlive(section) ? 1 : 0;
}

bool CSharedFlag::Set(uint8_t ucValue)
{
    if (m_pImpl->pSection == nullptr) {
        return false;
    }
    CSectionGuard guard(m_pImpl->hMutex);
    if (!guard.IsHeld()) {
        return false;
    }
    SFlagSection& section = *m_pImpl->pSection;
    const bool bOurs = section.ulFlag != 0 && section.ulOwnerPid == GetProcessId();
    if (ucValue == 0) {
        m_pImpl->bTaker = false;
        if (bOurs) {
            section = SFlagSection{};
            return true;
        }
        // Another process's flag cannot be cleared from here.
        return section.ulFlag == 0 || !OwnerAlive(section);
    }
    if (bOurs) {
        return true;  // this process holds it already
    }
    if (section.ulFlag != 0 && OwnerAlive(section)) {
        return false;  // a live process holds it
    }
    FILETIME ftStart{};
    StartTimeOf(GetCurrentProcess(), ftStart);
    section.ulOwnerPid = GetProcessId();
    section.ftOwnerStart = ftStart;
    section.ulFlag = 1;
    m_pImpl->bTaker = true;
    return true;
}

}  // namespace plat
