/*
 * Answers the requests made to one protocol server and turns bus traffic into its events. Handle
 * settles each request and fills the reply, while sending is pushed on vAfter to run later. Going
 * out, ReadOutgoing parses a message into an SOutgoing, which reaches the bus through Send or
 * through an ISO 15765-2 link, and Confirmation builds the event that reports it. Coming in,
 * OnBusFrame filters a frame and hands it to the client, a link or the J1939 helpers. m_mutex
 * guards the state and is released before events are sent or frames transmitted. Deferred actions
 * hold weak pointers, so a shared_ptr must own the server.
 */
#include "sim/ProtocolServer.h"

#include <algorithm>
#include <atomic>

#include "platform/Time.h"
#include "sim/CanBus.h"
#include "sim/SerialBus.h"
#include "sim/SerialServer.h"
#include "sim/WireCodec.h"

namespace kvxsim {

namespace {

// Requests of the protocol servers.
constexpr uint8_t kInitialize = 1;
constexpr uint8_t kUninitialize = 3;
constexpr uint8_t kWrite = 5;
constexpr uint8_t kStartPeriodic = 7;
constexpr uint8_t kStopPeriodic = 9;
constexpr uint8_t kStopAllPeriodic = 11;
constexpr uint8_t kStartFilter = 13;
constexpr uint8_t kStopFilter = 15;
constexpr uint8_t kStopAllFilter = 17;
constexpr uint8_t kIoControl = 19;

constexpr uint8_t kTypeJ1939Fd = 28;
// The bytes of a J1939 FD message before its data: [id 4][destination][type].
constexpr size_t kJ1939FdHead = 6;

// Given as the rate in Initialize, it asks for the rate of the bus, which then comes back in the
// reply.
constexpr uint32_t kRateDetect = 0xFFFFFFFFu;
constexpr size_t kIdSize = 4;
constexpr size_t kClassicDataMax = 8;

// Initialize flag byte: bit 1 both id widths, bit 2 29-bit ids.
constexpr uint8_t kInitBothWidths = 0x02;
constexpr uint8_t kInit29Bit = 0x04;

// Receive flag bits.
constexpr uint8_t kFlagConfirm = 0x01;
constexpr uint8_t kFlagEcho = 0x02;
constexpr uint8_t kFlag29Bit = 0x04;
constexpr uint8_t kFlagCanBrsOrVoltage = 0x08;  // CAN FD: bit-rate switch; single-wire: high voltage
constexpr uint8_t kFlagCanFd = 0x10;
constexpr uint8_t kFlagOtherClient = 0x40;
// The bits from here on belong to ISO 15765 records, which reuse 0x08, 0x10 and 0x40 with other
// meanings than the CAN events. The bit-rate switch therefore sits at 0x80 here, and the FD format
// in the separate extended flag byte.
constexpr uint8_t kFlagIsoExtAddress = 0x08;
constexpr uint8_t kFlagIsoPad = 0x10;
constexpr uint8_t kFlagIsoTxDone = 0x20;
constexpr uint8_t kFlagIsoFirstFrame = 0x40;
constexpr uint8_t kFlagIsoBrsOrVoltage = 0x80;  // CAN FD: bit-rate switch; single-wire: high voltage
constexpr uint8_t kExtFlagFd = 0x01;

// J1939: PDU format values from 240 on carry no destination.
constexpr uint32_t kJ1939Pdu2 = 240;
constexpr uint8_t kJ1939Global = 0xFF;

constexpr uint8_t kKindRawFrame = 0;
constexpr uint8_t kKindIsoMessage = 1;

// ISO 15765 Write byte 1.
constexpr uint8_t kIso29Bit = 0x01;
constexpr uint8_t kIsoExtAddress = 0x02;
constexpr uint8_t kIsoPad = 0x04;

// Event time in microseconds, cut to the 32 bits the events carry. It wraps to 0 after 2^32 us,
// about 71.6 minutes, so two stamps can only be compared by their unsigned difference.
uint32_t Now()
{
    return static_cast<uint32_t>(plat::GetMicroseconds() & 0xFFFFFFFFu);
}

constexpr uint8_t kMixedFormatAll = 2;       // raw frames of the flow-control ids too
constexpr uint8_t kFilterExtAddress = 0x02;  // layout C addressing byte
constexpr uint8_t kFilterPad = 0x04;

// Shared by all servers, hence atomic. Periodic ids are reused at once: stop id 1, start another
// message, and it is id 1 again. The token tells the two apart, so a late job of the first cannot
// fire the second.
std::atomic<uint64_t> g_ullNextPeriodicToken{1};

}  // namespace

bool CProtocolServer::Serves(uint8_t ucType)
{
    return (ucType >= 1 && ucType <= 12) || (ucType >= 18 && ucType <= 21) || (ucType >= 23 && ucType <= 28);
}

// Any type not listed here falls to Serial, even one that Serves turns down, so the result means
// something only for a type that Serves accepts.
CProtocolServer::EFamily CProtocolServer::FamilyOf(uint8_t ucType)
{
    if (ucType >= 3 && ucType <= 6) {
        return EFamily::Can;
    }
    if (ucType >= 7 && ucType <= 10) {
        return EFamily::Iso;
    }
    if (ucType == 23 || ucType == kTypeJ1939Fd) {
        return EFamily::J1939;
    }
    return ucType == 24 ? EFamily::Ueb : EFamily::Serial;
}

// True when the server has a simulated CAN line; pins of 0 mean there is none. It reads only
// values set in the constructor, so Write and StartPeriodic may call it before they take m_mutex.
bool CProtocolServer::OnBus() const
{
    return m_ulPins != 0 && (m_eFamily == EFamily::Can || m_eFamily == EFamily::Iso || m_eFamily == EFamily::J1939);
}

CProtocolServer::CProtocolServer(const SServerEnv& env, uint8_t ucId, uint8_t ucType, uint8_t ucChannel)
    : m_env(env),
      m_ucId(ucId),
      m_ucType(ucType),
      m_ucChannel(ucChannel),
      m_ulPins(CCanBus::PinsOfServer(ucType, ucChannel)),
      m_eFamily(FamilyOf(ucType))
{
    // For these types the CSerialServer does the work: Handle, Close and OnLineMessage test
    // m_pSerial first. It exists even without a serial bus and is then just not registered.
    if (CSerialServer::Serves(ucType)) {
        m_pSerial =
            std::make_shared<CSerialServer>(env.pSerialBus, env.nAdapter, env.fnSendEvent, ucId, ucType, ucChannel);
        if (env.pSerialBus) {
            env.pSerialBus->Register(m_pSerial);
        }
    }
}

CProtocolServer::~CProtocolServer() = default;

// Sets m_bClosed, which nothing here clears again, so jobs, link hooks and deferred sends that
// come late find it and give up. Unregister is called after the lock is released, because
// OnBusFrame takes m_mutex too and the two would deadlock if the bus held a lock of its own around
// both calls.
void CProtocolServer::Close()
{
    if (m_pSerial) {
        m_pSerial->Close();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = true;
        m_bInitialized = false;
        StopPeriodicJobs();
        StopLinks();
        StopJ1939();
    }
    if (m_env.pBus) {
        m_env.pBus->Unregister(this);
    }
}

// The caller holds m_mutex. That is possible because Remove does not wait for a running job, which
// may itself be blocked in FirePeriodic on the same mutex.
void CProtocolServer::StopPeriodicJobs()
{
    // A ullJob of 0 means the action queued by StartPeriodic has not stored its handle yet.
    // Clearing the map covers that case too: the action then finds no entry with its token and
    // removes the job it has just added.
    for (const auto& entry : m_mapPeriodic) {
        if (entry.second.ullJob != 0 && m_env.pBus) {
            m_env.pBus->Scheduler().Remove(entry.second.ullJob);
        }
    }
    m_mapPeriodic.clear();
}

CProtocolServer::EResult CProtocolServer::Handle(uint8_t ucCommand, const std::vector<uint8_t>& vData,
                                                 std::vector<uint8_t>& vReply, std::vector<FnAction>& vAfter)
{
    // Cleared first because handlers such as Initialize append to the reply and otherwise leave it
    // alone, so an empty reply needs no further work.
    vReply.clear();
    if (m_pSerial) {
        return HandleSerial(ucCommand, vData, vReply, vAfter);
    }
    const bool bBus = m_eFamily == EFamily::Can || m_eFamily == EFamily::Iso;
    switch (ucCommand) {
    case kInitialize:
        return bBus || m_eFamily == EFamily::J1939 ? Initialize(vData, vReply) : EResult::NotMine;
    // Takes the server back to its state before Initialize, with filters, links, periodic messages
    // and settings gone. It succeeds on a server that was not initialized as well. All of it
    // happens under one lock, so no bus frame sees filters without their links.
    case kUninitialize: {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bInitialized = false;
        m_vInitData.clear();
        m_bLoopback = false;
        m_ucMixedFormat = 0;
        m_mapSettings.clear();
        m_filters.Clear();
        StopLinks();
        m_mapLinkParams.clear();
        StopPeriodicJobs();
        StopJ1939();
        m_j1939Times = CJ1939Transport::STimes();
        return EResult::Reply;
    }
    case kWrite:
        return m_ucType == kTypeJ1939Fd ? EResult::NotMine : Write(vData, vReply, vAfter);
    case kStartPeriodic:
        return StartPeriodic(vData, vReply, vAfter);
    case kStopPeriodic: {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A request of the wrong size is mapped to end(), so it gets the same BadData as an
        // unknown id and vData[0] is read only when it exists.
        auto it = vData.size() == 1 ? m_mapPeriodic.find(vData[0]) : m_mapPeriodic.end();
        if (it == m_mapPeriodic.end()) {
            return EResult::BadData;
        }
        if (it->second.ullJob != 0 && m_env.pBus) {
            m_env.pBus->Scheduler().Remove(it->second.ullJob);
        }
        m_mapPeriodic.erase(it);
        return EResult::Reply;
    }
    case kStopAllPeriodic: {
        std::lock_guard<std::mutex> lock(m_mutex);
        StopPeriodicJobs();
        return EResult::Reply;
    }
    case kStartFilter:
        return StartFilter(vData, vReply);
    case kStopFilter: {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (vData.size() != 1 || !m_filters.Stop(vData[0])) {
            return EResult::BadData;
        }
        // Only flow-control filters have a link. It must go along with its filter, or LinkFor
        // would still find it and Write would go on accepting long messages for that id.
        auto itLink = m_mapLinks.find(vData[0]);
        if (itLink != m_mapLinks.end()) {
            itLink->second->Stop();
            m_mapLinks.erase(itLink);
            m_mapLinkParams.erase(vData[0]);  // a later filter of that id starts afresh
        }
        return EResult::Reply;
    }
    case kStopAllFilter: {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_filters.Clear();
        StopLinks();
        m_mapLinkParams.clear();
        return EResult::Reply;
    }
    case kIoControl:
        if (m_eFamily == EFamily::J1939) {
            return J1939IoControl(vData, vReply, vAfter);
        }
        return bBus ? IoControl(vData, vReply) : EResult::NotMine;
    default:
        return EResult::NotMine;
    }
}

// Takes the flags at byte 3, the rate at 4 and, for CAN FD types, the data phase rate at 8. The
// exact size is checked first because GetU32 is handed bare pointers into vData. On a CAN or ISO
// 15765 server that is already initialized it replaces these settings and leaves filters and
// periodic messages running.
CProtocolServer::EResult CProtocolServer::Initialize(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply)
{
    const size_t nExpected = IsFlexibleData() ? 12 : 8;
    if (vData.size() != nExpected) {
        return EResult::BadData;
    }
    uint32_t ulRate = CWireCodec::GetU32(&vData[4]);
    // Returns before anything is stored, so a refused detection leaves the server as it was.
    if (ulRate == kRateDetect && m_env.bRefuseRateDetect) {
        return EResult::NoAnswer;
    }
    // Only a detection puts the rate into the reply; with a rate given by the client the reply
    // stays empty. Without a bus the default rate is reported.
    if (ulRate == kRateDetect) {
        ulRate = m_env.pBus ? m_env.pBus->BusRate(m_env.nAdapter, m_ulPins) : CCanBus::kDefaultRate;
        CWireCodec::PutU32(vReply, ulRate);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bInitialized = true;
    // Kept as the client sent it, so it may still hold kRateDetect, while m_ulRate holds the rate
    // that was found.
    m_vInitData = vData;
    m_ucInitFlags = vData[3];
    m_ulRate = ulRate;
    m_ulDataPhaseRate = IsFlexibleData() ? CWireCodec::GetU32(&vData[8]) : 0;
    if (m_eFamily == EFamily::J1939) {
        StartJ1939();
    }
    return EResult::Reply;
}

// Applies to both directions: ReadOutgoing refuses a message of the wrong width and OnBusFrame
// ignores such a frame. With flags 0x00 only 11-bit ids pass, with 0x04 only 29-bit ids, and with
// 0x02 or 0x06 both.
bool CProtocolServer::WidthAllowed(bool b29Bit) const
{
    if (m_eFamily == EFamily::J1939) {
        return b29Bit;  // whatever the flags say
    }
    if ((m_ucInitFlags & kInitBothWidths) != 0) {
        return true;
    }
    return b29Bit == ((m_ucInitFlags & kInit29Bit) != 0);
}

// Parses [flags][kind, ISO 15765 only][id 4][payload], starting at nFlagsAt: 1 for Write, 5 for a
// periodic message, whose interval comes first. An ISO 15765 Write thus has its flags at 1, kind
// at 2, id at 3 to 6 and payload from 7. The caller holds m_mutex, since the init flags and
// m_ucIsoTxDl are read. After BadData, out may be half filled and must be dropped.
CProtocolServer::EResult CProtocolServer::ReadOutgoing(const std::vector<uint8_t>& vData, size_t nFlagsAt,
                                                       bool bPeriodicFlags, SOutgoing& out) const
{
    const bool bIso = m_eFamily == EFamily::Iso;
    const size_t nMessageAt = nFlagsAt + (bIso ? 2 : 1);
    // Makes the id readable; the payload may still be empty, and each branch below checks that for
    // itself.
    if (vData.size() < nMessageAt + kIdSize) {
        return EResult::BadData;
    }
    const uint8_t ucFlags = vData[nFlagsAt];
    const uint8_t ucKind = bIso ? vData[nFlagsAt + 1] : kKindRawFrame;
    SCanFrame& frame = out.frame;
    frame.ulId = CWireCodec::GetU32(&vData[nMessageAt]);
    frame.b29Bit = (ucFlags & 0x01) != 0;
    if (IsFlexibleData()) {
        // CAN: bit 1 bit-rate switch, bit 2 FD; ISO 15765: bits 3 and 4.
        frame.bBitRateSwitch = (ucFlags & (bIso ? 0x08 : 0x02)) != 0;
        frame.bFdFormat = (ucFlags & (bIso ? 0x10 : 0x04)) != 0;
    }
    if (IsSingleWire()) {
        // CAN writes carry it in bit 1, the periodic messages and ISO 15765 in bit 3.
        frame.bHighVoltage = (ucFlags & (bIso || bPeriodicFlags ? 0x08 : 0x02)) != 0;
    }
    if (!WidthAllowed(frame.b29Bit)) {
        return EResult::BadData;
    }
    frame.ucServerId = m_ucId;
    const auto itPayload = vData.begin() + static_cast<std::ptrdiff_t>(nMessageAt + kIdSize);
    if (m_eFamily == EFamily::J1939) {
        // [id][destination][data]: a 29-bit frame, or a message for the
        // transport protocol (frame then holds only the id).
        const size_t nData = itPayload == vData.end() ? 0 : static_cast<size_t>(vData.end() - itPayload) - 1;
        // The destination byte is required even for ids that carry none. nData leaves it out, and
        // is set to 0 for an empty payload because the subtraction would wrap. A payload of 9
        // bytes is 8 data bytes and fits one frame; 10 bytes are 9 data bytes and need the
        // transport protocol.
        if (!frame.b29Bit || itPayload == vData.end() || nData > CJ1939Transport::kMaxLength) {
            return EResult::BadData;
        }
        out.vMessage.assign(vData.begin() + static_cast<std::ptrdiff_t>(nMessageAt), vData.end());
        // Below 240 the destination is part of the id, in bits 8 to 15, and the byte from the
        // request replaces what stood there: id 0x18EA0000 with destination 0x21 goes out as
        // 0x18EA2100. vMessage was copied before this, so the confirmation shows the id as the
        // client wrote it.
        if (((frame.ulId >> 16) & 0xFFu) < kJ1939Pdu2) {
            frame.ulId = (frame.ulId & ~0xFF00u) | (static_cast<uint32_t>(*itPayload) << 8);
        }
        out.bSegmented = nData > kClassicDataMax;
        if (out.bSegmented) {
            return bPeriodicFlags || !CCanBus::IsValidFrame(frame) ? EResult::BadData : EResult::Reply;
        }
        frame.vData.assign(itPayload + 1, vData.end());
        return CCanBus::IsValidFrame(frame) ? EResult::Reply : EResult::BadData;
    }
    if (ucKind == kKindRawFrame) {
        frame.vData.assign(itPayload, vData.end());
        return CCanBus::IsValidFrame(frame) ? EResult::Reply : EResult::BadData;
    }
    if (!CCanBus::IsValidFrame(frame)) {
        return EResult::BadData;  // the id
    }
    if (ucKind != kKindIsoMessage) {
        return EResult::BadData;
    }
    // An ISO 15765 message: [ext][payload].
    const bool bExt = (ucFlags & kIsoExtAddress) != 0;
    const size_t nHead = bExt ? 1 : 0;
    const size_t nRest = static_cast<size_t>(vData.end() - itPayload);
    // At least one payload byte is needed, and the extended address does not count as one.
    if (nRest < nHead + 1 || nRest - nHead > (frame.bFdFormat ? CIsoTpLink::kMaxFdLength : CIsoTpLink::kMaxLength)) {
        return EResult::BadData;
    }
    const size_t nPayload = nRest - nHead;
    // vMessage keeps [id][ext][payload]. Confirmation reports from it, LinkFor reads the extended
    // address in it, and Write cuts the payload for the link out of it.
    out.bIsoMessage = true;
    out.ucIsoFlags = ucFlags;
    out.vMessage.assign(vData.begin() + static_cast<std::ptrdiff_t>(nMessageAt), vData.end());
    // A CAN FD single frame takes up to TX_DL bytes in its escape form.
    const size_t nFrameMax =
        frame.bFdFormat ? std::max<size_t>(CIsoTpLink::FdFrameLength(m_ucIsoTxDl), kClassicDataMax) : kClassicDataMax;
    // One length byte is enough up to 7 payload bytes, or 6 with an extended address; beyond that
    // the escape form takes two. In a classic frame 7 bytes fit and 8 do not, as 8 is more than 8
    // - 2. With an nFrameMax of 64, 62 bytes still fit and 63 are segmented.
    const bool bEscape = nPayload > kClassicDataMax - 1 - nHead;
    if (nPayload > nFrameMax - (bEscape ? 2 : 1) - nHead) {
        // Segmented by a link; periodic messages are single frames.
        out.bSegmented = true;
        return bPeriodicFlags ? EResult::BadData : EResult::Reply;
    }
    // One that fits a single frame: [ext][length][payload], or [ext][0][length][payload].
    if (bExt) {
        frame.vData.push_back(*itPayload);
    }
    if (bEscape) {
        frame.vData.push_back(0);
    }
    frame.vData.push_back(static_cast<uint8_t>(nPayload));
    frame.vData.insert(frame.vData.end(), itPayload + static_cast<std::ptrdiff_t>(nHead), vData.end());
    // CAN FD has only certain lengths above 8, so the frame is filled up with zeros: 11 payload
    // bytes in escape form make 13, and the next length is 16. With kIsoPad the frame has at least
    // 8 bytes, so a payload of 3, which makes 4 bytes, is also filled to 8.
    const size_t nFrameSize = CIsoTpLink::FdFrameLength(frame.vData.size());
    frame.vData.resize((ucFlags & kIsoPad) != 0 ? std::max(nFrameSize, kClassicDataMax) : nFrameSize, 0);
    return EResult::Reply;
}

// Checks the message and makes its confirmation under the lock, then leaves the sending to vAfter.
// A message with a link goes through the link's queue, any other straight to Send. BadData and
// NotReady queue nothing.
CProtocolServer::EResult CProtocolServer::Write(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply,
                                                std::vector<FnAction>& vAfter)
{
    if (vData.empty()) {
        return EResult::BadData;
    }
    // Tested before m_bInitialized, so a server without a line accepts any write that is not
    // empty, even before Initialize, and gives no confirmation.
    if (!OnBus()) {
        return EResult::Reply;  // no simulated line: taken and gone
    }
    SOutgoing out;
    bool bInReply = false;
    std::shared_ptr<CIsoTpLink> pLink;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bInitialized) {
            return EResult::NotReady;
        }
        const EResult eRead = ReadOutgoing(vData, 1, false, out);
        if (eRead != EResult::Reply) {
            return eRead;
        }
        if (m_eFamily == EFamily::J1939 && out.bSegmented) {
            return WriteJ1939Long(out, vAfter);
        }
        // A message for the peer of a link waits for the link's earlier
        // messages, so that a single frame does not cut into a transfer.
        pLink = out.bIsoMessage && !out.frame.bHighVoltage ? LinkFor(out) : nullptr;
        // A single frame needs no link and is sent directly without one. High-voltage messages are
        // not given a link at all, so they can only be single frames.
        if (out.bSegmented && !pLink) {
            return EResult::BadData;  // no flow control set up for the id
        }
        // Must come before Confirmation, which copies the stamp into the event.
        out.frame.ulTimeStamp = Now();
        // Segmented messages are confirmed only once they are sent.
        bInReply = !out.bSegmented && m_env.pBus && m_env.pBus->ConfirmInWriteReply();
        // The confirmation is given once: either here in the reply or later as an event. The
        // actions below carry bInReply along so that they do not report it again.
        if (bInReply) {
            vReply = Confirmation(out);
        }
    }
    std::weak_ptr<CProtocolServer> pWeak = weak_from_this();
    if (pLink) {
        // The link is made for one address, so it gets the payload alone: 4 bytes of id are cut
        // off, 5 with an extended address. Holding pLink keeps the link object alive until the
        // action runs, even if its filter is stopped before that.
        const size_t nHead = kIdSize + ((out.ucIsoFlags & kIsoExtAddress) != 0 ? 1 : 0);
        vAfter.push_back([pWeak, pLink, out, nHead, bInReply] {
            std::vector<uint8_t> vPayload(out.vMessage.begin() + static_cast<std::ptrdiff_t>(nHead),
                                          out.vMessage.end());
            CIsoTpLink::SFormat format;
            format.bPad = (out.ucIsoFlags & kIsoPad) != 0;
            format.bFd = out.frame.bFdFormat;
            format.bBrs = out.frame.bBitRateSwitch;
            pLink->Transmit(std::move(vPayload), format, [pWeak, out, bInReply](CIsoTpLink::EEnd eEnd) {
                std::shared_ptr<CProtocolServer> pSelf = pWeak.lock();
                // A transfer that ends in any other way than Sent is not reported to the client.
                if (pSelf && eEnd == CIsoTpLink::EEnd::Sent && !bInReply) {
                    pSelf->ReportTransmitted(out);
                }
            });
        });
        return EResult::Reply;
    }
    vAfter.push_back([pWeak, out, bInReply] {
        if (std::shared_ptr<CProtocolServer> pSelf = pWeak.lock()) {
            pSelf->Send(out, bInReply);
        }
    });
    return EResult::Reply;
}

