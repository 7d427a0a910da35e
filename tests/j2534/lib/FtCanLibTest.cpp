// Fault-tolerant CAN through the exports of the built libpassbridge.so
// against the adapter simulator: the physical channel on pins 1 and 9 at
// 125 kbit/s with frames both ways on its own bus, and an ISO 15765 logical
// channel over it in a UDS exchange with the simulated engine controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogicalChannelFixture.h"
#include "platform/Time.h"
#include "sim/UdsNode.h"

namespace {

using j2534libtest::Bytes;
using j2534libtest::Descriptor;
using j2534libtest::kWaitMs;
using j2534libtest::SIsoMsg;
using j2534libtest::STxSide;
using kvxsim::SCanFrame;
using kvxsim::SCanPort;

constexpr uint32_t kFtCanPs = 0x800F;
// The physical channel opens a server of this type; a logical channel over it opens one of the
// next type, which the tests count separately.
constexpr uint8_t kTypeFtCan = 5;
constexpr uint8_t kTypeFtIso15765 = 9;

// The identifier goes high byte first, as in the message buffer: 0x7E8 becomes 00 00 07 E8. The
// two upper bytes are fixed at zero, which is enough for 11 bits.
Bytes Id11(uint32_t ulId)
{
    return {0x00, 0x00, static_cast<uint8_t>(ulId >> 8), static_cast<uint8_t>(ulId)};
}

// Takes the first part by value and appends to that copy, so the caller's bytes stay as they were
// and calls can be nested.
Bytes Cat(Bytes vecFirst, const Bytes& vecSecond)
{
    vecFirst.insert(vecFirst.end(), vecSecond.begin(), vecSecond.end());
    return vecFirst;
}

class FtCanLibTest : public j2534libtest::LogicalChannelFixture {
protected:
    // The pins are taken by value because the resource needs a writable pointer to them; it points
    // into this parameter, which lives until Connect has returned.
    int32_t ConnectFt(std::vector<uint32_t> vecPins, uint32_t ulBaudRate, uint32_t* pulChannelID)
    {
        RESOURCE_STRUCT stResource{1, static_cast<uint32_t>(vecPins.size()), vecPins.data()};
        return Connect(m_ulDeviceID, kFtCanPs, 0, ulBaudRate, stResource, pulChannelID);
    }
    // A fault-tolerant CAN message or filter of 11-bit identifiers.
    static void FtMsg(SIsoMsg& msg) { msg.stMsg.ulProtocolID = kFtCanPs; }
};

TEST_F(FtCanLibTest, ChannelOnPins1And9At125kCarriesFramesOnItsOwnBus)
{
    struct SCase {
        const char* pszName;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        int32_t lResult;
    };
    // Each row has one thing wrong, the pins at a good rate or the rate on good pins, so the
    // status names the check that refused it.
    const SCase aCases[] = {
        {"dual-wire pins", {6, 14}, 125000, ERR_PIN_INVALID},
        {"dual-wire rate", {1, 9}, 500000, ERR_INVALID_BAUDRATE},
    };
    for (const SCase& c : aCases) {
        uint32_t ulRefused = 0;
        EXPECT_STATUS(c.lResult, ConnectFt(c.vecPins, c.ulBaudRate, &ulRefused)) << c.pszName;
    }
    EXPECT_TRUE(Servers(kTypeFtCan).empty());

    uint32_t ulFt = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectFt({1, 9}, 125000, &ulFt)) << LastError();
    EXPECT_EQ(Servers(kTypeFtCan).size(), 1u);
    EXPECT_EQ(GetConfig(ulFt, 0x01), 125000u);

