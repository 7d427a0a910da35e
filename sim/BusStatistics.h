// The bus statistics that a CAN, ISO 15765 or J1939 server keeps of its
// traffic, numbered 1 to 20 as the host reads them with IO_Control (CAN and
// J1939: 0x0B, ISO 15765: 0x13) [sub][1 read / 0 clear][id]. A read answers
// [sub][id][value]: ids 1, 2, 15 and 16 in one byte, 3 to 14 in four,
// 17 to 20 in two, big-endian. The simulated bus has no faults: the error
// statistics stay 0 until a test sets them.
//
// Not thread-safe: its server calls it under its own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvxsim {

class CBusStatistics {
public:
    enum EId : uint8_t {
        kBusState = 1,          // 0 error active, 1 error passive, 2 bus off
        kLastError = 2,         // the code of the last bus error, 0 none
        kFramesReceived = 3,    // every frame the server took off the bus
        kFramesSent = 4,        // every frame the server put on the bus
        kStdReceived = 5,       // 11-bit frames received
        kExtReceived = 6,       // 29-bit frames received
        kStdSent = 7,           // 11-bit frames sent
        kExtSent = 8,           // 29-bit frames sent
        kFramesFiltered = 9,    // received frames that no filter passed
        kEchoes = 10,           // own frames handed back to the host (loopback)
        kPeriodicSent = 11,     // frames of the periodic messages
        kSendErrors = 12,       // frames that did not get out
        kReceiveErrors = 13,    // damaged frames
        kBusErrors = 14,        // stuff, form, bit and acknowledge errors
        kTxErrorCounter = 15,   // the controller's transmit error counter
        kRxErrorCounter = 16,   // the controller's receive error counter
        kBusOffCount = 17,      // times the controller went bus off
        kRxOverruns = 18,       // frames lost to a full receive buffer
        kArbitrationLost = 19,  // arbitrations lost
        kPeakLoad = 20,         // highest bus load seen, in per mille
    };
    static constexpr uint8_t kFirst = kBusState;
    static constexpr uint8_t kLast = kPeakLoad;

    static bool IsValid(uint8_t ucId) { return ucId >= kFirst && ucId <= kLast; }
    // The width of a statistic in a read reply: 1, 2 or 4 bytes.
    static size_t Width(uint8_t ucId);

    void OnReceived(bool b29Bit);
    void OnSent(bool b29Bit);
    void Add(EId eId, uint32_t ulCount = 1);
    void Set(EId eId, uint32_t ulValue);

    uint32_t Value(uint8_t ucId) const;
    // Appends the value of a valid id in its width.
    void Read(uint8_t ucId, std::vector<uint8_t>& vOut) const;
    void Clear(uint8_t ucId);
    void ClearAll();

private:
    std::array<uint32_t, kLast + 1> m_aValues{};  // index 0 unused
};

}  // namespace kvxsim