CProtocolServer::EResult CProtocolServer::StartPeriodic(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply,
                                                        std::vector<FnAction>& vAfter)
{
    // An interval of 0 is refused, as its job would be due again at once without end. On a server
    // without a line this is the only check of the request, since ReadOutgoing is not called
    // there.
    if (vData.size() < 6 || CWireCodec::GetU32(vData.data()) == 0) {
        return EResult::BadData;
    }
    const bool bBus = OnBus();
    SPeriodic periodic;
    periodic.ulIntervalMs = CWireCodec::GetU32(vData.data());
    const uint64_t ullToken = g_ullNextPeriodicToken++;
    uint8_t ucId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (bBus) {
            if (!m_bInitialized) {
                return EResult::NotReady;
            }
            const EResult eRead = ReadOutgoing(vData, 5, true, periodic.out);
            if (eRead != EResult::Reply) {
                return eRead;
            }
            periodic.out.frame.bPeriodic = true;
        }
        // Must stay ahead of FreePeriodicId, which answers 0 when all 255 ids are taken;
        // kMaxPeriodic may therefore not be above 255.
        if (m_mapPeriodic.size() >= kMaxPeriodic) {
            return EResult::NoFreeId;
        }
        ucId = FreePeriodicId(m_mapPeriodic);
        periodic.ullToken = ullToken;
        m_mapPeriodic[ucId] = periodic;
    }
    vReply = {ucId};
    // Without a line or a bus the entry stays in the map with a ullJob of 0. The client can stop
    // it like any other, but nothing is sent.
    if (!bBus || !m_env.pBus) {
        return EResult::Reply;
    }
    // The job's first run comes at once when it is added, so adding it is left to vAfter;
    // otherwise the first message could be reported before the client knows its id.
    QueuePeriodicJob(vAfter, weak_from_this(), &m_env.pBus->Scheduler(), ucId, ullToken, periodic.ulIntervalMs,
                     &CProtocolServer::FirePeriodic, &CProtocolServer::m_mutex, &CProtocolServer::m_mapPeriodic);
    return EResult::Reply;
}

