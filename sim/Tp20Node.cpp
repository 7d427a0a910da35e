/*
 * Serves TP 2.0 channels on the simulated bus: a set-up request makes a responder link, later
 * frames on kRxId are fed to that link, and each message it delivers is sent back altered and
 * filled up. OnFrame only filters frames and schedules Serve, which finds or replaces the link in
 * m_mapLinks under m_mutex, keyed by adapter and pins. Frames leave through the bus's Inject, so
 * OnFrame's own result stays empty.
 */
#include "sim/Tp20Node.h"

#include "sim/CanBus.h"
#include "sim/Tp20Link.h"

namespace kvxsim {

CAdapterSim::FnCanNode CTp20Node::Make(CCanBus& bus)
{
    auto pNode = std::make_shared<CTp20Node>(bus);
    return [pNode](const SCanFrame& frame) { return pNode->OnFrame(frame); };
}

std::vector<uint8_t> CTp20Node::Answer(const std::vector<uint8_t>& vRequest)
{
    std::vector<uint8_t> vAnswer(vRequest);
    if (!vAnswer.empty()) {
        vAnswer[0] = static_cast<uint8_t>(vAnswer[0] + kPositiveOffset);
    }
    // A request of 2 bytes, 10 89, becomes 50 89 followed by 38 fill bytes 00 to 25 (hex). A
    // request of kAnswerSize bytes or more gets no fill and is not cut.
    for (uint8_t ucFill = 0; vAnswer.size() < kAnswerSize; ++ucFill) {
        vAnswer.push_back(ucFill);
    }
    return vAnswer;
}

CTp20Node::CTp20Node(CCanBus& bus) : m_bus(bus) {}

CTp20Node::~CTp20Node() = default;

std::vector<SCanFrame> CTp20Node::OnFrame(const SCanFrame& frame)
{
    if (!frame.b29Bit && !frame.bFdFormat && (frame.ulId == CTp20Link::kSetupId || frame.ulId == kRxId)) {
        std::weak_ptr<CTp20Node> pWeak = weak_from_this();
        m_bus.Scheduler().AddOnce(0, [pWeak, frame] {
            if (std::shared_ptr<CTp20Node> pSelf = pWeak.lock()) {
                pSelf->Serve(frame);
            }
        });
    }
    return {};
}

std::shared_ptr<CTp20Link> CTp20Node::MakeLink(const SCanPort& port)
{
    CTp20Link::SHooks hooks;
    CCanBus* pBus = &m_bus;
    hooks.fnSend = [pBus, port](const SCanFrame& frame) {
        SCanFrame copy = frame;
        copy.port = port;
        pBus->Inject(copy);
    };
    // The answer goes back over the link that brought the request.
    auto pSelf = std::make_shared<std::weak_ptr<CTp20Link>>();
    // The hook needs the link before it exists, so it shares a weak pointer that is set once the
    // link is built. A strong pointer here would make the link own itself and never be freed.
    hooks.fnMessage = [pSelf](std::vector<uint8_t> vRequest) {
        if (std::shared_ptr<CTp20Link> pLink = pSelf->lock()) {
            pLink->Send(Answer(vRequest));
        }
    };
    auto pLink = std::make_shared<CTp20Link>(&m_bus.Scheduler(), CTp20Link::ERole::Responder, CTp20Link::SParams(),
                                             std::move(hooks));
    *pSelf = pLink;
    return pLink;
}

void CTp20Node::Serve(const SCanFrame& frame)
{
    const PortKey key(frame.port.nAdapter, frame.port.ucPinA, frame.port.ucPinB);
    std::shared_ptr<CTp20Link> pLink;
    if (frame.ulId == CTp20Link::kSetupId) {
        if (frame.vData.size() != CTp20Link::kSetupSize || frame.vData[0] != kAddress ||
            frame.vData[6] != CTp20Link::kAppKwp) {
            return;
        }
        pLink = MakeLink(frame.port);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::shared_ptr<CTp20Link>& pSlot = m_mapLinks[key];
            if (pSlot) {
                pSlot->Close();
            }
            pSlot = pLink;
        }
        // Accept comes after the link is in the map, so that frames the peer sends to kRxId on
        // seeing the answer find this link and not the old one.
        pLink->Accept(frame, kRxId);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapLinks.find(key);
        if (it == m_mapLinks.end()) {
            return;
        }
        pLink = it->second;
    }
    pLink->OnFrame(frame);
}

}  // namespace kvxsim
