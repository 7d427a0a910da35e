// CAdapterSim: the simulated serial lines.
#include "sim/AdapterSim.h"
#include "sim/DiagHNode.h"
#include "sim/GmUartNode.h"
#include "sim/J1708Node.h"
#include "sim/J1850PwmNode.h"
#include "sim/J1850VpwNode.h"
#include "sim/J2818Ecu.h"
#include "sim/KLineEcu.h"
#include "sim/SciNode.h"
#include "sim/SerialBus.h"
#include "sim/SimCore.h"

namespace kvxsim {

// Adds to the nodes already there, unlike SetCanNode. The bus shares ownership, so a caller that
// keeps its own pointer can still look into the node.
void CAdapterSim::AddSerialNode(std::shared_ptr<ISerialNode> pNode)
{
    m_pCore->SerialBus()->AddNode(std::move(pNode));
}

void CAdapterSim::SetSerialNodes()
{
    CSerialBus* pBus = m_pCore->SerialBus();
    // Clearing first keeps a repeated call from putting every node on the lines twice. The nodes
    // are made anew each time, so no state carries over from the earlier set.
    pBus->ClearNodes();
    // One line per node.
    pBus->AddNode(std::make_shared<CKLineEcu>());
    pBus->AddNode(std::make_shared<CJ1850VpwNode>());
    pBus->AddNode(std::make_shared<CJ1850PwmNode>());
    pBus->AddNode(std::make_shared<CSciNode>());
    pBus->AddNode(std::make_shared<CDiagHNode>());
    pBus->AddNode(std::make_shared<CGmUartNode>());
    pBus->AddNode(std::make_shared<CJ1708Node>());
    pBus->AddNode(std::make_shared<CJ2818Ecu>());
}

// Affects the serial lines alone; the node on the CAN bus keeps answering.
void CAdapterSim::ClearSerialNodes()
{
    m_pCore->SerialBus()->ClearNodes();
}

void CAdapterSim::InjectSerialMessage(const SSerialMessage& message)
{
    m_pCore->SerialBus()->Inject(message);
}

// Returned by value, so the caller can walk the list while new messages arrive.
std::vector<SSerialMessage> CAdapterSim::SerialTraffic() const
{
    return m_pCore->SerialBus()->Traffic();
}

void CAdapterSim::ClearSerialTraffic()
{
    m_pCore->SerialBus()->ClearTraffic();
}

bool CAdapterSim::WaitForSerialMessage(const std::function<bool(const SSerialMessage&)>& fnMatch, uint32_t ulTimeoutMs,
                                       SSerialMessage* pFound, size_t nFrom)
{
    return m_pCore->SerialBus()->WaitForMessage(fnMatch, ulTimeoutMs, pFound, nFrom);
}

}  // namespace kvxsim