// Called by the scheduler's job; false ends that job. The token must match as well as the id,
// because the id may already belong to a newer message. The message is copied under the lock and
// sent after it, since Send locks m_mutex itself.
bool CProtocolServer::FirePeriodic(uint8_t ucPeriodicId, uint64_t ullToken)
{
    SOutgoing out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapPeriodic.find(ucPeriodicId);
        if (m_bClosed || !m_bInitialized || it == m_mapPeriodic.end() || it->second.ullToken != ullToken) {
            return false;
        }
        out = it->second.out;
        m_stats.Add(CBusStatistics::kPeriodicSent);
    }
    // The stored message is used for each run, so the copy gets the time of this one.
    out.frame.ulTimeStamp = Now();
    Send(out, false);
    return true;
}

// The family decides how the request is laid out. A flow-control filter gets its link under the
// same lock, because OnBusFrame drops a frame that matches such a filter but finds no link.
CProtocolServer::EResult CProtocolServer::StartFilter(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply)
{
    CServerFilterSet::ELayout eLayout = CServerFilterSet::ELayout::A;
    if (m_eFamily == EFamily::Can) {
        eLayout = CServerFilterSet::ELayout::B;
    } else if (m_eFamily == EFamily::Iso) {
        eLayout = CServerFilterSet::ELayout::C;
    } else if (m_eFamily == EFamily::J1939) {
        eLayout = CServerFilterSet::ELayout::J;
    }
    uint8_t ucId = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_filters.Start(eLayout, vData, &ucId)) {
    case CServerFilterSet::EStart::Started: {
        const CServerFilterSet::SFilter* pFilter = m_filters.Find(ucId);
        if (pFilter != nullptr && pFilter->ucKind == CServerFilterSet::kFlowControl) {
            OpenLink(ucId, *pFilter);
        }
        vReply = {ucId};
        return EResult::Reply;
    }
    case CServerFilterSet::EStart::Full:
        return EResult::NoFreeId;
    default:
        return EResult::BadData;
    }
}

