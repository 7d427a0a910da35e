// CProtocolServer: the J1939 servers' address claims, timing settings and
// messages of more than one frame.
#include "platform/Time.h"
#include "sim/CanBus.h"
#include "sim/ProtocolServer.h"
#include "sim/WireCodec.h"

namespace kvxsim {

namespace {

constexpr uint8_t kTypeJ1939Fd = 28;
constexpr uint8_t kFlagClaimed = 0x08;
constexpr uint8_t kFlagLost = 0x10;

// Setting marks sub-commands whose bytes are only stored in m_mapSettings; the other operations
// also act on the server, its engines or its statistics.
enum class EJ1939Op { Rate, Loopback, Setting, Times, Claim, Release, Statistics };

// IO_Control sub-commands of the J1939 servers: server type, sub-command,
// request length (with the sub-command byte), what it does.
struct SJ1939Sub {
    uint8_t ucType;
    uint8_t ucSub;
    uint8_t ucLength;
    EJ1939Op eOp;
};

// Sub-command numbers mean different things per server type: 8 claims an address on type 23 but
// releases one on type 28, so a lookup has to match both columns. The exact length is what lets
// the handlers read at fixed offsets: 12 for the times is the sub-command byte, five 16-bit values
// and one trailing byte, and 14 has one value more.
const SJ1939Sub kJ1939Subs[] = {
    {23, 1, 5, EJ1939Op::Rate},     {23, 2, 2, EJ1939Op::Loopback},   {23, 3, 2, EJ1939Op::Setting},
    {23, 4, 2, EJ1939Op::Setting},  {23, 6, 12, EJ1939Op::Times},     {23, 7, 2, EJ1939Op::Setting},
    {23, 8, 10, EJ1939Op::Claim},   {23, 9, 10, EJ1939Op::Release},   {28, 1, 5, EJ1939Op::Rate},
    {28, 2, 5, EJ1939Op::Setting},  {28, 3, 14, EJ1939Op::Times},     {28, 4, 2, EJ1939Op::Setting},
    {28, 5, 2, EJ1939Op::Setting},  {28, 6, 2, EJ1939Op::Setting},    {28, 7, 10, EJ1939Op::Claim},
    {28, 8, 10, EJ1939Op::Release}, {23, 0x0A, 2, EJ1939Op::Setting}, {23, 0x0B, 3, EJ1939Op::Statistics},
};

// The timing record: T1 to T4 as 16-bit values, on J1939 FD one more
// value of its own, then the broadcast packet gap.
CJ1939Transport::STimes TimesOf(const std::vector<uint8_t>& vData, bool bFlexibleData)
{
    CJ1939Transport::STimes times;
    times.ulT1 = CWireCodec::GetU16(&vData[1]);
    times.ulT2 = CWireCodec::GetU16(&vData[3]);
    times.ulT3 = CWireCodec::GetU16(&vData[5]);
    times.ulT4 = CWireCodec::GetU16(&vData[7]);
    // T4 ends at byte 8, so the gap starts at 9; on J1939 FD the additional value fills bytes 9
    // and 10 and moves the gap to 11.
    times.ulBroadcastDelay = CWireCodec::GetU16(&vData[bFlexibleData ? 11 : 9]);
    return times;
}

}  // namespace

void CProtocolServer::StartJ1939()
{
    // A set m_pClaims means that the engines already run, so a repeated start keeps them and their
    // claims. Without a bus both pointers stay null, and claims are then answered NotReady.
    if (m_env.pBus == nullptr || m_pClaims) {
        return;
    }
    // The server owns the engines and the engines own these hooks, so a shared pointer here would
    // form a cycle that keeps all of them alive. A hook that fires after the server is gone does
    // nothing.
    std::weak_ptr<CProtocolServer> pWeak = weak_from_this();
    auto fnSend = [pWeak](const SCanFrame& frame) {
        if (std::shared_ptr<CProtocolServer> pSelf = pWeak.lock()) {
            pSelf->SendLinkFrame(frame);
        }
    };
    CJ1939AddressClaims::SHooks claimHooks;
    claimHooks.fnSend = fnSend;
    claimHooks.fnIndication = [pWeak](uint8_t ucAddress, const CJ1939Id::Name& name, bool bClaimed) {
        if (std::shared_ptr<CProtocolServer> pSelf = pWeak.lock()) {
            pSelf->ReportJ1939Indication(ucAddress, name, bClaimed);
        }
    };
    auto pClaims = std::make_shared<CJ1939AddressClaims>(m_env.pBus->Scheduler(), std::move(claimHooks));
    std::weak_ptr<CJ1939AddressClaims> pWeakClaims = pClaims;
    CJ1939Transport::SHooks transportHooks;
    transportHooks.fnSend = fnSend;
    transportHooks.fnMessage = [pWeak](CJ1939Transport::SMessage message) {
        if (std::shared_ptr<CProtocolServer> pSelf = pWeak.lock()) {
            pSelf->ReportJ1939Message(message);
        }
    };
    // The transport asks the claims engine directly, without going through the server or its
    // m_mutex; once that engine is gone, no address counts as owned.
    transportHooks.fnOwns = [pWeakClaims](uint8_t ucAddress) {
        std::shared_ptr<CJ1939AddressClaims> pOwner = pWeakClaims.lock();
        return pOwner && pOwner->Holds(ucAddress);
    };
    m_pTransport = std::make_shared<CJ1939Transport>(m_env.pBus->Scheduler(), std::move(transportHooks));
    // Times set before the start, or kept from an earlier run, reach the new transport here.
    m_pTransport->SetTimes(m_j1939Times);
    m_pClaims = std::move(pClaims);
}

// Stop comes before the reset because queued actions may hold their own reference, so dropping the
// server's pointer need not end an engine.
void CProtocolServer::StopJ1939()
{
    if (m_pClaims) {
        m_pClaims->Stop();
        m_pClaims.reset();
    }
    if (m_pTransport) {
        m_pTransport->Stop();
        m_pTransport.reset();
    }
}

CProtocolServer::EResult CProtocolServer::J1939IoControl(const std::vector<uint8_t>& vData,
                                                         std::vector<uint8_t>& vReply, std::vector<FnAction>& vAfter)
{
    const SJ1939Sub* pSub = nullptr;
    for (const SJ1939Sub& sub : kJ1939Subs) {
        if (!vData.empty() && sub.ucType == m_ucType && sub.ucSub == vData[0]) {
            pSub = &sub;
        }
    }
    if (pSub == nullptr) {
        // An empty request is malformed, while a sub-command that this server type lacks is
        // unknown.
        return vData.empty() ? EResult::BadData : EResult::Unknown;
    }
    if (vData.size() != pSub->ucLength) {
        return EResult::BadData;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (pSub->eOp) {
    case EJ1939Op::Statistics:
        return BusStatistics(vData, vReply);
    case EJ1939Op::Rate:
        m_ulRate = CWireCodec::GetU32(&vData[1]);
        break;
    case EJ1939Op::Loopback:
        m_bLoopback = vData[1] != 0;
        break;
    case EJ1939Op::Times:
        // Kept in the member even while no transport exists, so that StartJ1939 can apply it
        // later.
        m_j1939Times = TimesOf(vData, m_ucType == kTypeJ1939Fd);
        if (m_pTransport) {
            m_pTransport->SetTimes(m_j1939Times);
        }
        break;
    case EJ1939Op::Claim:
    case EJ1939Op::Release: {
        const uint8_t ucAddress = vData[1];
        const CJ1939Id::Name name = CJ1939Id::NameOf(&vData[2]);
        // Checked before readiness, so claiming 0xFE gives BadData even on an uninitialised
        // server; a release is not checked this way.
        if (pSub->eOp == EJ1939Op::Claim && (ucAddress == CJ1939Id::kNull || ucAddress == CJ1939Id::kGlobal)) {
            return EResult::BadData;
        }
        if (!m_bInitialized || !m_pClaims) {
            return EResult::NotReady;
        }
        // The actions run after the reply and without m_mutex, when StopJ1939 may already have
        // cleared the member, so they hold the engine themselves.
        std::shared_ptr<CJ1939AddressClaims> pClaims = m_pClaims;
        if (pSub->eOp == EJ1939Op::Release) {
            vAfter.push_back([pClaims, ucAddress, name] { pClaims->Release(ucAddress, name); });
            break;
        }
        // Claim runs now because its result picks the reply; Announce waits in vAfter so that
        // nothing goes out while the lock is held or before the host has its answer.
        switch (pClaims->Claim(ucAddress, name)) {
        case CJ1939AddressClaims::EClaim::Started:
            vAfter.push_back([pClaims, ucAddress] { pClaims->Announce(ucAddress); });
            break;
        case CJ1939AddressClaims::EClaim::Full:
            return EResult::NoFreeId;
        default:
            return EResult::BadData;
        }
        break;
    }
    default:
        break;
    }
    // Refused requests and statistics have returned above, so only accepted values are stored,
    // without the sub-command byte: loopback [2][1] is kept as {1} under key 2.
    m_mapSettings[pSub->ucSub].assign(vData.begin() + 1, vData.end());
    return EResult::Reply;
}

// The Reply result means only that the message was accepted; the transfer starts in the deferred
// action, and its outcome arrives through the callback.
CProtocolServer::EResult CProtocolServer::WriteJ1939Long(const SOutgoing& out, std::vector<FnAction>& vAfter)
{
    if (!m_pTransport) {
        return EResult::BadData;
    }
    CJ1939Transport::SMessage message;
    message.ucPriority = CJ1939Id::Priority(out.frame.ulId);
    message.ulPgn = CJ1939Id::Pgn(out.frame.ulId);
    message.ucSource = CJ1939Id::Source(out.frame.ulId);
    message.ucDest = CJ1939Id::Destination(out.frame.ulId);
    // Skips the four id bytes and the destination, so a 25-byte vMessage carries 20 data bytes;
    // vMessage must hold at least those five.
    message.vData.assign(out.vMessage.begin() + 5, out.vMessage.end());
    // Copied because the action and its callback run after this call has returned, when the
    // caller's object may be gone.
    const SOutgoing sent = out;
    std::shared_ptr<CJ1939Transport> pTransport = m_pTransport;
    std::weak_ptr<CProtocolServer> pWeak = weak_from_this();
    // Confirmed once the last packet went out or the receiver acknowledged
    // the message; a transfer that fails reports nothing.
    vAfter.push_back([pTransport, pWeak, message, sent] {
        pTransport->Transmit(message, [pWeak, sent](bool bSent) {
            std::shared_ptr<CProtocolServer> pSelf = pWeak.lock();
            if (pSelf && bSent) {
                pSelf->ReportTransmitted(sent);
            }
        });
    });
    return EResult::Reply;
}

// Takes m_mutex only for the state check and must be called without it, as fnSendEvent may not run
// under a lock of the server.
void CProtocolServer::ReportJ1939Indication(uint8_t ucAddress, const CJ1939Id::Name& name, bool bClaimed)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed || !m_bInitialized) {
            return;
        }
    }
    // [0 0][flag][time][address][NAME], whatever the filters say.
    std::vector<uint8_t> vEvent{0, 0, bClaimed ? kFlagClaimed : kFlagLost};
    // The low 32 bits of the microsecond clock, which wrap after about 71.6 minutes.
    CWireCodec::PutU32(vEvent, static_cast<uint32_t>(plat::GetMicroseconds() & 0xFFFFFFFFu));
    vEvent.push_back(ucAddress);
    vEvent.insert(vEvent.end(), name.begin(), name.end());
    if (m_env.fnSendEvent) {
        m_env.fnSendEvent(m_ucId, vEvent);
    }
}

