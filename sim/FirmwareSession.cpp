#include "sim/FirmwareSession.h"

#include <algorithm>
#include <chrono>

#include "platform/Event.h"
#include "sim/HostLink.h"
#include "sim/SimCore.h"
#include "sim/WireCodec.h"

namespace kvxsim {

namespace {

constexpr uint32_t kPollMs = 50;
// A frame left incomplete this long is given up.
constexpr int64_t kStallMs = 1000;
// A close that lets the host finish waits for the host to end its
// connection while the host's data keeps coming: until no data has come for
// kFinishQuietMs, and kFinishMaxMs at most.
constexpr int64_t kFinishQuietMs = 2000;
constexpr int64_t kFinishMaxMs = 30000;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CFirmwareSession::CFirmwareSession(CSimCore& core, size_t nAdapter, uint32_t ulSerial, const SAdapterConfig& config,
                                   const std::map<uint8_t, uint32_t>& mapAnalog)
    : m_core(core), m_nAdapter(nAdapter), m_ulSerial(ulSerial), m_firmware(config)
{
    SServerEnv env;
    env.pBus = core.Bus();
    env.pSerialBus = core.SerialBus();
    env.nAdapter = nAdapter;
    env.bRefuseRateDetect = config.bRefuseRateDetect;
    CSimCore* pCore = &core;
    env.fnSendEvent = [pCore, nAdapter](uint8_t ucServerId, const std::vector<uint8_t>& vData) {
        pCore->SendEvent(ucServerId, vData, static_cast<int>(nAdapter));
    };
    m_firmware.SetServerEnv(env);
    for (const auto& entry : mapAnalog) {
        m_firmware.SetAnalogValue(entry.first, entry.second);
    }
}

CFirmwareSession::~CFirmwareSession()
{
    Close();
}

uint16_t CFirmwareSession::Open()
{
    if (!m_listener.Listen("127.0.0.1", 0)) {
        return 0;
    }
    m_usPort = m_listener.LocalPort();
    m_bStop = false;
    m_bFinishing = false;
    m_thread.Start([this](plat::CThread&) { Run(); });
    return m_usPort;
}

void CFirmwareSession::Close(bool bLetHostFinish)
{
    if (bLetHostFinish && m_thread.IsRunning()) {
        m_llFinishBy = NowMs() + kFinishMaxMs;
        m_bFinishing = true;
        m_thread.Join(plat::kInfinite);
    }
    m_bStop = true;
    DropConnection();
    m_thread.Join(plat::kInfinite);
    m_listener.Close();
}

uint32_t CFirmwareSession::ConnectionNumber() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pLink && m_pLink->IsOpen() ? m_pLink->Number() : 0;
}

std::shared_ptr<CHostLink> CFirmwareSession::Link() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pLink;
}

bool CFirmwareSession::DropConnection()
{
    std::shared_ptr<CHostLink> pLink = Link();
    if (!pLink || !pLink->IsOpen()) {
        return false;
    }
    pLink->Close();
    return true;
}

uint8_t CFirmwareSession::ClientId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.ClientId();
}

std::vector<SServerInfo> CFirmwareSession::Servers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware.Servers();
}

void CFirmwareSession::SetAnalogValue(uint8_t ucPin, uint32_t ulValue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware.SetAnalogValue(ucPin, ulValue);
}

void CFirmwareSession::Run()
{
    while (!m_bStop && !m_bFinishing) {
        std::unique_ptr<plat::CTcpSocket> pSocket = m_listener.Accept(kPollMs);
        if (!pSocket) {
            continue;
        }
        auto pLink = std::make_shared<CHostLink>(std::move(pSocket), m_core.NextCommandConnection());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pLink = pLink;
        }
        if (m_bStop) {
            pLink->Close();
        }
        Serve(pLink);
        pLink->Close();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_firmware.Reset();
    }
}

