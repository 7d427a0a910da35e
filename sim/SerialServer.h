// A serial protocol server of the adapter firmware (K-line, J1850 VPW and
// PWM, J1708, the J2818 echo-byte server, SCI, DIAG H, GM UART) on its
// simulated line (CSerialBus). CProtocolServer hands it the requests of
// those server types.
//
// Requests (data big-endian; the echo-byte server numbers its filter
// requests 7, 9, 11, its IO_Control 13 and its Five_Baud_Init 17, and has
// no periodic messages):
//   1  Initialize     [0 0 0 flags][rate]; the echo-byte server [rate].
//                     K-line flags: bit 0 K-line only, bit 1 no checksum.
//                     Rate 0xFFFFFFFF: the reply is the line's rate (4 bytes)
//   3  Uninitialize   stops the periodic messages and the filters
//   5  Write          [option][message]; the echo-byte server [message].
//                     ISO 14230 option bit 0: no checksum
//   7  Start_Periodic [interval ms 4][option][message]   9 Stop_Periodic [id]
//   11 Stop_All_Periodic
//   13 Start_Filter   layout A (CServerFilterSet)   15 Stop_Filter [id]
//   17 Stop_All_Filter
//   19 IO_Control     [sub][value]: 1 rate (4 bytes) on every kind;
//                     K-line 2 timing (twelve 16-bit values), 3 and 5 [byte]
//                     (kept), 4 loopback,
//                     6 parity and data bits, 7 five-baud mode (0: the
//                     tester inverts key byte 2 and the node the address,
//                     1: only the tester, 2: only the node, 3: neither);
//                     J1850 VPW and J1708 2 loopback, J1708 3 [byte]
//                     (kept); J1850 PWM 2 loopback, 3 node address, 4
//                     network line (kept), 5 clear the functional
//                     addresses, 6 add and 7 delete [addresses] (at most 32
//                     in the table); SCI 2 timing (five values), 3 loopback;
//                     DIAG H 2 timing (three values), 3 loopback; GM UART 2
//                     poll response [count][bytes], 3 bus master (the same
//                     byte switches the echo of own messages); echo-byte 2
//                     timing (ten values)
//   23 Five_Baud_Init [address ...]: the reply is the two key bytes
//   25 Fast_Init      [start-communication request]: the reply is the time
//                     stamp and the node's answer; without a request (the
//                     wake-up pattern alone) the time stamp only
//
// On the line the server adds a checksum (K-line: the byte sum, unless the
// no-checksum flag of Initialize or the write says otherwise; J1708: the
// two's complement of the sum) or a CRC (J1850) to what it sends, and
// checks and removes it from what it receives; a message with a wrong one
// is dropped. J1850 PWM receives only messages whose target byte (byte 1)
// is its node address or in its functional-address table.
//
// Line timing (K-line): a message goes on the line once P3_MIN has passed
// since the last message that the server received and its own earlier
// messages are out; its bytes take the bit time at the server's rate plus
// P4_MIN between them (P3_MIN and P4_MIN in 0.5 ms, from the timing record,
// 110 and 10 until it is set). The confirmation comes when the message is
// out. The other kinds send at once.
//
// Receive events: [0][flags][time 4][message]; flags bit 0 the
// confirmation of an own message, bit 1 its echo (loopback on), bit 2 an
// indication (start of message, a J1850 VPW break) whose event carries no
// message. The echo-byte server reports [0][time 4][message] and never its
// own messages. Confirmations come after the Write reply, or in its data
// when the bus says so.
//
// Threads: Handle runs on the session's thread; OnLineMessage and the
// periodic messages on the bus's threads. Nothing is sent to the host or
// the line while the server's lock is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/SerialBus.h"
#include "sim/ServerFilterSet.h"

namespace kvxsim {

class CSerialServer : public std::enable_shared_from_this<CSerialServer> {
public:
    enum class EResult { NotMine, Reply, BadData, Unknown, NoFreeId, NotReady, NoAnswer };
    using FnAction = std::function<void()>;
    using FnSendEvent = std::function<void(uint8_t ucServerId, const std::vector<uint8_t>& vData)>;
    static constexpr size_t kMaxPeriodic = 64;
    static constexpr size_t kMaxFunctional = 32;
    static constexpr uint8_t kDefaultNodeAddress = 0xF0;

    // Server types served by this class.
    static bool Serves(uint8_t ucType);

