/*
 * Hands incoming frames to the scheduler thread and answers them there. OnFrame posts the frame;
 * Serve offers it first to the port's transport and then handles address claims and requests
 * itself. PortOf keeps one state and one transport per bus, so an address lost on one bus stays
 * held on the others. m_mutex guards the ports and the received messages, and is released before a
 * frame goes to the bus or to a transport.
 */
#include "sim/J1939Node.h"

#include <cstring>

#include "sim/CanBus.h"
#include "sim/J1939AddressClaims.h"
#include "sim/J1939Transport.h"

namespace kvxsim {

namespace {

constexpr uint8_t kNegativeAcknowledgement = 1;

}  // namespace

CJ1939Node::CJ1939Node(CCanBus& bus) : m_bus(bus) {}

CJ1939Node::~CJ1939Node()
{
    // A timer callback that runs right now can keep a transport alive beyond the node; Stop leaves
    // it with nothing to do.
    for (auto& entry : m_mapPorts) {
        entry.second.pTransport->Stop();
    }
}

// Always returns an empty list: the answers reach the bus later through Inject. 11-bit and FD
// frames are dropped here.
std::vector<SCanFrame> CJ1939Node::OnFrame(const SCanFrame& frame)
{
    if (frame.b29Bit && !frame.bFdFormat) {
        std::weak_ptr<CJ1939Node> pWeak = weak_from_this();
        m_bus.Scheduler().AddOnce(0, [pWeak, frame] {
            if (std::shared_ptr<CJ1939Node> pSelf = pWeak.lock()) {
                pSelf->Serve(frame);
            }
        });
    }
    return {};
}

CJ1939Node::SPort& CJ1939Node::PortOf(const SCanPort& port)
{
    // The first use creates the entry as Silent. References to std::map elements stay valid while
    // others are added, and pState below relies on that.
    SPort& state = m_mapPorts[PortKey(port.nAdapter, port.ucPinA, port.ucPinB)];
    if (state.pTransport) {
        return state;
    }
    CJ1939Transport::SHooks hooks;
    // Captured as a plain pointer, so the bus has to outlive the transports.
    CCanBus* pBus = &m_bus;
    hooks.fnSend = [pBus, port](const SCanFrame& frame) {
        // The transport builds its frames without a port; the copy gets the one this transport
        // serves.
        SCanFrame copy = frame;
        copy.port = port;
        pBus->Inject(copy);
    };
    // It takes connections to its address and lists what arrives whole.
    SPort* pState = &state;
    std::weak_ptr<CJ1939Node> pWeak = weak_from_this();
    // The transport calls this with its own lock held, and m_mutex is taken inside. Calling into a
    // transport while holding m_mutex would reverse that order and could deadlock. pState is read
    // after pWeak.lock() has succeeded, while the map still exists.
    hooks.fnOwns = [pWeak, pState](uint8_t ucAddress) {
        std::shared_ptr<CJ1939Node> pSelf = pWeak.lock();
        if (!pSelf || ucAddress != kAddress) {
            return false;
        }
        std::lock_guard<std::mutex> lock(pSelf->m_mutex);
        return pState->eState == EState::Holding;
    };
    hooks.fnMessage = [pWeak, port](CJ1939Transport::SMessage message) {
        std::shared_ptr<CJ1939Node> pSelf = pWeak.lock();
        if (!pSelf) {
            return;
        }
        SJ1939Message received;
        received.port = port;
        received.ucPriority = message.ucPriority;
        received.ulPgn = message.ulPgn;
        received.ucSource = message.ucSource;
        received.ucDest = message.ucDest;
        received.vData = std::move(message.vData);
        std::lock_guard<std::mutex> lock(pSelf->m_mutex);
        pSelf->m_vReceived.push_back(std::move(received));
    };
    state.pTransport = std::make_shared<CJ1939Transport>(m_bus.Scheduler(), std::move(hooks));
    return state;
}

std::vector<SJ1939Message> CJ1939Node::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vReceived;
}

void CJ1939Node::Send(const SCanPort& port, SCanFrame frame)
{
    frame.port = port;
    m_bus.Inject(frame);
}

