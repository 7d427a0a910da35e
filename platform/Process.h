// The process, its environment, libraries loaded by path, child programs,
// files and system facts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SysHandle.h"

namespace plat {

// A setting: the environment variable, or the default when it is unset or empty.
std::string GetSetting(const char* pszName, const std::string& strDefault);
// Changes a setting for this process and the programs it starts (tests point
// the registry, the Windows folder and the shared names at their own places).
bool SetSetting(const char* pszName, const std::string& strValue);

// The command line of this process, arguments joined with blanks.
std::string GetProcessCommandLine();
uint32_t GetProcessId();

// A path written the Windows way ("C:\dir\file") in the form this system
// opens: backslashes become the native separator (on Windows they stay).
std::string NativePath(const std::string& strPath);

// The file name of a library that the build made from the target strBase, as
// the loader looks for it: "libBase.so" here, "Base.dll" on Windows.
std::string LibraryFileName(const std::string& strBase);

// The product version embedded in a file by the marker
// "KVX-PRODUCT-VERSION:" (our own libraries carry it); empty when absent.
std::string GetFileProductVersion(const std::string& strPath);

// The path of the loaded module (library or program) that holds pAddress.
std::string GetModulePath(const void* pAddress);

class CLibrary {
public:
    CLibrary() = default;
    ~CLibrary();  // unloads
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    bool Load(const std::string& strPath);
    void* Symbol(const char* pszName) const;
    void Unload();
    bool IsLoaded() const;
    const std::string& Error() const;

private:
    void* m_pHandle = nullptr;
    std::string m_strError;
};

struct SProcessResult {
    bool bStarted = false;
    bool bTimedOut = false;  // killed after the time-out
    int iExitCode = -1;
    std::string strOutput;  // standard output and error
};

// Runs a program with an argument list (no shell), collecting its output,
// waiting at most ulTimeoutMs.
SProcessResult RunProcess(const std::vector<std::string>& vArgs, uint32_t ulTimeoutMs);

// A program started in the background; the destructor ends it.
class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    bool Start(const std::vector<std::string>& vArgs);
    bool IsRunning();
    // Asks it to end (through its stop request when it watches one), then
    // kills it after ulTimeoutMs; answers its exit code.
    int Stop(uint32_t ulTimeoutMs);
    // Waits for it to end by itself; false on time-out.
    bool Wait(uint32_t ulTimeoutMs, int* piExitCode);

    // The process id while it runs, else -1.
    int Pid() const;

private:
    SysHandle m_hProcess = kNoSysHandle;  // of the running child
    int m_iExitCode = -1;                 // of the ended child
};

// The stop request of a program that serves until it is asked to end. Once
// WatchStopRequest was called, CChildProcess::Stop of the starting program
// asks this one to end through it, as does SIGINT or SIGTERM here and a
// console break or Ctrl+C on Windows (where a program that shares no console
// with the one that stops it can be reached no other way). Call it once, early
// in main; false when the request cannot be watched.
bool WatchStopRequest();
// Waits at most ulTimeoutMs (kInfinite from Event.h: no limit) until this
// program is asked to end; true once it was (and from then on).
bool WaitForStopRequest(uint32_t ulTimeoutMs);
// How it was asked, for a closing line ("signal 15", "stop request"); empty
// while it was not.
std::string StopRequestCause();

std::string GetCpuBrand();
// The processor's clock in MHz as the system reports it; 0 when unknown.
uint32_t GetCpuMhz();
uint64_t GetInstalledMemoryKB();
std::string GetOsName();

}  // namespace plat
