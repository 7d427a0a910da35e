/*
 * Plays the adapter's firmware: takes one host message at a time and produces the reply data and
 * whether it is a refusal. Handle checks the registration, then passes the message to the system
 * manager or to the server whose id is the destination. A client registers, opens servers by type
 * and channel, and addresses them by the id it gets back. Servers with an object of their own
 * answer first; the simpler types are answered here. Pin values and configuration outlive Reset,
 * while the client and its servers do not.
 */
#include "sim/Firmware.h"

#include <cstdio>

#include "platform/Time.h"
#include "sim/CanBus.h"
#include "sim/WireCodec.h"

namespace kvxsim {

namespace {

// Reasons carried in the data of an error reply: [request command, reason].
constexpr uint8_t kErrUnknownRequest = 1;
constexpr uint8_t kErrBadData = 2;
constexpr uint8_t kErrNoServer = 3;
constexpr uint8_t kErrNotRegistered = 4;
constexpr uint8_t kErrNoFreeId = 5;
constexpr uint8_t kErrNotInitialized = 6;
constexpr uint8_t kErrNoAnswer = 7;  // nothing on the line answered an initialisation

constexpr uint8_t kRegister = 0xFE;
constexpr uint8_t kUnregister = 0xFC;
constexpr uint8_t kServerOpen = 0xFA;
constexpr uint8_t kServerClose = 0xF8;
constexpr uint8_t kSysMngrIoControl = 0x05;

constexpr uint8_t kTypeIso9141 = 1;
constexpr uint8_t kTypeIso14230 = 2;
constexpr uint8_t kTypeAnalog = 13;
constexpr uint8_t kTypeMultiPurpose = 22;
// The multi-purpose server's requests and its LED sub-command.
constexpr uint8_t kMultiPurposeInitialize = 1;
constexpr uint8_t kMultiPurposeUninitialize = 3;
constexpr uint8_t kMultiPurposeIoControl = 7;
constexpr uint8_t kMultiPurposeLed = 3;
constexpr uint8_t kTypeUeb = 24;
constexpr uint8_t kTypeEthernet = 29;
constexpr uint8_t kTypeUdp = 0x21;

// As the rate in an Initialize request this asks for detection; the same number, as kAnalogOff, is
// the reading of a pin that has no value.
constexpr uint32_t kRateDetect = 0xFFFFFFFFu;
constexpr uint32_t kAnalogOff = 0xFFFFFFFFu;

// Replaces whatever the reply already held, so it may be called at any point. A malformed open is
// refused as FA 02.
CFirmware::EOutcome Refuse(std::vector<uint8_t>& vReply, uint8_t ucCommand, uint8_t ucReason)
{
    vReply = {ucCommand, ucReason};
    return CFirmware::EOutcome::Refuse;
}

}  // namespace

CFirmware::CFirmware(const SAdapterConfig& config) : m_config(config)
{
    // These two pins have a value from the start; other pins read as kAnalogOff until they are
    // set.
    m_mapAnalog[1] = 12000;
    m_mapAnalog[16] = 12000;
}

void CFirmware::Reset()
{
    // Ends the registration, so with registration required the next request accepted is a new
    // Register.
    m_ucClientId = kNoClient;
    for (auto& entry : m_mapServers) {
        if (entry.second.pProtocol) {
            // Servers are shared pointers and may have other holders, so clearing the map need not
            // destroy them; Close is called explicitly first.
            entry.second.pProtocol->Close();
        }
        if (entry.second.pAnalog) {
            entry.second.pAnalog->Close();
        }
    }
    m_mapServers.clear();
}

void CFirmware::SetAnalogValue(uint8_t ucPin, uint32_t ulValue)
{
    m_mapAnalog[ucPin] = ulValue;
    // Other pins are only stored and looked up when read. The battery voltage is also pushed to
    // the analog servers already open, as they receive it only once, when created.
    if (ucPin != CAnalogServer::kBatteryPin) {
        return;
    }
    for (auto& entry : m_mapServers) {
        if (entry.second.pAnalog) {
            entry.second.pAnalog->SetBatteryMv(ulValue);
        }
    }
}

uint32_t CFirmware::BatteryMv() const
{
    auto it = m_mapAnalog.find(CAnalogServer::kBatteryPin);
    return it != m_mapAnalog.end() ? it->second : 0;
}

std::vector<CProtocolServer::FnAction> CFirmware::TakeAfterReply()
{
    std::vector<CProtocolServer::FnAction> vActions;
    // The swap leaves the member empty, so each action is handed out once.
    vActions.swap(m_vAfterReply);
    return vActions;
}

std::vector<SServerInfo> CFirmware::Servers() const
{
    std::vector<SServerInfo> vServers;
    for (const auto& entry : m_mapServers) {
        SServerInfo info;
        info.ucId = entry.first;
        info.ucType = entry.second.ucType;
        info.ucChannel = entry.second.ucChannel;
        if (entry.second.pProtocol) {
            entry.second.pProtocol->FillInfo(info);
        } else if (entry.second.ucType == kTypeMultiPurpose) {
            // The assignment replaces the whole structure, including the three fields set above,
            // so they are filled in again.
            info = entry.second.multiPurpose;
            info.ucId = entry.first;
            info.ucType = entry.second.ucType;
            info.ucChannel = entry.second.ucChannel;
        }
        vServers.push_back(info);
    }
    return vServers;
}

void CFirmware::AppendText(std::vector<uint8_t>& vOut, const std::string& strText)
{
    vOut.insert(vOut.end(), strText.begin(), strText.end());
}

bool CFirmware::IsKnownServerType(uint8_t ucType)
{
    // Types 0, 14 to 17 and 30 to 32 are refused, as is anything above 0x21.
    return (ucType >= 1 && ucType <= 13) || (ucType >= 18 && ucType <= 29) || ucType == kTypeUdp;
}

bool CFirmware::IsProtocolServer(uint8_t ucType)
{
    // Works by exclusion, so it is meaningful only for types that IsKnownServerType has let
    // through at the open.
    return ucType != kTypeAnalog && ucType != kTypeMultiPurpose && ucType != kTypeUeb && ucType != kTypeEthernet &&
           ucType != kTypeUdp;
}

CFirmware::EOutcome CFirmware::Handle(const SHostMessage& request, bool bRequireRegistration,
                                      std::vector<uint8_t>& vReply)
{
    vReply.clear();
    // Register is let through, as a client has no id before it. Without the kNoClient test, a
    // source byte equal to that value would pass as registered.
    if (bRequireRegistration && request.ucCommand != kRegister &&
        (m_ucClientId == kNoClient || request.ucSource != m_ucClientId)) {
        return Refuse(vReply, request.ucCommand, kErrNotRegistered);
    }
    if (request.ucDest == kSystemManagerId) {
        return HandleSystemManager(request, vReply);
    }
    auto it = m_mapServers.find(request.ucDest);
    if (it == m_mapServers.end()) {
        return Refuse(vReply, request.ucCommand, kErrNoServer);
    }
    return HandleServer(it->second, request, vReply);
}

CFirmware::EOutcome CFirmware::HandleSystemManager(const SHostMessage& request, std::vector<uint8_t>& vReply)
{
    const std::vector<uint8_t>& vData = request.vData;
    switch (request.ucCommand) {
    case kRegister:
        if (!vData.empty()) {
            return Refuse(vReply, request.ucCommand, kErrBadData);
        }
        // The id comes from the configuration, not from the request. Registering again leaves open
        // servers as they are.
        m_ucClientId = m_config.ucClientId;
        vReply = {m_ucClientId};
        return EOutcome::Reply;
    case kUnregister:
        // Drops the servers as well as the client; the reply carries no data.
        Reset();
        return EOutcome::Reply;
    case kServerOpen: {
        // [type, channel, 1]: the last byte is always 1.
        if (vData.size() != 3 || !IsKnownServerType(vData[0]) || vData[2] != 1) {
            return Refuse(vReply, request.ucCommand, kErrBadData);
        }
        // Takes the lowest free id, so a closed server's id is given out again: with 1 and 3 in
        // use the next is 2. At most 253 servers can be open.
        for (unsigned uId = 1; uId <= 0xFD; ++uId) {
            const uint8_t ucId = static_cast<uint8_t>(uId);
            if (m_mapServers.count(ucId) == 0) {
                SServer server;
                server.ucType = vData[0];
                server.ucChannel = vData[1];
                // Multi-purpose and UEB servers, and types CProtocolServer does not serve, get no
                // object; their entry holds just type, channel and state.
                if (CProtocolServer::Serves(server.ucType)) {
                    server.pProtocol = std::make_shared<CProtocolServer>(m_env, ucId, vData[0], vData[1]);
                    // There may be no bus; the server is then opened without being registered on
                    // one.
                    if (m_env.pBus) {
                        m_env.pBus->Register(server.pProtocol);
                    }
                } else if (server.ucType == kTypeEthernet) {
                    server.pEthernet = std::make_shared<CEthernetServer>();
                } else if (server.ucType == kTypeUdp) {
                    server.pUdp = std::make_shared<CEthernetUdpServer>();
                } else if (server.ucType == kTypeAnalog) {
                    // Starts with the present battery value; later changes arrive through
                    // SetAnalogValue.
                    server.pAnalog = std::make_shared<CAnalogServer>(m_env, ucId, BatteryMv());
                }
                m_mapServers[ucId] = server;
                vReply = {ucId};
                return EOutcome::Reply;
            }
        }
        return Refuse(vReply, request.ucCommand, kErrNoFreeId);
    }
    case kServerClose: {
        // Data of the wrong size is treated like an unknown id, so both are refused with
        // kErrNoServer.
        auto it = vData.size() == 1 ? m_mapServers.find(vData[0]) : m_mapServers.end();
        if (it == m_mapServers.end()) {
            return Refuse(vReply, request.ucCommand, kErrNoServer);
        }
        if (it->second.pProtocol) {
            // Closed before the entry goes, for the same reason as in Reset.
            it->second.pProtocol->Close();
        }
        if (it->second.pAnalog) {
            it->second.pAnalog->Close();
        }
        m_mapServers.erase(it);
        return EOutcome::Reply;
    }
    case kSysMngrIoControl:
        return HandleSysMngrIoControl(vData, vReply);
    default:
        return Refuse(vReply, request.ucCommand, kErrUnknownRequest);
    }
}

CFirmware::EOutcome CFirmware::HandleSysMngrIoControl(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply)
{
    if (vData.empty()) {
        return Refuse(vReply, kSysMngrIoControl, kErrBadData);
    }
    const uint8_t ucSub = vData[0];
    // Replies begin with the sub-command, and most cases append to it; Refuse and sub-command 22
    // replace it.
    vReply = {ucSub};
    switch (ucSub) {
    case 2:
        AppendText(vReply, m_config.strHardwareVersion);
        return EOutcome::Reply;
    case 4:
        AppendText(vReply, m_config.strBootLoaderVersion);
        return EOutcome::Reply;
    case 5:
        AppendText(vReply, m_config.strFirmwareVersion);
        return EOutcome::Reply;
    case 7:
        AppendText(vReply, m_config.strSerialNumber);
        return EOutcome::Reply;
    case 13:  // reset
        return EOutcome::Reply;
    case 14:  // error-log clock, a text without its 0 byte
        m_strClock.assign(vData.begin() + 1, vData.end());
        return EOutcome::Reply;
    case 15:
        AppendText(vReply, m_config.strHwErrorLog);
        return EOutcome::Reply;
    case 17:
        AppendText(vReply, m_config.strBrandId);
        return EOutcome::Reply;
    case 19:
        // Read back by sub-command 20. A request without text empties the storage.
        m_config.strDataStorage.assign(vData.begin() + 1, vData.end());
        return EOutcome::Reply;
    case 20:
        AppendText(vReply, m_config.strDataStorage);
        return EOutcome::Reply;
    case 21:
        // Only the low 32 bits are sent, so the value wraps after about 71.6 minutes.
        CWireCodec::PutU32(vReply, static_cast<uint32_t>(plat::GetMicroseconds() & 0xFFFFFFFFu));
        return EOutcome::Reply;
    case 22:  // exactly one byte: the level
        vReply = {m_config.ucCrpLevel};
        return EOutcome::Reply;
    case 23:
    case 24:
    case 25:
    case 28:
    case 31:
        // These five need exactly one byte behind the sub-command; only the byte of 23 is kept.
        if (vData.size() != 2) {
            return Refuse(vReply, kSysMngrIoControl, kErrBadData);
        }
        if (ucSub == 23) {
            m_ucElmMode = vData[1];
        }
        return EOutcome::Reply;
    case 29:
        // One count byte, then one byte for each code: codes 05 and 09 give 1D 02 05 09.
        vReply.push_back(static_cast<uint8_t>(m_config.vSelfTestCodes.size()));
        vReply.insert(vReply.end(), m_config.vSelfTestCodes.begin(), m_config.vSelfTestCodes.end());
        return EOutcome::Reply;
    case 30: {
        if (vData.size() != 2) {
            return Refuse(vReply, kSysMngrIoControl, kErrBadData);
        }
        // The code is repeated in front of its text. One without a configured text gets a made-up
        // line, such as "Self-test error 0x2A".
        vReply.push_back(vData[1]);
        auto it = m_config.mapSelfTestTexts.find(vData[1]);
        if (it != m_config.mapSelfTestTexts.end()) {
            AppendText(vReply, it->second);
        } else {
            char szText[40];
            // Needs 21 characters with the closing 0, well within the buffer.
            std::snprintf(szText, sizeof(szText), "Self-test error 0x%02X", vData[1]);
            AppendText(vReply, szText);
        }
        return EOutcome::Reply;
    }
    default:
        return Refuse(vReply, kSysMngrIoControl, kErrUnknownRequest);
    }
}

// Records what the host sets in the server's SServerInfo, from where Servers() reports it. Setting
// and LED commands are taken even before an Initialize.
CFirmware::EOutcome CFirmware::HandleMultiPurpose(SServerInfo& state, const SHostMessage& request,
                                                  std::vector<uint8_t>& vReply)
{
    const std::vector<uint8_t>& vData = request.vData;
    switch (request.ucCommand) {
    case kMultiPurposeInitialize:
        if (vData.size() != 1) {
            return Refuse(vReply, request.ucCommand, kErrBadData);
        }
        state.bInitialized = true;
        state.vInitialize = vData;
        return EOutcome::Reply;
    case kMultiPurposeUninitialize:
        // Forgets the setting and the LED commands too. The id, type and channel are not lost,
        // since Servers() takes them from the map entry.
        state = SServerInfo();
        return EOutcome::Reply;
    case kMultiPurposeIoControl:
        // One byte is the setting; an LED command is 3 and at least one byte.
        if (vData.size() == 1) {
            // A lone byte 3 is setting 3, not an LED command, which needs at least one byte more.
            state.iSetting = vData[0];
        } else if (vData.size() > 1 && vData[0] == kMultiPurposeLed) {
            // Stored without the leading 3, in the order received: 03 01 02 is kept as 01 02.
            state.vLedCommands.emplace_back(vData.begin() + 1, vData.end());
        } else {
            return Refuse(vReply, request.ucCommand, kErrBadData);
        }
        return EOutcome::Reply;
    default:
        // Other commands succeed with an empty reply.
        return EOutcome::Reply;
    }
}

// Asks the server's own object first and goes on to the handling by type only when that gives
// NotMine. The object may also add actions to m_vAfterReply, which TakeAfterReply hands out.
CFirmware::EOutcome CFirmware::HandleServer(SServer& server, const SHostMessage& request, std::vector<uint8_t>& vReply)
{
    const uint8_t ucCmd = request.ucCommand;
    const std::vector<uint8_t>& vData = request.vData;
    if (ucCmd >= 0xE0) {
        // Segmented transfers to a server are not served.
        if (ucCmd == 0xEE) {
            // This refusal has five bytes and names the requester, so it cannot go through Refuse,
            // which builds two.
            vReply = {0xEE, request.ucSource, 0, 0, 0xFF};
            return EOutcome::Refuse;
        }
        return Refuse(vReply, ucCmd, kErrUnknownRequest);
    }
    // Stays NotMine for servers with neither a protocol nor an analog object, which sends them on
    // to the code below the switch.
    CProtocolServer::EResult eResult = CProtocolServer::EResult::NotMine;
    if (server.pProtocol) {
        eResult = server.pProtocol->Handle(ucCmd, vData, vReply, m_vAfterReply);
    } else if (server.pAnalog) {
        eResult = server.pAnalog->Handle(ucCmd, vData, vReply, m_vAfterReply);
    }
    switch (eResult) {
    case CProtocolServer::EResult::Reply:
        return EOutcome::Reply;
    case CProtocolServer::EResult::BadData:
        return Refuse(vReply, ucCmd, kErrBadData);
    case CProtocolServer::EResult::Unknown:
        return Refuse(vReply, ucCmd, kErrUnknownRequest);
    case CProtocolServer::EResult::NoFreeId:
        return Refuse(vReply, ucCmd, kErrNoFreeId);
    case CProtocolServer::EResult::NotReady:
        return Refuse(vReply, ucCmd, kErrNotInitialized);
    case CProtocolServer::EResult::NoAnswer:
        return Refuse(vReply, ucCmd, kErrNoAnswer);
    case CProtocolServer::EResult::NotMine:
        break;
    }

    if (server.ucType == kTypeMultiPurpose) {
        return HandleMultiPurpose(server.multiPurpose, request, vReply);
    }
    if (server.ucType == kTypeAnalog) {
        if (ucCmd == 1 && vData.size() == 6 && vData[0] == 1) {  // set a pin
            // Six bytes: 1, the pin and a 32-bit value. Going through SetAnalogValue lets open
            // analog servers learn of a new battery voltage.
            SetAnalogValue(vData[1], CWireCodec::GetU32(&vData[2]));
            return EOutcome::Reply;
        }
        if (ucCmd == 1 && vData.size() == 2 && vData[0] == 2) {  // read a pin
            auto it = m_mapAnalog.find(vData[1]);
            // The pin values belong to the firmware, not to this server, so a value set through
            // one analog server is read through another as well.
            CWireCodec::PutU32(vReply, it != m_mapAnalog.end() ? it->second : kAnalogOff);
            return EOutcome::Reply;
        }
        if (ucCmd == 1) {
            // Command 1 in any other form is bad data, while other commands get an empty reply.
            return Refuse(vReply, ucCmd, kErrBadData);
        }
        return EOutcome::Reply;
    }
    if (server.pEthernet) {
        // The server reports only true or false, so an unknown command is refused as bad data too.
        return server.pEthernet->Handle(ucCmd, vData, vReply) ? EOutcome::Reply : Refuse(vReply, ucCmd, kErrBadData);
    }
    if (server.pUdp) {
        return server.pUdp->Handle(ucCmd, vData, vReply) ? EOutcome::Reply : Refuse(vReply, ucCmd, kErrBadData);
    }
    if (IsProtocolServer(server.ucType)) {
        switch (ucCmd) {
        case 1: {  // Initialize (the serial servers): a 4-byte reply reports a detected rate
            // The rate is in bytes 4 to 7, hence the size test. Only a request for detection gets
            // the 4-byte reply: 10400 for types 1 and 2, 500000 for the rest. With a fixed rate
            // the reply is empty.
            if (vData.size() >= 8 && CWireCodec::GetU32(&vData[4]) == kRateDetect) {
                const bool bKLine = server.ucType == kTypeIso9141 || server.ucType == kTypeIso14230;
                CWireCodec::PutU32(vReply, bKLine ? 10400u : 500000u);
            }
            return EOutcome::Reply;
        }
        default:
            return EOutcome::Reply;
        }
    }
    // Only the UEB server gets here; whatever it is sent succeeds with an empty reply.
    return EOutcome::Reply;
}

}  // namespace kvxsim
