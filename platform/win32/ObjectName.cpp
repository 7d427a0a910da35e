/*
 * Builds names as text only; whoever creates or opens the objects must use the same function to
 * meet under one name.
 */
#include "platform/win32/ObjectName.h"

#include "platform/Process.h"

namespace plat {
namespace win32 {

std::string KernelObjectName(const std::string& strName)
{
    std::string strObject = strName;
    for (char& c : strObject) {
        if (c == '\\') {
            c = '_';
        }
    }
    const std::string strNamespace = GetSetting("KVX_IPC_NAMESPACE", "");
    if (strNamespace.empty()) {
        return strObject;
    }
    std::string strPrefix = strNamespace;
    for (char& c : strPrefix) {
        if (c == '\\') {
            c = '_';
        }
    }
    // With namespace "t1", the name "a\b" becomes "t1.a_b".
    return strPrefix + "." + strObject;
}

std::string StopEventName(uint32_t ulProcessId)
{
    return "Local\\kvx.stop." + std::to_string(ulProcessId);
}

}  // namespace win32
}  // namespace plat
