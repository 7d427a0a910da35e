/*
 * Serves one serial channel for a host: it decodes requests, keeps the channel's settings, and
 * moves messages between the host and a line of CSerialBus. Handle dispatches each request; a
 * write or periodic message goes through Send, which books K-line time, and SendNow, which adds
 * the checksum and calls Transmit. Messages from the line come in through OnLineMessage and leave
 * as events through SendEvent. m_mutex guards the changing state and is released before messages
 * go on the line or events are sent. Writes, periodic messages and initialisation patterns need an
 * earlier Initialize; filters and IO control do not.
 */
#include "sim/SerialServer.h"

#include <algorithm>
#include <atomic>

#include "platform/Time.h"
#include "sim/WireCodec.h"

namespace kvxsim {

namespace {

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
constexpr uint8_t kFiveBaudInit = 23;
constexpr uint8_t kFastInit = 25;
// The echo-byte server's numbers.
constexpr uint8_t kUebStartFilter = 7;
// Several of these numbers mean something else to the other servers: there 7 starts a periodic
// message, 9 stops one and 13 starts a filter. CommonCommand must therefore translate before
// Handle switches.
constexpr uint8_t kUebStopFilter = 9;
constexpr uint8_t kUebStopAllFilter = 11;
constexpr uint8_t kUebIoControl = 13;
constexpr uint8_t kUebFiveBaudInit = 17;

constexpr uint32_t kRateDetect = 0xFFFFFFFFu;

// The K-line timing record: [2][twelve 16-bit values], P3_MIN and P4_MIN
// second and third, in 0.5 ms.
constexpr uint8_t kSubKLineTiming = 2;
// One sub-command byte and 12 * 2 bytes of values, so P3_MIN starts at byte 1 + 2 * 1 = 3 and
// P4_MIN at byte 5. The defaults are 110 * 0.5 = 55 ms and 10 * 0.5 = 5 ms.
constexpr size_t kKLineTimingLength = 25;
constexpr size_t kP3MinPlace = 1;
constexpr size_t kP4MinPlace = 2;
constexpr uint32_t kDefaultP3Min = 110;
constexpr uint32_t kDefaultP4Min = 10;
constexpr uint64_t kHalfMsUs = 500;
constexpr uint64_t kBitsPerByte = 10;  // start, eight data bits, stop

// Initialize flags of the K-line servers, and the ISO 14230 write option.
constexpr uint8_t kInitNoChecksum = 0x02;
constexpr uint8_t kOptionNoChecksum = 0x01;

// Receive flags.
constexpr uint8_t kFlagConfirm = 0x01;
constexpr uint8_t kFlagEcho = 0x02;
constexpr uint8_t kFlagIndication = 0x04;

// What IoControl does with a request. Keep only stores it in m_mapSettings, where BookLine finds
// the K-line timing; the other values also change a member or check the contents.
enum class EOp {
    Rate,
    Loopback,
    Keep,
    FiveBaudMode,
    NodeAddress,
    FunctClear,
    FunctAdd,
    FunctDelete,
    PollResponse,
    Master
};

// IO_Control sub-commands: kind, sub-command, request length with the
// sub-command byte (at least, up to ucMaxLength), what it does.
struct SSerialSub {
    ESerialKind eKind;
    uint8_t ucSub;
    uint16_t usLength;
    uint16_t usMaxLength;
    EOp eOp;
};

using K = ESerialKind;
// Each pair of kind and sub-command stands here once. The lengths include the sub-command byte, so
// the 5 of a rate request is that byte plus a 32-bit rate. A pair that is absent makes IoControl
// answer Unknown.
const SSerialSub kSubs[] = {
    {K::KLine, 1, 5, 5, EOp::Rate},
    {K::KLine, 2, 25, 25, EOp::Keep},
    {K::KLine, 4, 2, 2, EOp::Loopback},
    {K::KLine, 6, 3, 3, EOp::Keep},
    {K::KLine, 7, 2, 2, EOp::FiveBaudMode},
    {K::KLine, 3, 2, 2, EOp::Keep},
    {K::KLine, 5, 2, 2, EOp::Keep},
    {K::J1850Vpw, 1, 5, 5, EOp::Rate},
    {K::J1850Vpw, 2, 2, 2, EOp::Loopback},
    {K::J1850Pwm, 1, 5, 5, EOp::Rate},
    {K::J1850Pwm, 2, 2, 2, EOp::Loopback},
    {K::J1850Pwm, 3, 2, 2, EOp::NodeAddress},
    {K::J1850Pwm, 4, 2, 2, EOp::Keep},
    {K::J1850Pwm, 5, 1, 1, EOp::FunctClear},
    {K::J1850Pwm, 6, 2, 1 + CSerialServer::kMaxFunctional, EOp::FunctAdd},
    {K::J1850Pwm, 7, 2, 1 + CSerialServer::kMaxFunctional, EOp::FunctDelete},
    {K::J1708, 1, 5, 5, EOp::Rate},
    {K::J1708, 2, 2, 2, EOp::Loopback},
    {K::J1708, 3, 2, 2, EOp::Keep},
    {K::Ueb, 1, 5, 5, EOp::Rate},
    {K::Ueb, 2, 21, 21, EOp::Keep},
    {K::SciAEngine, 1, 5, 5, EOp::Rate},
    {K::SciAEngine, 2, 11, 11, EOp::Keep},
    {K::SciAEngine, 3, 2, 2, EOp::Loopback},
    {K::SciBEngine, 1, 5, 5, EOp::Rate},
    {K::SciBEngine, 2, 11, 11, EOp::Keep},
    {K::SciBEngine, 3, 2, 2, EOp::Loopback},
    {K::SciATrans, 1, 5, 5, EOp::Rate},
    {K::SciATrans, 2, 11, 11, EOp::Keep},
    {K::SciATrans, 3, 2, 2, EOp::Loopback},
    {K::SciBTrans, 1, 5, 5, EOp::Rate},
    {K::SciBTrans, 2, 11, 11, EOp::Keep},
    {K::SciBTrans, 3, 2, 2, EOp::Loopback},
    {K::DiagH, 1, 5, 5, EOp::Rate},
    {K::DiagH, 2, 7, 7, EOp::Keep},
    {K::DiagH, 3, 2, 2, EOp::Loopback},
    {K::GmUart, 1, 5, 5, EOp::Rate},
    {K::GmUart, 2, 2, 2 + 0xFF, EOp::PollResponse},
    {K::GmUart, 3, 2, 2, EOp::Master},
};

// The rate a line has until the host sets one, and that Initialize reports
// when asked to detect it.
uint32_t DefaultRate(ESerialKind eKind)
{
    switch (eKind) {
    case K::J1850Vpw:
        return 10416;
    case K::J1850Pwm:
        return 41666;
    case K::J1708:
    case K::DiagH:
        return 9600;
    case K::SciAEngine:
    case K::SciBEngine:
    case K::SciATrans:
    case K::SciBTrans:
        return 7812;
    case K::GmUart:
        return 8192;
    default:
        return 10400;
    }
}

uint32_t Now()
{
    return static_cast<uint32_t>(plat::GetMicroseconds() & 0xFFFFFFFFu);
}

// Shared by all servers, hence atomic. Periodic ids can be reused but tokens are not, which lets
// FirePeriodic recognise a job whose entry has been replaced.
std::atomic<uint64_t> g_ullNextToken{1};

}  // namespace

bool CSerialServer::Serves(uint8_t ucType)
{
    ESerialKind eKind;
    return CSerialBus::KindOfServer(ucType, eKind);
}

CSerialServer::CSerialServer(CSerialBus* pBus, size_t nAdapter, FnSendEvent fnSendEvent, uint8_t ucId, uint8_t ucType,
                             uint8_t ucChannel)
    : m_pBus(pBus), m_fnSendEvent(std::move(fnSendEvent)), m_ucId(ucId), m_ucType(ucType)
{
    // KindOfServer leaves eKind alone for a type without a line, so K-line is the fallback. m_line
    // is read without m_mutex in several methods and must therefore stay as set here.
    ESerialKind eKind = ESerialKind::KLine;
    CSerialBus::KindOfServer(ucType, eKind);
    m_line = SSerialLine(nAdapter, eKind, ucChannel);
    m_ulRate = DefaultRate(eKind);
}

// ---- checksums ----------------------------------------------------------------

CSerialServer::ECheck CSerialServer::CheckOf(ESerialKind eKind)
{
    switch (eKind) {
    case K::KLine:
        return ECheck::Sum;
    case K::J1708:
        return ECheck::TwosComplement;
    case K::J1850Vpw:
    case K::J1850Pwm:
        return ECheck::Crc;
    default:
        return ECheck::None;
    }
}

// CRC-8 with polynomial 0x1D, the register preset to 0xFF and the result inverted. A single byte
// 0xFF cancels the preset, the register stays 0 and the result is 0xFF; a single 0x00 gives 0x3B.
// The cast to 8 bits drops the bit shifted out.
uint8_t CSerialServer::J1850Crc(const uint8_t* pData, size_t nSize)
{
    uint8_t ucCrc = 0xFF;
    for (size_t n = 0; n < nSize; ++n) {
        ucCrc = static_cast<uint8_t>(ucCrc ^ pData[n]);
        for (int iBit = 0; iBit < 8; ++iBit) {
            const unsigned uShifted = static_cast<unsigned>(ucCrc) << 1u;
            ucCrc = static_cast<uint8_t>((ucCrc & 0x80u) != 0 ? uShifted ^ 0x1Du : uShifted);
        }
    }
    return static_cast<uint8_t>(~ucCrc);
}

// Appends at most one byte. For C1 33 F1 81 the sum is 0x266, cut to 0x66: Sum appends 66, and
// TwosComplement appends 9A, which brings the total to 0 modulo 256. A sum of 0 gives 0x100, which
// the cast turns into 00.
std::vector<uint8_t> CSerialServer::AddCheck(ECheck eCheck, const std::vector<uint8_t>& vMessage)
{
    std::vector<uint8_t> vWire = vMessage;
    uint8_t ucSum = 0;
    for (uint8_t uc : vMessage) {
        ucSum = static_cast<uint8_t>(ucSum + uc);
    }
    switch (eCheck) {
    case ECheck::None:
        break;
    case ECheck::Sum:
        vWire.push_back(ucSum);
        break;
    case ECheck::TwosComplement:
        vWire.push_back(static_cast<uint8_t>(0x100u - ucSum));
        break;
    case ECheck::Crc:
        vWire.push_back(J1850Crc(vMessage.data(), vMessage.size()));
        break;
    }
    return vWire;
}

// Recomputes the check over all but the last byte and compares. With a check in use at least one
// message byte must remain, so fewer than 2 wire bytes fail. vMessage is already overwritten when
// the comparison fails, so callers must go by the result.
bool CSerialServer::RemoveCheck(ECheck eCheck, const std::vector<uint8_t>& vWire, std::vector<uint8_t>& vMessage)
{
    if (eCheck == ECheck::None) {
        vMessage = vWire;
        return true;
    }
    if (vWire.size() < 2) {
        return false;
    }
    vMessage.assign(vWire.begin(), vWire.end() - 1);
    return AddCheck(eCheck, vMessage).back() == vWire.back();
}

// The Initialize flag switches the checksum off in both directions, the write option only for that
// message and only on type 2. This reads m_ucInitFlags, so the caller holds m_mutex.
CSerialServer::ECheck CSerialServer::SendCheck(uint8_t ucOption) const
{
    if (IsKLine() &&
        ((m_ucInitFlags & kInitNoChecksum) != 0 || (m_ucType == 2 && (ucOption & kOptionNoChecksum) != 0))) {
        return ECheck::None;
    }
    return CheckOf(m_line.eKind);
}

CSerialServer::ECheck CSerialServer::ReceiveCheck() const
{
    if (IsKLine() && (m_ucInitFlags & kInitNoChecksum) != 0) {
        return ECheck::None;
    }
    return CheckOf(m_line.eKind);
}

// ---- requests -------------------------------------------------------------------

uint8_t CSerialServer::CommonCommand(uint8_t ucCommand) const
{
    if (!IsUeb()) {
        return ucCommand;
    }
    // The 0 of the default matches no case in Handle and ends as Unknown. Passed on unchanged, an
    // echo-byte request 19 would be taken for IO control.
    switch (ucCommand) {
    case kUebStartFilter:
        return kStartFilter;
    case kUebStopFilter:
        return kStopFilter;
    case kUebStopAllFilter:
        return kStopAllFilter;
    case kUebIoControl:
        return kIoControl;
    case kUebFiveBaudInit:
        return kFiveBaudInit;
    case kInitialize:
    case kUninitialize:
    case kWrite:
        return ucCommand;
    default:
        return 0;  // none of the echo-byte server's
    }
}

CSerialServer::EResult CSerialServer::Handle(uint8_t ucCommand, const std::vector<uint8_t>& vData,
                                             std::vector<uint8_t>& vReply, std::vector<FnAction>& vAfter)
{
    vReply.clear();
    switch (CommonCommand(ucCommand)) {
    case kInitialize:
        return Initialize(vData, vReply);
    case kUninitialize: {
        // Returns the channel to its defaults and drops filters and periodic messages. Sends still
        // waiting on the scheduler are not removed; SendNow drops them if m_bInitialized is still
        // false by then.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bInitialized = false;
        m_vInitData.clear();
        m_bLoopback = false;
        m_ucFiveBaudMode = 0;
        m_ucNodeAddress = kDefaultNodeAddress;
        m_setFunctional.clear();
        m_mapSettings.clear();
        m_filters.Clear();
        StopPeriodicJobs();
        m_ulRate = DefaultRate(m_line.eKind);
        return EResult::Reply;
    }
    case kWrite:
        return Write(vData, vReply, vAfter);
    case kStartPeriodic:
        return StartPeriodic(vData, vReply, vAfter);
    case kStopPeriodic:
        return StopPeriodic(vData, false);
    case kStopAllPeriodic:
        return StopPeriodic(vData, true);
    case kStartFilter:
        return StartFilter(vData, vReply);
    case kStopFilter: {
        std::lock_guard<std::mutex> lock(m_mutex);
        return vData.size() == 1 && m_filters.Stop(vData[0]) ? EResult::Reply : EResult::BadData;
    }
    case kStopAllFilter: {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_filters.Clear();
        return EResult::Reply;
    }
    case kIoControl:
        return IoControl(vData);
    case kFiveBaudInit:
        return IsKLine() || IsUeb() ? FiveBaudInit(vData, vReply) : EResult::Unknown;
    case kFastInit:
        return IsKLine() ? FastInit(vData, vReply) : EResult::Unknown;
    default:
        return EResult::Unknown;
    }
}

void CSerialServer::FillInfo(SServerInfo& info) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    info.bInitialized = m_bInitialized;
    info.vInitialize = m_vInitData;
    info.ulRate = m_ulRate;
    info.bLoopback = m_bLoopback;
    for (const auto& entry : m_mapSettings) {
        // Skips the stored sub-command byte, which is already the key. IoControl stores no empty
        // request, so begin() + 1 is valid.
        info.mapSettings[entry.first].assign(entry.second.begin() + 1, entry.second.end());
    }
}

