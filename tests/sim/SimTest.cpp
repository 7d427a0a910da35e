// The adapter simulator seen from the wire: a raw TCP client with its own
// encoder of the control and command frames talks to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "sim/AdapterSim.h"
#include "sim/RawWire.h"

using kvxsim::CAdapterSim;
using kvxsim::EFault;
using kvxsim::SAdapterConfig;
using kvxsim::SFault;
using kvxsim::SRequestFilter;
using simtest::Bytes;
using simtest::ControlFrame;
using simtest::CRawClient;
using simtest::HostFrame;
using simtest::kWaitMs;
using simtest::SMessage;
using simtest::Sum8;
using simtest::Text;

namespace {

Bytes DiscoveryPayload(uint8_t ucPortType, const std::string& strProduct)
{
    Bytes v{ucPortType, '1', 'F', 'C', '9', 0};
    v.insert(v.end(), strProduct.begin(), strProduct.end());
    return v;
}

Bytes OpenPayload(uint8_t ucPortType, const std::string& strName)
{
    Bytes v{ucPortType};
    const std::string strPath = "\\\\.\\" + strName;
    v.insert(v.end(), strPath.begin(), strPath.end());
    v.push_back(0);
    return v;
}

// Records {type, name} of a discovery reply after its status byte.
std::vector<std::pair<int, std::string>> ParseRecords(const Bytes& vPayload)
{
    std::vector<std::pair<int, std::string>> vRecords;
    size_t i = 1;
    while (i < vPayload.size()) {
        const int iType = vPayload[i++];
        std::string strName;
        while (i < vPayload.size() && vPayload[i] != 0) {
            strName.push_back(static_cast<char>(vPayload[i++]));
        }
        ++i;
        vRecords.emplace_back(iType, strName);
    }
    return vRecords;
}

SAdapterConfig Adapter(uint8_t ucType, const std::string& strName, const std::string& strSerial)
{
    SAdapterConfig cfg;
    cfg.ucPortType = ucType;
    cfg.strPortName = strName;
    cfg.strSerialNumber = strSerial;
    return cfg;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_sim.Start(0)); }

    // Opens the adapter port over a control connection; the command port.
    uint16_t OpenPort(CRawClient& control, uint8_t ucType, const std::string& strName, uint8_t* pucStatus = nullptr)
    {
        EXPECT_TRUE(control.Send(ControlFrame(0x01, OpenPayload(ucType, strName))));
        uint8_t ucReply = 0;
        Bytes vPayload;
        EXPECT_TRUE(control.ReadControl(ucReply, vPayload));
        EXPECT_EQ(ucReply, 0x11);
        if (vPayload.empty()) {
            return 0;
        }
        if (pucStatus != nullptr) {
            *pucStatus = vPayload[0];
        }
        if (vPayload[0] != 0 || vPayload.size() != 3) {
            return 0;
        }
        return static_cast<uint16_t>((vPayload[1] << 8) | vPayload[2]);
    }

    // Connects to a command port and registers; answers the client id.
    uint8_t ConnectAndRegister(CRawClient& cmd, uint16_t usPort, uint8_t ucSeq = 2)
    {
        EXPECT_TRUE(cmd.Connect(usPort));
        SMessage reply = cmd.Transact(0xFE, ucSeq, 0xFF, 0xFE, {});
        EXPECT_EQ(reply.ucCmd, 0xFD);
        EXPECT_EQ(reply.ucSrc, 0xFE);
        EXPECT_EQ(reply.ucDst, 0xFF) << "the registration reply goes to the unregistered client id";
        EXPECT_EQ(reply.vData.size(), 1u);
        return reply.vData.empty() ? 0 : reply.vData[0];
    }

    CAdapterSim m_sim;
};

}  // namespace

