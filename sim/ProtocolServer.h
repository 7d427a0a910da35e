// One protocol server instance of the adapter firmware (a server that the
// host opened with Server_Open for a vehicle protocol): its line set-up,
// filters, periodic messages and settings, and its part in the simulated
// CAN buses.
//
// Requests (data big-endian; the UEB server numbers its filter requests
// 7, 9, 11):
//   1  Initialize     [0 0 0 flags][rate] (CAN FD kinds: + [data-phase rate]);
//                     rate 0xFFFFFFFF: the reply is the bus rate (4 bytes),
//                     or the refusal "no answer" when the adapter's
//                     bRefuseRateDetect is set; flags bit 3 is the mode
//                     marker of the RP1210 hosts (8 + 1 11-bit, + 3 both
//                     widths, + 4 29-bit) and changes nothing; J1939 takes
//                     29-bit frames only, whatever the widths say
//   3  Uninitialize   stops the periodic messages and the filters
//   5  Write          CAN, J1939: [0][b1][id 4][data]  b1 bit 0 29-bit; CAN FD bit 1
//                           bit-rate switch, bit 2 FD frame; single-wire bit 1
//                           high voltage
//                     J1939 data: [destination][0..1785 bytes] (the
//                           destination goes into a PDU 1 id); up to 8 bytes
//                           one frame, more by the transport protocol
//                           (CJ1939Transport): BAM for the global address or
//                           a PDU 2 id, else RTS/CTS; confirmed when the last
//                           packet is out or the receiver acknowledged it, a
//                           failed transfer reports nothing
//                     ISO 15765: [0][b1][kind][id 4][ext][data] b1 bit 0
//                           29-bit, bit 1 extended address, bit 2 pad (CAN FD:
//                           bit 3 bit-rate switch, bit 4 FD); kind 0 a raw CAN
//                           frame, 1 a message of 1..4095 data bytes (CAN FD
//                           up to 65535):
//                           it goes out on the ISO 15765-2 link whose
//                           flow-control message has its id (and extended
//                           address), after that link's earlier messages; a
//                           message for no link is sent as a single frame
//                           when it fits one (and when it is a CAN FD or
//                           high-voltage one), else refused
//   7  Start_Periodic [interval ms 4][0][b5](ISO 15765: [kind])[message as Write]
//   9  Stop_Periodic  [id]      11 Stop_All_Periodic
//   13 Start_Filter   (CServerFilterSet)   15 Stop_Filter [id]   17 Stop_All_Filter
//                     ISO 15765: a flow-control filter (kind 3) opens an
//                     ISO 15765-2 link (CIsoTpLink): it receives on the
//                     pattern's id, sends flow control and segmented
//                     messages on the flow-control message's id, with the
//                     addressing byte's 29-bit, extended-address and pad bits
//   19 IO_Control     CAN: 1 rate, 2 loopback, 3 sample point, 4 SJW,
//                     6 single-wire resistor, 7 data-phase rate, 8, 9,
//                     0x0A [on/off] the RP1210 host mode (kept), 0x0B bus
//                     statistics (CBusStatistics);
//                     single-wire kinds (CAN and ISO 15765): the rate of 1
//                     (the normal or the high speed) is the bus's rate from
//                     then on, for every server on the wire;
//                     ISO 15765: 1 to 4 as CAN, 5 BS, 6 STmin, 7 BS_TX,
//                     8 STMIN_TX, 9 WFT_MAX, 0x0A mixed format, 0x0C, 0x0D,
//                     0x0E, 0x0F, 0x11, 0x12 [on/off] the RP1210 host mode
//                     (kept), 0x13 bus statistics. 5 to 9 are [sub][value][fc] with fc
//                     the id of a flow-control filter: BS and STmin (1 byte)
//                     of the flow control that its link sends, BS_TX and
//                     STMIN_TX (2 bytes; 0xFFFF: as the peer's flow control
//                     says) for its transmits, WFT_MAX (1 byte, default 0)
//                     the WAIT frames it accepts in a row; ISO 15765 on CAN
//                     FD: 0x0F [TX_DL] the frame length (8..64) of the
//                     CAN FD messages that its links send;
//                     J1939: 1 rate, 2 loopback, 3, 4, 7, 0x0A kept, 0x0B bus
//                     statistics as on CAN, 6 timing
//                     [T1 T2 T3 T4 broadcast gap: 2 bytes each, ms][byte]
//                     for the transport, 8 claim and 9 release [address]
//                     [NAME 8] (CJ1939AddressClaims: 0xFE and 0xFF refused,
//                     at most ten addresses); J1939 FD: 1, 2, 4 to 6 kept,
//                     3 timing (one more value before the gap), 7 claim,
//                     8 release
// Receive events of the CAN kinds: [0 0][flags][time 4][id 4][data];
// flags bit 0 confirmation of an own frame, bit 1 its echo (loopback on),
// bit 2 29-bit, bit 3 bit-rate switch / high voltage, bit 4 FD, bit 6 a
// frame of another client of the adapter. J1939 reports [id][destination]
// [data], a message of the transport protocol whole (its TP.CM and TP.DT
// frames are not reported), and without filters passes everything; its
// address indications [0 0][flag][time][address][NAME] (flag 0x08 held after
// the 250 ms contention window, 0x10 lost to a lower NAME or released) pass
// whatever the filters say. ISO 15765
// kinds report records: [count 2] then [length 2][0][ext flags][flags]
// [kind][time 4][bytes] with bit 5 transmit done, bit 6 first frame, bit 7
// bit-rate switch / high voltage, and ext flags bit 0 FD. Raw frames (kind
// 0) come with mixed format (IO_Control 0x0A) only: with 1 a frame that
// matches no flow-control filter when the filters pass it; with 2 (the
// host's data logging) also every frame on a flow-control id, which its
// link still gets. A link reports a message that it
// reassembled as [id][ext][data] (kind 1; bit 4, the padding error, when
// its filter asks for padding and a frame was shorter), after a first frame first
// [id][ext] with bit 6; a sent message as [id][ext] with bits 0 and 5 (and
// with loopback then the message with bits 0 and 1), just before its last
// frame goes on the bus; a segmented message always in a receive event,
// whatever SetConfirmInWriteReply says. A segmented transmit that
// fails (no flow control within 1000 ms, an overflow, too many WAIT frames)
// reports nothing; the host's wait for the transmit-done record ends it.
// The serial servers (K-line, J1850, SCI, DIAG H, GM UART, J1708, UEB) are
// CSerialServer on the serial lines; J1939 FD has no bus: it takes writes
// without sending them anywhere. Both report what
// CAdapterSim::InjectServerMessage gives them when their filters pass it;
// J1939 FD a message [id 4][destination][type][data] as
// [0 0][flags][N 4][message][time 4], N the data length.
//
// Threads: Handle runs on the session's thread under the session's lock;
// OnBusFrame, the periodic jobs, the links' timers (consecutive frames,
// time-outs) and the J1939 engines' timers (contention window, packet gaps,
// time-outs) on the bus's threads. Nothing here sends
// to the host or to the bus while the server's own lock is held; Handle
// leaves that to the actions it hands back, which run after the reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/BusStatistics.h"
#include "sim/IsoTpLink.h"
#include "sim/J1939AddressClaims.h"
#include "sim/J1939Transport.h"
#include "sim/ServerFilterSet.h"