void CSerialServer::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Deliver may already have picked this server, and a delayed send may be pending;
        // m_bClosed makes both return without effect even after Unregister.
        m_bClosed = true;
        m_bInitialized = false;
        StopPeriodicJobs();
    }
    if (m_pBus) {
        m_pBus->Unregister(this);
    }
}

// The caller holds m_mutex. A job number of 0 means there is nothing to remove from the scheduler;
// clearing the map also stops a job that fires late, since FirePeriodic then finds no entry.
void CSerialServer::StopPeriodicJobs()
{
    for (const auto& entry : m_mapPeriodic) {
        if (entry.second.ullJob != 0 && m_pBus) {
            m_pBus->Scheduler().Remove(entry.second.ullJob);
        }
    }
    m_mapPeriodic.clear();
}

CSerialServer::EResult CSerialServer::Initialize(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply)
{
    // The echo-byte request is the 4-byte rate alone. The others put 4 bytes before it, the last
    // of them the flags, so they need exactly 8 bytes.
    const size_t nRateAt = IsUeb() ? 0 : 4;
    if (vData.size() != nRateAt + 4) {
        return EResult::BadData;
    }
    uint32_t ulRate = CWireCodec::GetU32(&vData[nRateAt]);
    if (ulRate == kRateDetect) {
        ulRate = DefaultRate(m_line.eKind);
        CWireCodec::PutU32(vReply, ulRate);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bInitialized = true;
    m_vInitData = vData;
    m_ucInitFlags = IsUeb() ? 0 : vData[3];
    m_ulRate = ulRate;
    return EResult::Reply;
}

CSerialServer::EResult CSerialServer::Write(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply,
                                            std::vector<FnAction>& vAfter)
{
    const size_t nMessageAt = IsUeb() ? 0 : 1;
    if (vData.size() <= nMessageAt) {
        return EResult::BadData;
    }
    const uint8_t ucOption = IsUeb() ? 0 : vData[0];
    std::vector<uint8_t> vMessage(vData.begin() + static_cast<std::ptrdiff_t>(nMessageAt), vData.end());
    bool bInReply = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bInitialized) {
            return EResult::NotReady;
        }
        // This takes the bus mutex while m_mutex is held. The order server first, then bus must be
        // kept, which is why Deliver releases the bus mutex before it calls OnLineMessage.
        bInReply = !IsUeb() && m_pBus != nullptr && m_pBus->ConfirmInWriteReply();
        if (bInReply) {
            vReply = Event(static_cast<uint8_t>(kFlagConfirm | (m_bLoopback ? kFlagEcho : 0)), vMessage, Now());
        }
    }
    // Sending is left to an action, with a weak pointer so that a pending write neither keeps the
    // server alive nor touches a destroyed one. bInReply goes along so that SendNow does not
    // confirm a second time.
    std::weak_ptr<CSerialServer> pWeak = weak_from_this();
    vAfter.push_back([pWeak, vMessage, ucOption, bInReply] {
        if (std::shared_ptr<CSerialServer> pSelf = pWeak.lock()) {
            pSelf->Send(vMessage, ucOption, bInReply);
        }
    });
    return EResult::Reply;
}

