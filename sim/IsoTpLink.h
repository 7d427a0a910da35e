// One ISO 15765-2 transport link on a simulated CAN bus: the frames that
// one node receives on one id and sends on another (11 or 29 bits, with an
// optional extended address byte in front of every frame's PCI). The
// adapter firmware runs one per flow-control filter of an ISO 15765 server;
// the scripted vehicle node one per tester address. The link segments a
// message into a single frame or a first frame and consecutive frames,
// paced by the peer's flow control, and reassembles the peer's messages,
// answering their first frames with flow control of its own.
//
// Frames (classic CAN; with an extended address every frame starts with
// that byte, so each carries one data byte less):
//   SF  [0L][data]             L 1..7 (1..6 with an extended address)
//   FF  [1L LL][data]          12-bit length 8..4095 (7..4095 extended)
//   CF  [2N][data]             N 1..15, 0, 1, ... (the FF counts as 0)
//   FC  [3S][BS][STmin]        S 0 continue, 1 wait, 2 overflow
// With padding every frame is filled to 8 bytes with the pad byte; without
// it a frame ends with its data.
//
// Over CAN FD (ISO 15765-2:2016) a message's frames are CAN FD frames (with
// the bit-rate switch as the sender asks) up to TX_DL bytes long (8..64):
//   SF  [00][L][data]          escape form, L 8..TX_DL-2 (one less extended);
//                              shorter messages keep the classic form
//   FF  [10 00][L 4][data]     escape form for lengths above 4095
//   CF                         filled up to TX_DL
// A frame longer than 8 bytes is filled with the pad byte to the next CAN FD
// length (12, 16, 20, 24, 32, 48, 64) whether or not padding is asked for.
// The flow control that the link sends is a CAN FD frame when the message
// it answers came in CAN FD frames. A receiver takes both forms from frames
// of any length. STmin 0..0x7F ms, 0xF1..0xF9 100..900 us;
// the reserved values count as 0x7F ms. A transmit waits at most
// kTimeoutMs for each flow control (N_Bs) and gives up after more WAIT
// frames in a row than the WFT_MAX setting; a reception is dropped when
// kTimeoutMs pass without its next consecutive frame (N_Cr), or on a
// consecutive frame out of sequence. Messages handed over while a transmit
// runs wait their turn.
//
// Threads: every call may come from any thread; the timers run on the
// scheduler's thread. The link calls its hooks and puts frames on the bus
// with no lock of its own held; it takes no other lock under its own but
// the scheduler's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/AdapterSim.h"

namespace kvxsim {

class CPeriodicScheduler;

class CIsoTpLink : public std::enable_shared_from_this<CIsoTpLink> {
public:
    static constexpr size_t kMaxLength = 4095;
    static constexpr size_t kMaxFdLength = 0xFFFF;  // over CAN FD, with the escape first frame
    static constexpr size_t kClassicFrameSize = 8;
    static constexpr size_t kMaxFdFrameSize = 64;
    static constexpr uint32_t kTimeoutMs = 1000;
    static constexpr uint16_t kUsePeers = 0xFFFF;  // BS_TX / STMIN_TX: the peer's value

    enum class EEnd { Sent, TimedOut, Overflow, TooManyWaits, Stopped };

    struct SAddress {
        uint32_t ulRxId = 0;
        uint32_t ulTxId = 0;
        bool b29Bit = false;
        bool bExtAddress = false;
        uint8_t ucRxExt = 0;  // the address byte of the frames received
        uint8_t ucTxExt = 0;  // the address byte of the frames sent
    };
    struct SParams {
        uint8_t ucBs = 0;     // of the flow control sent
        uint8_t ucStMin = 0;  // of the flow control sent
        uint16_t usBsTx = kUsePeers;
        uint16_t usStMinTx = kUsePeers;
        uint8_t ucWftMax = 0;  // WAIT frames accepted in a row
        bool bPadFlowControl = false;
        uint8_t ucPadByte = 0;
        uint8_t ucTxDl = kClassicFrameSize;  // TX_DL of the CAN FD transmits: 8..64
    };
    // How a message goes on the bus.
    struct SFormat {
        bool bPad = false;
        bool bFd = false;   // CAN FD frames, TX_DL long
        bool bBrs = false;  // with the bit-rate switch
    };
    struct SHooks {
        std::function<void(const SCanFrame&)> fnSend;      // puts a frame on the bus
        std::function<void(size_t nLength)> fnFirstFrame;  // a multi-frame message begins
        // A whole message came in; bUnpadded: a frame of it was shorter than 8 bytes.
        std::function<void(std::vector<uint8_t>, bool bUnpadded)> fnMessage;
    };
    using FnEnd = std::function<void(EEnd)>;

