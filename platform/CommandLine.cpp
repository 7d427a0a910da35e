// The command line of a Windows program start, built from an argument list.
#include "platform/CommandLine.h"

namespace plat {

std::string WindowsCommandLine(const std::vector<std::string>& vArgs)
{
    std::string strLine;
    for (const std::string& strArg : vArgs) {
        if (!strLine.empty()) {
            strLine += ' ';
        }
        if (!strArg.empty() && strArg.find_first_of(" \t\n\v\"") == std::string::npos) {
            strLine += strArg;
            continue;
        }
        // Backslashes are plain unless they come before a quote: there they
        // are doubled, and the quote itself is escaped.
        strLine += '"';
        size_t nBackslashes = 0;
        for (const char c : strArg) {
            if (c == '\\') {
                ++nBackslashes;
                continue;
            }
            if (c == '"') {
                strLine.append(nBackslashes * 2 + 1, '\\');
            } else {
                strLine.append(nBackslashes, '\\');
            }
            nBackslashes = 0;
            strLine += c;
        }
        strLine.append(nBackslashes * 2, '\\');
        strLine += '"';
    }
    return strLine;
}

}  // namespace plat
