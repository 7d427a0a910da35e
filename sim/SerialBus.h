// The simulated serial lines of all adapters (K-line, J1850 VPW and PWM,
// J1708, the echo-byte line, the four SCI links, DIAG H and GM UART) and the
// vehicle nodes on them. A line is one kind of line on one server channel
// of one adapter: the ISO 9141 and ISO 14230 servers of a channel share
// their K-line, every other server type has lines of its own.
//
// A message that a server sends goes on its line as on the wire (with the
// checksum or CRC where the kind has one): it is kept in the traffic list,
// every other server on the line gets it, and so does every node that
// serves the kind; the messages a node answers go on the same line after
// their delays, in order. The initialisations (five-baud, fast) are asked
// of the nodes in turn; the first that answers wins.
//
// Adding a peer: derive from ISerialNode in files of its own, answer Serves
// for the kinds it sits on, and install it with CAdapterSim::AddSerialNode
// (SetUdsNode installs the default ones).
//
// Threads: every call may come from any thread. Servers and nodes are
// called without a lock of the bus held; the answers of nodes are delivered
// on the bus's scheduler thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/PeriodicScheduler.h"

namespace kvxsim {

class CSerialServer;

enum class ESerialKind : uint8_t {
    KLine,  // ISO 9141 and ISO 14230
    J1850Vpw,
    J1850Pwm,
    J1708,
    Ueb,  // J2818 echo byte
    SciAEngine,
    SciBEngine,
    SciATrans,
    SciBTrans,
    DiagH,
    GmUart,
};

struct SSerialLine {
    size_t nAdapter = 0;
    ESerialKind eKind = ESerialKind::KLine;
    uint8_t ucChannel = 0;

    SSerialLine() = default;
    SSerialLine(size_t nAdapterIn, ESerialKind eKindIn, uint8_t ucChannelIn)
        : nAdapter(nAdapterIn), eKind(eKindIn), ucChannel(ucChannelIn)
    {
    }
    bool operator==(const SSerialLine& other) const
    {
        return nAdapter == other.nAdapter && eKind == other.eKind && ucChannel == other.ucChannel;
    }
};

// What a node reports before a message (or alone): the first byte of a
// message on the line (K-line start of message, J1708 and GM UART first
// byte), or a break (J1850 VPW).
enum class ESerialIndication : uint8_t { None, StartOfMessage, Break };

// A message on a line, its bytes as on the wire.
struct SSerialMessage {
    SSerialLine line;
    std::vector<uint8_t> vBytes;
    ESerialIndication eIndication = ESerialIndication::None;  // reported before the bytes
    bool bIndicationOnly = false;  // the indication alone (a break, a message that never ends)
    uint32_t ulDelayMs = 0;        // of a node's answer: the gap before it goes on the line
    uint8_t ucServerId = 0;        // the sending server; 0 for a node
    uint32_t ulRate = 0;           // the sending server's rate; 0 for a node
    uint32_t ulTimeStamp = 0;      // set by the bus
    size_t nIndex = 0;             // set by the bus: place in the traffic list
};

// What a node answers to a five-baud initialisation: the synchronisation
// byte, the two key bytes, and the address inverted as the node sends it
// back (after the tester's inverted second key byte).
struct SFiveBaudAnswer {
    uint8_t ucSync = 0x55;
    uint8_t ucKeyByte1 = 0;
    uint8_t ucKeyByte2 = 0;
    uint8_t ucInvertedAddress = 0;
};

class ISerialNode {
public:
    virtual ~ISerialNode() = default;
    virtual bool Serves(ESerialKind eKind) const = 0;
    // A message that a server sent on a line of a kind it serves; answers
    // the messages it puts on that line (their line is set by the bus).
    virtual std::vector<SSerialMessage> OnMessage(const SSerialMessage& message) = 0;
    // The five-baud address; true and the answer when the node has that address.
    virtual bool OnFiveBaudInit(const SSerialLine& line, uint8_t ucAddress, SFiveBaudAnswer& answer);
    // The fast-initialisation wake-up and the start-communication request
    // (wire bytes); true and the answer (wire bytes) when the node answers it.
    virtual bool OnFastInit(const SSerialLine& line, const std::vector<uint8_t>& vRequest,
                            std::vector<uint8_t>& vAnswer);
    // The tester's inverted second key byte after a five-baud answer: the
    // node takes the exchange as done when it is the right one.
    virtual void OnFiveBaudConfirm(const SSerialLine& line, uint8_t ucInvertedKeyByte2);
};

class CSerialBus {
public:
    CSerialBus();
    ~CSerialBus();
    CSerialBus(const CSerialBus&) = delete;
    CSerialBus& operator=(const CSerialBus&) = delete;

    // The kind of line of a server type; false for servers without one.
    static bool KindOfServer(uint8_t ucType, ESerialKind& eKind);

    // --- for the servers ---
    void Register(const std::shared_ptr<CSerialServer>& pServer);
    void Unregister(const CSerialServer* pServer);
    // Puts a server's message on its line (see above). fnOnLine runs once
    // the servers on the line and the nodes have had the message, before
    // any answer of a node is on its way: the sender's confirmation.
    void Transmit(SSerialMessage message, const CSerialServer* pSender, const std::function<void()>& fnOnLine);
    bool FiveBaudInit(const SSerialLine& line, uint8_t ucAddress, SFiveBaudAnswer& answer);
    void FiveBaudConfirm(const SSerialLine& line, uint8_t ucInvertedKeyByte2);
    bool FastInit(const SSerialLine& line, const std::vector<uint8_t>& vRequest, std::vector<uint8_t>& vAnswer);
    bool ConfirmInWriteReply() const;
    CPeriodicScheduler& Scheduler() { return m_scheduler; }

    // --- the API of CAdapterSim ---
    void SetConfirmInWriteReply(bool bInReply);
    void AddNode(std::shared_ptr<ISerialNode> pNode);
    void ClearNodes();
    // A node's message on message.line, after its delay (kept in the
    // traffic list whether or not a server is on the line).
    void Inject(SSerialMessage message);
    std::vector<SSerialMessage> Traffic() const;
    void ClearTraffic();  // indexes go on
    bool WaitForMessage(const std::function<bool(const SSerialMessage&)>& fnMatch, uint32_t ulTimeoutMs,
                        SSerialMessage* pFound, size_t nFrom);

private:
    // Lists the message and hands it to the servers on its line (and, from
    // a server, to the nodes, whose answers it schedules after fnOnLine).
    void Deliver(SSerialMessage message, const CSerialServer* pSender, const std::function<void()>& fnOnLine);
    std::vector<std::shared_ptr<ISerialNode>> NodesFor(ESerialKind eKind) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::pair<const CSerialServer*, std::weak_ptr<CSerialServer>>> m_vServers;
    std::vector<std::shared_ptr<ISerialNode>> m_vNodes;
    std::vector<SSerialMessage> m_vTraffic;
    size_t m_nNextIndex = 0;
    bool m_bConfirmInReply = false;

    CPeriodicScheduler m_scheduler;  // last: stops first
};

}  // namespace kvxsim