namespace kvxsim {

class CCanBus;
class CSerialBus;
class CSerialServer;

// What a server needs of its adapter.
struct SServerEnv {
    CCanBus* pBus = nullptr;           // outlives the servers; null: no buses
    CSerialBus* pSerialBus = nullptr;  // likewise, for the serial servers
    size_t nAdapter = 0;
    bool bRefuseRateDetect = false;  // SAdapterConfig::bRefuseRateDetect
    // Sends a receive event of the server to the host; never called with
    // a lock of the server held.
    std::function<void(uint8_t ucServerId, const std::vector<uint8_t>& vData)> fnSendEvent;
};

class CProtocolServer : public std::enable_shared_from_this<CProtocolServer> {
public:
    enum class EResult { NotMine, Reply, BadData, Unknown, NoFreeId, NotReady, NoAnswer };
    using FnAction = std::function<void()>;
    // More than a host keeps per channel (65), fewer than the ids (255).
    static constexpr size_t kMaxPeriodic = 128;

    // Server types served by this class (every protocol server and UEB).
    static bool Serves(uint8_t ucType);

    CProtocolServer(const SServerEnv& env, uint8_t ucId, uint8_t ucType, uint8_t ucChannel);
    ~CProtocolServer();

    // Serves a request. NotMine: the request is none of this server's; the
    // firmware answers it otherwise. vAfter gets what must happen after the
    // reply went out (frames on the bus, confirmations).
    EResult Handle(uint8_t ucCommand, const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply,
                   std::vector<FnAction>& vAfter);
    // Server_Close or the end of the host connection.
    void Close();