// --- traffic -----------------------------------------------------------------

std::vector<uint8_t> CProtocolServer::MessageBytes(const SCanFrame& frame)
{
    std::vector<uint8_t> vBytes;
    vBytes.reserve(kIdSize + frame.vData.size());
    CWireCodec::PutU32(vBytes, frame.ulId);
    vBytes.insert(vBytes.end(), frame.vData.begin(), frame.vData.end());
    return vBytes;
}

// The reverse of what ReadOutgoing does with the destination: it is put between id and data. Id
// 0x18EA2100 gives 0x21, while 0x18FEF100, with format 254, has no destination and gives 0xFF. The
// id itself is not changed.
std::vector<uint8_t> CProtocolServer::J1939Message(const SCanFrame& frame)
{
    std::vector<uint8_t> vMessage = MessageBytes(frame);
    const uint32_t ulFormat = (frame.ulId >> 16) & 0xFFu;
    vMessage.insert(vMessage.begin() + kIdSize,
                    ulFormat < kJ1939Pdu2 ? static_cast<uint8_t>(frame.ulId >> 8) : kJ1939Global);
    return vMessage;
}

std::vector<uint8_t> CProtocolServer::CanEvent(uint8_t ucFlags, const SCanFrame& frame) const
{
    return CanEventOf(ucFlags, frame, m_eFamily == EFamily::J1939 ? J1939Message(frame) : MessageBytes(frame));
}

