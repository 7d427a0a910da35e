// The adapter simulator: plays the adapter's local router (control channel)
// and, for every adapter port the router opens, the adapter firmware behind
// its command channel. Tests drive it through CAdapterSim; kvx_simd and the
// router library serve it on the default port.
//
// Wire formats (all multi-byte fields big-endian):
//   control channel  [type][len u16][payload][sum of all bytes before it]
//   command channel  [0x02 host / 0x14 adapter][len u16][message][sum]
//                    message = [command][sequence][source][dest][size u16][data]
//
// Behaviour of the firmware: every host request is answered (the no-wait
// writes too), its sequence echoed; so a request sent with sequence 0 (the
// host's Unregister) gets a reply with sequence 0, which reaches the host as
// an unsolicited message (a NoReply fault on iSequence 0 keeps it back).
// Responses and error replies of the host, and 0xE0, are only listed. Server ids run from 1 to 0xFD; a closed host
// connection ends the registration and closes its servers. A refused request
// (no registration, unknown server or sub-command, bad data) is answered
// 0xFF with the data [request command, reason]; reason 6 is a request that
// needs an Initialize first. The protocol servers keep real filters,
// periodic messages and settings, and the CAN servers sit on simulated CAN
// buses (CProtocolServer tells their wire layouts; see the CAN section
// below). Initialize reports a rate when asked to detect it (rate
// 0xFFFFFFFF): the bus rate, 10400 on K-line. The serial servers sit on
// simulated serial lines (CSerialServer, CSerialBus; see the serial section
// below); the multi-purpose server (type 22) keeps its Initialize mode, its
// one-byte setting and its LED commands (IO_Control, request 7: [3][bytes]);
// the rest of the requests of other servers answer with no data.
//
// Threads: every call of CAdapterSim may be made from any thread. Replies are
// written by the simulator's own threads; the request hook (SetRequestHook)
// runs on the thread that serves the command connection, without any lock of
// the simulator held, as do the predicates of the Wait calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/SerialBus.h"

