// A folder of its own for one test, removed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/Process.h"

class CTempFolder {
public:
    CTempFolder()
    {
        static std::atomic<unsigned> s_uiNext{0};
        m_path = std::filesystem::temp_directory_path() /
                 ("kvx-plat-" + std::to_string(plat::GetProcessId()) + "-" + std::to_string(s_uiNext++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~CTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string Str() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

// A name unique to this test process, for the shared names of the system.
inline std::string UniqueName(const std::string& strPrefix)
{
    return strPrefix + "-" + std::to_string(plat::GetProcessId());
}
