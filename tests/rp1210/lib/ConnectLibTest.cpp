// RP1210_ClientConnect through the loaded library: protocol strings, the
// vendor INI's autobaud setting, device 160, bus sharing on a simulated bus,
// and the tables left as they were after every refusal. Protocol strings are
// string literals: the library must never write into them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "platform/NamedEvent.h"
#include "platform/Profile.h"
#include "rp1210/RP1210Codes.h"
#include "tests/support/Rp1210CodeNames.h"

namespace {

using fleetbridgelibtest::FleetbridgeLibFixture;

constexpr int16_t kConnected = -1;  // expected: a client id 0..127

using kvxtest::Rp1210CodeName;

// What a connect answered: a client id, or a code by name.
std::string Connected(int16_t nResult)
{
    return nResult >= 0 && nResult < 128 ? "a client id" : Rp1210CodeName(nResult);
}

std::string Expected(int16_t nExpected)
{
    return nExpected == kConnected ? "a client id" : Rp1210CodeName(nExpected);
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
            EXPECT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nResult))) << pszProtocol;
        }
    }
};

struct SStringCase {
    const char* pszProtocol;
    int16_t nExpected;
};

TEST_F(ConnectLib, ProtocolStringsConnectOrAreRefused)
{
    m_sim.SetCanBusRate(kChannel1, 500000);
    const SStringCase kCases[] = {
        {"NULL", kConnected},
        {" N U L L ", kConnected},
        {"CAN", kConnected},
        {"CAN:Channel=1,Baud=500", kConnected},
        {"CAN:Baud=250000", kConnected},
        {"CAN : Channel = 2 , Baud = 500", kConnected},
        {"CAN:Channel=1:Baud=Auto", kConnected},
        {"IESCAN", kConnected},
        {"J2284:Channel=1", kConnected},
        {"J1939:Channel=2,Baud=500", kConnected},
        {"IESCAN:Channel=1,Baud=500", kConnected},
        {"PTCAN:Channel=1,Baud=Auto", ERR_CANNOT_DETERMINE_BAUD_RATE},  // the bus runs at 500000
        // Malformed.
        {"", ERR_INVALID_PROTOCOL},
        {"Can", ERR_INVALID_PROTOCOL},
        {"CAN:", ERR_INVALID_PROTOCOL},
        {"CAN:Channel=5", ERR_INVALID_PROTOCOL},
        {"CAN:Channel=", ERR_INVALID_PROTOCOL},
        {"IESCAN:Channel=1,Baud=250", ERR_INVALID_PROTOCOL},
        {"J1939:Baud=300", ERR_INVALID_PROTOCOL},
        {"J1939FD", ERR_INVALID_PROTOCOL},
        {"SWCAN:Channel=2", ERR_INVALID_PROTOCOL},  // an id that no class serves
        // The J1708 and J1850 clients.
        {"J1708", kConnected},
        {"J1850", kConnected},
        {"J1850_VPW", kConnected},
        {"J1850PWM", kConnected},
    };
    for (const SStringCase& c : kCases) {
        ExpectConnect(c.pszProtocol, c.nExpected, "connect");
    }
    EXPECT_EQ(Rp1210CodeName(ERR_INVALID_PROTOCOL), Connected(ClientConnect(nullptr, 1, nullptr, 0, 0, 0)));
}

TEST_F(ConnectLib, ChannelElementPicksTheAdaptersCanChannel)
{
    constexpr uint8_t kCanServer = 4;
    const struct {
        const char* pszProtocol;
        uint8_t ucChannel;
    } kCases[] = {
        {"CAN", 1}, {"CAN:Baud=500", 1}, {"CAN:Channel=2", 2}, {"CAN:Baud=125,Channel=3", 3}, {"IESCAN:Channel=4", 4},
    };
    for (const auto& c : kCases) {
        const int16_t nClient = ConnectLiteral(c.pszProtocol);
        ASSERT_EQ("a client id", Connected(nClient)) << c.pszProtocol;
        bool bFound = false;
        for (const kvxsim::SServerInfo& server : m_sim.OpenServers()) {
            bFound = bFound || (server.ucType == kCanServer && server.ucChannel == c.ucChannel);
        }
        EXPECT_TRUE(bFound) << c.pszProtocol << ": no CAN server on channel " << int{c.ucChannel};
        EXPECT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nClient))) << c.pszProtocol;
    }
}