// An event is a 0 byte, the flags (absent on the echo-byte server), the 4-byte time stamp and the
// message without its checksum: 3 message bytes make 9 bytes, or 8 on the echo-byte server.
std::vector<uint8_t> CSerialServer::Event(uint8_t ucFlags, const std::vector<uint8_t>& vMessage,
                                          uint32_t ulTimeStamp) const
{
    std::vector<uint8_t> vEvent{0};
    if (!IsUeb()) {
        vEvent.push_back(ucFlags);
    }
    CWireCodec::PutU32(vEvent, ulTimeStamp);
    vEvent.insert(vEvent.end(), vMessage.begin(), vMessage.end());
    return vEvent;
}

void CSerialServer::SendEvent(const std::vector<uint8_t>& vEvent) const
{
    if (m_fnSendEvent) {
        m_fnSendEvent(m_ucId, vEvent);
    }
}

// Reserves K-line time and returns the microseconds until the last byte is out; other kinds get 0
// and are sent at once. The caller holds m_mutex. At 10400 baud a byte takes 10000000 / 10400 =
// 961 us, so 5 bytes with the default gaps take 5 * 961 + 4 * 5000 = 24805 us. If a message has
// just been received, the start moves by P3_MIN and the result is 79805 us.
uint64_t CSerialServer::BookLine(size_t nBytes)
{
    if (!IsKLine() || m_pBus == nullptr) {
        return 0;
    }
    uint32_t ulP3Min = kDefaultP3Min;
    uint32_t ulP4Min = kDefaultP4Min;
    auto it = m_mapSettings.find(kSubKLineTiming);
    if (it != m_mapSettings.end() && it->second.size() == kKLineTimingLength) {
        ulP3Min = CWireCodec::GetU16(&it->second[1 + 2 * kP3MinPlace]);
        ulP4Min = CWireCodec::GetU16(&it->second[1 + 2 * kP4MinPlace]);
    }
    const uint64_t ullNow = plat::GetMicroseconds();
    // m_ullLineFreeUs is the end of the last booked message, so writes queued in quick succession
    // follow one another instead of overlapping. ullNow in the maximum keeps the start out of the
    // past and the returned difference from going below zero.
    const uint64_t ullStart = std::max({ullNow, m_ullLineFreeUs, m_ullLastReceivedUs + uint64_t{ulP3Min} * kHalfMsUs});
    // Initialize and IoControl accept a rate of 0, so the division needs this guard.
    const uint64_t ullBitsUs = m_ulRate != 0 ? kBitsPerByte * 1000000u / m_ulRate : 0;
    const uint64_t ullBytesUs = nBytes * ullBitsUs + (nBytes > 0 ? nBytes - 1 : 0) * uint64_t{ulP4Min} * kHalfMsUs;
    m_ullLineFreeUs = ullStart + ullBytesUs;
    return m_ullLineFreeUs - ullNow;
}