// Builds [0 0][flags][time 4][message]. The message is passed apart from the frame because a J1939
// confirmation shows what the client wrote, which may differ from the frame's id and, for a long
// message, is not in the frame at all.
std::vector<uint8_t> CProtocolServer::CanEventOf(uint8_t ucFlags, const SCanFrame& frame,
                                                 const std::vector<uint8_t>& vMessage) const
{
    ucFlags |= frame.b29Bit ? kFlag29Bit : 0;
    if (IsFlexibleData()) {
        ucFlags |= (frame.bBitRateSwitch ? kFlagCanBrsOrVoltage : 0) | (frame.bFdFormat ? kFlagCanFd : 0);
    }
    if (IsSingleWire()) {
        ucFlags |= frame.bHighVoltage ? kFlagCanBrsOrVoltage : 0;
    }
    std::vector<uint8_t> vEvent{0, 0, ucFlags};
    CWireCodec::PutU32(vEvent, frame.ulTimeStamp);
    vEvent.insert(vEvent.end(), vMessage.begin(), vMessage.end());
    return vEvent;
}

CProtocolServer::SRecord CProtocolServer::RawRecord(uint8_t ucFlags, const SCanFrame& frame) const
{
    SRecord record;
    record.ucFlags = static_cast<uint8_t>(ucFlags | (frame.b29Bit ? kFlag29Bit : 0));
    if (IsFlexibleData()) {
        record.ucFlags |= frame.bBitRateSwitch ? kFlagIsoBrsOrVoltage : 0;
        record.ucExtFlags = frame.bFdFormat ? kExtFlagFd : 0;
    }
    if (IsSingleWire()) {
        record.ucFlags |= frame.bHighVoltage ? kFlagIsoBrsOrVoltage : 0;
    }
    record.ucKind = kKindRawFrame;
    record.vBytes = MessageBytes(frame);
    return record;
}