    void OnBusFrame(const SCanFrame& frame);
    bool OnLineMessage(const std::vector<uint8_t>& vMessage);

    // What the server made of the host's set-up requests (its id, type and
    // channel are the caller's).
    void FillInfo(SServerInfo& info) const;
    // Sets one of the bus statistics (a valid id) to a value.
    void SetStatistic(uint8_t ucStatistic, uint32_t ulValue);

    size_t Adapter() const { return m_env.nAdapter; }
    uint32_t Pins() const { return m_ulPins; }
    uint8_t Type() const { return m_ucType; }
    uint8_t Channel() const { return m_ucChannel; }
    uint8_t Id() const { return m_ucId; }

private:
    enum class EFamily { Can, Iso, J1939, Serial, Ueb };

    // A frame to send and what the host learns of it.
    struct SOutgoing {
        SCanFrame frame;
        bool bIsoMessage = false;       // ISO 15765 message (kind 1)
        std::vector<uint8_t> vMessage;  // ISO 15765: id, extended address, payload; J1939: its message
        uint8_t ucIsoFlags = 0;         // Write byte 1 of the ISO 15765 kinds
        bool bSegmented = false;        // ISO 15765: longer than a single frame; frame holds only the id
    };
    struct SRecord {
        uint8_t ucFlags = 0;
        uint8_t ucExtFlags = 0;
        uint8_t ucKind = 0;
        std::vector<uint8_t> vBytes;
    };
    struct SPeriodic {
        SOutgoing out;
        uint32_t ulIntervalMs = 0;
        uint64_t ullJob = 0;    // the scheduler's job; 0 until it is added
        uint64_t ullToken = 0;  // tells this start from a later one that reuses the id
    };

    static EFamily FamilyOf(uint8_t ucType);
    bool IsFlexibleData() const { return m_ucType == 6 || m_ucType == 10 || m_ucType == 28; }
    bool IsSingleWire() const { return m_ucType == 3 || m_ucType == 7; }
    // The kinds whose frames go on a bus: CAN, ISO 15765, and J1939 on a CAN channel.
    bool OnBus() const;

    EResult Initialize(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply);
    EResult Write(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply, std::vector<FnAction>& vAfter);
    EResult StartPeriodic(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply,
                          std::vector<FnAction>& vAfter);
    EResult StartFilter(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply);
    EResult IoControl(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply);
    // Under m_mutex: IO_Control [sub][1 read / 0 clear][id] of the bus statistics.
    EResult BusStatistics(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply);
    // Reads a message in the Write layout from nFlagsAt on (the flag byte,
    // for ISO 15765 then the kind, then the message).
    EResult ReadOutgoing(const std::vector<uint8_t>& vData, size_t nFlagsAt, bool bPeriodicFlags, SOutgoing& out) const;
    bool WidthAllowed(bool b29Bit) const;
    void StopPeriodicJobs();  // under m_mutex

    // Under m_mutex: the confirmation the host gets of an own frame.
    std::vector<uint8_t> Confirmation(const SOutgoing& out) const;
    // Without the lock: confirms and puts the frame on the bus.
    void Send(const SOutgoing& out, bool bConfirmed);
    bool FirePeriodic(uint8_t ucPeriodicId, uint64_t ullJob);