// Each discovery on its own connection; the router lists the ports of the
// asked product, all of them for port type 0, else only that kind.
TEST_F(SimTest, DiscoveryListsPortsByTypeAndProduct)
{
    SAdapterConfig other = Adapter(1, "COM9", "9");
    other.strProductId = "8139";
    m_sim.SetAdapters({Adapter(1, "COM5", "1"), Adapter(2, "COM7", "2"), other, Adapter(1, "COM6", "3")});

    struct SCase {
        uint8_t ucPortType;
        std::string strProduct;
        uint8_t ucStatus;
        std::vector<std::pair<int, std::string>> vExpected;
    };
    const SCase aCases[] = {
        {0, "813A", 0, {{1, "COM5"}, {2, "COM7"}, {1, "COM6"}}},
        {1, "813A", 0, {{1, "COM5"}, {1, "COM6"}}},
        {2, "813A", 0, {{2, "COM7"}}},
        {1, "8139", 0, {{1, "COM9"}}},
        {0, "82BE", 0, {}},
        {3, "813A", 1, {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE("port type " + std::to_string(c.ucPortType) + " product " + c.strProduct);
        CRawClient client;
        ASSERT_TRUE(client.Connect(m_sim.ControlPort()));
        ASSERT_TRUE(client.Send(ControlFrame(0x00, DiscoveryPayload(c.ucPortType, c.strProduct))));
        uint8_t ucType = 0;
        Bytes vPayload;
        ASSERT_TRUE(client.ReadControl(ucType, vPayload));
        EXPECT_EQ(ucType, 0x10);
        ASSERT_FALSE(vPayload.empty());
        EXPECT_EQ(vPayload[0], c.ucStatus);
        EXPECT_EQ(ParseRecords(vPayload), c.vExpected);
    }
    EXPECT_EQ(m_sim.ControlConnectionCount(), std::size(aCases));

    // The scan's request (port type 0, product 813A), byte for byte.
    const Bytes vScan{0x00, 0x00, 0x0A, 0x00, 0x31, 0x46, 0x43, 0x39, 0x00, 0x38, 0x31, 0x33, 0x41, 0xDA};
    EXPECT_EQ(ControlFrame(0x00, DiscoveryPayload(0, "813A")), vScan);
    kvxsim::SControlRequest first;
    ASSERT_TRUE(m_sim.WaitForControlRequest(nullptr, 0, &first));
    EXPECT_EQ(first.vFrame, vScan);
}

// The open by name as the host does it: discovery and open on one control
// connection, then the command channel: registration, the system manager's
// sub-commands, the analog server, unregister and the close.
TEST_F(SimTest, OpenRegisterSystemManagerAndClose)
{
    SAdapterConfig cfg = Adapter(1, "COM5", "00012345A1B2C3D4");
    cfg.strBrandId = "QUENBY";
    cfg.strFirmwareVersion = "5.1.7";
    cfg.strHardwareVersion = "HW-3";
    cfg.strBootLoaderVersion = "BL-2";
    cfg.strHwErrorLog = "log";
    cfg.vSelfTestCodes = {0x21, 0x42};
    cfg.mapSelfTestTexts[0x21] = "Battery low";
    cfg.ucCrpLevel = 2;
    cfg.ucClientId = 7;
    SAdapterConfig locked = Adapter(1, "COM8", "8");
    locked.bOpenable = false;
    m_sim.SetAdapters({cfg, locked});

    CRawClient control;
    ASSERT_TRUE(control.Connect(m_sim.ControlPort()));
    ASSERT_TRUE(control.Send(ControlFrame(0x00, DiscoveryPayload(1, "813A"))));
    uint8_t ucType = 0;
    Bytes vPayload;
    ASSERT_TRUE(control.ReadControl(ucType, vPayload));
    ASSERT_EQ(ucType, 0x10);

    // The USB open of COM5, byte for byte.
    const Bytes vOpen{0x01, 0x00, 0x0A, 0x01, 0x5C, 0x5C, 0x2E, 0x5C, 0x43, 0x4F, 0x4D, 0x35, 0x00, 0x62};
    EXPECT_EQ(ControlFrame(0x01, OpenPayload(1, "COM5")), vOpen);
    const uint16_t usPort = OpenPort(control, 1, "COM5");
    ASSERT_NE(usPort, 0);
    EXPECT_NE(usPort, m_sim.ControlPort());

    // Refused opens: not openable, unknown name, wrong port type, in use.
    for (const auto& refused : std::vector<std::pair<uint8_t, std::string>>{{1, "COM8"}, {1, "COM1"}, {2, "COM5"}}) {
        CRawClient other;
        ASSERT_TRUE(other.Connect(m_sim.ControlPort()));
        uint8_t ucStatus = 0;
        EXPECT_EQ(OpenPort(other, refused.first, refused.second, &ucStatus), 0) << refused.second;
        EXPECT_NE(ucStatus, 0) << refused.second;
    }
    {
        CRawClient other;
        ASSERT_TRUE(other.Connect(m_sim.ControlPort()));
        uint8_t ucStatus = 0;
        EXPECT_EQ(OpenPort(other, 1, "COM5", &ucStatus), 0) << "open already";
        EXPECT_NE(ucStatus, 0);
    }
    // Malformed requests are refused: a bare port name without the device
    // path prefix, and a close with a payload (which closes nothing).
    struct SMalformed {
        const char* pszWhat;
        uint8_t ucType;
        Bytes vPayload;
    };
    const SMalformed aMalformed[] = {
        {"open without the path prefix", 0x01, {0x01, 'C', 'O', 'M', '6', 0x00}},
        {"close with a payload", 0x03, {0x00}},
    };
    for (const SMalformed& m : aMalformed) {
        CRawClient other;
        ASSERT_TRUE(other.Connect(m_sim.ControlPort()));
        ASSERT_TRUE(other.Send(ControlFrame(m.ucType, m.vPayload)));
        uint8_t ucReply = 0;
        Bytes vReply;
        ASSERT_TRUE(other.ReadControl(ucReply, vReply)) << m.pszWhat;
        EXPECT_EQ(ucReply, m.ucType + 0x10) << m.pszWhat;
        ASSERT_EQ(vReply.size(), 1u) << m.pszWhat;
        EXPECT_NE(vReply[0], 0) << m.pszWhat;
    }

    CRawClient cmd;
    const uint8_t ucClient = ConnectAndRegister(cmd, usPort);
    EXPECT_EQ(ucClient, 7);
    EXPECT_EQ(m_sim.ClientId(), 7);

    struct SCase {
        Bytes vRequest;
        uint8_t ucReplyCmd;
        Bytes vReply;
    };
    const SCase aCases[] = {
        {{17}, 0x06, Bytes{17, 'Q', 'U', 'E', 'N', 'B', 'Y'}},
        {{7},
         0x06,
         [] {
             Bytes v{7};
             auto t = Text("00012345A1B2C3D4");
             v.insert(v.end(), t.begin(), t.end());
             return v;
         }()},
        {{5}, 0x06, Bytes{5, '5', '.', '1', '.', '7'}},
        {{2}, 0x06, Bytes{2, 'H', 'W', '-', '3'}},
        {{4}, 0x06, Bytes{4, 'B', 'L', '-', '2'}},
        {{15}, 0x06, Bytes{15, 'l', 'o', 'g'}},
        {{29}, 0x06, Bytes{29, 2, 0x21, 0x42}},
        {{30, 0x21}, 0x06, Bytes{30, 0x21, 'B', 'a', 't', 't', 'e', 'r', 'y', ' ', 'l', 'o', 'w'}},
        {{22}, 0x06, Bytes{2}},
        {{23, 0}, 0x06, Bytes{23}},
        {[] {
             Bytes v{14};
             auto t = Text("12/17/2026  3:04:05 AM");
             v.insert(v.end(), t.begin(), t.end());
             return v;
         }(),
         0x06, Bytes{14}},
        {{19, '1', 'a', ',', '0', ','}, 0x06, Bytes{19}},
        {{20}, 0x06, Bytes{20, '1', 'a', ',', '0', ','}},
        {{23}, 0xFF, {}},  // the mode byte is missing
        {{99}, 0xFF, {}},  // no such sub-command
    };
    uint8_t ucSeq = 3;
    for (const SCase& c : aCases) {
        SCOPED_TRACE("sub-command " + std::to_string(c.vRequest[0]));
        const SMessage reply = cmd.Transact(0x05, ucSeq++, ucClient, 0xFE, c.vRequest);
        EXPECT_EQ(reply.ucCmd, c.ucReplyCmd);
        EXPECT_EQ(reply.ucSrc, 0xFE);
        EXPECT_EQ(reply.ucDst, ucClient);
        if (c.ucReplyCmd != 0xFF) {
            EXPECT_EQ(reply.vData, c.vReply);
        }
    }
    const SMessage desc = cmd.Transact(0x05, ucSeq++, ucClient, 0xFE, {30, 0x42});
    EXPECT_EQ(std::string(desc.vData.begin() + 2, desc.vData.end()), "Self-test error 0x42");

    // The analog server: opened, a pin read, closed; ids start at 1.
    SMessage open = cmd.Transact(0xFA, ucSeq++, ucClient, 0xFE, {13, 0, 1});
    EXPECT_EQ(open.ucCmd, 0xF9);
    ASSERT_EQ(open.vData.size(), 1u);
    const uint8_t ucAnalog = open.vData[0];
    EXPECT_EQ(ucAnalog, 1);
    ASSERT_EQ(m_sim.OpenServers().size(), 1u);
    EXPECT_EQ(m_sim.OpenServers()[0].ucType, 13);
    SMessage pin = cmd.Transact(0x01, ucSeq++, ucClient, ucAnalog, {2, 16});
    EXPECT_EQ(pin.ucCmd, 0x02);
    EXPECT_EQ(pin.ucSrc, ucAnalog);
    EXPECT_EQ(pin.vData, (Bytes{0, 0, 0x2E, 0xE0}));  // 12000 mV
    EXPECT_EQ(cmd.Transact(0xF8, ucSeq++, ucClient, 0xFE, {ucAnalog}).ucCmd, 0xF7);
    EXPECT_EQ(cmd.Transact(0xF8, ucSeq++, ucClient, 0xFE, {ucAnalog}).ucCmd, 0xFF) << "closed already";
    EXPECT_TRUE(m_sim.OpenServers().empty());

    // Unregister goes without a sequence; its reply comes with sequence 0,
    // unsolicited, still addressed to the client it unregistered. The
    // request after it is refused now that no client is registered.
    ASSERT_TRUE(cmd.Send(HostFrame(0xFC, 0, ucClient, 0xFE, {})));
    SMessage unregistered;
    ASSERT_TRUE(cmd.ReadMessage(unregistered));
    EXPECT_TRUE(unregistered.bSumOk);
    EXPECT_EQ(unregistered.ucCmd, 0xFB);
    EXPECT_EQ(unregistered.ucSeq, 0);
    EXPECT_EQ(unregistered.ucSrc, 0xFE);
    EXPECT_EQ(unregistered.ucDst, ucClient);
    EXPECT_TRUE(unregistered.vData.empty());
    const SMessage after = cmd.Transact(0x05, ucSeq, ucClient, 0xFE, {5});
    EXPECT_EQ(after.ucCmd, 0xFF);
    EXPECT_EQ(m_sim.ClientId(), 0xFF);

    // Every message of the host is listed in order, decoded.
    kvxsim::SRequest unregister;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(0xFC), 0, &unregister));
    EXPECT_EQ(unregister.ucSequence, 0);
    EXPECT_EQ(unregister.ucSource, ucClient);
    const std::vector<kvxsim::SRequest> vRequests = m_sim.Requests();
    ASSERT_EQ(vRequests.size(), 1 + std::size(aCases) + 1 + 4 + 1 + 1);
    EXPECT_EQ(vRequests[0].ucCommand, 0xFE);
    EXPECT_EQ(vRequests[0].ucSequence, 2);
    EXPECT_EQ(vRequests[0].ucSource, 0xFF);
    for (size_t i = 0; i < vRequests.size(); ++i) {
        EXPECT_EQ(vRequests[i].nIndex, i);
    }
    EXPECT_EQ(vRequests[1].vData, (Bytes{17}));

    // The close: the router answers 0x13, the command channel goes away.
    ASSERT_TRUE(control.Send(Bytes{0x03, 0x00, 0x00, 0x03}));
    ASSERT_TRUE(control.ReadControl(ucType, vPayload));
    EXPECT_EQ(ucType, 0x13);
    EXPECT_EQ(vPayload, (Bytes{0}));
    EXPECT_TRUE(cmd.SeesClose());
    EXPECT_FALSE(m_sim.IsCommandChannelOpen(0));
    CRawClient late;
    EXPECT_FALSE(late.Connect(usPort));

    // The port can be opened again on the same connection.
    EXPECT_NE(OpenPort(control, 1, "COM5"), 0);
}

