// What the write, filter and periodic tests of the RP1210 device share: the
// message flags by name, a message over a byte vector, and an open device on
// the simulator with channels connected as an RP1210 channel connects them.
#pragma once

#include <cstdint>
#include <ios>
#include <vector>

#include "Rp1210DeviceSim.h"
#include "common/J2534Defs.h"
#include "sim/AdapterSim.h"
#include "tests/support/StatusNames.h"

namespace rp1210tx {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNoWait = 0x01;  // ulRxStatus bit 0 of a message to send
constexpr uint32_t kPad = 0x40;
constexpr uint32_t kExtAddr = 0x80;
constexpr uint32_t k29Bit = 0x100;
constexpr uint32_t kNoChecksum = 0x200;
constexpr uint32_t kHighVoltage = 0x400;
constexpr uint32_t kBrs = 0x80000;
constexpr uint32_t kFd = 0x100000;
constexpr uint32_t kSciMode = 0x400000;
constexpr uint32_t kSciVoltage = 0x800000;

// A message whose data are vecData's bytes (which must outlive it).
inline PASSTHRU_MSG Msg(uint32_t ulProtocolID, uint32_t ulTxFlags, Bytes& vecData, uint32_t ulRxStatus = 0)
{
    PASSTHRU_MSG msg{};
    msg.ulProtocolID = ulProtocolID;
    msg.ulRxStatus = ulRxStatus;
    msg.ulTxFlags = ulTxFlags;
    msg.ulDataSize = static_cast<uint32_t>(vecData.size());
    msg.pucDataBuffer = vecData.data();
    return msg;
}

inline void DropMessage(PASSTHRU_MSG*, CProtocolBase*) {}

class CTxDeviceSim : public rp1210test::CRp1210DeviceSim {
protected:
    // A channel of the protocol (both identifier widths by default).
    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulFlags = 0x800, uint32_t ulRate = 500000)
    {
        uint32_t ulChannel = 0;
        EXPECT_STATUS(STATUS_NOERROR,
                      Device().vConnectProtocol(ulProtocolID, ulFlags, ulRate, &DropMessage, nullptr, &ulChannel, 0))
            << std::hex << ulProtocolID << " " << rp1210test::LastError();
        return ulChannel;
    }
    // The data of the requests of a command that reached the adapter from nFrom on.
    std::vector<Bytes> Sent(uint8_t ucCommand, size_t nFrom)
    {
        std::vector<Bytes> vecSent;
        for (const kvxsim::SRequest& request : Sim().Requests()) {
            if (request.nIndex >= nFrom && request.ucCommand == ucCommand) {
                vecSent.push_back(request.vData);
            }
        }
        return vecSent;
    }
    // Where the requests sent from now on start.
    size_t NextRequest()
    {
        const std::vector<kvxsim::SRequest> vecRequests = Sim().Requests();
        return vecRequests.empty() ? 0 : vecRequests.back().nIndex + 1;
    }
};

}  // namespace rp1210tx
