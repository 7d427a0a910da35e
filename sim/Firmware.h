// The adapter firmware as the host sees it through the command channel: the
// system manager (registration, servers, IO_Control sub-commands) and the
// servers that the host opens. The protocol servers are CProtocolServer
// objects; what they leave to be done after a reply is collected for the
// session (TakeAfterReply). Not thread-safe: its session serialises.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/AnalogServer.h"
#include "sim/CommandFrameParser.h"
#include "sim/EthernetServer.h"
#include "sim/EthernetUdpServer.h"
#include "sim/ProtocolServer.h"

namespace kvxsim {

class CFirmware {
public:
    static constexpr uint8_t kSystemManagerId = 0xFE;
    static constexpr uint8_t kNoClient = 0xFF;

    enum class EOutcome { Reply, Refuse };

    explicit CFirmware(const SAdapterConfig& config);

    // Serves one request. Reply: vReply holds the response's data.
    // Refuse: the request failed and had no effect; vReply holds the data of
    // the error reply.
    EOutcome Handle(const SHostMessage& request, bool bRequireRegistration, std::vector<uint8_t>& vReply);
    // The host's connection ended: its registration and servers go.
    void Reset();
    // Where the protocol servers send their events and which buses they use.
    void SetServerEnv(const SServerEnv& env) { m_env = env; }
    // What the last requests left to be done after their replies went out;
    // to be run without the session's lock.
    std::vector<CProtocolServer::FnAction> TakeAfterReply();

    uint8_t ClientId() const { return m_ucClientId; }
    std::vector<SServerInfo> Servers() const;
    void SetAnalogValue(uint8_t ucPin, uint32_t ulValue);

private:
    struct SServer {
        uint8_t ucType = 0;
        uint8_t ucChannel = 0;
        std::shared_ptr<CProtocolServer> pProtocol;
        std::shared_ptr<CEthernetServer> pEthernet;  // type 29
        std::shared_ptr<CEthernetUdpServer> pUdp;    // type 0x21
        std::shared_ptr<CAnalogServer> pAnalog;      // type 13: the voltage reports
        SServerInfo multiPurpose;                    // type 22: its set-up
    };

    EOutcome HandleSystemManager(const SHostMessage& request, std::vector<uint8_t>& vReply);
    EOutcome HandleSysMngrIoControl(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply);
    EOutcome HandleServer(SServer& server, const SHostMessage& request, std::vector<uint8_t>& vReply);
    // The multi-purpose server: Initialize [mode], IO_Control (request 7)
    // [setting] or [3][LED command bytes], Uninitialize; the rest answered
    // without data.
    static EOutcome HandleMultiPurpose(SServerInfo& state, const SHostMessage& request, std::vector<uint8_t>& vReply);
    static bool IsKnownServerType(uint8_t ucType);
    uint32_t BatteryMv() const;
    static bool IsProtocolServer(uint8_t ucType);
    static void AppendText(std::vector<uint8_t>& vOut, const std::string& strText);

    SAdapterConfig m_config;
    uint8_t m_ucClientId = kNoClient;
    std::map<uint8_t, SServer> m_mapServers;  // by server id
    std::map<uint8_t, uint32_t> m_mapAnalog;  // pin -> mV
    std::string m_strClock;                   // sub-command 14
    uint8_t m_ucElmMode = 1;                  // sub-command 23
    SServerEnv m_env;
    std::vector<CProtocolServer::FnAction> m_vAfterReply;
};

}  // namespace kvxsim
