/*
 * Carries messages between the serial servers and the simulated nodes that share a line, and keeps
 * a list of the traffic. Transmit and Inject both end in Deliver, which lists the message, hands
 * it to the servers on the line, asks the nodes if a server sent it, and schedules their answers
 * as new deliveries. One mutex guards the servers, nodes, traffic and confirmation setting.
 * Deliver copies what it needs under that mutex and calls out after releasing it, because a server
 * may hold its own mutex while it asks the bus something.
 */
#include "sim/SerialBus.h"

#include <algorithm>

#include "platform/Time.h"
#include "sim/ListWait.h"
#include "sim/SerialServer.h"

namespace kvxsim {

bool ISerialNode::OnFiveBaudInit(const SSerialLine&, uint8_t, SFiveBaudAnswer&)
{
    return false;
}

bool ISerialNode::OnFastInit(const SSerialLine&, const std::vector<uint8_t>&, std::vector<uint8_t>&)
{
    return false;
}

void ISerialNode::OnFiveBaudConfirm(const SSerialLine&, uint8_t) {}

CSerialBus::CSerialBus() = default;

CSerialBus::~CSerialBus()
{
    // Queued deliveries hold a bare pointer to this bus, so the scheduler stops before the members
    // they use are destroyed.
    m_scheduler.Stop();
}

// Types 1 and 2 give the same kind, so on one channel their lines compare equal and the two
// servers hear each other. On false eKind keeps the caller's value, which the CSerialServer
// constructor relies on.
bool CSerialBus::KindOfServer(uint8_t ucType, ESerialKind& eKind)
{
    switch (ucType) {
    case 1:  // ISO 9141
    case 2:  // ISO 14230
        eKind = ESerialKind::KLine;
        return true;
    case 11:
        eKind = ESerialKind::J1850Vpw;
        return true;
    case 12:
        eKind = ESerialKind::J1850Pwm;
        return true;
    case 18:
        eKind = ESerialKind::SciAEngine;
        return true;
    case 19:
        eKind = ESerialKind::SciBEngine;
        return true;
    case 20:
        eKind = ESerialKind::SciATrans;
        return true;
    case 21:
        eKind = ESerialKind::SciBTrans;
        return true;
    case 24:
        eKind = ESerialKind::Ueb;
        return true;
    case 25:
        eKind = ESerialKind::DiagH;
        return true;
    case 26:
        eKind = ESerialKind::GmUart;
        return true;
    case 27:
        eKind = ESerialKind::J1708;
        return true;
    default:
        return false;
    }
}

void CSerialBus::Register(const std::shared_ptr<CSerialServer>& pServer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The bus does not own the server: the weak pointer lets it go away, and the bare pointer
    // remains as a key that Unregister can compare even then.
    m_vServers.emplace_back(pServer.get(), pServer);
}

void CSerialBus::Unregister(const CSerialServer* pServer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_vServers.begin(); it != m_vServers.end(); ++it) {
        if (it->first == pServer) {
            m_vServers.erase(it);
            return;
        }
    }
}

// Returns shared pointers, so a node stays alive for the call in progress even if ClearNodes runs
// meanwhile. Serves itself runs under m_mutex and must not call the bus.
std::vector<std::shared_ptr<ISerialNode>> CSerialBus::NodesFor(ESerialKind eKind) const
{
    std::vector<std::shared_ptr<ISerialNode>> vNodes;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& pNode : m_vNodes) {
        if (pNode->Serves(eKind)) {
            vNodes.push_back(pNode);
        }
    }
    return vNodes;
}

void CSerialBus::Transmit(SSerialMessage message, const CSerialServer* pSender, const std::function<void()>& fnOnLine)
{
    Deliver(std::move(message), pSender, fnOnLine);
}