void CSerialServer::Send(const std::vector<uint8_t>& vMessage, uint8_t ucOption, bool bConfirmed)
{
    uint64_t ullDelayUs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed || !m_bInitialized) {
            return;
        }
        // The checksum byte takes line time too, so it is counted here although SendNow adds it.
        ullDelayUs = BookLine(vMessage.size() + (SendCheck(ucOption) == ECheck::None ? 0 : 1));
    }
    if (ullDelayUs == 0) {
        SendNow(vMessage, ucOption, bConfirmed);
        return;
    }
    std::weak_ptr<CSerialServer> pWeak = weak_from_this();
    m_pBus->Scheduler().AddOnce(static_cast<uint32_t>(std::min<uint64_t>(ullDelayUs, 0xFFFFFFFFu)),
                                [pWeak, vMessage, ucOption, bConfirmed] {
                                    if (std::shared_ptr<CSerialServer> pSelf = pWeak.lock()) {
                                        pSelf->SendNow(vMessage, ucOption, bConfirmed);
                                    }
                                });
}

void CSerialServer::SendNow(const std::vector<uint8_t>& vMessage, uint8_t ucOption, bool bConfirmed)
{
    std::vector<uint8_t> vConfirmation;
    SSerialMessage wire;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked again because the server may have been closed or uninitialised while the message
        // waited. The rate and checksum setting are also those of this moment, not of the write.
        if (m_bClosed || !m_bInitialized) {
            return;
        }
        if (!bConfirmed && !IsUeb()) {
            vConfirmation = Event(static_cast<uint8_t>(kFlagConfirm | (m_bLoopback ? kFlagEcho : 0)), vMessage, Now());
        }
        wire.line = m_line;
        wire.vBytes = AddCheck(SendCheck(ucOption), vMessage);
        wire.ucServerId = m_ucId;
        wire.ulRate = m_ulRate;
    }
    // Confirmed once the message is on the line: a request the host sends
    // after the confirmation (an initialisation waking a node, say) cannot
    // overtake it, and the confirmation comes before any answer to it.
    const auto fnConfirm = [this, &vConfirmation] {
        if (!vConfirmation.empty()) {
            SendEvent(vConfirmation);
        }
    };
    // m_mutex is free here: two servers on one line that sent at the same time would otherwise
    // wait for each other in OnLineMessage. Transmit runs fnConfirm before it returns, so the
    // reference to vConfirmation stays valid.
    if (m_pBus) {
        m_pBus->Transmit(std::move(wire), this, fnConfirm);
    } else {
        fnConfirm();
    }
}

