// Profile (INI) files with the semantics of the Windows profile calls.
#include "platform/Profile.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <type_traits>

#include "platform/FileLock.h"
#include "platform/IniText.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

// Constant-initialised and trivially destructible: usable from other
// libraries' static initialisation and by threads still running at exit, and
// it holds no memory that unloading the library would strand.
std::mutex g_fileMutex;
static_assert(std::is_trivially_destructible<std::mutex>::value, "the mutex must need no destruction");

std::mutex& FileMutex()
{
    return g_fileMutex;
}

// The file a profile name means: a bare name lives in the Windows folder and
// matches a file there without regard to case, as on Windows.
fs::path ProfilePath(const char* pszFileName)
{
    const std::string strName = pszFileName ? pszFileName : "win.ini";
    if (strName.find('/') != std::string::npos || strName.find('\\') != std::string::npos) {
        return fs::path(NativePath(strName));
    }
    const fs::path folder(GetWindowsFolder());
    fs::path exact = folder / strName;
    std::error_code ec;
    if (fs::exists(exact, ec)) {
        return exact;
    }
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (CIniText::SameName(entry.path().filename().string(), strName)) {
            return entry.path();
        }
    }
    return exact;
}

bool ReadIni(const fs::path& path, CIniText& ini)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const std::string strText = text.str();
    ini.Parse(strText.data(), strText.size());
    return true;
}

// The text of a profile for a lookup; empty when the file is missing.
CIniText LoadIni(const char* pszFileName)
{
    CIniText ini;
    std::lock_guard<std::mutex> lock(FileMutex());
    ReadIni(ProfilePath(pszFileName), ini);
    return ini;
}

bool WriteIni(const fs::path& path, const CIniText& ini)
{
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
    }
    static std::atomic<uint32_t> s_ulNext{0};
    const fs::path tmp = path.string() + ".tmp." + std::to_string(GetProcessId()) + "." + std::to_string(s_ulNext++);
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        if (!file) {
            return false;
        }
        file << ini.Text();
        file.flush();
        if (!file) {
            file.close();
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace

std::string GetWindowsFolder()
{
    return GetSetting("KVX_WINDOWS_DIR", GetSetting("HOME", "/tmp") + "/.kvx/windows");
}

uint32_t ReadProfileText(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                         uint32_t ulSize, const char* pszFileName)
{
    const CIniText ini = LoadIni(pszFileName);
    return ini.GetString(pszSection, pszKey, pszDefault, pszBuffer, ulSize);
}

int32_t ReadProfileInt(const char* pszSection, const char* pszKey, int32_t lDefault, const char* pszFileName)
{
    const CIniText ini = LoadIni(pszFileName);
    return ini.GetInt(pszSection, pszKey, lDefault);
}

bool WriteProfileText(const char* pszSection, const char* pszKey, const char* pszValue, const char* pszFileName)
{
    if (pszSection == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(FileMutex());
    const fs::path path = ProfilePath(pszFileName);
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
    }
    // Writers of every process take turns on a lock file of the folder.
    CFileLock fileLock((path.parent_path() / ".kvx-profile.lock").string());
    CIniText ini;
    ReadIni(path, ini);
    if (!ini.Edit(pszSection, pszKey, pszValue)) {
        return true;  // nothing to delete
    }
    return WriteIni(path, ini);
}

}  // namespace plat