// Builds [count 2], then for each record [length 2][0][ext flags][flags][kind][time 4][bytes]. The
// length covers what follows it: a raw frame with 8 data bytes has 12 bytes with its id, so its
// length is 20 and the event 24 bytes long. All records share one time.
std::vector<uint8_t> CProtocolServer::IsoEvent(const std::vector<SRecord>& vRecords, uint32_t ulTimeStamp)
{
    std::vector<uint8_t> vEvent;
    CWireCodec::PutU16(vEvent, static_cast<uint16_t>(vRecords.size()));
    for (const SRecord& record : vRecords) {
        CWireCodec::PutU16(vEvent, static_cast<uint16_t>(record.vBytes.size() + 8));
        vEvent.insert(vEvent.end(), {0, record.ucExtFlags, record.ucFlags, record.ucKind});
        CWireCodec::PutU32(vEvent, ulTimeStamp);
        vEvent.insert(vEvent.end(), record.vBytes.begin(), record.vBytes.end());
    }
    return vEvent;
}

// The caller holds m_mutex, as m_bLoopback is read. For CAN, J1939 and raw ISO 15765 frames
// loopback only adds the echo flag to the one confirmation; an ISO 15765 message gets a second
// record instead.
std::vector<uint8_t> CProtocolServer::Confirmation(const SOutgoing& out) const
{
    const uint8_t ucEcho = m_bLoopback ? kFlagEcho : 0;
    if (m_eFamily == EFamily::J1939) {
        return CanEventOf(static_cast<uint8_t>(kFlagConfirm | ucEcho), out.frame, out.vMessage);
    }
    if (m_eFamily != EFamily::Iso) {
        return CanEvent(static_cast<uint8_t>(kFlagConfirm | ucEcho), out.frame);
    }
    if (!out.bIsoMessage) {
        return IsoEvent({RawRecord(static_cast<uint8_t>(kFlagConfirm | ucEcho), out.frame)}, out.frame.ulTimeStamp);
    }
    // A message: the transmit-done indication with its id (and extended
    // address), then with loopback the whole message as its echo.
    const bool bExt = (out.ucIsoFlags & kIsoExtAddress) != 0;
    const uint8_t ucAddressing =
        static_cast<uint8_t>(((out.ucIsoFlags & kIso29Bit) != 0 ? kFlag29Bit : 0) | (bExt ? kFlagIsoExtAddress : 0));
    std::vector<SRecord> vRecords(1);
    vRecords[0].ucFlags = static_cast<uint8_t>(kFlagConfirm | kFlagIsoTxDone | ucAddressing);
    vRecords[0].ucKind = kKindIsoMessage;
    // 5 or 4 bytes are the id with or without the extended address. They are present because
    // ReadOutgoing accepts an ISO 15765 message only with these and at least one payload byte.
    vRecords[0].vBytes.assign(out.vMessage.begin(), out.vMessage.begin() + (bExt ? 5 : 4));
    if (m_bLoopback) {
        SRecord echo;
        echo.ucFlags = static_cast<uint8_t>(kFlagConfirm | kFlagEcho | ucAddressing |
                                            ((out.ucIsoFlags & kIsoPad) != 0 ? kFlagIsoPad : 0));
        echo.ucKind = kKindIsoMessage;
        echo.vBytes = out.vMessage;
        vRecords.push_back(std::move(echo));
    }
    return IsoEvent(vRecords, out.frame.ulTimeStamp);
}

// Confirms and transmits one frame. bConfirmed says that the write reply already held the
// confirmation, and vEvent then stays empty. The event goes out before the frame, so whatever the
// frame sets off on the bus is reported after it.
void CProtocolServer::Send(const SOutgoing& out, bool bConfirmed)
{
    std::vector<uint8_t> vEvent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed) {
            return;
        }
        if (!bConfirmed) {
            vEvent = Confirmation(out);
        }
        if (m_env.pBus) {
            m_stats.OnSent(out.frame.b29Bit);
        }
        if (m_bLoopback) {
            m_stats.Add(CBusStatistics::kEchoes);
        }
    }
    if (!vEvent.empty() && m_env.fnSendEvent) {
        m_env.fnSendEvent(m_ucId, vEvent);
    }
    if (m_env.pBus) {
        m_env.pBus->Transmit(out.frame, m_env.nAdapter, m_ulPins, this);
    }
}