CSerialServer::EResult CSerialServer::StartPeriodic(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply,
                                                    std::vector<FnAction>& vAfter)
{
    if (IsUeb()) {
        return EResult::Unknown;
    }
    // Interval (4 bytes), option (1) and at least one message byte make the minimum of 6.
    if (vData.size() < 6) {
        return EResult::BadData;
    }
    SPeriodic periodic;
    periodic.ulIntervalMs = CWireCodec::GetU32(vData.data());
    periodic.ucOption = vData[4];
    periodic.vMessage.assign(vData.begin() + 5, vData.end());
    if (periodic.ulIntervalMs == 0) {
        return EResult::BadData;
    }
    uint8_t ucId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bInitialized) {
            return EResult::NotReady;
        }
        if (m_mapPeriodic.size() >= kMaxPeriodic) {
            return EResult::NoFreeId;
        }
        ucId = FreePeriodicId(m_mapPeriodic);
        periodic.ullToken = g_ullNextToken++;
        // The entry goes in before the job is queued, because FirePeriodic sends nothing without
        // an entry holding the same token. With no bus the entry stays and the id is answered, but
        // nothing fires.
        m_mapPeriodic[ucId] = periodic;
    }
    vReply = {ucId};
    if (m_pBus == nullptr) {
        return EResult::Reply;
    }
    QueuePeriodicJob(vAfter, weak_from_this(), &m_pBus->Scheduler(), ucId, periodic.ullToken, periodic.ulIntervalMs,
                     &CSerialServer::FirePeriodic, &CSerialServer::m_mutex, &CSerialServer::m_mapPeriodic);
    return EResult::Reply;
}

