// CAdapterSim: the simulated CAN buses.
#include "sim/AdapterSim.h"

#include "sim/CanBus.h"
#include "sim/J1939AddressClaims.h"
#include "sim/J1939Node.h"
#include "sim/SerialBus.h"
#include "sim/SimCore.h"
#include "sim/Tp20Node.h"
#include "sim/UdsNode.h"

namespace kvxsim {

// Sets the CAN bus and the serial bus alike, so the two cannot end up with different settings
// through this call.
void CAdapterSim::SetConfirmInWriteReply(bool bInReply)
{
    m_pCore->Bus()->SetConfirmInWriteReply(bInReply);
    m_pCore->SerialBus()->SetConfirmInWriteReply(bInReply);
}

bool CAdapterSim::JoinCanPorts(const SCanPort& portA, const SCanPort& portB)
{
    return m_pCore->Bus()->JoinPorts(portA, portB);
}

void CAdapterSim::SetCanBusRate(const SCanPort& port, uint32_t ulRate)
{
    m_pCore->Bus()->SetBusRate(port, ulRate);
}

bool CAdapterSim::InjectCanFrame(const SCanFrame& frame)
{
    return m_pCore->Bus()->Inject(frame);
}

// The bus has a single node slot, so this replaces the combined node that SetUdsNode installs; the
// J1939 node kept in the core is left as it is.
void CAdapterSim::SetCanNode(FnCanNode fnNode)
{
    m_pCore->Bus()->SetNode(std::move(fnNode));
}

void CAdapterSim::SetUdsNode()
{
    CCanBus* pBus = m_pCore->Bus();
    FnCanNode fnUds = CUdsNode::Make(*pBus);
    // Shared by the core and the lambda on the bus, so J1939NodeMessages reads the same object
    // that receives the frames.
    auto pJ1939 = std::make_shared<CJ1939Node>(*pBus);
    m_pCore->SetJ1939Node(pJ1939);
    FnCanNode fnJ1939 = [pJ1939](const SCanFrame& frame) { return pJ1939->OnFrame(frame); };
    FnCanNode fnTp20 = CTp20Node::Make(*pBus);
    // With one node slot on the bus, the three nodes are wrapped into one: each sees every frame,
    // and their answers go out in the order UDS, J1939, TP 2.0.
    pBus->SetNode([fnUds, fnJ1939, fnTp20](const SCanFrame& frame) {
        std::vector<SCanFrame> vAnswers = fnUds(frame);
        std::vector<SCanFrame> vMore = fnJ1939(frame);
        vAnswers.insert(vAnswers.end(), vMore.begin(), vMore.end());
        vMore = fnTp20(frame);
        vAnswers.insert(vAnswers.end(), vMore.begin(), vMore.end());
        return vAnswers;
    });
    // Replaces the serial nodes too, so a node of the test's own has to be added after this call.
    SetSerialNodes();
}

bool CAdapterSim::ClaimJ1939Address(const SCanPort& port, uint8_t ucAddress, const std::array<uint8_t, 8>& aucName)
{
    SCanFrame frame = CJ1939AddressClaims::ClaimFrame(ucAddress, aucName);
    // Must be set before Inject, which finds the bus from the frame's port. Injected frames reach
    // the servers on that bus but not the vehicle node.
    frame.port = port;
    return m_pCore->Bus()->Inject(frame);
}

std::vector<SJ1939Message> CAdapterSim::J1939NodeMessages() const
{
    // A core without a J1939 node gives an empty list, not an error.
    std::shared_ptr<CJ1939Node> pNode = m_pCore->J1939Node();
    return pNode ? pNode->Received() : std::vector<SJ1939Message>{};
}

bool CAdapterSim::InjectServerMessage(uint8_t ucServerType, uint8_t ucChannel, const std::vector<uint8_t>& vMessage,
                                      size_t nAdapter)
{
    return m_pCore->Bus()->InjectServerMessage(ucServerType, ucChannel, vMessage, nAdapter);
}

bool CAdapterSim::SetBusStatistic(const SCanPort& port, uint8_t ucStatistic, uint32_t ulValue)
{
    return m_pCore->Bus()->SetStatistic(port, ucStatistic, ulValue);
}

std::vector<SCanFrame> CAdapterSim::CanTraffic() const
{
    return m_pCore->Bus()->Traffic();
}

void CAdapterSim::ClearCanTraffic()
{
    m_pCore->Bus()->ClearTraffic();
}

bool CAdapterSim::WaitForCanFrame(const std::function<bool(const SCanFrame&)>& fnMatch, uint32_t ulTimeoutMs,
                                  SCanFrame* pFound, size_t nFrom)
{
    return m_pCore->Bus()->WaitForFrame(fnMatch, ulTimeoutMs, pFound, nFrom);
}

}  // namespace kvxsim
