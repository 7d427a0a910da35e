/*
 * Plays a UDS server on the simulated bus. OnFrame hands short OBD requests to CObdNode and
 * returns their answers at once; other physical frames go through an ISO-TP link, while functional
 * single frames are unpacked directly. Both ways meet in OnRequest, which has Answer build the
 * reply bytes and Send schedule them on the link for the same key. Links and written identifiers
 * share m_mutex, which is not recursive, so Answer and LinkFor must be called without it.
 */
#include "sim/UdsNode.h"

#include <cstring>

#include "sim/CanBus.h"
#include "sim/IsoTpLink.h"
#include "sim/ObdNode.h"

namespace kvxsim {

namespace {

// Added to the service id for a positive answer: 0x22 gives 0x62.
constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kSuppressPositive = 0x80;
constexpr uint8_t kFirstUdsService = 0x10;

constexpr uint8_t kSessionControl = 0x10;
constexpr uint8_t kTesterPresent = 0x3E;
constexpr uint8_t kReadDataById = 0x22;
constexpr uint8_t kWriteDataById = 0x2E;

constexpr uint8_t kNrcServiceNotSupported = 0x11;
constexpr uint8_t kNrcSubFunctionNotSupported = 0x12;
constexpr uint8_t kNrcBadLength = 0x13;
constexpr uint8_t kNrcOutOfRange = 0x31;
constexpr uint8_t kNrcResponsePending = 0x78;

// P2 50 ms, P2* 500 x 10 ms.
const uint8_t kSessionTiming[] = {0x00, 0x32, 0x01, 0xF4};
const char kPendingDone[] = "DONE";

std::vector<uint8_t> Negative(uint8_t ucService, uint8_t ucCode)
{
    return {kNegative, ucService, ucCode};
}

}  // namespace

// The index into this table is the last part of a LinkKey, so 11-bit and 29-bit traffic on one
// port use separate links.
const CUdsNode::SAddressing CUdsNode::kAddressings[2] = {
    {0x7E0, 0x7DF, 0x7E8, false},
    {0x18DA10F1, 0x18DB33F1, 0x18DAF110, true},
};

CAdapterSim::FnCanNode CUdsNode::Make(CCanBus& bus)
{
    // The node has to be owned by a shared_ptr because LinkFor and Send use weak_from_this; the
    // returned function holds that owner.
    auto pNode = std::make_shared<CUdsNode>(bus);
    return [pNode](const SCanFrame& frame) { return pNode->OnFrame(frame); };
}

CUdsNode::CUdsNode(CCanBus& bus) : m_bus(bus) {}

CUdsNode::~CUdsNode() = default;

std::vector<SCanFrame> CUdsNode::OnFrame(const SCanFrame& frame)
{
    const std::vector<uint8_t>& vData = frame.vData;
    // Single frames of the OBD services keep their answers.
    if (vData.size() >= 2 && vData[0] >= 1 && vData[0] <= 7 && vData[1] < kFirstUdsService) {
        return CObdNode::Answer(frame);
    }
    for (size_t n = 0; n < 2; ++n) {
        const SAddressing& addressing = kAddressings[n];
        if (frame.b29Bit != addressing.b29Bit) {
            continue;
        }
        if (frame.ulId == addressing.ulPhysical) {
            if (std::shared_ptr<CIsoTpLink> pLink = LinkFor(frame, n)) {
                // The link gets every kind of frame on the physical id, and a finished message
                // comes back through its fnMessage hook.
                pLink->OnFrame(frame);
            }
        } else if (frame.ulId == addressing.ulFunctional && !vData.empty() && (vData[0] & 0xF0) == 0 && vData[0] >= 1 &&
                   vData[0] <= 7 && vData[0] + 1u <= vData.size()) {
            // The result is dropped on purpose: the call makes sure that a link exists under this
            // key, since Send gives up when it finds none. The length test above keeps the copy
            // inside the frame: 02 3E 00 needs at least 3 bytes and yields 3E 00.
            LinkFor(frame, n);
            OnRequest(LinkKey(frame.port.nAdapter, frame.port.ucPinA, frame.port.ucPinB, n),
                      std::vector<uint8_t>(vData.begin() + 1, vData.begin() + 1 + vData[0]), true);
        }
    }
    return {};
}

std::shared_ptr<CIsoTpLink> CUdsNode::LinkFor(const SCanFrame& frame, size_t nAddressing)
{
    const LinkKey key(frame.port.nAdapter, frame.port.ucPinA, frame.port.ucPinB, nAddressing);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapLinks.find(key);
    if (it != m_mapLinks.end()) {
        return it->second;
    }
    const SAddressing& addressing = kAddressings[nAddressing];
    CIsoTpLink::SAddress address;
    address.ulRxId = addressing.ulPhysical;
    address.ulTxId = addressing.ulAnswer;
    address.b29Bit = addressing.b29Bit;
    CIsoTpLink::SHooks hooks;
    CCanBus* pBus = &m_bus;
    const SCanPort port = frame.port;
    hooks.fnSend = [pBus, port](const SCanFrame& out) {
        SCanFrame copy = out;
        copy.port = port;
        pBus->Inject(copy);
    };
    // The node owns the link through m_mapLinks and the link owns this hook, so a strong pointer
    // to the node would form a cycle that keeps both alive.
    std::weak_ptr<CUdsNode> pWeak = weak_from_this();
    hooks.fnMessage = [pWeak, key](std::vector<uint8_t> vRequest, bool) {
        if (std::shared_ptr<CUdsNode> pSelf = pWeak.lock()) {
            pSelf->OnRequest(key, std::move(vRequest), false);
        }
    };
    auto pLink = std::make_shared<CIsoTpLink>(m_bus.Scheduler(), address, std::move(hooks));
    CIsoTpLink::SParams params;
    params.ucBs = kBlockSize;
    params.bPadFlowControl = true;
    params.ucPadByte = kPadByte;
    params.ucTxDl = kFdTxDl;
    pLink->SetParams(params);
    m_mapLinks[key] = pLink;
    return pLink;
}

void CUdsNode::OnRequest(const LinkKey& key, std::vector<uint8_t> vRequest, bool bFunctional)
{
    std::vector<uint8_t> vFinal;
    // Answer fills vFinal only for a pending identifier. The first answer is then scheduled
    // without delay and the final one kPendingMs later, both counted from now.
    std::vector<uint8_t> vAnswer = Answer(vRequest, bFunctional, &vFinal);
    if (!vAnswer.empty()) {
        Send(key, std::move(vAnswer), 0);
    }
    if (!vFinal.empty()) {
        Send(key, std::move(vFinal), kPendingMs);
    }
}

void CUdsNode::Send(const LinkKey& key, std::vector<uint8_t> vAnswer, uint32_t ulDelayMs)
{
    std::weak_ptr<CUdsNode> pWeak = weak_from_this();
    // The delay is turned from milliseconds into microseconds: 50 becomes 50000. The job holds the
    // node weakly, so an answer still waiting when the node goes away is dropped.
    m_bus.Scheduler().AddOnce(ulDelayMs * 1000, [pWeak, key, vAnswer] {
        std::shared_ptr<CUdsNode> pSelf = pWeak.lock();
        if (!pSelf) {
            return;
        }
        std::shared_ptr<CIsoTpLink> pLink;
        {
            // The lock covers only the lookup, because the link's hooks lead to Answer, which
            // takes m_mutex itself.
            std::lock_guard<std::mutex> lock(pSelf->m_mutex);
            auto it = pSelf->m_mapLinks.find(key);
            if (it == pSelf->m_mapLinks.end()) {
                return;
            }
            pLink = it->second;
        }
        // An answer goes in the format of the request it answers.
        CIsoTpLink::SFormat format = pLink->PeerFormat();
        format.bPad = true;
        pLink->Transmit(vAnswer, format, nullptr);
    });
}

std::vector<uint8_t> CUdsNode::Answer(const std::vector<uint8_t>& vRequest, bool bFunctional,
                                      std::vector<uint8_t>* pvFinal)
{
    if (vRequest.empty()) {
        return {};
    }
    const uint8_t ucService = vRequest[0];
    std::vector<uint8_t> vAnswer;
    switch (ucService) {
    case kSessionControl:
    case kTesterPresent: {
        if (vRequest.size() != 2) {
            vAnswer = Negative(ucService, kNrcBadLength);
            break;
        }
        // Bit 7 is removed before the value is checked: 0x83 is session 3 with its positive answer
        // suppressed.
        const uint8_t ucSub = vRequest[1] & static_cast<uint8_t>(~kSuppressPositive);
        const bool bKnown = ucService == kSessionControl ? (ucSub >= 1 && ucSub <= 3) : ucSub == 0;
        if (!bKnown) {
            vAnswer = Negative(ucService, kNrcSubFunctionNotSupported);
            break;
        }
        // Checked only after the sub-function is known to be valid, so 10 83 gets no answer but 10
        // 85 still gets 7F 10 12.
        if ((vRequest[1] & kSuppressPositive) != 0) {
            return {};
        }
        vAnswer = {static_cast<uint8_t>(ucService + kPositive), ucSub};
        if (ucService == kSessionControl) {
            vAnswer.insert(vAnswer.end(), std::begin(kSessionTiming), std::end(kSessionTiming));
        }
        break;
    }
    case kReadDataById: {
        if (vRequest.size() != 3) {
            vAnswer = Negative(ucService, kNrcBadLength);
            break;
        }
        // The identifier is big-endian: F1 90 gives 0xF190.
        const uint16_t usDid = static_cast<uint16_t>((vRequest[1] << 8) | vRequest[2]);
        vAnswer = {static_cast<uint8_t>(ucService + kPositive), vRequest[1], vRequest[2]};
        if (usDid == kDidVin) {
            vAnswer.insert(vAnswer.end(), kVin, kVin + std::strlen(kVin));
        } else if (usDid == kDidLong) {
            // The cast wraps after FF, so the last of the 2000 bytes is 1999 mod 256, or CF. With
            // the 3 leading bytes the answer is 2003 bytes long.
            for (size_t i = 0; i < kLongDidSize; ++i) {
                vAnswer.push_back(static_cast<uint8_t>(i));
            }
        } else if (usDid == kDidPending) {
            // The complete positive answer is built first and copied to pvFinal, then replaced by
            // the pending one. A caller that passes null gets only the pending answer.
            vAnswer.insert(vAnswer.end(), kPendingDone, kPendingDone + std::strlen(kPendingDone));
            if (pvFinal != nullptr) {
                *pvFinal = vAnswer;
            }
            vAnswer = Negative(ucService, kNrcResponsePending);
        } else {
            // Reached only for identifiers without a fixed answer above. Data written to one of
            // those is stored, but a read still returns the fixed answer.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_mapWritten.find(usDid);
            if (it == m_mapWritten.end()) {
                vAnswer = Negative(ucService, kNrcOutOfRange);
            } else {
                vAnswer.insert(vAnswer.end(), it->second.begin(), it->second.end());
            }
        }
        break;
    }
    case kWriteDataById: {
        // Service, two identifier bytes and at least one data byte. For example, 2E 12 34 56
        // stores 56, and 22 12 34 then returns 62 12 34 56.
        if (vRequest.size() < 4) {
            vAnswer = Negative(ucService, kNrcBadLength);
            break;
        }
        const uint16_t usDid = static_cast<uint16_t>((vRequest[1] << 8) | vRequest[2]);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_mapWritten[usDid].assign(vRequest.begin() + 3, vRequest.end());
        }
        vAnswer = {static_cast<uint8_t>(ucService + kPositive), vRequest[1], vRequest[2]};
        break;
    }
    default:
        vAnswer = Negative(ucService, kNrcServiceNotSupported);
        break;
    }
    // A positive write answer is also 3 bytes long, so the first byte has to be tested too. Bad
    // length and response pending are not in the list and go out even for functional requests.
    const bool bSuppressedNrc = vAnswer.size() == 3 && vAnswer[0] == kNegative &&
                                (vAnswer[2] == kNrcServiceNotSupported || vAnswer[2] == kNrcSubFunctionNotSupported ||
                                 vAnswer[2] == kNrcOutOfRange);
    if (bFunctional && bSuppressedNrc) {
        return {};
    }
    return vAnswer;
}

}  // namespace kvxsim