void CFirmwareSession::Serve(const std::shared_ptr<CHostLink>& pLink)
{
    CCommandFrameParser parser;
    std::vector<uint8_t> vBuffer(8192);
    int64_t llLastData = NowMs();
    // When the last data read was handled: the host is quiet from then on,
    // or from the close if it was quiet before.
    int64_t llLastHandled = llLastData;
    const auto finished = [&] {
        if (!m_bFinishing) {
            return false;
        }
        const int64_t llNow = NowMs();
        const int64_t llFinishBy = m_llFinishBy;
        const int64_t llQuietFrom = std::max(llLastHandled, llFinishBy - kFinishMaxMs);
        return llNow >= llFinishBy || llNow - llQuietFrom >= kFinishQuietMs;
    };
    while (!m_bStop && pLink->IsOpen() && !finished()) {
        const int iRead = pLink->Recv(vBuffer.data(), vBuffer.size(), kPollMs);
        if (iRead == plat::CTcpSocket::kRecvTimeout) {
            if (parser.HasPartial() && NowMs() - llLastData > kStallMs) {
                parser.DropStalled();
                llLastData = NowMs();
            } else {
                continue;
            }
        } else if (iRead <= 0) {
            break;
        } else {
            parser.Feed(vBuffer.data(), static_cast<size_t>(iRead));
            llLastData = NowMs();
        }
        SHostMessage message;
        while (parser.Next(message)) {
            // Counted before the answer goes out, so that a test that saw
            // the answer also sees the frames dropped before it.
            m_core.CountBadFrames(parser.TakeBadCount());
            HandleMessage(pLink, message);
        }
        m_core.CountBadFrames(parser.TakeBadCount());
        if (iRead > 0) {
            llLastHandled = NowMs();
        }
    }
    m_core.CountBadFrames(parser.TakeBadCount());
}

void CFirmwareSession::HandleMessage(const std::shared_ptr<CHostLink>& pLink, const SHostMessage& message)
{
    SRequest request;
    request.iAdapter = static_cast<int>(m_nAdapter);
    request.ulConnection = pLink->Number();
    request.ucCommand = message.ucCommand;
    request.ucSequence = message.ucSequence;
    request.ucSource = message.ucSource;
    request.ucDest = message.ucDest;
    request.vData = message.vData;

    // The fault is taken before the request shows in the log, so that a test
    // that sees the request and then changes the faults cannot change how
    // this request is answered.
    uint8_t ucResponse = 0;
    const bool bAnswered = CWireCodec::ResponseOf(message.ucCommand, &ucResponse);
    SFault fault;
    const bool bFault = bAnswered && m_core.TakeFault(request, false, fault);
    m_core.RecordRequest(request);
    if (!bAnswered) {
        return;  // a response or error reply of the host, or 0xE0: nothing to answer
    }

    // Every request is answered, a request with sequence 0 too: its reply
    // carries sequence 0 and so reaches the host as an unsolicited message
    // (the reply to Unregister, which nobody waits for).
    if (bFault && fault.eKind == EFault::DropConnection) {
        pLink->Close();
        return;
    }
    if (bFault && fault.eKind == EFault::ErrorReply) {
        m_core.DeliverReply(pLink,
                            CWireCodec::EncodeCommand(CWireCodec::kAdapterStart, 0xFF, message.ucSequence,
                                                      message.ucDest, message.ucSource, fault.vData),
                            nullptr, true);
        return;
    }

    SReply reply;
    reply.ucCommand = ucResponse;
    reply.ucSequence = message.ucSequence;
    reply.ucSource = message.ucDest;
    reply.ucDest = message.ucSource;
    CAdapterSim::FnRequestHook fnHook = m_core.RequestHook();
    // What the servers do once the reply is out (frames on the buses).
    std::vector<CProtocolServer::FnAction> vAfterReply;
    if (!fnHook || !fnHook(request, reply)) {
        std::vector<uint8_t> vData;
        CFirmware::EOutcome eOutcome;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            eOutcome = m_firmware.Handle(message, m_core.RequireRegistration(), vData);
            vAfterReply = m_firmware.TakeAfterReply();
        }
        if (eOutcome == CFirmware::EOutcome::Refuse) {
            reply.ucCommand = 0xFF;
        }
        reply.vData = std::move(vData);
    }
    const auto fnAfterReply = [&vAfterReply] {
        for (const auto& fnAction : vAfterReply) {
            fnAction();
        }
    };
    if (!reply.bSend) {
        fnAfterReply();
        return;
    }
    if (bFault && fault.eKind == EFault::OversizeReply) {
        reply.vData.resize(std::max(reply.vData.size(), std::min(fault.nDataSize, kMaxMessageData)), 0);
    }
    m_core.DeliverReply(pLink,
                        CWireCodec::EncodeCommand(CWireCodec::kAdapterStart, reply.ucCommand, reply.ucSequence,
                                                  reply.ucSource, reply.ucDest, reply.vData),
                        bFault ? &fault : nullptr, true);
    fnAfterReply();
}

}  // namespace kvxsim
