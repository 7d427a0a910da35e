/*
 * Carries frames between the servers and the vehicle node, and logs each one. A port is an adapter
 * with a pin mask; BusOf maps it to a bus number, and ports with the same number hear each other.
 * Transmit is the one way onto a bus, used by servers, by Inject and for the node's answers. The
 * bus collects its targets under m_mutex and calls them after releasing it, so they may call the
 * bus again from within their handlers.
 */
#include "sim/CanBus.h"

#include "platform/Time.h"
#include "sim/ListWait.h"
#include "sim/ProtocolServer.h"

namespace kvxsim {

namespace {

// Bit n-1 stands for pin n: 0x2020 has bits 5 and 13 set, which are pins 6 and 14.
constexpr uint32_t kPins6And14 = 0x2020;
constexpr uint32_t kPins3And11 = 0x0404;
constexpr uint32_t kPins12And13 = 0x1800;
constexpr uint32_t kPins2And10 = 0x0202;
constexpr uint32_t kPins1And9 = 0x0101;
constexpr uint32_t kPin1 = 0x0001;

// A pin number outside 1 to 16 gives 0, so an unused pin adds nothing to a mask.
uint32_t PinBit(uint8_t ucPin)
{
    return ucPin >= 1 && ucPin <= 16 ? (1u << (ucPin - 1)) : 0;
}

// Channels 1.. of each kind of CAN server, as pin masks.
const uint32_t kDualWire[] = {kPins6And14, kPins3And11, kPins12And13, kPins2And10, kPins1And9};
const uint32_t kFaultTolerant[] = {kPins1And9, kPins3And11};
const uint32_t kFlexibleData[] = {kPins6And14, kPins12And13, kPins1And9};

// N comes from the table itself, so a channel beyond its end gives 0: fault-tolerant channel 3 has
// no pins.
template <size_t N>
uint32_t Channel(const uint32_t (&aPins)[N], uint8_t ucChannel)
{
    return ucChannel >= 1 && ucChannel <= N ? aPins[ucChannel - 1] : 0;
}

}  // namespace

CCanBus::CCanBus() = default;

CCanBus::~CCanBus()
{
    // Stops the periodic jobs while the rest of the bus still exists.
    m_scheduler.Stop();
}

uint32_t CCanBus::PinsOfServer(uint8_t ucType, uint8_t ucChannel)
{
    switch (ucType) {
    case 3:  // single-wire CAN and its ISO 15765
    case 7:
        return ucChannel == 1 ? kPin1 : 0;
    case 4:  // CAN, ISO 15765 and J1939
    case 8:
    case 23:
        return Channel(kDualWire, ucChannel);
    case 5:  // fault-tolerant
    case 9:
        return Channel(kFaultTolerant, ucChannel);
    case 6:  // CAN FD
    case 10:
        return Channel(kFlexibleData, ucChannel);
    default:
        return 0;
    }
}

// The order of the pins does not matter: 6 and 14 give the same mask as 14 and 6. Two pins that
// form no known pair, such as 6 and 11, give 0, and pin 1 may stand alone in either place.
uint32_t CCanBus::PinsOfPort(const SCanPort& port)
{
    const uint32_t ulPins = PinBit(port.ucPinA) | PinBit(port.ucPinB);
    for (uint32_t ulKnown : {kPins6And14, kPins3And11, kPins12And13, kPins2And10, kPins1And9}) {
        if (ulPins == ulKnown && port.ucPinA != port.ucPinB) {
            return ulPins;
        }
    }
    return (port.ucPinA == 1 && port.ucPinB == 0) || (port.ucPinA == 0 && port.ucPinB == 1) ? kPin1 : 0;
}

bool CCanBus::IsValidFrame(const SCanFrame& frame)
{
    if (frame.ulId > (frame.b29Bit ? 0x1FFFFFFFu : 0x7FFu)) {
        return false;
    }
    const size_t nSize = frame.vData.size();
    if (nSize <= 8) {
        return true;
    }
    // Above 8 bytes only the listed lengths exist, and only in FD format; 10 bytes are refused in
    // both formats.
    return frame.bFdFormat &&
           (nSize == 12 || nSize == 16 || nSize == 20 || nSize == 24 || nSize == 32 || nSize == 48 || nSize == 64);
}

// The lower pin always becomes ucPinA: 0x2020 gives 6 and 14, and 0x0001 gives 1 and 0. A logged
// port can therefore show its pins in another order than the caller gave them.
SCanPort CCanBus::PortOf(size_t nAdapter, uint32_t ulPins)
{
    SCanPort port(nAdapter, 0, 0);
    for (uint8_t ucPin = 1; ucPin <= 16; ++ucPin) {
        if ((ulPins & PinBit(ucPin)) != 0) {
            (port.ucPinA == 0 ? port.ucPinA : port.ucPinB) = ucPin;
        }
    }
    return port;
}

// Numbers a port the first time it is seen, so even a query such as BusRate can add an entry.
uint32_t CCanBus::BusOf(const PortKey& key)
{
    auto it = m_mapBusOf.find(key);
    if (it != m_mapBusOf.end()) {
        return it->second;
    }
    const uint32_t ulBus = m_ulNextBus++;
    m_mapBusOf[key] = ulBus;
    return ulBus;
}

void CCanBus::Register(const std::shared_ptr<CProtocolServer>& pServer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The weak pointer keeps the registry from holding a server alive; the plain address lets
    // Unregister find the entry even when the weak pointer has expired.
    m_vServers.emplace_back(pServer.get(), pServer);
}

void CCanBus::Unregister(const CProtocolServer* pServer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_vServers.begin(); it != m_vServers.end(); ++it) {
        if (it->first == pServer) {
            m_vServers.erase(it);
            return;
        }
    }
}