// Requests that the firmware refuses, and the generic answers of the
// protocol servers.
TEST_F(SimTest, ServersAnswerAndRefuse)
{
    m_sim.SetSerialNodes();  // the K-line node answers the five-baud initialisation
    const uint16_t usPort = m_sim.OpenCommandChannel(0);
    ASSERT_NE(usPort, 0);
    CRawClient cmd;
    ASSERT_TRUE(cmd.Connect(usPort));
    // Before registration every request but Register is refused.
    EXPECT_EQ(cmd.Transact(0x05, 2, 0xFF, 0xFE, {5}).ucCmd, 0xFF);
    EXPECT_EQ(cmd.Transact(0xFA, 3, 0xFF, 0xFE, {4, 1, 1}).ucCmd, 0xFF);
    EXPECT_TRUE(m_sim.OpenServers().empty());
    const uint8_t ucClient = cmd.Transact(0xFE, 4, 0xFF, 0xFE, {}).vData.at(0);

    const uint8_t ucCan = cmd.Transact(0xFA, 5, ucClient, 0xFE, {4, 1, 1}).vData.at(0);
    const uint8_t ucKLine = cmd.Transact(0xFA, 6, ucClient, 0xFE, {1, 1, 1}).vData.at(0);
    EXPECT_NE(ucCan, ucKLine);

    struct SCase {
        const char* pszWhat;
        uint8_t ucCmd;
        uint8_t ucDest;
        Bytes vData;
        uint8_t ucReplyCmd;
        Bytes vReply;
        bool bCheckData;
    };
    const SCase aCases[] = {
        {"server type 14 does not exist", 0xFA, 0xFE, {14, 0, 1}, 0xFF, {}, false},
        {"open needs 3 bytes", 0xFA, 0xFE, {4, 1}, 0xFF, {}, false},
        {"open ends with 1", 0xFA, 0xFE, {4, 1, 0}, 0xFF, {}, false},
        {"register carries no data", 0xFE, 0xFE, {0}, 0xFF, {}, false},
        {"close of an unknown id", 0xF8, 0xFE, {0x77}, 0xFF, {}, false},
        {"request to an unknown server", 0x01, 0x77, {0, 0, 0, 3, 0, 7, 0xA1, 0x20}, 0xFF, {}, false},
        {"CAN initialize", 0x01, ucCan, {0, 0, 0, 0x0B, 0, 7, 0xA1, 0x20}, 0x02, {}, true},
        {"CAN initialize, rate detection",
         0x01,
         ucCan,
         {0, 0, 0, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF},
         0x02,
         {0x00, 0x07, 0xA1, 0x20},
         true},
        {"first filter", 0x0D, ucCan, {1, 0, 4, 0, 0, 7, 0xE8, 0, 0, 7, 0xFF}, 0x0E, {1}, true},
        {"second filter", 0x0D, ucCan, {1, 0, 4, 0, 0, 7, 0xE8, 0, 0, 7, 0xFF}, 0x0E, {2}, true},
        {"write", 0x05, ucCan, {0, 0, 0, 0, 7, 0xDF, 2, 1, 0}, 0x06, {}, true},
        {"periodic", 0x07, ucCan, {0, 0, 0, 0x64, 0, 0, 0, 0, 7, 0xDF, 2, 1, 0}, 0x08, {1}, true},
        {"loopback", 0x13, ucCan, {2, 1}, 0x14, {}, true},
        {"five-baud before initialize", 0x17, ucKLine, {0x33}, 0xFF, {0x17, 6}, true},
        {"K-line initialize", 0x01, ucKLine, {0, 0, 0, 0, 0, 0, 0x28, 0xA0}, 0x02, {}, true},
        {"five-baud key bytes", 0x17, ucKLine, {0x33}, 0x18, {0x08, 0x08}, true},
        {"request without response class", 0xF0, ucCan, {}, 0xFF, {}, false},
    };
    uint8_t ucSeq = 10;
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        const SMessage reply = cmd.Transact(c.ucCmd, ucSeq++, ucClient, c.ucDest, c.vData);
        EXPECT_EQ(reply.ucCmd, c.ucReplyCmd);
        EXPECT_EQ(reply.ucSrc, c.ucDest);
        EXPECT_EQ(reply.ucDst, ucClient);
        if (c.bCheckData) {
            EXPECT_EQ(reply.vData, c.vReply);
        }
    }
    // A source other than the registered client is refused too.
    EXPECT_EQ(cmd.Transact(0x13, ucSeq++, 0x33, ucCan, {2, 1}).ucCmd, 0xFF);
    EXPECT_EQ(m_sim.OpenServers().size(), 2u);
}