namespace kvxsim {

class CSimCore;

constexpr uint16_t kDefaultControlPort = 7501;
// Targets the command connection that the host opened last (and that is
// still up) in the calls that take an adapter index.
constexpr int kCurrentAdapter = -1;
// A command-channel frame gives the length of its message in 16 bits, so no
// message (6-byte header and data) is longer than kMaxFrameMessage, whatever
// its receiver takes; the simulator sends nothing longer.
constexpr size_t kMaxFrameMessage = 0xFFFF;
constexpr size_t kMaxMessageData = kMaxFrameMessage - 6;
// The firmware's own transmit buffer: the most data bytes of a message that
// it builds by itself (receive events), sized for hosts that take 4148 data
// bytes a message. Longer events go in segments; an OversizeReply fault or
// SendMessage sends more.
constexpr size_t kFirmwareMessageData = 4148;
// The most bytes of one 0xEF record-3 segment (the buffer less its 4-byte head).
constexpr size_t kMaxSegmentSize = kFirmwareMessageData - 4;

// One adapter port that the router lists and opens.
struct SAdapterConfig {
    uint8_t ucPortType = 1;                            // 1 USB, 2 Bluetooth
    std::string strPortName = "COM5";                  // the host opens "\\.\" + this name
    std::string strProductId = "813A";                 // listed only for discoveries of this product id
    bool bOpenable = true;                             // false: the router refuses the open (status 1)
    std::string strSerialNumber = "00012345A1B2C3D4";  // sub-command 7
    std::string strBrandId = "KVX";                    // sub-command 17
    std::string strFirmwareVersion = "5.00.12";        // sub-command 5
    std::string strHardwareVersion = "C.1";            // sub-command 2
    std::string strBootLoaderVersion = "1.04";         // sub-command 4
    std::string strHwErrorLog = "No errors";           // sub-command 15
    std::vector<uint8_t> vSelfTestCodes;               // sub-command 29 (empty: self-test passed)
    // Sub-command 30 texts by code; a code without an entry answers
    // "Self-test error 0x%02X".
    std::map<uint8_t, std::string> mapSelfTestTexts;
    uint8_t ucCrpLevel = 0;      // sub-command 22
    uint8_t ucClientId = 1;      // handed out by Register (0xFE -> 0xFD)
    std::string strDataStorage;  // sub-commands 19 (write) and 20 (read)
    // The CAN, ISO 15765 and J1939 servers refuse an Initialize that asks
    // for rate detection (0xFFFFFFFF), as an adapter on a silent bus does.
    bool bRefuseRateDetect = false;
};

// Reads an adapter list written as entries separated by ',', each
// "usb:NAME[:SERIAL[:closed]]" or "bt:NAME[:SERIAL[:closed]]" ("closed": the
// router refuses to open it); "none" is the empty list. Entries without a
// serial number get the default one with the last digit set to the entry's
// position. False (and vAdapters untouched) on a malformed text. The program
// kvx_simd and the router library take this text from KVX_ROUTER_ADAPTERS.
bool ParseAdapterList(const std::string& strText, std::vector<SAdapterConfig>& vAdapters);

// One message that the host sent on a command channel, decoded (requests,
// and the host's answers to the adapter's own requests).
struct SRequest {
    size_t nIndex = 0;          // position in the list, from 0
    int iAdapter = 0;           // index into the adapter list
    uint32_t ulConnection = 0;  // running number of the command connection, from 1
    uint8_t ucCommand = 0;
    uint8_t ucSequence = 0;
    uint8_t ucSource = 0;
    uint8_t ucDest = 0;
    std::vector<uint8_t> vData;
};

// One frame that the host sent on the control channel.
struct SControlRequest {
    size_t nIndex = 0;
    uint32_t ulConnection = 0;  // running number of the control connection, from 1
    uint8_t ucType = 0;         // 0x00 discovery, 0x01 open, 0x03 close, or anything received
    std::vector<uint8_t> vPayload;
    std::vector<uint8_t> vFrame;  // the whole frame as received (type, length, payload, sum)
};

// Selects requests; -1 in a field matches anything. Usable as the predicate
// of WaitForRequest. For control-channel faults only iCommand (the frame
// type) is looked at.
struct SRequestFilter {
    int iCommand = -1;
    int iDest = -1;        // server id (0xFE: the system manager)
    int iSubCommand = -1;  // first data byte (the sub-command of SysMngr IO_Control)
    int iSequence = -1;

    SRequestFilter() = default;
    explicit SRequestFilter(int iCmd, int iDst = -1, int iSub = -1, int iSeq = -1)
        : iCommand(iCmd), iDest(iDst), iSubCommand(iSub), iSequence(iSeq)
    {
    }
    bool operator()(const SRequest& request) const;
};

enum class EFault {
    ErrorReply,      // answer 0xFF with the request's sequence and vData as data; the
                     // request has no effect. Control channel: the reply's status is
                     // vData[0] (1 when vData is empty)
    NoReply,         // the request takes effect but is not answered
    LateReply,       // answered after ulDelayMs (by another thread; later requests are
                     // answered meanwhile)
    HoldReply,       // the reply is kept until ReleaseHeldReplies
    BadSum,          // the reply goes out with a wrong sum
    SplitReply,      // the reply goes out in TCP writes of nChunkSize bytes, 2 ms apart
    DropConnection,  // the connection is closed instead of answering; no effect
    OversizeReply,   // the reply's data are padded with zero bytes to nDataSize (at most
                     // kMaxMessageData), more than a host's receive buffer holds, so that
                     // the host must drop the message; the request takes effect.
                     // Command channel only
};

struct SFault {
    SRequestFilter filter;
    EFault eKind = EFault::ErrorReply;
    uint32_t ulTimes = 1;                // matches it applies to; 0: every match
    uint32_t ulDelayMs = 0;              // LateReply
    size_t nChunkSize = 1;               // SplitReply
    size_t nDataSize = kMaxMessageData;  // OversizeReply
    std::vector<uint8_t> vData;          // ErrorReply