// Decides under the lock what a frame means here, then acts without it, because the link's hooks
// lock m_mutex again. The shared_ptr copies keep a link or J1939 helper alive if another thread
// stops it in between.
void CProtocolServer::OnBusFrame(const SCanFrame& frame)
{
    std::vector<uint8_t> vEvent;
    std::shared_ptr<CIsoTpLink> pLink;
    std::shared_ptr<CJ1939AddressClaims> pClaims;
    std::shared_ptr<CJ1939Transport> pTransport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Frames dropped here are not counted as received, unlike those that a filter turns away
        // further down.
        if (m_bClosed || !m_bInitialized || !WidthAllowed(frame.b29Bit) || (frame.bFdFormat && !IsFlexibleData())) {
            return;
        }
        const std::vector<uint8_t> vBytes = m_eFamily == EFamily::J1939 ? J1939Message(frame) : MessageBytes(frame);
        m_stats.OnReceived(frame.b29Bit);
        if (m_eFamily == EFamily::J1939) {
            if (!frame.b29Bit) {
                return;
            }
            pClaims = m_pClaims;
            pTransport = m_pTransport;
            // The filters decide only about the client's event. Address claims and the transport
            // protocol get the frame in either case, since they need frames the client may not
            // have asked for.
            if (J1939Passes(vBytes)) {
                vEvent = CanEventOf(0, frame, vBytes);
            }
        } else if (m_eFamily == EFamily::Can) {
            if (!m_filters.Passes(vBytes.data(), vBytes.size())) {
                m_stats.Add(CBusStatistics::kFramesFiltered);
                return;
            }
            // Another client counts as such only on this same adapter; a frame from a different
            // adapter is ordinary traffic.
            const bool bOtherClient = frame.bOtherClient && frame.port.nAdapter == m_env.nAdapter;
            vEvent = CanEvent(bOtherClient ? kFlagOtherClient : 0, frame);
        } else if (m_eFamily == EFamily::Iso) {
            uint8_t ucFilterId = 0;
            // Flow-control filters come first. A frame that matches none of them reaches the
            // client only as a raw record, and only if mixed format is on and another filter
            // passes it.
            if (m_filters.FlowControlFor(vBytes.data(), vBytes.size(), &ucFilterId) == nullptr) {
                if (m_ucMixedFormat == 0 || !m_filters.Passes(vBytes.data(), vBytes.size())) {
                    m_stats.Add(CBusStatistics::kFramesFiltered);
                    return;
                }
                vEvent = IsoEvent({RawRecord(0, frame)}, frame.ulTimeStamp);
            } else {
                // A frame on a flow-control id belongs to that filter's link.
                auto it = m_mapLinks.find(ucFilterId);
                // The same number as an 11-bit and as a 29-bit id is two different addresses, so a
                // frame of the other width is not for this link.
                if (it == m_mapLinks.end() || frame.b29Bit != it->second->Address().b29Bit) {
                    return;
                }
                pLink = it->second;
                if (m_ucMixedFormat == kMixedFormatAll) {
                    vEvent = IsoEvent({RawRecord(0, frame)}, frame.ulTimeStamp);
                }
            }
        } else {
            return;
        }
    }
    if (pLink && !vEvent.empty() && m_env.fnSendEvent) {
        m_env.fnSendEvent(m_ucId, vEvent);  // the raw frame before what the link makes of it
    }
    if (pLink) {
        pLink->OnFrame(frame);
        return;
    }
    // Address claims see the frame before the transport protocol, which may end the handling here.
    // When it takes the frame, the raw event built above is dropped even if a filter passed it.
    if (pClaims) {
        pClaims->OnFrame(frame);
    }
    if (pTransport && pTransport->OnFrame(frame)) {
        return;  // a transport frame: its message is reported whole
    }
    if (m_env.fnSendEvent && !vEvent.empty()) {
        m_env.fnSendEvent(m_ucId, vEvent);
    }
}

// --- ISO 15765-2 links -----------------------------------------------------------

void CProtocolServer::OpenLink(uint8_t ucFilterId, const CServerFilterSet::SFilter& filter)
{
    // The filter still counts as started, but without a link LinkFor finds nothing for its id, and
    // long messages to that id are refused.
    if (!OnBus() || m_env.pBus == nullptr || filter.vPattern.size() < kIdSize) {
        return;
    }
    CIsoTpLink::SAddress address;
    // The pattern is the id the peer sends with; the flow-control id is the one this server sends
    // with, and LinkFor matches it against outgoing messages.
    address.ulRxId = CWireCodec::GetU32(filter.vPattern.data());
    address.ulTxId = CWireCodec::GetU32(filter.vFlowControl.data());
    address.b29Bit = filter.b29Bit;
    address.bExtAddress = (filter.ucAddressing & kFilterExtAddress) != 0;
    address.ucRxExt = filter.vPattern.size() > kIdSize ? filter.vPattern[kIdSize] : 0;
    address.ucTxExt = filter.vFlowControl.size() > kIdSize ? filter.vFlowControl[kIdSize] : 0;
    // The server owns the link and the link owns its hooks, so a shared_ptr in the hooks would
    // close a circle and neither would be freed.
    std::weak_ptr<CProtocolServer> pWeak = weak_from_this();
    CIsoTpLink::SHooks hooks;
    hooks.fnSend = [pWeak](const SCanFrame& frame) {
        if (std::shared_ptr<CProtocolServer> pSelf = pWeak.lock()) {
            pSelf->SendLinkFrame(frame);
        }
    };
    hooks.fnFirstFrame = [pWeak, address](size_t) {
        if (std::shared_ptr<CProtocolServer> pSelf = pWeak.lock()) {
            pSelf->ReportLinkRecord(pSelf->LinkRecord(address, kFlagIsoFirstFrame));
        }
    };
    // Padded flow control means padded frames both ways; a message with a
    // shorter frame is reported with the padding error.
    const bool bPadded = (filter.ucAddressing & kFilterPad) != 0;
    // A message that came in CAN FD frames is reported with their format.
    auto pLinkOf = std::make_shared<std::weak_ptr<CIsoTpLink>>();
    // The hook needs the link for PeerFormat, but the link is made only after its hooks. pLinkOf
    // is an empty holder, filled once the link exists, and weak so that the link does not keep
    // itself alive.
    hooks.fnMessage = [pWeak, address, bPadded, pLinkOf](std::vector<uint8_t> vPayload, bool bUnpadded) {
        if (std::shared_ptr<CProtocolServer> pSelf = pWeak.lock()) {
            // The padding flag marks an error here and needs both conditions: a short frame on a
            // filter without padding is reported as a normal message.
            SRecord record = pSelf->LinkRecord(address, bPadded && bUnpadded ? kFlagIsoPad : 0);
            const std::shared_ptr<CIsoTpLink> pLink = pLinkOf->lock();
            if (pLink && pSelf->IsFlexibleData()) {
                const CIsoTpLink::SFormat format = pLink->PeerFormat();
                record.ucFlags |= format.bFd && format.bBrs ? kFlagIsoBrsOrVoltage : 0;
                record.ucExtFlags = format.bFd ? kExtFlagFd : 0;
            }
            record.vBytes.insert(record.vBytes.end(), vPayload.begin(), vPayload.end());
            pSelf->ReportLinkRecord(record);
        }
    };
    auto pLink = std::make_shared<CIsoTpLink>(m_env.pBus->Scheduler(), address, std::move(hooks));
    *pLinkOf = pLink;
    // Parameters already stored for this filter id are kept, otherwise the defaults are taken. The
    // frame length and the padding are then set anew from the server and the filter.
    CIsoTpLink::SParams params = m_mapLinkParams[ucFilterId];
    params.ucTxDl = m_ucIsoTxDl;
    params.bPadFlowControl = (filter.ucAddressing & kFilterPad) != 0;
    m_mapLinkParams[ucFilterId] = params;
    pLink->SetParams(params);
    m_mapLinks[ucFilterId] = std::move(pLink);
}