// Logs the frame, hands it to the other servers on the bus, then gives a server's frame to the
// node and transmits the answers by calling itself. A mask of 0 means no bus, and nothing is
// logged.
void CCanBus::Transmit(SCanFrame frame, size_t nAdapter, uint32_t ulPins, const CProtocolServer* pSender)
{
    if (ulPins == 0) {
        return;
    }
    std::vector<std::shared_ptr<CProtocolServer>> vReceivers;
    CAdapterSim::FnCanNode fnNode;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        frame.port = PortOf(nAdapter, ulPins);
        // ClearTraffic does not reset this counter, so an index is not reused after the list is
        // emptied.
        frame.nIndex = m_nNextIndex++;
        m_vTraffic.push_back(frame);
        const uint32_t ulBus = BusOf(PortKey(nAdapter, ulPins));
        for (const auto& entry : m_vServers) {
            // The shared pointers taken here keep the receivers alive until OnBusFrame has
            // returned, even if one is unregistered meanwhile.
            std::shared_ptr<CProtocolServer> pServer = entry.second.lock();
            if (pServer && entry.first != pSender && pServer->Pins() != 0 &&
                BusOf(PortKey(pServer->Adapter(), pServer->Pins())) == ulBus) {
                vReceivers.push_back(std::move(pServer));
            }
        }
        // Answers and injected frames carry server id 0 and skip the node. This ends the
        // recursion: the node is not asked to answer its own frames.
        if (frame.ucServerId != 0) {
            fnNode = m_fnNode;
        }
    }
    m_cond.notify_all();
    for (const auto& pServer : vReceivers) {
        pServer->OnBusFrame(frame);
    }
    if (!fnNode) {
        return;
    }
    for (SCanFrame answer : fnNode(frame)) {
        if (!IsValidFrame(answer)) {
            continue;
        }
        // An answer goes out on the bus of the request, whatever port the node filled in, and
        // without a sender, so the server that asked receives it too.
        answer.ucServerId = 0;
        answer.bPeriodic = false;
        answer.bOtherClient = false;
        answer.ulTimeStamp = static_cast<uint32_t>(plat::GetMicroseconds());
        Transmit(std::move(answer), nAdapter, ulPins, nullptr);
    }
}

uint32_t CCanBus::BusRate(size_t nAdapter, uint32_t ulPins)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Rates are kept by bus number, so joined ports share one rate; a bus without an entry runs at
    // kDefaultRate.
    auto it = m_mapRates.find(BusOf(PortKey(nAdapter, ulPins)));
    return it != m_mapRates.end() ? it->second : kDefaultRate;
}

bool CCanBus::ConfirmInWriteReply() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bConfirmInReply;
}

void CCanBus::SetConfirmInWriteReply(bool bInReply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bConfirmInReply = bInReply;
}

