// The class table of the local-server activation: one small file per class
// in the shared folder, replaced as a whole (written aside, then renamed).
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/IpcName.h"
#include "platform/LocalServer.h"
#include "platform/LocalServerSystem.h"
#include "platform/Process.h"
#include "platform/Time.h"

namespace plat {
namespace localserver {

namespace {

const char* const kRecordMarker = "KVXLS1";

std::string RecordPath(const std::string& strClsid)
{
    return ipc::SharedFolder() + "/" + ipc::Namespace() + ".LocalServer." + ipc::SafeComponent(UpperGuidText(strClsid));
}

// Renaming over a file or removing it fails on Windows while another
// process has it open, as a client reading the record has for a moment: the
// step is tried again for a short while.
constexpr int kFileStepTries = 100;
constexpr uint32_t kFileStepPauseMs = 10;

bool RetryFileStep(const std::function<bool(std::error_code&)>& fnStep)
{
    for (int iTry = 1;; ++iTry) {
        std::error_code ec;
        if (fnStep(ec)) {
            return true;
        }
        if (iTry == kFileStepTries) {
            return false;
        }
        SleepMs(kFileStepPauseMs);
    }
}

}  // namespace

bool WriteServerRecord(const std::string& strClsid, const SServerRecord& record)
{
    const std::string strPath = RecordPath(strClsid);
    const std::string strTemp = strPath + "." + std::to_string(GetProcessId()) + ".tmp";
    {
        std::ofstream file(strTemp, std::ios::trunc);
        file << kRecordMarker << ' ' << record.usPort << ' ' << record.ulProcessId << '\n';
        if (!file.flush()) {
            return false;
        }
    }
    const bool bRenamed = RetryFileStep([&](std::error_code& ec) {
        std::filesystem::rename(strTemp, strPath, ec);
        return !ec;
    });
    if (!bRenamed) {
        std::error_code ec;
        std::filesystem::remove(strTemp, ec);
    }
    return bRenamed;
}

bool ReadServerRecord(const std::string& strClsid, SServerRecord& record)
{
    std::ifstream file(RecordPath(strClsid));
    std::string strMarker;
    unsigned long ulPort = 0;
    unsigned long ulPid = 0;
    if (!(file >> strMarker >> ulPort >> ulPid) || strMarker != kRecordMarker || ulPort > 65535 || ulPid == 0) {
        return false;
    }
    record.usPort = static_cast<uint16_t>(ulPort);
    record.ulProcessId = static_cast<uint32_t>(ulPid);
    return true;
}

void RemoveServerRecord(const std::string& strClsid)
{
    SServerRecord record;
    if (ReadServerRecord(strClsid, record) && record.ulProcessId == GetProcessId()) {
        const std::string strPath = RecordPath(strClsid);
        RetryFileStep([&strPath](std::error_code& ec) {
            // False only when the file is still there.
            return std::filesystem::remove(strPath, ec) || !ec;
        });
    }
}

void RemoveNamespaceFiles()
{
    const std::string strPrefix = ipc::Namespace() + ".LocalServer";
    std::error_code ec;
    std::vector<std::filesystem::path> vFiles;
    for (std::filesystem::directory_iterator it(ipc::SharedFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().compare(0, strPrefix.size(), strPrefix) == 0) {
            vFiles.push_back(it->path());
        }
    }
    for (const std::filesystem::path& file : vFiles) {
        std::filesystem::remove(file, ec);
    }
}

}  // namespace localserver
}  // namespace plat
