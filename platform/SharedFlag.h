// A one-byte flag shared by every process of the machine that opens it by the
// same name (default name "PassbridgeDeviceOpen"; the setting
// KVX_SHARED_FLAG_NAME overrides it, so tests can use their own).
// Unlike a plain shared byte, the flag belongs to the process that set it:
// when that process ends, however it ends, the flag reads 0 again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace plat {

class CSharedFlag {
public:
    explicit CSharedFlag(const std::string& strName);
    ~CSharedFlag();  // releases the flag when this process holds it
    CSharedFlag(const CSharedFlag&) = delete;
    CSharedFlag& operator=(const CSharedFlag&) = delete;

    // 1 while some live process holds the flag set, else 0.
    uint8_t Get() const;
    // Setting 1 takes the flag for this process (false when another live
    // process holds it); setting 0 releases it when this process holds it.
    bool Set(uint8_t ucValue);

    static std::string DefaultName();  // from the setting, or the default
    // Removes what the system keeps for the name (tests call it when done;
    // never while a process may still use the flag). A flag released by its
    // holder keeps nothing; only a holder that was killed leaves a file.
    static void Remove(const std::string& strName);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace plat