bool CCanBus::JoinPorts(const SCanPort& portA, const SCanPort& portB)
{
    const uint32_t ulPinsA = PinsOfPort(portA);
    const uint32_t ulPinsB = PinsOfPort(portB);
    if (ulPinsA == 0 || ulPinsB == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t ulBusA = BusOf(PortKey(portA.nAdapter, ulPinsA));
    const uint32_t ulBusB = BusOf(PortKey(portB.nAdapter, ulPinsB));
    // Renumbers every port of B's bus, not just port B, so joins add up: with A on bus 1 and B and
    // C on bus 2, all three end up on 1. The rate set for A's bus then holds for all of them.
    for (auto& entry : m_mapBusOf) {
        if (entry.second == ulBusB) {
            entry.second = ulBusA;
        }
    }
    return true;
}

void CCanBus::SetBusRate(const SCanPort& port, uint32_t ulRate)
{
    const uint32_t ulPins = PinsOfPort(port);
    if (ulPins == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapRates[BusOf(PortKey(port.nAdapter, ulPins))] = ulRate;
}

bool CCanBus::Inject(const SCanFrame& frame)
{
    const uint32_t ulPins = PinsOfPort(frame.port);
    if (ulPins == 0 || !IsValidFrame(frame)) {
        return false;
    }
    SCanFrame copy = frame;
    // Marks the frame as coming from no server, so the servers on the bus get it and the node does
    // not.
    copy.ucServerId = 0;
    copy.ulTimeStamp = static_cast<uint32_t>(plat::GetMicroseconds());
    Transmit(std::move(copy), frame.port.nAdapter, ulPins, nullptr);
    return true;
}

// Transmit copies the node under the same lock, so a frame already under way finishes with the old
// one.
void CCanBus::SetNode(CAdapterSim::FnCanNode fnNode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fnNode = std::move(fnNode);
}

bool CCanBus::InjectServerMessage(uint8_t ucType, uint8_t ucChannel, const std::vector<uint8_t>& vMessage,
                                  size_t nAdapter)
{
    std::shared_ptr<CProtocolServer> pTarget;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_vServers) {
            std::shared_ptr<CProtocolServer> pServer = entry.second.lock();
            if (pServer && pServer->Adapter() == nAdapter && pServer->Type() == ucType &&
                pServer->Channel() == ucChannel) {
                // The first match wins. Its message is delivered after the lock is released, and
                // the result is false when no server matches or the server refuses it.
                pTarget = std::move(pServer);
                break;
            }
        }
    }
    return pTarget && pTarget->OnLineMessage(vMessage);
}

bool CCanBus::SetStatistic(const SCanPort& port, uint8_t ucStatistic, uint32_t ulValue)
{
    const uint32_t ulPins = PinsOfPort(port);
    if (ulPins == 0 || !CBusStatistics::IsValid(ucStatistic)) {
        return false;
    }
    // Same pattern as in Transmit: collect under the lock, call without it. Every server on the
    // bus gets the value, including those on joined ports; false means that there was none.
    std::vector<std::shared_ptr<CProtocolServer>> vTargets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t ulBus = BusOf(PortKey(port.nAdapter, ulPins));
        for (const auto& entry : m_vServers) {
            std::shared_ptr<CProtocolServer> pServer = entry.second.lock();
            if (pServer && pServer->Pins() != 0 && BusOf(PortKey(pServer->Adapter(), pServer->Pins())) == ulBus) {
                vTargets.push_back(std::move(pServer));
            }
        }
    }
    for (const std::shared_ptr<CProtocolServer>& pServer : vTargets) {
        pServer->SetStatistic(ucStatistic, ulValue);
    }
    return !vTargets.empty();
}

std::vector<SCanFrame> CCanBus::Traffic() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vTraffic;
}

void CCanBus::ClearTraffic()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vTraffic.clear();
}

// Transmit wakes this wait after it has logged a frame.
bool CCanBus::WaitForFrame(const std::function<bool(const SCanFrame&)>& fnMatch, uint32_t ulTimeoutMs,
                           SCanFrame* pFound, size_t nFrom)
{
    return WaitInList(m_mutex, m_cond, m_vTraffic, fnMatch, ulTimeoutMs, pFound, nFrom);
}

}  // namespace kvxsim