// False means that the entry is gone or belongs to a newer message under the same id, or that the
// server is closed or uninitialised. The message is copied so that Send, which locks m_mutex
// itself, runs without the lock held.
bool CSerialServer::FirePeriodic(uint8_t ucId, uint64_t ullToken)
{
    std::vector<uint8_t> vMessage;
    uint8_t ucOption = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapPeriodic.find(ucId);
        if (m_bClosed || !m_bInitialized || it == m_mapPeriodic.end() || it->second.ullToken != ullToken) {
            return false;
        }
        vMessage = it->second.vMessage;
        ucOption = it->second.ucOption;
    }
    Send(vMessage, ucOption, false);
    return true;
}

CSerialServer::EResult CSerialServer::StopPeriodic(const std::vector<uint8_t>& vData, bool bAll)
{
    if (IsUeb()) {
        return EResult::Unknown;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bAll) {
        StopPeriodicJobs();
        return EResult::Reply;
    }
    auto it = vData.size() == 1 ? m_mapPeriodic.find(vData[0]) : m_mapPeriodic.end();
    if (it == m_mapPeriodic.end()) {
        return EResult::BadData;
    }
    if (it->second.ullJob != 0 && m_pBus) {
        m_pBus->Scheduler().Remove(it->second.ullJob);
    }
    m_mapPeriodic.erase(it);
    return EResult::Reply;
}

