// CAdapterSim: the simulated CAN buses.
#include "sim/AdapterSim.h"

#include "sim/CanBus.h"
#include "sim/SimCore.h"
#include "sim/UdsNode.h"

namespace kvxsim {

void CAdapterSim::SetConfirmInWriteReply(bool bInReply)
{
    m_pCore->Bus()->SetConfirmInWriteReply(bInReply);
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

void CAdapterSim::SetCanNode(FnCanNode fnNode)
{
    m_pCore->Bus()->SetNode(std::move(fnNode));
}

void CAdapterSim::SetUdsNode()
{
    CCanBus* pBus = m_pCore->Bus();
    pBus->SetNode(CUdsNode::Make(*pBus));
}

bool CAdapterSim::InjectServerMessage(uint8_t ucServerType, uint8_t ucChannel, const std::vector<uint8_t>& vMessage,
                                      size_t nAdapter)
{
    return m_pCore->Bus()->InjectServerMessage(ucServerType, ucChannel, vMessage, nAdapter);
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
