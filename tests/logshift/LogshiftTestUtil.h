// Small helpers of the converter tests: a temporary folder per test, whole-file
// reads and writes, and a conversion through the driver.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "logshift/ConversionDriver.h"
#include "logshift/LogContext.h"

namespace logshift_test {

// Gives the converter tests their files and text: a temporary folder that lives as long as its
// object, whole-file reads and writes, and streams attached to a conversion context. CaptureOutput
// runs a writer on a context and returns its text, while FeedInput hands a text to a reader, so
// both can be checked without named files. The line helpers then pick single lines out of such
// text.
class CTempDir {
public:
    CTempDir()
    {
        std::random_device rd;
        std::mt19937_64 gen(rd() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        // create_directory answers false when the name is already taken, so another random name is
        // tried. After 100 failures the path stays empty, and File then gives a bare name relative
        // to the current folder.
        for (int i = 0; i < 100; ++i) {
            std::filesystem::path p =
                std::filesystem::temp_directory_path() / ("logshift_test_" + std::to_string(gen()));
            std::error_code ec;
            if (std::filesystem::create_directory(p, ec)) {
                m_path = p;
                break;
            }
        }
    }
    ~CTempDir()
    {
        std::error_code ec;
        // An empty path means that no folder was created, so there is nothing to remove. The error
        // code keeps the destructor from throwing.
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ec);
        }
    }
    // A copy would remove the same folder a second time, while the other object might still be
    // using it.
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    std::string File(const std::string& strName) const { return (m_path / strName).string(); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline void WriteText(const std::string& strPath, const std::string& strText)
{
    // Binary mode keeps "\r\n" and "\n" exactly as given, which the line-end cases depend on;
    // existing content is replaced.
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strText;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so use Exists to
// tell them apart.
inline std::string ReadText(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool Exists(const std::string& strPath)
{
    std::error_code ec;
    return std::filesystem::exists(strPath, ec);
}

inline std::string DataFile(const std::string& strName)
{
    // LOGSHIFT_TEST_DATA has to be defined by the build as the folder of the test data.
    return std::string(LOGSHIFT_TEST_DATA) + "/" + strName;
}

inline int32_t Convert(int32_t lConversion, const std::string& strIn, const std::string& strOut,
                       ProgressCallback pfnProgress = nullptr, int32_t lUser = 0)
{
    return CConversionDriver::Convert(CLogContext::Conversion(), lConversion, strIn.c_str(), strOut.c_str(),
                                      pfnProgress, lUser);
}

// Runs pfnWrite on a context whose output is an anonymous temporary file and
// answers what was printed.
template <typename F>
std::string CaptureOutput(CLogContext& ctx, F&& fnWrite)
{
    ctx.m_pOutput = std::tmpfile();
    if (ctx.m_pOutput == nullptr) {
        return std::string();
    }
    fnWrite(ctx);
    std::fflush(ctx.m_pOutput);
    // The same stream is written and then read, and C requires a flush or a repositioning between
    // the two. The rewind also returns to the first byte.
    std::rewind(ctx.m_pOutput);
    std::string strText;
    char acBuf[512];
    size_t ulRead = 0;
    while ((ulRead = std::fread(acBuf, 1, sizeof(acBuf), ctx.m_pOutput)) > 0) {
        strText.append(acBuf, ulRead);
    }
    std::fclose(ctx.m_pOutput);
    // Cleared so that the context holds no closed stream and can be used for another capture.
    ctx.m_pOutput = nullptr;
    return strText;
}

// Makes ctx read strText from an anonymous temporary file.
inline bool FeedInput(CLogContext& ctx, const std::string& strText)
{
    ctx.m_pInput = std::tmpfile();
    if (ctx.m_pInput == nullptr) {
        return false;
    }
    std::fwrite(strText.data(), 1, strText.size(), ctx.m_pInput);
    // Without the rewind the reader would start at the end of the text and find nothing.
    std::rewind(ctx.m_pInput);
    return true;
}

inline std::string FirstLine(const std::string& strText)
{
    // Without a line end, find gives npos and substr returns the whole text.
    return strText.substr(0, strText.find('\n'));
}

// The index starts at 0; an index past the last line gives an empty string, just as an empty line
// does.
inline std::string LineAt(const std::string& strText, size_t ulIndex)
{
    std::istringstream ss(strText);
    std::string strLine;
    for (size_t i = 0; i <= ulIndex; ++i) {
        if (!std::getline(ss, strLine)) {
            return std::string();
        }
    }
    return strLine;
}

}  // namespace logshift_test