void CProtocolServer::ReportJ1939Message(const CJ1939Transport::SMessage& message)
{
    // The frame supplies only the id, width and time stamp of the event; its data stays empty
    // because the reassembled message travels in vBytes.
    SCanFrame frame;
    frame.b29Bit = true;
    frame.ulId = CJ1939Id::Make(message.ucPriority, message.ulPgn, message.ucDest, message.ucSource);
    frame.ulTimeStamp = static_cast<uint32_t>(plat::GetMicroseconds() & 0xFFFFFFFFu);
    std::vector<uint8_t> vBytes;
    CWireCodec::PutU32(vBytes, frame.ulId);
    vBytes.push_back(message.ucDest);
    vBytes.insert(vBytes.end(), message.vData.begin(), message.vData.end());
    std::vector<uint8_t> vEvent;
    {
        // The state check, the filters and the building of the event share one lock scope, so a
        // concurrent filter change or close cannot fall between them; sending waits until the lock
        // is released.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed || !m_bInitialized || !J1939Passes(vBytes)) {
            return;
        }
        vEvent = CanEventOf(0, frame, vBytes);
    }
    if (m_env.fnSendEvent) {
        m_env.fnSendEvent(m_ucId, vEvent);
    }
}

// The caller holds m_mutex because the filter set can change; vBytes is [id 4][destination][data],
// the same bytes the host gets in the event.
bool CProtocolServer::J1939Passes(const std::vector<uint8_t>& vBytes) const
{
    // A J1939 server without filters passes every message.
    return m_filters.Count() == 0 || m_filters.Passes(vBytes.data(), vBytes.size());
}

}  // namespace kvxsim
