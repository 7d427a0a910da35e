// The fixture of the ISO 15765 logical-channel tests through the loaded
// library: the logical-channel exports, a CAN channel on pins 6 and 14, the
// descriptor of an address pair, messages with buffers of their own, and
// reads that set the transmit indications and echoes apart from what the
// channel received.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "LibChannelFixture.h"

namespace j2534libtest {

using devicetest::Bytes;

using FnLogicalConnect = int32_t (*)(uint32_t, uint32_t, uint32_t, void*, uint32_t*);
using FnLogicalDisconnect = int32_t (*)(uint32_t);
using FnSelect = int32_t (*)(SCHANNELSET*, uint32_t, uint32_t);

// Firmware requests and the ISO 15765 server type, as the simulator records them.
constexpr uint8_t kStartFilter = 13;
constexpr uint8_t kStopFilter = 15;
constexpr uint8_t kIoControl = 19;
constexpr uint8_t kTypeIso15765 = 8;
// Configuration parameters of the logical channel.
constexpr uint32_t kParamBS = 0x1E;
constexpr uint32_t kParamSTmin = 0x1F;
constexpr uint32_t kParamBS_TX = 0x22;
constexpr uint32_t kParamSTMIN_TX = 0x23;
constexpr uint32_t kParamWftMax = 0x25;
constexpr uint32_t kParamLoopback = 0x31;
constexpr uint32_t kWaitMs = 2000;
// The buffer of a read: a whole message with the extended address fits.
constexpr size_t kReadBuffer = 4200;

// A descriptor of 11- or 29-bit identifiers; ucLocalExt and ucRemoteExt are
// the extended address bytes (used with ISO15765_ADDR_TYPE in the flags).
inline ISO15765_CHANNEL_DESCRIPTOR Descriptor(uint32_t ulLocal, uint32_t ulRemote, uint32_t ulLocalFlags = 0,
                                              uint32_t ulRemoteFlags = 0, uint8_t ucLocalExt = 0,
                                              uint8_t ucRemoteExt = 0)
{
    ISO15765_CHANNEL_DESCRIPTOR stDescriptor{};
    stDescriptor.ulLocalTxFlags = ulLocalFlags;
    stDescriptor.ulRemoteTxFlags = ulRemoteFlags;
    for (int i = 0; i < 4; ++i) {
        stDescriptor.aucLocalAddress[i] = static_cast<uint8_t>(ulLocal >> (24 - 8 * i));
        stDescriptor.aucRemoteAddress[i] = static_cast<uint8_t>(ulRemote >> (24 - 8 * i));
    }
    stDescriptor.aucLocalAddress[4] = ucLocalExt;
    stDescriptor.aucRemoteAddress[4] = ucRemoteExt;
    return stDescriptor;
}

// A logical-channel message with its own buffer.
struct SIsoMsg {
    std::vector<uint8_t> vecData;
    PASSTHRU_MSG stMsg{};

    explicit SIsoMsg(const Bytes& vecBytes = {}, size_t nBuffer = 64) : vecData(vecBytes)
    {
        vecData.resize(std::max(nBuffer, vecBytes.size()));
        stMsg.ulProtocolID = ISO15765_LOGICAL;
        stMsg.ulDataSize = static_cast<uint32_t>(vecBytes.size());
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecData.size());
        stMsg.pucDataBuffer = vecData.data();
    }
    SIsoMsg(const SIsoMsg&) = delete;
    SIsoMsg& operator=(const SIsoMsg&) = delete;
    Bytes Data() const
    {
        return Bytes(vecData.begin(),
                     vecData.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(stMsg.ulDataSize, vecData.size())));
    }
};

// A transmit indication or echo as a read delivered it.
struct STxSide {
    PASSTHRU_MSG stMsg;
    Bytes vecData;
};