TEST_F(ConnectLib, CallersStringIsLeftAsItWas)
{
    char szProtocol[] = "CAN : Channel = 1 , Baud = 500";
    const std::string strBefore = szProtocol;
    const int16_t nClient = ClientConnect(nullptr, 1, szProtocol, 0, 0, 0);
    ASSERT_EQ("a client id", Connected(nClient));
    EXPECT_EQ(strBefore, szProtocol);
    // A string longer than the 259 characters that are read.
    std::string strLong = "CAN:Channel=1,Baud=500" + std::string(400, ',');
    const std::string strLongBefore = strLong;
    const int16_t nSecond = ClientConnect(nullptr, 1, strLong.data(), 0, 0, 0);
    EXPECT_EQ("a client id", Connected(nSecond));
    EXPECT_EQ(strLongBefore, strLong);
}

struct SAutoBaudCase {
    const char* pszSetting;
    const char* pszProtocol;
    int16_t nExpected;
    uint32_t ulBusRate;  // the rate the bus is bound to afterwards
};

// Which rate the first client bound the bus to shows in who may join it.
TEST_F(ConnectLib, AutoBaudSettingDecidesTheRateOfNamesWithoutBaud)
{
    m_sim.SetCanBusRate(kChannel1, 125000);
    const SAutoBaudCase kCases[] = {
        {"0", "CAN", kConnected, 250000},
        {"FALSE", "CAN:Channel=1", kConnected, 250000},
        {"1", "CAN", kConnected, 125000},
        {"TRUE", "CAN:Channel=1", kConnected, 125000},
        {"yes", "CAN", ERR_INVALID_PROTOCOL, 0},
        {"true", "CAN", ERR_INVALID_PROTOCOL, 0},     // case-sensitive
        {"yes", "CAN:Baud=500", kConnected, 500000},  // "Baud=" does not read the setting
        {"0", "J2284", kConnected, 500000},
        {"0", "PTCAN:Channel=1", kConnected, 666000},
        {"1", "IESCAN", ERR_CANNOT_DETERMINE_BAUD_RATE, 0},
    };
    for (const SAutoBaudCase& c : kCases) {
        SetIni(fleetbridgelibtest::kVendorSection, "AutoBaudCANByDefault", c.pszSetting);
        const std::string strWhat = std::string("AutoBaudCANByDefault=") + c.pszSetting + " " + c.pszProtocol;
        const int16_t nFirst = ConnectLiteral(c.pszProtocol);
        if (c.nExpected != kConnected) {
            EXPECT_EQ(Rp1210CodeName(c.nExpected), Connected(nFirst)) << strWhat;
            continue;
        }
        ASSERT_EQ("a client id", Connected(nFirst)) << strWhat;
        const std::string strSame = "CAN:Channel=1,Baud=" + std::to_string(c.ulBusRate);
        const std::string strOther = "CAN:Channel=1,Baud=" + std::to_string(c.ulBusRate == 500000 ? 250000 : 500000);
        EXPECT_EQ(Rp1210CodeName(ERR_CAN_BAUD_SET_NONSTANDARD), Connected(Connect(strOther))) << strWhat;
        const int16_t nSecond = Connect(strSame);
        EXPECT_EQ("a client id", Connected(nSecond)) << strWhat;
        if (nSecond >= 0 && nSecond < 128) {
            ClientDisconnect(nSecond);
        }
        EXPECT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nFirst))) << strWhat;
    }
}

TEST_F(ConnectLib, AutoBaudClientJoinsABusAndBindsItToTheDetectedRate)
{
    // A second client at another rate is refused; with autobaud it joins.
    const int16_t nFirst = ConnectLiteral("CAN:Channel=1,Baud=500");
    ASSERT_EQ("a client id", Connected(nFirst));
    EXPECT_EQ(Rp1210CodeName(ERR_CAN_BAUD_SET_NONSTANDARD), Connected(ConnectLiteral("CAN:Channel=1,Baud=250")));
    const int16_t nAuto = ConnectLiteral("CAN:Channel=1,Baud=Auto");
    ASSERT_EQ("a client id", Connected(nAuto));
    ASSERT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nFirst)));
    // The autobaud client alone holds the bus at the rate it found.
    EXPECT_EQ(Rp1210CodeName(ERR_CAN_BAUD_SET_NONSTANDARD), Connected(ConnectLiteral("CAN:Channel=1,Baud=250")));
    const int16_t nThird = ConnectLiteral("CAN:Channel=1,Baud=500");
    EXPECT_EQ("a client id", Connected(nThird));
    ClientDisconnect(nThird);
    ASSERT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nAuto)));
    // The bus is free again.
    const int16_t nFree = ConnectLiteral("CAN:Channel=1,Baud=250");
    EXPECT_EQ("a client id", Connected(nFree));
}