    SFault() = default;
    SFault(const SRequestFilter& flt, EFault eFault, uint32_t ulCount = 1)
        : filter(flt), eKind(eFault), ulTimes(ulCount)
    {
    }
};

// The reply that the simulator is about to send; see SetRequestHook.
struct SReply {
    bool bSend = true;
    uint8_t ucCommand = 0;
    uint8_t ucSequence = 0;
    uint8_t ucSource = 0;
    uint8_t ucDest = 0;
    std::vector<uint8_t> vData;
};

// The ISO 15765-2 settings of one flow-control filter's link (IO_Control
// 5 to 9 of an ISO 15765 server); 0xFFFF in the transmit values: as the
// peer's flow control says.
struct SLinkSettings {
    uint8_t ucBs = 0;
    uint8_t ucStMin = 0;
    uint16_t usBsTx = 0xFFFF;
    uint16_t usStMinTx = 0xFFFF;
    uint8_t ucWftMax = 0;
};

// A server that the host opened with Server_Open (0xFA), and what it made
// of the host's set-up requests (Uninitialize clears them).
struct SServerInfo {
    uint8_t ucId = 0;
    uint8_t ucType = 0;
    uint8_t ucChannel = 0;  // the instance that Server_Open named
    bool bInitialized = false;
    std::vector<uint8_t> vInitialize;  // the data of the last accepted Initialize
    // Protocol servers: the rate of Initialize (a detected one as reported)
    // or of IO_Control 1, the data-phase rate of the CAN FD kinds, and the
    // echo of own messages.
    uint32_t ulRate = 0;
    uint32_t ulDataPhaseRate = 0;
    bool bLoopback = false;
    // The value bytes (those after the sub-command) of the last accepted
    // IO_Control of each sub-command.
    std::map<uint8_t, std::vector<uint8_t>> mapSettings;
    std::map<uint8_t, SLinkSettings> mapLinks;  // ISO 15765: by flow-control filter id
    // The multi-purpose server: its one-byte setting (-1 until set) and the
    // bytes of each LED command, in order.
    int iSetting = -1;
    std::vector<std::vector<uint8_t>> vLedCommands;
};

// One end of a simulated CAN bus: a pin pair of an adapter's vehicle
// connector, in J1962 pin numbers (6/14, 3/11, 12/13, 2/10, 1/9; 1/0 for
// the single-wire bus on pin 1). The CAN servers of the adapter sit on the
// pins of their server type and channel: CAN, ISO 15765 and J1939 (types
// 4, 8, 23) channels 1..5 on 6/14, 3/11, 12/13, 2/10, 1/9; fault-tolerant (5, 9)
// channels 1, 2 on 1/9, 3/11; CAN FD (6, 10) channels 1..3 on 6/14, 12/13,
// 1/9; single-wire (3, 7) channel 1 on pin 1. Servers on the same pins of
// the same adapter share one bus; JoinCanPorts wires further ports to it.
struct SCanPort {
    size_t nAdapter = 0;
    uint8_t ucPinA = 6;
    uint8_t ucPinB = 14;

    SCanPort() = default;
    SCanPort(size_t nAdp, uint8_t ucA, uint8_t ucB) : nAdapter(nAdp), ucPinA(ucA), ucPinB(ucB) {}
};

// One frame on a simulated CAN bus.
struct SCanFrame {
    size_t nIndex = 0;  // position in the traffic list, from 0
    SCanPort port;      // where it was sent
    uint32_t ulId = 0;
    bool b29Bit = false;
    bool bFdFormat = false;       // CAN FD frame
    bool bBitRateSwitch = false;  // CAN FD data phase at the data-phase rate
    bool bHighVoltage = false;    // single-wire wake-up
    std::vector<uint8_t> vData;   // 0..8 bytes, up to 64 for CAN FD
    uint8_t ucServerId = 0;       // the adapter server that sent it; 0: a vehicle node
    bool bPeriodic = false;       // sent by a periodic message of its server
    // Injected as the frame of another client of port.nAdapter (another
    // application on that adapter): the CAN servers of that adapter report
    // it with flag bit 6 (the echo of another client's frame).
    bool bOtherClient = false;
    uint32_t ulTimeStamp = 0;  // adapter time stamp, microseconds
};

// A J1939 message of more than eight bytes that the scripted J1939 node
// took from a bus by the transport protocol.
struct SJ1939Message {
    SCanPort port;
    uint8_t ucPriority = 0;
    uint32_t ulPgn = 0;
    uint8_t ucSource = 0;
    uint8_t ucDest = 0;
    std::vector<uint8_t> vData;
};

class CAdapterSim {
public:
    CAdapterSim();   // one USB adapter with the defaults of SAdapterConfig
    ~CAdapterSim();  // Stop()
    CAdapterSim(const CAdapterSim&) = delete;
    CAdapterSim& operator=(const CAdapterSim&) = delete;