class LogicalChannelFixture : public LibChannelFixture {
protected:
    void SetUp() override
    {
        LibChannelFixture::SetUp();
        LogicalConnect = Export<FnLogicalConnect>("PassThruLogicalConnect");
        LogicalDisconnect = Export<FnLogicalDisconnect>("PassThruLogicalDisconnect");
        Select = Export<FnSelect>("PassThruSelect");
    }
    void TearDown() override
    {
        m_sim.SetCanNode(nullptr);
        LibChannelFixture::TearDown();
    }
    // A CAN channel on pins 6 and 14 at 500 kbit/s.
    uint32_t ConnectCan(uint32_t ulFlags = 0)
    {
        std::vector<uint32_t> vecPins{6, 14};
        RESOURCE_STRUCT stResource{1, 2, vecPins.data()};
        uint32_t ulChannelID = 0;
        EXPECT_STATUS(STATUS_NOERROR, Connect(m_ulDeviceID, CAN, ulFlags, 500000, stResource, &ulChannelID))
            << LastError();
        return ulChannelID;
    }
    uint32_t OpenLogical(uint32_t ulPhysical, uint32_t ulLocal, uint32_t ulRemote)
    {
        ISO15765_CHANNEL_DESCRIPTOR stDescriptor = Descriptor(ulLocal, ulRemote);
        return OpenLogical(ulPhysical, stDescriptor);
    }
    uint32_t OpenLogical(uint32_t ulPhysical, ISO15765_CHANNEL_DESCRIPTOR stDescriptor)
    {
        uint32_t ulChannelID = 0;
        EXPECT_STATUS(STATUS_NOERROR, LogicalConnect(ulPhysical, ISO15765_LOGICAL, 0, &stDescriptor, &ulChannelID))
            << LastError();
        return ulChannelID;
    }
    int32_t Write(uint32_t ulChannelID, const Bytes& vecBytes, uint32_t ulHandle = 0, uint32_t ulTxFlags = 0)
    {
        SIsoMsg msg(vecBytes);
        msg.stMsg.ulMsgHandle = ulHandle;
        msg.stMsg.ulTxFlags = ulTxFlags;
        uint32_t ulCount = 1;
        return QueueMsgs(ulChannelID, &msg.stMsg, &ulCount);
    }
    // Reads until a message that is not a transmit indication or echo
    // arrives, or a read with ulTimeout brings nothing; the others go to
    // *pvecTxSide when given.
    std::vector<Bytes> ReadReceived(uint32_t ulChannelID, uint32_t ulTimeout,
                                    std::vector<STxSide>* pvecTxSide = nullptr)
    {
        std::vector<Bytes> vecReceived;
        for (;;) {
            SIsoMsg msg({}, kReadBuffer);
            uint32_t ulCount = 1;
            const int32_t lStatus = ReadMsgs(ulChannelID, &msg.stMsg, &ulCount, ulTimeout);
            if (lStatus != STATUS_NOERROR || ulCount == 0) {
                return vecReceived;
            }
            EXPECT_EQ(msg.stMsg.ulProtocolID, static_cast<uint32_t>(ISO15765_LOGICAL));
            if ((msg.stMsg.ulRxStatus & (TX_MSG_TYPE | TX_INDICATION_SUCCESS)) != 0) {
                if (pvecTxSide != nullptr) {
                    pvecTxSide->push_back({msg.stMsg, msg.Data()});
                }
                continue;
            }
            vecReceived.push_back(msg.Data());
            return vecReceived;
        }
    }
    std::vector<kvxsim::SRequest> SentToIso(uint8_t ucCommand) const
    {
        std::vector<kvxsim::SRequest> vecSent;
        const std::vector<uint8_t> vecServers = Servers(kTypeIso15765);
        for (const kvxsim::SRequest& request : Sent(ucCommand)) {
            if (std::find(vecServers.begin(), vecServers.end(), request.ucDest) != vecServers.end()) {
                vecSent.push_back(request);
            }
        }
        return vecSent;
    }

    FnLogicalConnect LogicalConnect = nullptr;
    FnLogicalDisconnect LogicalDisconnect = nullptr;
    FnSelect Select = nullptr;
};

}  // namespace j2534libtest