TEST_F(ConnectLib, AutoBaudAloneRecordsTheSimulatedBusRate)
{
    m_sim.SetCanBusRate(kChannel1, 250000);
    const int16_t nAuto = ConnectLiteral("CAN:Baud=Auto");
    ASSERT_EQ("a client id", Connected(nAuto));
    EXPECT_EQ(Rp1210CodeName(ERR_CAN_BAUD_SET_NONSTANDARD), Connected(ConnectLiteral("CAN:Baud=500")));
    EXPECT_EQ("a client id", Connected(ConnectLiteral("CAN:Baud=250")));
}

struct SDeviceCase {
    const char* pszDeviceParams;  // null: no key
    int16_t nExpected;
};

TEST_F(ConnectLib, Device160NeedsAPortInDeviceParams)
{
    const SDeviceCase kCases[] = {
        {nullptr, ERR_INVALID_DEVICE},
        {"", ERR_INVALID_DEVICE},
        {"None", ERR_INVALID_DEVICE},
        {"KVXBT01,X", ERR_HARDWARE_NOT_RESPONDING},  // the last field names the port: no such adapter
        {"X,KVXBT01", kConnected},
        {"KVXBT01", kConnected},
    };
    for (const SDeviceCase& c : kCases) {
        if (c.pszDeviceParams != nullptr) {
            SetIni("DeviceInformation160", "DeviceParams", c.pszDeviceParams);
        }
        const std::string strWhat = std::string("DeviceParams ") + (c.pszDeviceParams ? c.pszDeviceParams : "(none)");
        const int16_t nResult = ConnectLiteral("NULL", 160);
        if (c.nExpected != kConnected) {
            EXPECT_EQ(Rp1210CodeName(c.nExpected), Connected(nResult)) << strWhat;
            continue;
        }
        ASSERT_EQ("a client id", Connected(nResult)) << strWhat;
        // Every client of the process uses one device id.
        EXPECT_EQ(Rp1210CodeName(ERR_INVALID_DEVICE), Connected(ConnectLiteral("NULL", 1))) << strWhat;
        EXPECT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nResult))) << strWhat;
    }
    EXPECT_EQ(Rp1210CodeName(ERR_INVALID_DEVICE), Connected(ConnectLiteral("NULL", 2)));
    EXPECT_EQ(Rp1210CodeName(ERR_INVALID_DEVICE), Connected(ConnectLiteral("NULL", 0)));
}

TEST_F(ConnectLib, ThirdClientOfAnotherDeviceIdIsRefused)
{
    SetIni("DeviceInformation160", "DeviceParams", "X,KVXBT01");
    const int16_t nFirst = ConnectLiteral("NULL");
    const int16_t nSecond = ConnectLiteral("CAN");
    ASSERT_EQ("a client id", Connected(nFirst));
    ASSERT_EQ("a client id", Connected(nSecond));
    EXPECT_EQ(Rp1210CodeName(ERR_INVALID_DEVICE), Connected(ConnectLiteral("NULL", 160)));
    ASSERT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nFirst)));
    ASSERT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nSecond)));
    // With no client left, the other device id may connect.
    const int16_t nOther = ConnectLiteral("NULL", 160);
    EXPECT_EQ("a client id", Connected(nOther));
}

// After each refusal the slot is free again (the next client gets the same
// id) and the bus keeps its rate and count.
TEST_F(ConnectLib, RefusalsLeaveTheTablesAsTheyWere)
{
    m_sim.SetCanBusRate(kChannel1, 500000);
    const int16_t nFirst = ConnectLiteral("CAN:Channel=1,Baud=500");
    ASSERT_EQ(0, nFirst);
    const struct {
        const char* pszProtocol;
        int16_t nDeviceID;
        int16_t nCode;
    } kRefusals[] = {
        {"CAN:Channel=1,Baud=250", 1, ERR_CAN_BAUD_SET_NONSTANDARD},
        {"CAN:Channel=7", 1, ERR_INVALID_PROTOCOL},
        {"NULL", 160, ERR_INVALID_DEVICE},
        {"NULL", 3, ERR_INVALID_DEVICE},
        {"PTCAN:Channel=1,Baud=Auto", 1, ERR_CANNOT_DETERMINE_BAUD_RATE},  // made, connected, deleted
    };
    for (const auto& r : kRefusals) {
        EXPECT_EQ(Rp1210CodeName(r.nCode), Connected(ConnectLiteral(r.pszProtocol, r.nDeviceID))) << r.pszProtocol;
        const int16_t nNext = ConnectLiteral("CAN:Channel=1,Baud=500");
        EXPECT_EQ(1, nNext) << "after " << r.pszProtocol;
        EXPECT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nNext))) << r.pszProtocol;
    }
    // The refusals counted no client: when the first leaves, the bus is free.
    ASSERT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nFirst)));
    const int16_t nOtherRate = ConnectLiteral("CAN:Channel=1,Baud=250");
    EXPECT_EQ(0, nOtherRate);
    // And the device id of the process is free as well.
    ASSERT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nOtherRate)));
    SetIni("DeviceInformation160", "DeviceParams", "X,KVXBT01");
    EXPECT_EQ(0, ConnectLiteral("NULL", 160));
}

