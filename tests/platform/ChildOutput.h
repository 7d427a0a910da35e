// What a child program wrote, read line by line.
#pragma once

#include <string>

// The output with the system's line ends ("\r\n" where programs write text
// that way) read as "\n", so that one expectation fits every system.
inline std::string OutputLines(const std::string& strOutput)
{
    std::string strLines;
    strLines.reserve(strOutput.size());
    for (size_t i = 0; i < strOutput.size(); ++i) {
        if (strOutput[i] == '\r' && i + 1 < strOutput.size() && strOutput[i + 1] == '\n') {
            continue;
        }
        strLines += strOutput[i];
    }
    return strLines;
}