    // --- ISO 15765-2 links, one per flow-control filter ---
    // Under m_mutex.
    void OpenLink(uint8_t ucFilterId, const CServerFilterSet::SFilter& filter);
    void StopLinks();
    std::shared_ptr<CIsoTpLink> LinkFor(const SOutgoing& out) const;
    // Without the lock: what a link hands up.
    void SendLinkFrame(SCanFrame frame);
    void ReportLinkRecord(const SRecord& record);
    void ReportTransmitted(const SOutgoing& out);
    SRecord LinkRecord(const CIsoTpLink::SAddress& address, uint8_t ucFlags) const;

    // --- J1939: address claims and the transport protocol ---
    // Under m_mutex: the engines of an initialised server on a bus; stops them.
    void StartJ1939();
    void StopJ1939();
    EResult J1939IoControl(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply,
                           std::vector<FnAction>& vAfter);
    // Under m_mutex: hands a message of more than one frame to the transport.
    EResult WriteJ1939Long(const SOutgoing& out, std::vector<FnAction>& vAfter);
    // Without the lock: the engines' frames and reports.
    void ReportJ1939Indication(uint8_t ucAddress, const CJ1939Id::Name& name, bool bClaimed);
    void ReportJ1939Message(const CJ1939Transport::SMessage& message);
    bool J1939Passes(const std::vector<uint8_t>& vBytes) const;  // under m_mutex

    // The serial server types: CSerialServer serves them.
    EResult HandleSerial(uint8_t ucCommand, const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply,
                         std::vector<FnAction>& vAfter);

    std::vector<uint8_t> CanEvent(uint8_t ucFlags, const SCanFrame& frame) const;
    std::vector<uint8_t> CanEventOf(uint8_t ucFlags, const SCanFrame& frame,
                                    const std::vector<uint8_t>& vMessage) const;
    // J1939: [id 4][destination][data], the destination that of a PDU 1 id, else 0xFF.
    static std::vector<uint8_t> J1939Message(const SCanFrame& frame);
    static std::vector<uint8_t> IsoEvent(const std::vector<SRecord>& vRecords, uint32_t ulTimeStamp);
    SRecord RawRecord(uint8_t ucFlags, const SCanFrame& frame) const;
    static std::vector<uint8_t> MessageBytes(const SCanFrame& frame);

    const SServerEnv m_env;
    const uint8_t m_ucId;
    const uint8_t m_ucType;
    const uint8_t m_ucChannel;
    const uint32_t m_ulPins;
    const EFamily m_eFamily;
    std::shared_ptr<CSerialServer> m_pSerial;  // the serial server types

    mutable std::mutex m_mutex;
    bool m_bClosed = false;
    bool m_bInitialized = false;
    uint8_t m_ucInitFlags = 0;
    std::vector<uint8_t> m_vInitData;  // of the last Initialize
    uint32_t m_ulRate = 0;
    uint32_t m_ulDataPhaseRate = 0;
    bool m_bLoopback = false;
    std::map<uint8_t, std::vector<uint8_t>> m_mapSettings;  // IO_Control values by sub-command
    CServerFilterSet m_filters;
    std::map<uint8_t, SPeriodic> m_mapPeriodic;                 // by id
    std::map<uint8_t, std::shared_ptr<CIsoTpLink>> m_mapLinks;  // by flow-control filter id
    std::map<uint8_t, CIsoTpLink::SParams> m_mapLinkParams;     // by flow-control filter id
    std::shared_ptr<CJ1939AddressClaims> m_pClaims;
    std::shared_ptr<CJ1939Transport> m_pTransport;
    CJ1939Transport::STimes m_j1939Times;
    uint8_t m_ucIsoTxDl = CIsoTpLink::kClassicFrameSize;  // TX_DL of every link's CAN FD messages
    uint8_t m_ucMixedFormat = 0;                          // ISO 15765: IO_Control 0x0A, 0 until set
    CBusStatistics m_stats;                               // of the kinds on a CAN bus
};

}  // namespace kvxsim