// The recorder's Start and Stop events reach the data-logging thread that the
// first client started; after the last client left, the next first client
// starts it again.
TEST_F(ConnectLib, FirstClientStartsTheDataLoggingThread)
{
    const std::string strDataLog = m_folder.Path("logs") + "/data.csv";
    ASSERT_TRUE(plat::WriteProfileText("Devices", "NumDevices", "1", "Orvane.ini"));
    ASSERT_TRUE(plat::WriteProfileText("Device0", "Name", "KVX ZV", "Orvane.ini"));
    ASSERT_TRUE(plat::WriteProfileText("Device0", "FileName", strDataLog.c_str(), "Orvane.ini"));
    plat::CNamedEvent start("DataLoggingStartEventKVX ZV");
    plat::CNamedEvent stop("DataLoggingStopEventKVX ZV");
    const auto logText = [&] { return devicetest::ReadFile(strDataLog); };

    for (int iRound = 0; iRound < 2; ++iRound) {
        const int16_t nClient = ConnectLiteral("CAN");
        ASSERT_EQ("a client id", Connected(nClient)) << "round " << iRound;
        start.Set();
        EXPECT_TRUE(devicetest::WaitUntil([&] { return std::filesystem::exists(strDataLog); })) << "round " << iRound;
        stop.Set();  // closes the log: its lines reach the file
        EXPECT_TRUE(devicetest::WaitUntil([&] { return logText().find("Opening Log File") != std::string::npos; }))
            << "round " << iRound;
        EXPECT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nClient)));
        std::error_code ec;
        std::filesystem::remove(strDataLog, ec);
    }
}

// With a trace log asked for in the vendor INI.
class ConnectTraceLib : public ConnectLib {
protected:
    ConnectTraceLib()
    {
        m_mapVendorIni["DebugFile"] = m_folder.Path("logs") + "/trace";
        m_mapVendorIni["DebugLevel"] = "2";
    }
    // The text of the one trace log in the logs folder.
    std::string TraceLog() const
    {
        std::string strText;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path("logs"))) {
            if (entry.path().filename().string().rfind("trace_", 0) == 0) {
                std::ifstream file(entry.path());
                std::stringstream text;
                text << file.rdbuf();
                strText += text.str();
            }
        }
        return strText;
    }
    static size_t CountOf(const std::string& strText, const std::string& strPart)
    {
        size_t nCount = 0;
        for (size_t n = strText.find(strPart); n != std::string::npos; n = strText.find(strPart, n + 1)) {
            ++nCount;
        }
        return nCount;
    }
};

TEST_F(ConnectTraceLib, FirstClientOpensTheTraceLogAndDescribesTheProcessOnce)
{
    // First connects on several threads at once: one of them opens the log.
    std::vector<int16_t> vClients(6, -1);
    std::vector<std::thread> vThreads;
    for (size_t i = 0; i < vClients.size(); ++i) {
        vThreads.emplace_back([this, &vClients, i] { vClients[i] = ConnectLiteral("NULL"); });
    }
    for (std::thread& thread : vThreads) {
        thread.join();
    }
    for (int16_t nClient : vClients) {
        EXPECT_EQ("a client id", Connected(nClient));
    }
    EXPECT_EQ(Rp1210CodeName(ERR_INVALID_PROTOCOL), Connected(ConnectLiteral("NUL")));
    // The last client's disconnect closes the log.
    for (int16_t nClient : vClients) {
        EXPECT_EQ(Rp1210CodeName(RP1210_NO_ERRORS), Rp1210CodeName(ClientDisconnect(nClient)));
    }
    const std::string strLog = TraceLog();
    EXPECT_EQ(1u, CountOf(strLog, "Process ")) << strLog;
    EXPECT_EQ(1u, CountOf(strLog, " id " + std::to_string(plat::GetProcessId()) + " OS Name: ")) << strLog;
    EXPECT_EQ(1u, CountOf(strLog, "The process is not running under WOW64.")) << strLog;
    EXPECT_EQ(sizeof(void*) == 8 ? 1u : 0u, CountOf(strLog, "This is a 64-bit DLL.")) << strLog;
    EXPECT_EQ(vClients.size(), CountOf(strLog, "Start DeviceID 1 Protocol NULL TxBufferSize 0 RxBufferSize 0"))
        << strLog;
    EXPECT_EQ(vClients.size(), CountOf(strLog, "returned 0x00 ClientID ")) << strLog;
    EXPECT_EQ(1u, CountOf(strLog, "returned 0x88")) << strLog;
}

}  // namespace