// Receive events: record 1 when the data fit in one message, otherwise
// record 2 and records 3 of the segment size; firmware events on demand.
TEST_F(SimTest, EventsWholeAndSegmented)
{
    const uint16_t usPort = m_sim.OpenCommandChannel(0);
    CRawClient cmd;
    const uint8_t ucClient = ConnectAndRegister(cmd, usPort);

    struct SCase {
        size_t nSize;
        size_t nSegment;  // 0: the default
        bool bForceSegments;
        std::vector<size_t> vSegments;  // empty: one record 1
    };
    const SCase aCases[] = {
        {10, 0, false, {}},
        {4147, 0, false, {}},  // 1 + 4147 = 4148, the most one message carries
        {4148, 0, false, {4144, 4}},
        {9000, 0, false, {4144, 4144, 712}},
        {2500, 1000, false, {}},  // the segment size does not force segments
        {2500, 1000, true, {1000, 1000, 500}},
        {3, 1, true, {1, 1, 1}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE("size " + std::to_string(c.nSize));
        m_sim.SetSegmentSize(c.nSegment == 0 ? kvxsim::kMaxSegmentSize : c.nSegment);
        Bytes vEvent(c.nSize);
        for (size_t i = 0; i < vEvent.size(); ++i) {
            vEvent[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        ASSERT_TRUE(c.bForceSegments ? m_sim.SendSegmentedEvent(0x21, 5, vEvent) : m_sim.SendEvent(0x21, vEvent));

        SMessage msg;
        ASSERT_TRUE(cmd.ReadMessage(msg));
        EXPECT_TRUE(msg.bSumOk);
        EXPECT_EQ(msg.ucCmd, 0xEF);
        EXPECT_EQ(msg.ucSeq, 0);
        EXPECT_EQ(msg.ucSrc, 0x21);
        EXPECT_EQ(msg.ucDst, ucClient);
        if (c.vSegments.empty()) {
            ASSERT_FALSE(msg.vData.empty());
            EXPECT_EQ(msg.vData[0], 1);
            EXPECT_EQ(Bytes(msg.vData.begin() + 1, msg.vData.end()), vEvent);
            continue;
        }
        ASSERT_EQ(msg.vData.size(), 6u);
        EXPECT_EQ(msg.vData[0], 2);
        const uint8_t ucEventId = msg.vData[1];
        const uint32_t ulTotal = (static_cast<uint32_t>(msg.vData[2]) << 24) |
                                 (static_cast<uint32_t>(msg.vData[3]) << 16) |
                                 (static_cast<uint32_t>(msg.vData[4]) << 8) | msg.vData[5];
        EXPECT_EQ(ulTotal, c.nSize);
        Bytes vJoined;
        for (size_t n = 0; n < c.vSegments.size(); ++n) {
            ASSERT_TRUE(cmd.ReadMessage(msg));
            EXPECT_EQ(msg.ucCmd, 0xEF);
            EXPECT_EQ(msg.ucSeq, 0);
            ASSERT_GE(msg.vData.size(), 4u);
            EXPECT_EQ(msg.vData[0], 3);
            EXPECT_EQ(msg.vData[1], ucEventId);
            EXPECT_EQ((msg.vData[2] << 8) | msg.vData[3], static_cast<int>(n));
            EXPECT_EQ(msg.vData.size() - 4, c.vSegments[n]);
            vJoined.insert(vJoined.end(), msg.vData.begin() + 4, msg.vData.end());
        }
        EXPECT_EQ(vJoined, vEvent);
    }

    ASSERT_TRUE(m_sim.SendSegmentedEvent(0x22, 9, {1, 2}));
    SMessage msg;
    ASSERT_TRUE(cmd.ReadMessage(msg));
    EXPECT_EQ(msg.vData, (Bytes{2, 9, 0, 0, 0, 2}));
    ASSERT_TRUE(cmd.ReadMessage(msg));
    EXPECT_EQ(msg.vData, (Bytes{3, 9, 0, 0, 1}));
    ASSERT_TRUE(cmd.ReadMessage(msg));
    EXPECT_EQ(msg.vData, (Bytes{3, 9, 0, 1, 2}));

    // 0xF1 and 0xF5 from the system manager, a raw malformed frame as given.
    ASSERT_TRUE(m_sim.SendFirmwareEvent("temp high"));
    ASSERT_TRUE(m_sim.SendDisconnect("gone"));
    ASSERT_TRUE(m_sim.SendRaw({0x14, 0x00, 0x02, 0xAA}));
    ASSERT_TRUE(cmd.ReadMessage(msg));
    EXPECT_EQ(msg.ucCmd, 0xF1);
    EXPECT_EQ(msg.ucSeq, 0);
    EXPECT_EQ(msg.ucSrc, 0xFE);
    EXPECT_EQ(msg.ucDst, ucClient);
    EXPECT_EQ(msg.vData, Text("temp high"));
    ASSERT_TRUE(cmd.ReadMessage(msg));
    EXPECT_EQ(msg.ucCmd, 0xF5);
    EXPECT_EQ(msg.vData, Text("gone"));
    Bytes vRaw(4);
    ASSERT_TRUE(cmd.ReadRaw(vRaw));
    EXPECT_EQ(vRaw, (Bytes{0x14, 0x00, 0x02, 0xAA}));

    // A message may carry what the frame's 16-bit length allows, more than
    // the firmware's own events; nothing longer goes out.
    EXPECT_FALSE(m_sim.SendMessage(0xEF, 0, 0x21, ucClient, Bytes(kvxsim::kMaxMessageData + 1, 0x5A)));
    Bytes vLargest(kvxsim::kMaxMessageData, 0x5A);
    vLargest[0] = 1;
    ASSERT_TRUE(m_sim.SendMessage(0xEF, 0, 0x21, ucClient, vLargest));
    ASSERT_TRUE(cmd.ReadMessage(msg));
    EXPECT_TRUE(msg.bSumOk);
    EXPECT_EQ(msg.vData, vLargest);
}

// Faults on chosen requests. A follow-up request shows whether and when the
// faulty one was answered, without timing assumptions.
TEST_F(SimTest, FaultInjectionOnTheCommandChannel)
{
    struct SCase {
        const char* pszWhat;
        SFault fault;
        bool bFollowUpFirst;  // the follow-up's reply comes before the faulty one's (if any)
        bool bFaultyAnswered;
    };
    SFault error(SRequestFilter(0x05, 0xFE, 5), EFault::ErrorReply);
    error.vData = {0xDE, 0xAD};
    SFault late(SRequestFilter(0x05, 0xFE, 5), EFault::LateReply);
    late.ulDelayMs = 1500;
    SFault split(SRequestFilter(0x05, 0xFE, 5), EFault::SplitReply);
    split.nChunkSize = 3;
    SFault oversize(SRequestFilter(0x05, 0xFE, 5), EFault::OversizeReply);
    SFault oversizeToFrameLimit = oversize;
    oversize.nDataSize = 4149;
    oversizeToFrameLimit.nDataSize = kvxsim::kMaxMessageData + 10;  // cut to what a frame carries
    const SCase aCases[] = {
        {"error reply", error, false, true},
        {"no reply", SFault(SRequestFilter(0x05, 0xFE, 5), EFault::NoReply), true, false},
        {"late reply", late, true, true},
        {"held reply", SFault(SRequestFilter(0x05, 0xFE, 5), EFault::HoldReply), true, true},
        {"bad sum", SFault(SRequestFilter(0x05, 0xFE, 5), EFault::BadSum), false, true},
        {"split reply", split, false, true},
        {"oversize reply", oversize, false, true},
        {"oversize reply at the frame's limit", oversizeToFrameLimit, false, true},
        {"dropped connection", SFault(SRequestFilter(0x05, 0xFE, 5), EFault::DropConnection), false, false},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        m_sim.ClearFaults();
        const uint16_t usPort = m_sim.OpenCommandChannel(0);
        CRawClient cmd;
        const uint8_t ucClient = ConnectAndRegister(cmd, usPort);
        m_sim.AddFault(c.fault);

        ASSERT_TRUE(cmd.Send(HostFrame(0x05, 40, ucClient, 0xFE, {5})));
        ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(0x05, 0xFE, 5, 40), kWaitMs));
        ASSERT_TRUE(cmd.Send(HostFrame(0x05, 41, ucClient, 0xFE, {17})));
        if (c.fault.eKind == EFault::DropConnection) {
            EXPECT_TRUE(cmd.SeesClose());
            m_sim.CloseCommandChannel(0);
            continue;
        }
        if (c.fault.eKind == EFault::HoldReply) {
            SMessage first;
            ASSERT_TRUE(cmd.ReadMessage(first));
            EXPECT_EQ(first.ucSeq, 41);
            EXPECT_EQ(m_sim.HeldReplyCount(), 1u);
            EXPECT_EQ(m_sim.ReleaseHeldReplies(), 1u);
        }
        std::vector<SMessage> vGot;
        const size_t nExpected = (c.bFaultyAnswered ? 1u : 0u) + (c.fault.eKind == EFault::HoldReply ? 0u : 1u);
        while (vGot.size() < nExpected) {
            SMessage msg;
            ASSERT_TRUE(cmd.ReadMessage(msg));
            vGot.push_back(msg);
        }
        // The faulty request's reply, wherever it came.
        const SMessage* pFaulty = nullptr;
        for (const SMessage& msg : vGot) {
            if (msg.ucSeq == 40) {
                pFaulty = &msg;
            }
        }
        if (c.fault.eKind != EFault::HoldReply) {
            EXPECT_EQ(vGot.front().ucSeq, c.bFollowUpFirst ? 41 : (c.bFaultyAnswered ? 40 : 41));
        }
        ASSERT_EQ(pFaulty != nullptr, c.bFaultyAnswered);
        if (pFaulty == nullptr) {
            m_sim.CloseCommandChannel(0);
            continue;
        }
        if (c.fault.eKind == EFault::ErrorReply) {
            EXPECT_EQ(pFaulty->ucCmd, 0xFF);
            EXPECT_EQ(pFaulty->ucDst, ucClient);
            EXPECT_EQ(pFaulty->vData, (Bytes{0xDE, 0xAD}));
        } else {
            const Bytes vVersion{5, '5', '.', '0', '0', '.', '1', '2'};
            EXPECT_EQ(pFaulty->ucCmd, 0x06);
            Bytes vExpected = vVersion;
            if (c.fault.eKind == EFault::OversizeReply) {
                // Padded with zero bytes, the size field and the frame length agreeing.
                vExpected.resize(std::min(c.fault.nDataSize, kvxsim::kMaxMessageData), 0);
            }
            EXPECT_EQ(pFaulty->vData, vExpected);
        }
        EXPECT_EQ(pFaulty->bSumOk, c.fault.eKind != EFault::BadSum);
        // The fault applied once: the same request is answered normally now.
        const SMessage again = cmd.Transact(0x05, 42, ucClient, 0xFE, {5});
        EXPECT_EQ(again.ucCmd, 0x06);
        m_sim.CloseCommandChannel(0);
    }
}

// Host frames that are malformed are dropped and counted; the parser finds
// the next good frame, also one written a byte at a time.
TEST_F(SimTest, MalformedHostFramesAreDroppedAndParsingResumes)
{
    m_sim.SetRequireRegistration(false);
    const uint16_t usPort = m_sim.OpenCommandChannel(0);
    CRawClient cmd;
    ASSERT_TRUE(cmd.Connect(usPort));

    Bytes vBadSum = HostFrame(0x05, 2, 1, 0xFE, {5});
    vBadSum.back() ^= 0x55;
    // A sound frame whose size field (1) disagrees with its data (2 bytes).
    Bytes vSizeMismatch = HostFrame(0x05, 3, 1, 0xFE, {5, 6});
    vSizeMismatch[8] = 1;
    vSizeMismatch.back() = Sum8(Bytes(vSizeMismatch.begin(), vSizeMismatch.end() - 1));
    const Bytes vAbsurd{0x02, 0xFF, 0xFF};
    const Bytes vShort{0x02, 0x00, 0x03, 0x05, 4, 1, 0x0D};
    const Bytes vGarbage{0x55, 0x66, 0x77};
    for (const Bytes& v : {vBadSum, vSizeMismatch, vAbsurd, vShort, vGarbage}) {
        ASSERT_TRUE(cmd.Send(v));
    }
    const Bytes vGood = HostFrame(0x05, 9, 1, 0xFE, {5});
    for (uint8_t uc : vGood) {
        ASSERT_TRUE(cmd.Send(Bytes{uc}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SMessage reply;
    ASSERT_TRUE(cmd.ReadMessage(reply));
    EXPECT_EQ(reply.ucSeq, 9) << "the good frame is the first one answered";
    EXPECT_EQ(reply.ucCmd, 0x06);
    EXPECT_GE(m_sim.BadFramesReceived(), 5u);
    const std::vector<kvxsim::SRequest> vRequests = m_sim.Requests();
    ASSERT_EQ(vRequests.size(), 1u);
    EXPECT_EQ(vRequests[0].ucSequence, 9);
}

// Control-channel faults, a dropped control connection closing the port it
// opened, and the drop of the command connection on demand.
TEST_F(SimTest, ControlFaultsAndDroppedConnections)
{
    SFault badSum(SRequestFilter(0x00), EFault::BadSum);
    m_sim.AddControlFault(badSum);
    SFault refuse(SRequestFilter(0x01), EFault::ErrorReply);
    refuse.vData = {0x42};
    m_sim.AddControlFault(refuse);
    m_sim.AddControlFault(SFault(SRequestFilter(0x00), EFault::DropConnection));

    CRawClient control;
    ASSERT_TRUE(control.Connect(m_sim.ControlPort()));
    ASSERT_TRUE(control.Send(ControlFrame(0x00, DiscoveryPayload(0, "813A"))));
    uint8_t ucType = 0;
    Bytes vPayload;
    bool bSumOk = true;
    ASSERT_TRUE(control.ReadControl(ucType, vPayload, &bSumOk));
    EXPECT_EQ(ucType, 0x10);
    EXPECT_FALSE(bSumOk);
    uint8_t ucStatus = 0;
    EXPECT_EQ(OpenPort(control, 1, "COM5", &ucStatus), 0);
    EXPECT_EQ(ucStatus, 0x42);
    EXPECT_FALSE(m_sim.IsCommandChannelOpen(0)) << "a refused open has no effect";
    ASSERT_TRUE(control.Send(ControlFrame(0x00, DiscoveryPayload(0, "813A"))));
    EXPECT_TRUE(control.SeesClose());

    // A control connection that ends without a close takes its port along.
    CRawClient second;
    ASSERT_TRUE(second.Connect(m_sim.ControlPort()));
    const uint16_t usPort = OpenPort(second, 1, "COM5");
    ASSERT_NE(usPort, 0);
    CRawClient cmd;
    ConnectAndRegister(cmd, usPort);
    ASSERT_TRUE(m_sim.WaitForHostConnection(kWaitMs));
    EXPECT_TRUE(m_sim.DropConnection());
    EXPECT_TRUE(cmd.SeesClose());
    CRawClient cmd2;
    ConnectAndRegister(cmd2, usPort);  // the channel accepts the next connection
    second.Close();
    EXPECT_TRUE(cmd2.SeesClose());
    EXPECT_FALSE(m_sim.IsCommandChannelOpen(0));
}

// The shared-library form: loading it serves the control channel on the port
// of KVX_ROUTER_PORT (0 here: a free one), unloading it stops it.
TEST(RouterLibrary, ServesWhileLoaded)
{
    uint16_t usPort = 0;
    {
        plat::CLibrary library;
        ASSERT_TRUE(library.Load(KVX_ROUTER_SIM_PATH)) << library.Error();
        auto pfnPort = reinterpret_cast<uint16_t (*)()>(library.Symbol("kvx_router_sim_port"));
        ASSERT_NE(pfnPort, nullptr);
        usPort = pfnPort();
        ASSERT_NE(usPort, 0);

        CRawClient client;
        ASSERT_TRUE(client.Connect(usPort));
        ASSERT_TRUE(client.Send(ControlFrame(0x00, DiscoveryPayload(0, "813A"))));
        uint8_t ucType = 0;
        Bytes vPayload;
        ASSERT_TRUE(client.ReadControl(ucType, vPayload));
        EXPECT_EQ(ucType, 0x10);
        // The list of KVX_ROUTER_ADAPTERS (see CMakeLists.txt).
        EXPECT_EQ(ParseRecords(vPayload), (std::vector<std::pair<int, std::string>>{{1, "COM5"}, {2, "rfcomm0"}}));
        client.Close();
        CRawClient bluetooth;
        ASSERT_TRUE(bluetooth.Connect(usPort));
        uint8_t ucStatus = 0;
        ASSERT_TRUE(bluetooth.Send(ControlFrame(0x01, OpenPayload(2, "rfcomm0"))));
        ASSERT_TRUE(bluetooth.ReadControl(ucType, vPayload));
        EXPECT_EQ(ucType, 0x11);
        ASSERT_FALSE(vPayload.empty());
        ucStatus = vPayload[0];
        EXPECT_NE(ucStatus, 0) << "listed as closed";
    }
    CRawClient after;
    EXPECT_FALSE(after.Connect(usPort)) << "unloading stops the server";
}

// Clients keep connecting while the library is unloaded, so that the control
// server takes connections (and starts their threads) as the unload begins.
// The unload ends, and a connection thread that could not start before it
// never runs in the unloaded library: the process goes on afterwards.
TEST(RouterLibrary, UnloadsWhileClientsKeepConnecting)
{
    constexpr int kRounds = 3;
    for (int iRound = 0; iRound < kRounds; ++iRound) {
        auto pLibrary = std::make_unique<plat::CLibrary>();
        ASSERT_TRUE(pLibrary->Load(KVX_ROUTER_SIM_PATH)) << pLibrary->Error();
        auto pfnPort = reinterpret_cast<uint16_t (*)()>(pLibrary->Symbol("kvx_router_sim_port"));
        ASSERT_NE(pfnPort, nullptr);
        const uint16_t usPort = pfnPort();
        ASSERT_NE(usPort, 0);

        std::atomic<bool> bStop{false};
        std::atomic<int> iConnected{0};
        std::thread connector([&] {
            while (!bStop) {
                plat::CTcpSocket socket;
                if (socket.Connect("127.0.0.1", usPort, 200)) {
                    ++iConnected;
                }
            }
        });
        for (int iWait = 0; iWait < 1000 && iConnected < 5; ++iWait) {
            plat::SleepMs(5);
        }
        EXPECT_GE(iConnected.load(), 5);
        pLibrary.reset();
        bStop = true;
        connector.join();
        // Long enough for a thread held back during the unload to go on.
        plat::SleepMs(300);
        CRawClient after;
        EXPECT_FALSE(after.Connect(usPort)) << "round " << iRound;
    }
}

// The program serves until SIGTERM and then ends by itself, with status 0.
TEST(SimProgram, ServesUntilTerminated)
{
    uint16_t usPort = 0;
    {
        plat::CTcpSocket probe;  // a port that was free a moment ago
        ASSERT_TRUE(probe.Listen("127.0.0.1", 0));
        usPort = probe.LocalPort();
    }
    plat::CChildProcess program;
    ASSERT_TRUE(
        program.Start({KVX_SIMD_PATH, "--port", std::to_string(usPort), "--adapters", "usb:COM5,bt:COM6", "--quiet"}));
    CRawClient client;
    bool bConnected = false;
    for (int i = 0; i < 100 && !bConnected; ++i) {
        bConnected = client.Connect(usPort);
        if (!bConnected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(bConnected);
    ASSERT_TRUE(client.Send(ControlFrame(0x00, DiscoveryPayload(0, "813A"))));
    uint8_t ucType = 0;
    Bytes vPayload;
    ASSERT_TRUE(client.ReadControl(ucType, vPayload));
    EXPECT_EQ(ucType, 0x10);
    EXPECT_EQ(ParseRecords(vPayload), (std::vector<std::pair<int, std::string>>{{1, "COM5"}, {2, "COM6"}}));
    EXPECT_EQ(program.Stop(5000), 0) << "a clean stop when asked";
    EXPECT_TRUE(client.SeesClose());
}

TEST(AdapterList, TextForm)
{
    struct SCase {
        const char* pszText;
        bool bValid;
        std::vector<std::tuple<int, std::string, std::string, bool>> vExpected;  // type, name, serial, openable
    };
    const SCase aCases[] = {
        {"usb:COM5", true, {{1, "COM5", "00012345A1B2C3D0", true}}},
        {"usb:COM5:77,bt:rfcomm0:0009:closed,usb:COM6",
         true,
         {{1, "COM5", "77", true}, {2, "rfcomm0", "0009", false}, {1, "COM6", "00012345A1B2C3D2", true}}},
        {"none", true, {}},
        {"", false, {}},
        {"serial:COM5", false, {}},
        {"usb:", false, {}},
        {"usb:COM5,", false, {}},
        {"usb:COM5:1:open", false, {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszText);
        std::vector<SAdapterConfig> vAdapters{SAdapterConfig()};
        ASSERT_EQ(kvxsim::ParseAdapterList(c.pszText, vAdapters), c.bValid);
        if (!c.bValid) {
            EXPECT_EQ(vAdapters.size(), 1u) << "untouched";
            continue;
        }
        std::vector<std::tuple<int, std::string, std::string, bool>> vGot;
        for (const SAdapterConfig& a : vAdapters) {
            vGot.emplace_back(a.ucPortType, a.strPortName, a.strSerialNumber, a.bOpenable);
        }
        EXPECT_EQ(vGot, c.vExpected);
    }
}