    // Out: the frame goes on the bus of pins 1 and 9.
    SIsoMsg request(Cat(Id11(0x7DF), {0x02, 0x01, 0x00}));
    FtMsg(request);
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, QueueMsgs(ulFt, &request.stMsg, &ulCount)) << LastError();
    bool bSeen = false;
    // Polls for up to 200 times 10 ms, about two seconds, and goes through the whole traffic each
    // time. The pins are compared as well, since the identifier and data alone would also match a
    // frame on another bus.
    for (int i = 0; i < 200 && !bSeen; ++i) {
        for (const SCanFrame& frame : m_sim.CanTraffic()) {
            bSeen = bSeen || (frame.ulId == 0x7DF && frame.port.ucPinA == 1 && frame.port.ucPinB == 9 &&
                              frame.vData == Bytes{0x02, 0x01, 0x00});
        }
        if (!bSeen) {
            plat::SleepMs(10);
        }
    }
    EXPECT_TRUE(bSeen) << "the written frame on pins 1 and 9";

    // In: only frames of its own bus, as fault-tolerant CAN messages.
    SIsoMsg mask(Id11(0));
    FtMsg(mask);
    uint32_t ulFilterID = 0;
    // An all-zero mask compares no bits, so the filter passes every identifier. Whatever is kept
    // out below is kept out because of its bus.
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(ulFt, PASS_FILTER, &mask.stMsg, &mask.stMsg, &ulFilterID)) << LastError();
    // The same identifier goes to both buses, the foreign one first. The last data byte is the
    // port's first pin, 6 or 1, and tells which frame was read.
    for (const SCanPort& port : {SCanPort(0, 6, 14), SCanPort(0, 1, 9)}) {
        SCanFrame frame;
        frame.port = port;
        frame.ulId = 0x7E8;
        frame.vData = {0x03, 0x41, 0x00, port.ucPinA};
        ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    }
    SIsoMsg read({}, 64);
    // Messages marked as transmitted, such as one for the request above, are passed over, ten
    // reads at most. The count is set anew each time because ReadMsgs overwrites it.
    for (int i = 0; i < 10; ++i) {
        ulCount = 1;
        ASSERT_STATUS(STATUS_NOERROR, ReadMsgs(ulFt, &read.stMsg, &ulCount, kWaitMs)) << LastError();
        ASSERT_EQ(ulCount, 1u);
        if ((read.stMsg.ulRxStatus & TX_MSG_TYPE) == 0) {
            break;
        }
    }
    EXPECT_EQ(read.stMsg.ulProtocolID, kFtCanPs);
    // The final 0x01 is the pin marker; a frame from pins 6 and 14 would end in 0x06.
    EXPECT_EQ(read.Data(), Cat(Id11(0x7E8), {0x03, 0x41, 0x00, 0x01}));
    ulCount = 1;
    EXPECT_STATUS(ERR_BUFFER_EMPTY, ReadMsgs(ulFt, &read.stMsg, &ulCount, 50)) << "nothing from pins 6 and 14";
}

TEST_F(FtCanLibTest, LogicalChannelReadsTheVinFromTheEngineController)
{
    m_sim.SetUdsNode();
    uint32_t ulFt = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectFt({1, 9}, 125000, &ulFt)) << LastError();
    // The first identifier is the one the answer comes from, the second the one the request is
    // written to. A result of 0 means that no channel was opened.
    const uint32_t ulEngine = OpenLogical(ulFt, Descriptor(0x7E8, 0x7E0));
    ASSERT_NE(ulEngine, 0u);
    EXPECT_EQ(Servers(kTypeFtIso15765).size(), 1u);

    ASSERT_STATUS(STATUS_NOERROR, Write(ulEngine, Cat(Id11(0x7E0), {0x22, 0xF1, 0x90}), 41)) << LastError();
    std::vector<STxSide> vecTxSide;
    // Sorts what is read: received messages are returned, those of the transmit side go to
    // vecTxSide. The answer and the indication can so be checked without regard to their order.
    const std::vector<Bytes> vecReceived = ReadReceived(ulEngine, kWaitMs, &vecTxSide);
    const std::string strVin = kvxsim::CUdsNode::kVin;
    ASSERT_EQ(vecReceived.size(), 1u);
    // UDS service 0x22 is answered with 0x22 + 0x40 = 0x62 and the same data identifier F1 90.
    // With a VIN of 17 characters that makes 20 bytes, more than one CAN frame holds, yet it must
    // arrive as a single message.
    EXPECT_EQ(vecReceived[0], Cat(Cat(Id11(0x7E8), {0x62, 0xF1, 0x90}), Bytes(strVin.begin(), strVin.end())));
    ASSERT_FALSE(vecTxSide.empty()) << "the request's transmit indication";
    // The indication reports the outcome in its status bits and carries no data, not even the
    // identifier.
    EXPECT_EQ(vecTxSide[0].stMsg.ulDataSize, 0u);
    EXPECT_NE(vecTxSide[0].stMsg.ulRxStatus & TX_INDICATION_SUCCESS, 0u);
}

}  // namespace
