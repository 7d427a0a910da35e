// The text form of an adapter list (see ParseAdapterList).
#include <sstream>

#include "sim/AdapterSim.h"

namespace kvxsim {

namespace {

// Keeps empty parts, so that the caller can tell a missing field from an empty one:
// "usb:COM5::closed" gives four parts, the third empty. An empty text gives no parts at all.
std::vector<std::string> Split(const std::string& strText, char cSeparator)
{
    std::vector<std::string> vParts;
    std::string strPart;
    std::istringstream stream(strText);
    while (std::getline(stream, strPart, cSeparator)) {
        vParts.push_back(strPart);
    }
    // getline reports no part after a final separator. Adding it here makes "usb:COM5," two
    // entries, and the empty second one then fails the field count.
    if (!strText.empty() && strText.back() == cSeparator) {
        vParts.emplace_back();
    }
    return vParts;
}

}  // namespace

bool ParseAdapterList(const std::string& strText, std::vector<SAdapterConfig>& vAdapters)
{
    // Filled apart from vAdapters, so that a bad entry late in the list leaves the caller's list
    // untouched.
    std::vector<SAdapterConfig> vParsed;
    if (strText != "none") {
        const char acHex[] = "0123456789ABCDEF";
        for (const std::string& strEntry : Split(strText, ',')) {
            const std::vector<std::string> vFields = Split(strEntry, ':');
            if (vFields.size() < 2 || vFields.size() > 4 || vFields[1].empty()) {
                return false;
            }
            SAdapterConfig adapter;
            if (vFields[0] == "usb") {
                adapter.ucPortType = 1;
            } else if (vFields[0] == "bt") {
                adapter.ucPortType = 2;
            } else {
                return false;
            }
            adapter.strPortName = vFields[1];
            if (vFields.size() >= 3 && !vFields[2].empty()) {
                adapter.strSerialNumber = vFields[2];
            } else {
                // The position counts entries with a serial of their own too: the third entry gets
                // a final 2, the eleventh an A. It wraps after sixteen.
                adapter.strSerialNumber.back() = acHex[vParsed.size() % 16];
            }
            if (vFields.size() == 4) {
                if (vFields[3] != "closed") {
                    return false;
                }
                adapter.bOpenable = false;
            }
            vParsed.push_back(adapter);
        }
        // Only "none" may give an empty list; an empty text ends here.
        if (vParsed.empty()) {
            return false;
        }
    }
    vAdapters = vParsed;
    return true;
}

}  // namespace kvxsim
