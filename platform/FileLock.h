// A lock on a file shared by the processes of the machine, held for the life
// of the object (internal to the platform layer: the registry and profile
// writers take it around read-modify-write). Released by the system when the
// holder dies. A lock that cannot be taken (no file system support, or a
// holder that keeps it for more than 10 s) is not an error: the holder goes
// on unlocked.
#pragma once

#include <string>

#include "platform/SysHandle.h"

namespace plat {

class CFileLock {
public:
    explicit CFileLock(const std::string& strPath);
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    bool IsLocked() const { return m_hFd != kNoSysHandle; }

private:
    SysHandle m_hFd = kNoSysHandle;
};

}  // namespace plat