    // --- life cycle -------------------------------------------------------
    // Serves the control channel on 127.0.0.1:usPort (0: an ephemeral port).
    bool Start(uint16_t usPort = kDefaultControlPort);
    // Closes every connection and listener and joins every thread.
    void Stop();
    uint16_t ControlPort() const;  // 0 when not started
    // Opens an adapter's command channel directly, as if the router had been
    // asked to open that port; answers its ephemeral port (0 on failure).
    // Needs no Start. The channel stays open until CloseCommandChannel or Stop.
    uint16_t OpenCommandChannel(size_t nAdapter = 0);
    void CloseCommandChannel(size_t nAdapter = 0);

    // --- configuration ----------------------------------------------------
    // Replaces the adapter list; takes effect for the next discovery and open.
    void SetAdapters(const std::vector<SAdapterConfig>& vAdapters);
    std::vector<SAdapterConfig> Adapters() const;
    // With it (the default), requests other than Register from a source id
    // that is not the registered client id are refused with 0xFF.
    void SetRequireRegistration(bool bRequire);
    // A request hook runs before the built-in firmware for every host
    // request (0xE0 aside). The reply comes pre-addressed
    // (response command, sequence echoed, source = the request's destination,
    // destination = the request's source, no data). Answer true to send
    // *reply as it stands (bSend false: nothing), false to let the built-in
    // firmware answer. Faults still apply afterwards. Null removes it.
    using FnRequestHook = std::function<bool(const SRequest& request, SReply& reply)>;
    void SetRequestHook(FnRequestHook fnHook);
    // Analog server pin values in mV (IO_Control [2, pin] reads them).
    // Defaults: pin 16 (battery) and pin 1 (ignition) 12000, others off.
    void SetAnalogValue(uint8_t ucPin, uint32_t ulValue);

    // --- fault injection --------------------------------------------------
    void AddFault(const SFault& fault);         // command channel
    void AddControlFault(const SFault& fault);  // control channel (filter.iCommand = frame type)
    void ClearFaults();
    // Sends held replies in the order they were held; answers how many went out.
    size_t ReleaseHeldReplies(size_t nMax = static_cast<size_t>(-1));
    size_t HeldReplyCount() const;
    // Every frame that the adapter sends afterwards goes out in TCP writes of
    // nChunkSize bytes, ulGapMs apart (0: whole frames, the default).
    void SetSplitWrites(size_t nChunkSize, uint32_t ulGapMs = 1);
    // Closes the command connection (the host sees the connection end).
    bool DropConnection(int iAdapter = kCurrentAdapter);
    // Closes every control connection.
    void DropControlConnections();

