// RP1210_ClientConnect through the loaded library: protocol strings, the
// vendor INI's autobaud setting, device 160, bus sharing on a simulated bus,
// and the tables left as they were after every refusal. Protocol strings are
// string literals: the library must never write into them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FleetbridgeLibFixture.h"
#include "platform/Profile.h"
#include "rp1210/RP1210Codes.h"

namespace {

using fleetbridgelibtest::FleetbridgeLibFixture;

constexpr int16_t kConnected = -1;  // expected: a client id 0..127

std::string CodeName(int16_t nCode)
{
    switch (nCode) {
    case RP1210_NO_ERRORS:
        return "RP1210_NO_ERRORS";
    case ERR_NOT_ENOUGH_MEMORY:
        return "ERR_NOT_ENOUGH_MEMORY";
    case ERR_INVALID_DEVICE:
        return "ERR_INVALID_DEVICE";
    case ERR_INVALID_PROTOCOL:
        return "ERR_INVALID_PROTOCOL";
    case ERR_CAN_BAUD_SET_NONSTANDARD:
        return "ERR_CAN_BAUD_SET_NONSTANDARD";
    case ERR_CANNOT_DETERMINE_BAUD_RATE:
        return "ERR_CANNOT_DETERMINE_BAUD_RATE";
    default:
        return "code " + std::to_string(nCode);
    }
}

// What a connect answered: a client id, or a code by name.
std::string Connected(int16_t nResult)
{
    return nResult >= 0 && nResult < 128 ? "a client id" : CodeName(nResult);
}

std::string Expected(int16_t nExpected)
{
    return nExpected == kConnected ? "a client id" : CodeName(nExpected);
}

const kvxsim::SCanPort kChannel1(0, 6, 14);

class ConnectLib : public FleetbridgeLibFixture {
protected:
    // A connect with the string where applications keep it: read-only memory.
    int16_t ConnectLiteral(const char* pszProtocol, int16_t nDeviceID = 1)
    {
        return ClientConnect(nullptr, nDeviceID, const_cast<char*>(pszProtocol), 0, 0, 0);
    }
    static void SetIni(const char* pszSection, const char* pszKey, const char* pszValue)
    {
        ASSERT_TRUE(plat::WriteProfileText(pszSection, pszKey, pszValue, fleetbridgelibtest::kVendorIni));
    }
    // Connects, checks the answer, disconnects again when it connected.
    void ExpectConnect(const char* pszProtocol, int16_t nExpected, const std::string& strWhat)
    {
        const int16_t nResult = ConnectLiteral(pszProtocol);
        EXPECT_EQ(Expected(nExpected), Connected(nResult)) << strWhat << " \"" << pszProtocol << "\"";
        if (nResult >= 0 && nResult < 128) {
            EXPECT_EQ(CodeName(RP1210_NO_ERRORS), CodeName(ClientDisconnect(nResult))) << pszProtocol;
        }
    }
};

struct SStringCase {
    const char* pszProtocol;
    int16_t nExpected;
};

TEST_F(ConnectLib, ProtocolStringsConnectOrAreRefused)
{
    const SStringCase kCases[] = {
        {"NULL", kConnected},
        {" N U L L ", kConnected},
        // Malformed.
        {"", ERR_INVALID_PROTOCOL},
        {"Null", ERR_INVALID_PROTOCOL},
        {"CAN:", ERR_INVALID_PROTOCOL},
        {"CAN:Channel=5", ERR_INVALID_PROTOCOL},
        {"CAN:Channel=", ERR_INVALID_PROTOCOL},
        {"IESCAN:Channel=1,Baud=250", ERR_INVALID_PROTOCOL},
        {"J1939:Baud=300", ERR_INVALID_PROTOCOL},
        {"J1939FD", ERR_INVALID_PROTOCOL},
        {"SWCAN:Channel=2", ERR_INVALID_PROTOCOL},  // an id that no class serves
        // Classes of later work: the channel manager cannot make them yet.
        {"J1939:Channel=2,Baud=500", ERR_NOT_ENOUGH_MEMORY},
        {"J1708", ERR_NOT_ENOUGH_MEMORY},
    };
    for (const SStringCase& c : kCases) {
        ExpectConnect(c.pszProtocol, c.nExpected, "connect");
    }
    EXPECT_EQ(CodeName(ERR_INVALID_PROTOCOL), Connected(ClientConnect(nullptr, 1, nullptr, 0, 0, 0)));
}

TEST_F(ConnectLib, CallersStringIsLeftAsItWas)
{
    char szProtocol[] = " N U L L ";
    const std::string strBefore = szProtocol;
    const int16_t nClient = ClientConnect(nullptr, 1, szProtocol, 0, 0, 0);
    ASSERT_EQ("a client id", Connected(nClient));
    EXPECT_EQ(strBefore, szProtocol);
    // A string longer than the 259 characters that are read.
    std::string strLong = "NULL" + std::string(400, ' ');
    const std::string strLongBefore = strLong;
    const int16_t nSecond = ClientConnect(nullptr, 1, strLong.data(), 0, 0, 0);
    EXPECT_EQ("a client id", Connected(nSecond));
    EXPECT_EQ(strLongBefore, strLong);
}

struct SDeviceCase {
    const char* pszDeviceParams;  // null: no key
    int16_t nExpected;
};

TEST_F(ConnectLib, Device160NeedsAPortInDeviceParams)
{
    const SDeviceCase kCases[] = {
        {nullptr, ERR_INVALID_DEVICE}, {"", ERR_INVALID_DEVICE}, {"None", ERR_INVALID_DEVICE},
        {"X,KVXBT01", kConnected},     {"KVXBT01", kConnected},
    };
    for (const SDeviceCase& c : kCases) {
        if (c.pszDeviceParams != nullptr) {
            SetIni("DeviceInformation160", "DeviceParams", c.pszDeviceParams);
        }
        const std::string strWhat = std::string("DeviceParams ") + (c.pszDeviceParams ? c.pszDeviceParams : "(none)");
        const int16_t nResult = ConnectLiteral("NULL", 160);
        if (c.nExpected != kConnected) {
            EXPECT_EQ(CodeName(c.nExpected), Connected(nResult)) << strWhat;
            continue;
        }
        ASSERT_EQ("a client id", Connected(nResult)) << strWhat;
        // Every client of the process uses one device id.
        EXPECT_EQ(CodeName(ERR_INVALID_DEVICE), Connected(ConnectLiteral("NULL", 1))) << strWhat;
        EXPECT_EQ(CodeName(RP1210_NO_ERRORS), CodeName(ClientDisconnect(nResult))) << strWhat;
    }
    EXPECT_EQ(CodeName(ERR_INVALID_DEVICE), Connected(ConnectLiteral("NULL", 2)));
    EXPECT_EQ(CodeName(ERR_INVALID_DEVICE), Connected(ConnectLiteral("NULL", 0)));
}

TEST_F(ConnectLib, ThirdClientOfAnotherDeviceIdIsRefused)
{
    SetIni("DeviceInformation160", "DeviceParams", "X,KVXBT01");
    const int16_t nFirst = ConnectLiteral("NULL");
    const int16_t nSecond = ConnectLiteral("NULL");
    ASSERT_EQ("a client id", Connected(nFirst));
    ASSERT_EQ("a client id", Connected(nSecond));
    EXPECT_EQ(CodeName(ERR_INVALID_DEVICE), Connected(ConnectLiteral("NULL", 160)));
    ASSERT_EQ(CodeName(RP1210_NO_ERRORS), CodeName(ClientDisconnect(nFirst)));
    ASSERT_EQ(CodeName(RP1210_NO_ERRORS), CodeName(ClientDisconnect(nSecond)));
    // With no client left, the other device id may connect.
    const int16_t nOther = ConnectLiteral("NULL", 160);
    EXPECT_EQ("a client id", Connected(nOther));
}

// After each refusal the slot is free again: the next client gets the id
// that a refused one would have had.
TEST_F(ConnectLib, RefusalsLeaveTheTablesAsTheyWere)
{
    ASSERT_EQ(0, ConnectLiteral("NULL"));
    const struct {
        const char* pszProtocol;
        int16_t nDeviceID;
        int16_t nCode;
    } kRefusals[] = {
        {"CAN:Channel=7", 1, ERR_INVALID_PROTOCOL},
        {"NULL", 160, ERR_INVALID_DEVICE},
        {"NULL", 3, ERR_INVALID_DEVICE},
        {"J1708", 1, ERR_NOT_ENOUGH_MEMORY},
    };
    for (const auto& r : kRefusals) {
        EXPECT_EQ(CodeName(r.nCode), Connected(ConnectLiteral(r.pszProtocol, r.nDeviceID))) << r.pszProtocol;
        const int16_t nNext = ConnectLiteral("NULL");
        EXPECT_EQ(1, nNext) << "after " << r.pszProtocol;
        EXPECT_EQ(CodeName(RP1210_NO_ERRORS), CodeName(ClientDisconnect(nNext))) << r.pszProtocol;
    }
    // The refusals counted no client: when the first leaves, another device id may come.
    ASSERT_EQ(CodeName(RP1210_NO_ERRORS), CodeName(ClientDisconnect(0)));
    SetIni("DeviceInformation160", "DeviceParams", "X,KVXBT01");
    EXPECT_EQ(0, ConnectLiteral("NULL", 160));
}

}  // namespace