    // pBus may be null: then nothing is on the line.
    CSerialServer(CSerialBus* pBus, size_t nAdapter, FnSendEvent fnSendEvent, uint8_t ucId, uint8_t ucType,
                  uint8_t ucChannel);

    EResult Handle(uint8_t ucCommand, const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply,
                   std::vector<FnAction>& vAfter);
    void Close();  // unregisters from the bus
    // What the server made of the host's set-up requests.
    void FillInfo(SServerInfo& info) const;

    // A message on the line (from a node or another server).
    void OnLineMessage(const SSerialMessage& message);
    // A message as the server reports it (no checksum to check), when the
    // filters pass it.
    void Report(const std::vector<uint8_t>& vMessage);

    const SSerialLine& Line() const { return m_line; }
    uint8_t Id() const { return m_ucId; }
    uint8_t Type() const { return m_ucType; }

    // The checksum rules of the kinds: what goes on the wire for a message,
    // and the message of wire bytes (false when the check fails).
    enum class ECheck { None, Sum, TwosComplement, Crc };
    static ECheck CheckOf(ESerialKind eKind);
    static std::vector<uint8_t> AddCheck(ECheck eCheck, const std::vector<uint8_t>& vMessage);
    static bool RemoveCheck(ECheck eCheck, const std::vector<uint8_t>& vWire, std::vector<uint8_t>& vMessage);
    static uint8_t J1850Crc(const uint8_t* pData, size_t nSize);

private:
    struct SPeriodic {
        std::vector<uint8_t> vMessage;
        uint8_t ucOption = 0;
        uint32_t ulIntervalMs = 0;
        uint64_t ullJob = 0;
        uint64_t ullToken = 0;
    };

    bool IsUeb() const { return m_line.eKind == ESerialKind::Ueb; }
    bool IsKLine() const { return m_line.eKind == ESerialKind::KLine; }
    // The command as the other servers number it.
    uint8_t CommonCommand(uint8_t ucCommand) const;
    EResult Initialize(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply);
    EResult Write(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply, std::vector<FnAction>& vAfter);
    EResult StartPeriodic(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply,
                          std::vector<FnAction>& vAfter);
    EResult StopPeriodic(const std::vector<uint8_t>& vData, bool bAll);
    EResult StartFilter(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply);
    EResult IoControl(const std::vector<uint8_t>& vData);
    EResult FiveBaudInit(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply);
    EResult FastInit(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply);
    void StopPeriodicJobs();  // under m_mutex

    // Under m_mutex: the check of a message with its write option.
    ECheck SendCheck(uint8_t ucOption) const;
    ECheck ReceiveCheck() const;
    std::vector<uint8_t> Event(uint8_t ucFlags, const std::vector<uint8_t>& vMessage, uint32_t ulTimeStamp) const;
    // Without the lock: the confirmation to the host, then the message on the line.
    void Send(const std::vector<uint8_t>& vMessage, uint8_t ucOption, bool bConfirmed);
    bool FirePeriodic(uint8_t ucId, uint64_t ullToken);
    void SendEvent(const std::vector<uint8_t>& vEvent) const;
    // Under m_mutex: how long from now until a message of nBytes is out on
    // the line (0: the kind has no line timing); books the line for it.
    uint64_t BookLine(size_t nBytes);
    // The confirmation and the message on the line, now.
    void SendNow(const std::vector<uint8_t>& vMessage, uint8_t ucOption, bool bConfirmed);

    CSerialBus* const m_pBus;
    const FnSendEvent m_fnSendEvent;
    const uint8_t m_ucId;
    const uint8_t m_ucType;
    SSerialLine m_line;

    mutable std::mutex m_mutex;
    bool m_bClosed = false;
    bool m_bInitialized = false;
    uint8_t m_ucInitFlags = 0;
    std::vector<uint8_t> m_vInitData;  // of the last Initialize
    uint32_t m_ulRate = 0;
    bool m_bLoopback = false;
    uint8_t m_ucFiveBaudMode = 0;
    uint8_t m_ucNodeAddress = kDefaultNodeAddress;
    std::set<uint8_t> m_setFunctional;
    std::map<uint8_t, std::vector<uint8_t>> m_mapSettings;  // IO_Control values by sub-command
    CServerFilterSet m_filters;
    std::map<uint8_t, SPeriodic> m_mapPeriodic;  // by id
    uint64_t m_ullLineFreeUs = 0;                // K-line: when the server's messages are out
    uint64_t m_ullLastReceivedUs = 0;            // K-line: when the last message came in
};

}  // namespace kvxsim