void CSerialBus::Deliver(SSerialMessage message, const CSerialServer* pSender, const std::function<void()>& fnOnLine)
{
    std::vector<std::shared_ptr<CSerialServer>> vReceivers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        message.ulTimeStamp = static_cast<uint32_t>(plat::GetMicroseconds() & 0xFFFFFFFFu);
        message.nIndex = m_nNextIndex++;
        m_vTraffic.push_back(message);
        for (const auto& entry : m_vServers) {
            std::shared_ptr<CSerialServer> pServer = entry.second.lock();
            // The sender is left out; a node's message has no sender, so it reaches the server
            // whose request it answers.
            if (pServer && entry.first != pSender && pServer->Line() == message.line) {
                vReceivers.push_back(std::move(pServer));
            }
        }
    }
    m_cond.notify_all();
    for (const auto& pServer : vReceivers) {
        pServer->OnLineMessage(message);
    }
    std::vector<SSerialMessage> vAnswers;
    if (message.ucServerId != 0) {  // a node's message: the other nodes do not answer it
        for (const auto& pNode : NodesFor(message.line.eKind)) {
            for (SSerialMessage& answer : pNode->OnMessage(message)) {
                vAnswers.push_back(std::move(answer));
            }
        }
    }
    // The nodes have seen the message (a later initialisation cannot change
    // what they make of it) and none of their answers is out yet.
    if (fnOnLine) {
        fnOnLine();
    }
    // Delays add up: answers with delays of 0 and 25 ms are scheduled after 1 us and 25002 us. The
    // extra microsecond keeps two answers without a gap from falling on the same instant.
    uint64_t ullDelayUs = 0;
    for (SSerialMessage& answer : vAnswers) {
        answer.line = message.line;
        answer.ucServerId = 0;
        answer.ulRate = 0;
        // Each answer after the one before it, so that they keep their order.
        ullDelayUs += static_cast<uint64_t>(answer.ulDelayMs) * 1000u + 1u;
        const uint32_t ulDelayUs = static_cast<uint32_t>(std::min<uint64_t>(ullDelayUs, 0xFFFFFFFFu));
        m_scheduler.AddOnce(ulDelayUs, [this, answer] { Deliver(answer, nullptr, nullptr); });
    }
}

bool CSerialBus::FiveBaudInit(const SSerialLine& line, uint8_t ucAddress, SFiveBaudAnswer& answer)
{
    for (const auto& pNode : NodesFor(line.eKind)) {
        if (pNode->OnFiveBaudInit(line, ucAddress, answer)) {
            return true;
        }
    }
    return false;
}

void CSerialBus::FiveBaudConfirm(const SSerialLine& line, uint8_t ucInvertedKeyByte2)
{
    // The bus does not remember which node answered FiveBaudInit, so the nodes of the kind all get
    // the byte and must judge it themselves.
    for (const auto& pNode : NodesFor(line.eKind)) {
        pNode->OnFiveBaudConfirm(line, ucInvertedKeyByte2);
    }
}

bool CSerialBus::FastInit(const SSerialLine& line, const std::vector<uint8_t>& vRequest, std::vector<uint8_t>& vAnswer)
{
    for (const auto& pNode : NodesFor(line.eKind)) {
        if (pNode->OnFastInit(line, vRequest, vAnswer)) {
            return true;
        }
    }
    return false;
}

bool CSerialBus::ConfirmInWriteReply() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bConfirmInReply;
}

void CSerialBus::SetConfirmInWriteReply(bool bInReply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bConfirmInReply = bInReply;
}

void CSerialBus::AddNode(std::shared_ptr<ISerialNode> pNode)
{
    // NodesFor uses the list entries without a null check, so a null pointer must not enter the
    // list.
    if (!pNode) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vNodes.push_back(std::move(pNode));
}

void CSerialBus::ClearNodes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vNodes.clear();
}

void CSerialBus::Inject(SSerialMessage message)
{
    message.ucServerId = 0;
    message.ulRate = 0;
    // Without a delay the message is delivered in the caller's thread before Inject returns;
    // otherwise the scheduler delivers it.
    if (message.ulDelayMs == 0) {
        Deliver(std::move(message), nullptr, nullptr);
        return;
    }
    const uint64_t ullDelayUs = uint64_t{message.ulDelayMs} * 1000u;
    m_scheduler.AddOnce(static_cast<uint32_t>(std::min<uint64_t>(ullDelayUs, 0xFFFFFFFFu)),
                        [this, message] { Deliver(message, nullptr, nullptr); });
}

std::vector<SSerialMessage> CSerialBus::Traffic() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vTraffic;
}

void CSerialBus::ClearTraffic()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_nNextIndex is left alone, so after this nIndex no longer equals the place in m_vTraffic.
    m_vTraffic.clear();
}

bool CSerialBus::WaitForMessage(const std::function<bool(const SSerialMessage&)>& fnMatch, uint32_t ulTimeoutMs,
                                SSerialMessage* pFound, size_t nFrom)
{
    return WaitInList(m_mutex, m_cond, m_vTraffic, fnMatch, ulTimeoutMs, pFound, nFrom);
}

}  // namespace kvxsim