CSerialServer::EResult CSerialServer::StartFilter(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply)
{
    uint8_t ucId = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_filters.Start(CServerFilterSet::ELayout::A, vData, &ucId)) {
    case CServerFilterSet::EStart::Started:
        vReply = {ucId};
        return EResult::Reply;
    case CServerFilterSet::EStart::Full:
        return EResult::NoFreeId;
    default:
        return EResult::BadData;
    }
}

CSerialServer::EResult CSerialServer::IoControl(const std::vector<uint8_t>& vData)
{
    if (vData.empty()) {
        return EResult::BadData;
    }
    const SSerialSub* pSub = nullptr;
    for (const SSerialSub& sub : kSubs) {
        if (sub.eKind == m_line.eKind && sub.ucSub == vData[0]) {
            pSub = &sub;
        }
    }
    if (pSub == nullptr) {
        return EResult::Unknown;
    }
    if (vData.size() < pSub->usLength || vData.size() > pSub->usMaxLength) {
        return EResult::BadData;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (pSub->eOp) {
    case EOp::Rate:
        m_ulRate = CWireCodec::GetU32(&vData[1]);
        break;
    case EOp::Loopback:
        m_bLoopback = vData[1] != 0;
        break;
    case EOp::FiveBaudMode:
        if (vData[1] > 3) {
            return EResult::BadData;
        }
        m_ucFiveBaudMode = vData[1];
        break;
    case EOp::NodeAddress:
        m_ucNodeAddress = vData[1];
        break;
    case EOp::FunctClear:
        m_setFunctional.clear();
        break;
    case EOp::FunctAdd: {
        // Works on a copy so that a request that would exceed kMaxFunctional changes nothing.
        // Addresses already present or repeated count once.
        std::set<uint8_t> setNew = m_setFunctional;
        setNew.insert(vData.begin() + 1, vData.end());
        if (setNew.size() > kMaxFunctional) {
            return EResult::NoFreeId;
        }
        m_setFunctional.swap(setNew);
        break;
    }
    case EOp::FunctDelete:
        for (size_t n = 1; n < vData.size(); ++n) {
            m_setFunctional.erase(vData[n]);
        }
        break;
    case EOp::PollResponse:
        // Byte 1 counts the bytes after it: a count of 3 needs 5 bytes in all.
        if (static_cast<size_t>(vData[1]) + 2 != vData.size()) {
            return EResult::BadData;
        }
        break;
    case EOp::Master:
        // The same sub-command switches the echo of the server's own messages.
        m_bLoopback = vData[1] != 0;
        break;
    case EOp::Keep:
        break;
    }
    // Reached only once the request is accepted; the early returns above leave the earlier value
    // in place. A later request for the same sub-command replaces the stored one, so for FunctAdd
    // this is the last request, not the whole set.
    m_mapSettings[vData[0]] = vData;
    return EResult::Reply;
}

CSerialServer::EResult CSerialServer::FiveBaudInit(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply)
{
    if (vData.empty()) {
        return EResult::BadData;
    }
    uint8_t ucMode = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bInitialized) {
            return EResult::NotReady;
        }
        ucMode = IsUeb() ? 0 : m_ucFiveBaudMode;
    }
    const uint8_t ucAddress = vData[0];
    SFiveBaudAnswer answer;
    if (m_pBus == nullptr || !m_pBus->FiveBaudInit(m_line, ucAddress, answer) || answer.ucSync != 0x55) {
        return EResult::NoAnswer;
    }
    // Modes 0 and 1: the tester answers the inverted second key byte;
    // modes 0 and 2: the node answers the inverted address.
    if (ucMode == 0 || ucMode == 1) {
        // A second key byte of 8F goes back as 70. This comes before the address check, because in
        // the exchange the node sends the inverted address after it.
        m_pBus->FiveBaudConfirm(m_line, static_cast<uint8_t>(~answer.ucKeyByte2));
    }
    // For address 33 the node must return CC. Mode 3 skips both this check and the confirmation.
    if ((ucMode == 0 || ucMode == 2) && answer.ucInvertedAddress != static_cast<uint8_t>(~ucAddress)) {
        return EResult::NoAnswer;
    }
    vReply = {answer.ucKeyByte1, answer.ucKeyByte2};
    return EResult::Reply;
}

