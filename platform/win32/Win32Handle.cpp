// Text conversion, error texts and the Winsock start of the Win32 backend.
#include "platform/win32/Win32Handle.h"

#include <mutex>

namespace plat {
namespace win32 {

std::string NarrowText(const wchar_t* pwszText)
{
    if (pwszText == nullptr || *pwszText == L'\0') {
        return std::string();
    }
    // The length -1 makes the count include the terminating null: "abc" gives 4. Thus 1 means no
    // text and 0 a failed conversion; both end as an empty string.
    const int iLen = WideCharToMultiByte(CP_ACP, 0, pwszText, -1, nullptr, 0, nullptr, nullptr);
    if (iLen <= 1) {
        return std::string();
    }
    std::string strText(static_cast<size_t>(iLen), '\0');
    WideCharToMultiByte(CP_ACP, 0, pwszText, -1, &strText[0], iLen, nullptr, nullptr);
    // Cuts off the null that the conversion wrote, so size() counts the text alone.
    strText.resize(static_cast<size_t>(iLen - 1));
    return strText;
}

std::wstring WideText(const std::string& strText)
{
    // The source is read up to its first null, so anything after an embedded null is dropped.
    const int iSize = MultiByteToWideChar(CP_ACP, 0, strText.c_str(), -1, nullptr, 0);
    if (iSize <= 1) {
        return std::wstring();
    }
    std::wstring strWide(static_cast<size_t>(iSize), L'\0');
    MultiByteToWideChar(CP_ACP, 0, strText.c_str(), -1, &strWide[0], iSize);
    strWide.resize(static_cast<size_t>(iSize - 1));
    return strWide;
}

std::string ErrorText(DWORD dwError)
{
    char* pszText = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer in pszText, hence the
    // cast of the pointer's address; LocalFree must release it. IGNORE_INSERTS is needed because
    // no arguments are passed for placeholders.
    const DWORD dwLen =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, dwError, 0, reinterpret_cast<char*>(&pszText), 0, nullptr);
    std::string strText;
    if (dwLen != 0 && pszText != nullptr) {
        strText.assign(pszText, dwLen);
    }
    if (pszText != nullptr) {
        LocalFree(pszText);
    }
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r' || strText.back() == ' ')) {
        strText.pop_back();
    }
    if (strText.empty()) {
        // A code without a system text still gives something readable, such as "error 12345".
        strText = "error " + std::to_string(dwError);
    }
    return strText;
}

bool StartWinsock()
{
    static std::once_flag s_once;
    static bool s_bStarted = false;
    // Concurrent first callers wait here until the start has finished; a failure is kept and not
    // tried again.
    std::call_once(s_once, [] {
        WSADATA data{};
        s_bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return s_bStarted;
}

}  // namespace win32
}  // namespace plat