    CIsoTpLink(CPeriodicScheduler& scheduler, const SAddress& address, SHooks hooks);
    ~CIsoTpLink();
    CIsoTpLink(const CIsoTpLink&) = delete;
    CIsoTpLink& operator=(const CIsoTpLink&) = delete;

    const SAddress& Address() const { return m_address; }
    void SetParams(const SParams& params);
    // The largest payload of a single frame.
    size_t SingleFrameMax() const { return m_address.bExtAddress ? 6 : 7; }
    // Queues a message (1..kMaxLength bytes; false otherwise). fnEnd runs
    // when its transfer ends; on success just before its last frame goes
    // on the bus, so that whoever learns of the end does so before any
    // answer to the message.
    bool Transmit(std::vector<uint8_t> vPayload, bool bPad, FnEnd fnEnd)
    {
        SFormat format;
        format.bPad = bPad;
        return Transmit(std::move(vPayload), format, std::move(fnEnd));
    }
    // The same in the given format (up to kMaxFdLength bytes over CAN FD).
    bool Transmit(std::vector<uint8_t> vPayload, const SFormat& format, FnEnd fnEnd);
    // The frame format of the peer's last message (not its padding).
    SFormat PeerFormat() const;
    // The CAN FD frame length that holds nSize bytes: nSize up to 8, else
    // the next of 12, 16, 20, 24, 32, 48, 64 (0 above 64).
    static size_t FdFrameLength(size_t nSize);
    // A frame that the caller found to carry the receive id: flow control
    // for the transmit, or a frame of the peer's message.
    void OnFrame(const SCanFrame& frame);
    // Ends every transfer and timer without telling anyone.
    void Stop();

    static uint32_t StMinMicros(uint8_t ucStMin);

private:
    enum class ETx { Idle, WaitFlowControl, Sending };
    struct STx {
        std::vector<uint8_t> vPayload;
        SFormat format;
        FnEnd fnEnd;
    };
    using Actions = std::vector<std::function<void()>>;

    SCanFrame MakeFrame(const uint8_t* pPci, size_t nPci, const uint8_t* pData, size_t nData,
                        const SFormat& format) const;
    // Under m_mutex: the length of the frames of a transmit.
    size_t TxFrameSize(const STx& tx) const;
    // Under m_mutex: starts the next queued message if the link is idle.
    void StartNext(Actions& vActions);
    void EndTransmit(EEnd eEnd, Actions& vActions);
    void SendNextConsecutive(uint64_t ullGeneration);
    void OnFlowControl(const uint8_t* pPci, size_t nSize, Actions& vActions);
    void OnData(const uint8_t* pPci, size_t nSize, const SCanFrame& frame, Actions& vActions);
    void SendFlowControl(Actions& vActions);
    // Under m_mutex: a timer of the current transmit or reception step.
    void ArmTx(uint32_t ulDelayUs, bool bTimeout);
    void ArmRx();
    void OnTxTimer(uint64_t ullGeneration, bool bTimeout);
    void OnRxTimeout(uint64_t ullGeneration);
    static void Run(const Actions& vActions);

    CPeriodicScheduler& m_scheduler;
    const SAddress m_address;
    const SHooks m_hooks;

    mutable std::mutex m_mutex;
    SParams m_params;
    bool m_bStopped = false;
    // Transmit.
    std::deque<STx> m_dqQueue;  // front: the current one while not Idle
    ETx m_eTx = ETx::Idle;
    size_t m_nTxOffset = 0;
    uint8_t m_ucTxSequence = 0;
    uint8_t m_ucTxBs = 0;
    uint8_t m_ucTxStMin = 0;
    size_t m_nTxInBlock = 0;
    unsigned m_uWaits = 0;
    uint64_t m_ullTxGeneration = 0;
    uint64_t m_ullTxTimer = 0;
    // Reception.
    bool m_bReceiving = false;
    std::vector<uint8_t> m_vRxPayload;
    size_t m_nRxLength = 0;
    bool m_bRxShortFrame = false;
    uint8_t m_ucRxSequence = 0;
    size_t m_nRxInBlock = 0;
    uint64_t m_ullRxGeneration = 0;
    uint64_t m_ullRxTimer = 0;
    SFormat m_peerFormat;  // of the peer's last single or first frame
};

}  // namespace kvxsim