void CJ1939Node::Serve(const SCanFrame& frame)
{
    std::shared_ptr<CJ1939Transport> pTransport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The shared_ptr is copied out so that the transport's OnFrame runs without m_mutex.
        pTransport = PortOf(frame.port).pTransport;
    }
    // Transport frames end here even when the transport ignores them, so they don't wake a Silent
    // port.
    if (pTransport->OnFrame(frame)) {
        return;
    }
    const uint32_t ulPgn = CJ1939Id::Pgn(frame.ulId);
    const uint8_t ucSource = CJ1939Id::Source(frame.ulId);
    const uint8_t ucDest = CJ1939Id::Destination(frame.ulId);
    if (ulPgn != CJ1939Id::kPgnAddressClaimed && ulPgn != CJ1939Id::kPgnRequest) {
        return;
    }
    std::vector<SCanFrame> vOut;
    bool bHolding = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SPort& state = PortOf(frame.port);
        // The address counts as held at once, without a contention wait. If this first frame is
        // itself a claim of 0x00 with a lower NAME, the next block runs too, and Cannot Claim
        // Address follows the claim.
        if (state.eState == EState::Silent) {
            state.eState = EState::Holding;
            vOut.push_back(CJ1939AddressClaims::ClaimFrame(kAddress, kName));
        }
        if (ulPgn == CJ1939Id::kPgnAddressClaimed && ucSource == kAddress && frame.vData.size() == 8 &&
            state.eState == EState::Holding) {
            const CJ1939Id::Name theirs = CJ1939Id::NameOf(frame.vData.data());
            if (CJ1939Id::Precedes(theirs, kName)) {
                state.eState = EState::Lost;
                vOut.push_back(CJ1939AddressClaims::ClaimFrame(CJ1939Id::kNull, kName));
            } else if (theirs != kName) {
                vOut.push_back(CJ1939AddressClaims::ClaimFrame(kAddress, kName));
            }
        }
        bHolding = state.eState == EState::Holding;
    }
    for (SCanFrame& out : vOut) {
        Send(frame.port, std::move(out));
    }
    // GetPgn below reads three bytes, hence the length test. A port in Lost leaves here as well.
    if (!bHolding || ulPgn != CJ1939Id::kPgnRequest || frame.vData.size() < 3 ||
        (ucDest != CJ1939Id::kGlobal && ucDest != kAddress)) {
        return;
    }
    const uint32_t ulRequested = CJ1939Id::GetPgn(frame.vData.data());
    if (ulRequested == CJ1939Id::kPgnAddressClaimed) {
        Send(frame.port, CJ1939AddressClaims::ClaimFrame(kAddress, kName));
    } else if (ulRequested == CJ1939Id::kPgnVehicleIdentification) {
        CJ1939Transport::SMessage message;
        message.ucPriority = CJ1939Id::kPriorityDefault;
        message.ulPgn = ulRequested;
        message.ucSource = kAddress;
        message.ucDest = ucDest == CJ1939Id::kGlobal ? CJ1939Id::kGlobal : ucSource;
        // strlen leaves out the terminator. The 17 bytes are more than one frame holds, which
        // Transmit requires.
        message.vData.assign(kVin, kVin + std::strlen(kVin));
        pTransport->Transmit(std::move(message), nullptr);
    } else if (ucDest == kAddress) {
        // The frame goes to 0xFF, so its fifth byte names the requester: a request from 0xF1 for
        // PGN 0xFEEE gives 01 FF FF FF F1 EE FE 00. A global request for an unsupported PGN gets
        // no answer.
        SCanFrame nack;
        nack.b29Bit = true;
        nack.ulId = CJ1939Id::Make(CJ1939Id::kPriorityDefault, kPgnAcknowledgement, CJ1939Id::kGlobal, kAddress);
        nack.vData = {kNegativeAcknowledgement, 0xFF, 0xFF, 0xFF, ucSource};
        CJ1939Id::PutPgn(nack.vData, ulRequested);
        Send(frame.port, std::move(nack));
    }
}

}  // namespace kvxsim