CSerialServer::EResult CSerialServer::FastInit(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply)
{
    ECheck eCheck = ECheck::None;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bInitialized) {
            return EResult::NotReady;
        }
        eCheck = ReceiveCheck();
    }
    if (vData.empty()) {
        // The wake-up pattern alone: no request, so nothing to answer.
        CWireCodec::PutU32(vReply, Now());
        return EResult::Reply;
    }
    const std::vector<uint8_t> vRequest = AddCheck(eCheck, vData);
    std::vector<uint8_t> vWire;
    std::vector<uint8_t> vAnswer;
    // An answer with a wrong checksum counts as none. A good one goes into the reply with its
    // checksum stripped.
    if (m_pBus == nullptr || !m_pBus->FastInit(m_line, vRequest, vWire) || !RemoveCheck(eCheck, vWire, vAnswer)) {
        return EResult::NoAnswer;
    }
    CWireCodec::PutU32(vReply, Now());
    vReply.insert(vReply.end(), vAnswer.begin(), vAnswer.end());
    return EResult::Reply;
}

// ---- the line -------------------------------------------------------------------

void CSerialServer::OnLineMessage(const SSerialMessage& message)
{
    std::vector<std::vector<uint8_t>> vEvents;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed || !m_bInitialized) {
            return;
        }
        // Set before checksum and filters are looked at: a reception that the host never gets
        // still makes the next K-line send wait P3_MIN.
        m_ullLastReceivedUs = plat::GetMicroseconds();
        if (message.eIndication != ESerialIndication::None && !IsUeb()) {
            vEvents.push_back(Event(kFlagIndication, {}, message.ulTimeStamp));
        }
        std::vector<uint8_t> vMessage;
        // A message with a wrong checksum is dropped without an event of its own, but an
        // indication it carries has already been queued above.
        const bool bWhole =
            !message.bIndicationOnly && RemoveCheck(ReceiveCheck(), message.vBytes, vMessage) && !vMessage.empty();
        bool bForUs = true;
        // On J1850 PWM the second byte is the target, which must be the node address or one of the
        // functional addresses; messages of other kinds go straight to the filters.
        if (bWhole && m_line.eKind == ESerialKind::J1850Pwm) {
            bForUs =
                vMessage.size() >= 2 && (vMessage[1] == m_ucNodeAddress || m_setFunctional.count(vMessage[1]) != 0);
        }
        if (bWhole && bForUs && m_filters.Passes(vMessage.data(), vMessage.size())) {
            vEvents.push_back(Event(0, vMessage, message.ulTimeStamp));
        }
    }
    for (const auto& vEvent : vEvents) {
        SendEvent(vEvent);
    }
}

// Hands a message to the host without going over the line: no checksum and no PWM address check,
// only the filters, with the present time as its stamp.
void CSerialServer::Report(const std::vector<uint8_t>& vMessage)
{
    std::vector<uint8_t> vEvent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed || !m_filters.Passes(vMessage.data(), vMessage.size())) {
            return;
        }
        vEvent = Event(0, vMessage, Now());
    }
    SendEvent(vEvent);
}

}  // namespace kvxsim