// The caller holds m_mutex. The hooks lock it too, so Stop must not call them from within, or this
// thread would block itself. The stored link parameters stay; a caller that wants them gone clears
// m_mapLinkParams itself.
void CProtocolServer::StopLinks()
{
    for (auto& entry : m_mapLinks) {
        entry.second->Stop();
    }
    m_mapLinks.clear();
}

// Finds the link whose sending address is that of the message: same id, same width, same kind of
// addressing and, if extended, the same address byte. The caller holds m_mutex; nullptr means no
// filter has set up this address.
std::shared_ptr<CIsoTpLink> CProtocolServer::LinkFor(const SOutgoing& out) const
{
    const bool bExt = (out.ucIsoFlags & kIsoExtAddress) != 0;
    for (const auto& entry : m_mapLinks) {
        const CIsoTpLink::SAddress& address = entry.second->Address();
        if (address.ulTxId == out.frame.ulId && address.b29Bit == out.frame.b29Bit && address.bExtAddress == bExt &&
            (!bExt || address.ucTxExt == out.vMessage.at(kIdSize))) {
            return entry.second;
        }
    }
    return nullptr;
}

// Makes the start of a record, the peer's id with its extended address. The first-frame report
// consists of just this; the hook for whole messages appends the payload.
CProtocolServer::SRecord CProtocolServer::LinkRecord(const CIsoTpLink::SAddress& address, uint8_t ucFlags) const
{
    SRecord record;
    record.ucFlags = static_cast<uint8_t>(ucFlags | (address.b29Bit ? kFlag29Bit : 0) |
                                          (address.bExtAddress ? kFlagIsoExtAddress : 0));
    record.ucKind = kKindIsoMessage;
    CWireCodec::PutU32(record.vBytes, address.ulRxId);
    if (address.bExtAddress) {
        record.vBytes.push_back(address.ucRxExt);
    }
    return record;
}

// Sends one frame of a transfer without confirming it, since the client hears only of the whole
// message, through ReportTransmitted. pBus needs no test here because OpenLink makes no link
// without a bus. The lock is released before Transmit, as in Send.
void CProtocolServer::SendLinkFrame(SCanFrame frame)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed || !m_bInitialized) {
            return;
        }
        m_stats.OnSent(frame.b29Bit);
    }
    frame.ucServerId = m_ucId;
    frame.ulTimeStamp = Now();
    m_env.pBus->Transmit(std::move(frame), m_env.nAdapter, m_ulPins, this);
}

void CProtocolServer::ReportLinkRecord(const SRecord& record)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed || !m_bInitialized) {
            return;
        }
    }
    // The stamp is the time of the report, so the first-frame report and the finished message
    // carry different times.
    if (m_env.fnSendEvent) {
        m_env.fnSendEvent(m_ucId, IsoEvent({record}, Now()));
    }
}

void CProtocolServer::ReportTransmitted(const SOutgoing& out)
{
    std::vector<uint8_t> vEvent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed) {
            return;
        }
        // A segmented message was stamped when Write took it. The copy gets the time at which the
        // transfer ended, which is what the confirmation should show.
        SOutgoing done = out;
        done.frame.ulTimeStamp = Now();
        vEvent = Confirmation(done);
    }
    if (m_env.fnSendEvent) {
        m_env.fnSendEvent(m_ucId, vEvent);
    }
}

// Answers false only for CAN and ISO 15765 servers, which do not take messages this way. True
// means the message was dealt with, even if a filter turned it away or it was too short.
bool CProtocolServer::OnLineMessage(const std::vector<uint8_t>& vMessage)
{
    if (m_pSerial) {
        m_pSerial->Report(vMessage);
        return true;
    }
    std::vector<uint8_t> vEvent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_eFamily == EFamily::Can || m_eFamily == EFamily::Iso) {
            return false;  // their traffic comes from the bus
        }
        if (m_bClosed || !m_filters.Passes(vMessage.data(), vMessage.size())) {
            return true;
        }
        if (m_ucType == kTypeJ1939Fd) {
            if (vMessage.size() < kJ1939FdHead) {
                return true;  // no message of this server
            }
            // [0 0][flags][N 4][the N + 6 bytes of the message][time].
            vEvent.assign(3, 0);
            // The count covers the data alone, without the 6 bytes ahead of it. A message of 14
            // bytes gives 8, and an event of 3 + 4 + 14 + 4 = 25 bytes. The time stands at the end
            // here, but ahead of the message in the other form.
            CWireCodec::PutU32(vEvent, static_cast<uint32_t>(vMessage.size() - kJ1939FdHead));
            vEvent.insert(vEvent.end(), vMessage.begin(), vMessage.end());
            CWireCodec::PutU32(vEvent, Now());
        } else {
            // J1939 as CAN: [0 0][flags][time].
            vEvent.assign(3, 0);
            CWireCodec::PutU32(vEvent, Now());
            vEvent.insert(vEvent.end(), vMessage.begin(), vMessage.end());
        }
    }
    if (m_env.fnSendEvent) {
        m_env.fnSendEvent(m_ucId, vEvent);
    }
    return true;
}

}  // namespace kvxsim