    // --- injection (each answers false when no host is connected) ---------
    // Size of the record-3 segments of segmented events (1..kMaxSegmentSize,
    // default kMaxSegmentSize).
    void SetSegmentSize(size_t nSize);
    // A receive event (0xEF, sequence 0) from a server to the client: one
    // record 1 when 1 + size fits in one message, otherwise record 2 and
    // records 3.
    bool SendEvent(uint8_t ucServerId, const std::vector<uint8_t>& vData, int iAdapter = kCurrentAdapter);
    // Always records 2 and 3, with the given event id.
    bool SendSegmentedEvent(uint8_t ucServerId, uint8_t ucEventId, const std::vector<uint8_t>& vData,
                            int iAdapter = kCurrentAdapter);
    // 0xF1 firmware event from the system manager, the text as data (no 0 byte).
    bool SendFirmwareEvent(const std::string& strText, int iAdapter = kCurrentAdapter);
    // 0xF5 device disconnected from the system manager, the text as data.
    bool SendDisconnect(const std::string& strText = "USB disconnected", int iAdapter = kCurrentAdapter);
    // Any message, framed correctly (start 0x14, the right sum), fields as
    // given; false too when vData is longer than kMaxMessageData.
    bool SendMessage(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucSource, uint8_t ucDest,
                     const std::vector<uint8_t>& vData, int iAdapter = kCurrentAdapter);
    // Bytes exactly as given (malformed frames, garbage).
    bool SendRaw(const std::vector<uint8_t>& vBytes, int iAdapter = kCurrentAdapter);

    // --- simulated CAN buses ----------------------------------------------
    // The CAN servers (types 3 to 10, and J1939 23 with its address claims
    // and transport protocol) put
    // what the host writes and what their periodic messages send on their
    // bus, and report the frames of the bus that their filters pass as
    // receive events. Each frame that a server
    // sends is confirmed to that server (flag bit 0, with bit 1 when its
    // loopback is on): by default in a receive event after the Write reply;
    // with SetConfirmInWriteReply(true) in the data of the Write reply.
    void SetConfirmInWriteReply(bool bInReply);
    // Wires two ports into one bus (false for pins that are no CAN port).
    bool JoinCanPorts(const SCanPort& portA, const SCanPort& portB);
    // The rate that Initialize reports when asked to detect it (default 500000).
    void SetCanBusRate(const SCanPort& port, uint32_t ulRate);
    // A vehicle node sends a frame on the bus of frame.port: every server on
    // that bus gets it. False for a port that is no CAN port, or an id or
    // data length that no CAN frame has.
    bool InjectCanFrame(const SCanFrame& frame);
    // A vehicle node that answers: called for every frame that a server
    // sends; the frames it answers go on the same bus, as injected ones.
    // Called without any lock of the simulator held. Null removes it.
    using FnCanNode = std::function<std::vector<SCanFrame>(const SCanFrame& frame)>;
    void SetCanNode(FnCanNode fnNode);
    // Makes the scripted engine controller (CUdsNode: UDS over ISO 15765-2,
    // and the OBD answers of CObdNode) and the scripted J1939 node
    // (CJ1939Node) the vehicle node, and the default serial nodes those of
    // the serial lines (SetSerialNodes).
    void SetUdsNode();
    // A J1939 contender: a node at ucAddress on the bus of port sends
    // Address Claimed with that NAME (8 bytes in bus order, byte 0 the least
    // significant). A J1939 server holding the address with a higher NAME
    // loses it. False for a port that is no CAN port.
    bool ClaimJ1939Address(const SCanPort& port, uint8_t ucAddress, const std::array<uint8_t, 8>& aucName);
    // What the scripted J1939 node of SetUdsNode received whole by the
    // transport protocol, in order: broadcasts (BAM) of any node, and the
    // connections (RTS/CTS) to its address 0x00. Empty without SetUdsNode.
    std::vector<SJ1939Message> J1939NodeMessages() const;
    // A message from the line of a server that has no simulated bus (K-line,
    // J1850, J1939 and the others): the server of that type and channel on
    // the adapter reports it when its filters pass it. False when no such
    // server is open.
    bool InjectServerMessage(uint8_t ucServerType, uint8_t ucChannel, const std::vector<uint8_t>& vMessage,
                             size_t nAdapter = 0);
    // Sets bus statistic ucStatistic (1..20, see CBusStatistics) to a value
    // in every server on the bus of port that is open now (the error
    // statistics stay 0 otherwise: the simulated bus has no faults); the
    // servers' own counting goes on from it. False for a port that is no
    // CAN port, an id out of range, or a bus without a server.
    bool SetBusStatistic(const SCanPort& port, uint8_t ucStatistic, uint32_t ulValue);
    // Every frame that went on a bus, in order (injected ones too).
    std::vector<SCanFrame> CanTraffic() const;
    void ClearCanTraffic();  // indexes go on
    bool WaitForCanFrame(const std::function<bool(const SCanFrame&)>& fnMatch, uint32_t ulTimeoutMs,
                         SCanFrame* pFound = nullptr, size_t nFrom = 0);

