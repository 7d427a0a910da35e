// What the two sides of the local-server activation share.
#include "platform/LocalServer.h"

#include <cstring>

#include "platform/Registry.h"

namespace plat {

namespace {

// Exactly eight bytes, the two NULs included, because the hello is copied and compared by sizeof
// and the class id starts right behind it at offset 8.
const char kHelloMarker[8] = {'K', 'V', 'X', 'L', 'S', '1', '\0', '\0'};

// Changes only ASCII a to z, whatever the locale, so other bytes compare as they stand.
char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string LocalServerClassKey(const std::string& strClsid)
{
    return "Software\\Classes\\CLSID\\" + strClsid;
}

bool FindLocalServerProgram(const std::string& strClsid, std::string& strProgram)
{
    // The order decides: a program registered for the user hides the machine's.
    const RegRoot aeRoots[] = {RegRoot::CurrentUser, RegRoot::LocalMachine};
    for (RegRoot eRoot : aeRoots) {
        CRegKey key;
        std::string strValue;
        if (!key.Open(eRoot, LocalServerClassKey(strClsid) + "\\LocalServer32") || !key.QueryString("", strValue)) {
            continue;
        }
        // Keeps what stands between the first two quotes, so "C:\My Apps\srv.exe" -x gives C:\My
        // Apps\srv.exe. Without a closing quote the rest is taken; a value that does not start
        // with a quote is kept whole, arguments included.
        if (strValue.size() >= 2 && strValue.front() == '"') {
            const size_t nClose = strValue.find('"', 1);
            strValue = strValue.substr(1, nClose == std::string::npos ? std::string::npos : nClose - 1);
        }
        // An empty value, or a bare pair of quotes, counts as not registered and the next root is
        // tried. strProgram is written only on success.
        if (!strValue.empty()) {
            strProgram = strValue;
            return true;
        }
    }
    return false;
}

std::string UpperGuidText(const std::string& strGuid)
{
    std::string strUpper = strGuid;
    for (char& c : strUpper) {
        c = Upper(c);
    }
    return strUpper;
}

bool SameTextNoCase(const std::string& strA, const std::string& strB)
{
    if (strA.size() != strB.size()) {
        return false;
    }
    for (size_t i = 0; i < strA.size(); ++i) {
        if (Upper(strA[i]) != Upper(strB[i])) {
            return false;
        }
    }
    return true;
}

namespace localserver {

// Lowest byte first on any machine: 0x80004005 goes out as 05 40 00 80.
void PutU32(uint8_t* pOut, uint32_t ulValue)
{
    pOut[0] = static_cast<uint8_t>(ulValue);
    pOut[1] = static_cast<uint8_t>(ulValue >> 8);
    pOut[2] = static_cast<uint8_t>(ulValue >> 16);
    pOut[3] = static_cast<uint8_t>(ulValue >> 24);
}

uint32_t GetU32(const uint8_t* pIn)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(pIn[0]) | (static_cast<uint32_t>(pIn[1]) << 8) |
           (static_cast<uint32_t>(pIn[2]) << 16) | (static_cast<uint32_t>(pIn[3]) << 24);
}

bool EncodeHello(const std::string& strClsid, const std::string& strIid, uint8_t (&aucOut)[kHelloSize])
{
    // The record has no length fields or terminators, so both ids must fill their places exactly:
    // 8 + 38 + 38 = 84 bytes, with the interface id at offset 46. On false aucOut is left
    // untouched.
    if (strClsid.size() != kGuidTextSize || strIid.size() != kGuidTextSize) {
        return false;
    }
    std::memcpy(aucOut, kHelloMarker, sizeof(kHelloMarker));
    std::memcpy(aucOut + 8, strClsid.data(), kGuidTextSize);
    std::memcpy(aucOut + 8 + kGuidTextSize, strIid.data(), kGuidTextSize);
    return true;
}

bool DecodeHello(const uint8_t (&aucIn)[kHelloSize], std::string& strClsid, std::string& strIid)
{
    if (std::memcmp(aucIn, kHelloMarker, sizeof(kHelloMarker)) != 0) {
        return false;
    }
    // The lengths are given because no NUL ends the ids in the record. Whether they name the
    // served class is for the host to compare.
    strClsid.assign(reinterpret_cast<const char*>(aucIn + 8), kGuidTextSize);
    strIid.assign(reinterpret_cast<const char*>(aucIn + 8 + kGuidTextSize), kGuidTextSize);
    return true;
}

}  // namespace localserver
}  // namespace plat
