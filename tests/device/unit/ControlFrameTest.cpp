// The control channel's frames, byte for byte, and the discovery reply's
// records.
#include <gtest/gtest.h>

#include "DeviceTestSupport.h"
#include "device/ControlFrame.h"

namespace {

using devicetest::Bytes;

// A frame is a type byte, a two-byte payload length with the high byte first, the payload and a
// sum byte.
TEST(ControlFrameTest, RequestsHaveTheirExactBytes)
{
    struct SCase {
        const char* pszName;
        Bytes vecActual;
        Bytes vecExpected;
    };
    // The last byte is the low byte of the sum of all bytes before it. The bytes of the scan
    // request add up to 0x1DA, which gives 0xDA, and those of the open to 0x262, which gives 0x62.
    // Close has no payload, so its sum equals its type, 3.
    const SCase aCases[] = {
        {"scan discovery, selector 1, port type 0",
         CControlFrame::BuildDiscovery(1, 0),
         {0x00, 0x00, 0x0A, 0x00, 0x31, 0x46, 0x43, 0x39, 0x00, 0x38, 0x31, 0x33, 0x41, 0xDA}},
        {"open of \\\\.\\COM5 over USB",
         CControlFrame::BuildOpen("\\\\.\\COM5", 1),
         {0x01, 0x00, 0x0A, 0x01, 0x5C, 0x5C, 0x2E, 0x5C, 0x43, 0x4F, 0x4D, 0x35, 0x00, 0x62}},
        {"close", CControlFrame::BuildClose(), {0x03, 0x00, 0x00, 0x03}},
    };
    for (const SCase& c : aCases) {
        EXPECT_EQ(c.vecActual, c.vecExpected) << c.pszName;
    }
}

TEST(ControlFrameTest, ModelSelectorChoosesProductIdAndDisplayName)
{
    struct SCase {
        int32_t lSelector;
        const char* pszProduct;
        const char* pszUsbName;
        const char* pszBtName;
    };
    // Selectors without a model of their own, here 0 and 7, fall back to the same product id and
    // name.
    const SCase aCases[] = {
        {1, "813A", "KVX ZV-USB-123", "KVX ZV-BT-123"},   {2, "82BE", "Corvat-USB-123", "Corvat-BT-123"},
        {3, "82BF", "Moriel-USB-123", "Moriel-BT-123"},   {0, "8139", "Ternova-USB-123", "Ternova-BT-123"},
        {7, "8139", "Ternova-USB-123", "Ternova-BT-123"},
    };
    for (const SCase& c : aCases) {
        const Bytes vecFrame = CControlFrame::BuildDiscovery(c.lSelector, 2);
        ASSERT_EQ(vecFrame.size(), 14u);
        // The product id is sent as four text characters, the last of the payload: bytes 9 to 12,
        // just before the sum in byte 13.
        EXPECT_EQ(std::string(vecFrame.begin() + 9, vecFrame.begin() + 13), c.pszProduct) << c.lSelector;
        EXPECT_EQ(vecFrame[3], 2) << "port type";
        EXPECT_EQ(CControlFrame::DisplayName(c.lSelector, 1, "123"), c.pszUsbName);
        EXPECT_EQ(CControlFrame::DisplayName(c.lSelector, 2, "123"), c.pszBtName);
    }
}

TEST(ControlFrameTest, DiscoveryReplyRecordsInOrder)
{
    // status 0, USB "COM5", Bluetooth "rfcomm0"
    const Bytes vecPayload = {0x00, 0x01, 'C', 'O', 'M', '5', 0x00, 0x02, 'r', 'f', 'c', 'o', 'm', 'm', '0', 0x00};
    // The payload is a status byte followed by records, each a port type byte and a name ended by
    // a zero. The zero is the only separator, so the second record starts right behind it.
    const Bytes vecFrame = CControlFrame::Build(0x10, vecPayload.data(), vecPayload.size());
    const std::vector<SCONTROL_PORT> vecPorts = CControlFrame::ParseDiscoveryPorts(vecFrame);
    ASSERT_EQ(vecPorts.size(), 2u);
    EXPECT_EQ(vecPorts[0].ucPortType, 1);
    EXPECT_EQ(vecPorts[0].strPortName, "COM5");
    EXPECT_EQ(vecPorts[1].ucPortType, 2);
    EXPECT_EQ(vecPorts[1].strPortName, "rfcomm0");

    // A status byte alone is a valid reply with no ports, not an error.
    const Bytes vecEmpty = {0x00};
    EXPECT_TRUE(CControlFrame::ParseDiscoveryPorts(CControlFrame::Build(0x10, vecEmpty.data(), 1)).empty());
}

TEST(ControlFrameTest, ReplyDecodingTakesWholeFramesOnly)
{
    // The payload is the status and then the command port, high byte first: 0x1B and 0x5A give
    // 0x1B5A. With three header bytes and the sum the frame has 7 bytes.
    const Bytes vecOpen = CControlFrame::Build(CONTROL_OPEN_REPLY, Bytes{0x00, 0x1B, 0x5A}.data(), 3);
    Bytes vecBadSum = vecOpen;
    // Only the sum is changed, so nothing but the sum check can reject this frame.
    vecBadSum.back() ^= 0x55;
    struct SCase {
        const char* pszName;
        Bytes vecBytes;
        EControlParse eExpected;
        // For an incomplete frame this is the size needed, not the size present: 7 when only the
        // sum is missing, and 3, the header, when the length itself cannot be read yet.
        size_t nFrame;
        uint8_t ucStatus;
        // True only if the status is 0 and both port bytes are there. The refused reply carries a
        // port, which must not be reported.
        bool bCommandPort;
    };
    const SCase aCases[] = {
        {"open reply with its command port", vecOpen, EControlParse::Reply, 7, 0x00, true},
        {"open reply refused", CControlFrame::Build(CONTROL_OPEN_REPLY, Bytes{0x05, 0x1B, 0x5A}.data(), 3),
         EControlParse::Reply, 7, 0x05, false},
        {"open reply without a port", CControlFrame::Build(CONTROL_OPEN_REPLY, Bytes{0x00, 0x1B}.data(), 2),
         EControlParse::Reply, 6, 0x00, false},
        {"close reply without payload", CControlFrame::Build(CONTROL_CLOSE_REPLY, nullptr, 0), EControlParse::Reply, 4,
         0x00, false},
        {"bad sum", vecBadSum, EControlParse::BadSum, 7, 0x00, false},
        {"a request's type is skipped whole", CControlFrame::BuildClose(), EControlParse::Skipped, 4, 0x00, false},
        {"open reply less its sum", Bytes(vecOpen.begin(), vecOpen.end() - 1), EControlParse::NeedMore, 7, 0x00, false},
        {"type and one length byte", Bytes{CONTROL_OPEN_REPLY, 0x00}, EControlParse::NeedMore, 3, 0x00, false},
    };
    for (const SCase& c : aCases) {
        // Bytes of the next frame behind this one are not part of it.
        Bytes vecStream = c.vecBytes;
        // The incomplete cases stay as they are, because bytes added behind them would be taken as
        // their missing part.
        if (c.eExpected != EControlParse::NeedMore) {
            vecStream.insert(vecStream.end(), {CONTROL_CLOSE_REPLY, 0x00});
        }
        size_t nFrame = 0;
        SCONTROL_REPLY reply;
        EXPECT_EQ(CControlFrame::ParseReply(vecStream.data(), vecStream.size(), &nFrame, &reply), c.eExpected)
            << c.pszName;
        EXPECT_EQ(nFrame, c.nFrame) << c.pszName;
        EXPECT_EQ(reply.ucStatus, c.ucStatus) << c.pszName;
        EXPECT_EQ(reply.bCommandPort, c.bCommandPort) << c.pszName;
        if (c.bCommandPort) {
            EXPECT_EQ(reply.usCommandPort, 0x1B5A) << c.pszName;
        }
    }
}

}  // namespace