    // --- simulated serial lines -------------------------------------------
    // The serial servers (K-line, J1850 VPW and PWM, J1708, the echo-byte
    // server, SCI, DIAG H, GM UART) put what the host writes on their line
    // with its checksum or CRC, and report what comes from the line (checked
    // and without it) when their filters pass it; an own message is
    // confirmed as on CAN (SetConfirmInWriteReply holds for both). Five-baud
    // and fast initialisation are answered by the nodes; without an answer
    // the request is refused with reason 7.
    // Adds a vehicle node; the nodes of a kind are asked in the order added.
    void AddSerialNode(std::shared_ptr<ISerialNode> pNode);
    // Makes the default nodes the only ones on the serial lines: the K-line
    // engine controller (CKLineEcu), the J1850 VPW and PWM engine
    // controllers (CJ1850VpwNode, CJ1850PwmNode), the SCI, DIAG-H and GM UART
    // peers, the J1708 engine controller (CJ1708Node) and the echo-byte
    // controller (CJ2818Ecu).
    void SetSerialNodes();
    void ClearSerialNodes();
    // A node's message on message.line (after message.ulDelayMs), with its
    // indication: every server on that line gets it.
    void InjectSerialMessage(const SSerialMessage& message);
    // Every message that went on a serial line, in order (injected ones too).
    std::vector<SSerialMessage> SerialTraffic() const;
    void ClearSerialTraffic();  // indexes go on
    bool WaitForSerialMessage(const std::function<bool(const SSerialMessage&)>& fnMatch, uint32_t ulTimeoutMs,
                              SSerialMessage* pFound = nullptr, size_t nFrom = 0);

    // --- observation ------------------------------------------------------
    std::vector<SRequest> Requests() const;  // in order of arrival
    std::vector<SControlRequest> ControlRequests() const;
    void ClearRequests();  // both lists; indexes go on
    // Waits at most ulTimeoutMs for a message with nIndex >= nFrom that
    // matches (messages already received count; a null predicate matches
    // any); copies the first match to *pFound.
    bool WaitForRequest(const std::function<bool(const SRequest&)>& fnMatch, uint32_t ulTimeoutMs,
                        SRequest* pFound = nullptr, size_t nFrom = 0);
    bool WaitForControlRequest(const std::function<bool(const SControlRequest&)>& fnMatch, uint32_t ulTimeoutMs,
                               SControlRequest* pFound = nullptr, size_t nFrom = 0);
    // Waits until the adapter's command channel has a host connection.
    bool WaitForHostConnection(uint32_t ulTimeoutMs, int iAdapter = kCurrentAdapter);
    bool IsHostConnected(int iAdapter = kCurrentAdapter) const;
    bool IsCommandChannelOpen(size_t nAdapter) const;
    // The registered client id, or 0xFF when none.
    uint8_t ClientId(int iAdapter = kCurrentAdapter) const;
    // The open servers with what each made of its set-up requests.
    std::vector<SServerInfo> OpenServers(int iAdapter = kCurrentAdapter) const;
    // Frames from the host dropped for a bad sum, a wrong start byte, a
    // length out of range or a message whose size field disagrees.
    uint32_t BadFramesReceived() const;
    uint32_t ControlConnectionCount() const;  // accepted so far
    uint32_t CommandConnectionCount() const;  // accepted so far

private:
    std::unique_ptr<CSimCore> m_pCore;
};

}  // namespace kvxsim
