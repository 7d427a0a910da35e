// The RP1210 device's protocol connections: the protocol rows, the
// Initialize data they send, the pin groups, and the pin accounting shared
// with the J2534 device.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/DataLogFile.h"
#include "common/J2534Defs.h"
#include "device/ConnectionRecords.h"
#include "device/ConnectionRows.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210ProtocolRows.h"
#include "rp1210/LastError.h"
#include "tests/rp1210/Rp1210DeviceSim.h"
#include "tests/support/StatusNames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the Initialize payload for a protocol the way its row lays it out. An id without a row
// gives an empty vector, which then fails the comparison instead of dereferencing null.
Bytes InitializeData(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulRate)
{
    const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(ulProtocolID);
    if (pRow == nullptr) {
        return {};
    }
    uint8_t aucData[kInitDataMax];
    // The data phase rate is passed for each row, but in the table below it shows up only in the
    // CAN FD, ISO 15765 FD and J1939 FD payloads, as their last four bytes.
    const uint16_t usLength = BuildInitializeData(*pRow, ulFlags, ulRate, kRp1210DataPhaseRate, 0, aucData);
    return Bytes(aucData, aucData + usLength);
}

// One served protocol id with the server cell it must open, given by type and channel, and the
// bytes its Initialize must carry.
struct SServedCase {
    uint32_t ulProtocolID;
    uint8_t ucType;
    uint8_t ucChannel;
    // On the CAN type servers the flags add to a mode byte of 9: 0x100 adds 4 (13), 0x800 adds 2
    // (11), and 0x900 adds both (15). On the K-line the two low bits change places, so 0x1 gives
    // 2, 0x2 gives 1 and 0x3 stays 3. J1708 passes 0x1 on as 1.
    uint32_t ulFlags;
    // The rate asked for is not in each case the rate sent: 33330 goes out as 33333 (0x8235) on
    // 0x9380, and 7813 goes out as 7812 (0x1E84) on protocols 7 and 8 but unchanged on protocol
    // 10.
    uint32_t ulRate;
    // Usually three zero bytes, the mode byte and the rate with its high byte first. Protocol
    // 0x9600 sends the four rate bytes alone.
    Bytes vInitialize;
};

// 500000 = 00 07 A1 20, 250000 = 00 03 D0 90, 2000000 = 00 1E 84 80.
const SServedCase kServed[] = {
    {1, SERVER_TYPE_J1850_VPW, 0, 0, 10400, {0, 0, 0, 0, 0x00, 0x00, 0x28, 0xA0}},
    {2, SERVER_TYPE_J1850_PWM, 0, 0, 41600, {0, 0, 0, 0, 0x00, 0x00, 0xA2, 0x80}},
    {3, SERVER_TYPE_ISO9141, 1, 0x1, 10400, {0, 0, 0, 2, 0x00, 0x00, 0x28, 0xA0}},
    {4, SERVER_TYPE_ISO14230, 1, 0x2, 10400, {0, 0, 0, 1, 0x00, 0x00, 0x28, 0xA0}},
    {5, SERVER_TYPE_CAN, 1, 0, 500000, {0, 0, 0, 9, 0x00, 0x07, 0xA1, 0x20}},
    {0x9000, SERVER_TYPE_CAN, 1, 0x100, 500000, {0, 0, 0, 13, 0x00, 0x07, 0xA1, 0x20}},
    {0x9004, SERVER_TYPE_CAN, 5, 0x800, 500000, {0, 0, 0, 11, 0x00, 0x07, 0xA1, 0x20}},
    // The mode byte carries 8 on the ISO 15765 and J1939 servers too.
    {6, SERVER_TYPE_ISO15765, 1, 0, 500000, {0, 0, 0, 9, 0x00, 0x07, 0xA1, 0x20}},
    {0x9284, SERVER_TYPE_ISO15765, 5, 0x100, 500000, {0, 0, 0, 13, 0x00, 0x07, 0xA1, 0x20}},
    {0x9700, SERVER_TYPE_J1939, 1, 0x900, 250000, {0, 0, 0, 15, 0x00, 0x03, 0xD0, 0x90}},
    {0x9704, SERVER_TYPE_J1939, 5, 0, 0xFFFFFFFF, {0, 0, 0, 9, 0xFF, 0xFF, 0xFF, 0xFF}},
    {7, SERVER_TYPE_SCI_A_ENGINE, 0, 0, 7813, {0, 0, 0, 0, 0x00, 0x00, 0x1E, 0x84}},
    {8, SERVER_TYPE_SCI_A_TRANS, 0, 0, 7813, {0, 0, 0, 0, 0x00, 0x00, 0x1E, 0x84}},
    {9, SERVER_TYPE_SCI_B_ENGINE, 0, 0, 62500, {0, 0, 0, 0, 0x00, 0x00, 0xF4, 0x24}},
    {10, SERVER_TYPE_SCI_B_TRANS, 0, 0, 7813, {0, 0, 0, 0, 0x00, 0x00, 0x1E, 0x85}},
    {0x9300, SERVER_TYPE_CAN_SW, 1, 0, 33333, {0, 0, 0, 9, 0x00, 0x00, 0x82, 0x35}},
    {0x9380, SERVER_TYPE_ISO15765_SW, 1, 0, 33330, {0, 0, 0, 9, 0x00, 0x00, 0x82, 0x35}},
    {0x9481, SERVER_TYPE_CAN_FT, 2, 0, 125000, {0, 0, 0, 9, 0x00, 0x01, 0xE8, 0x48}},
    {0x9501, SERVER_TYPE_ISO15765_FT, 2, 0, 125000, {0, 0, 0, 9, 0x00, 0x01, 0xE8, 0x48}},
    {0x9581, SERVER_TYPE_GMUART, 2, 0, 8192, {0, 0, 0, 0, 0x00, 0x00, 0x20, 0x00}},
    {0x9600, SERVER_TYPE_UEB, 0, 0, 62500, {0x00, 0x00, 0xF4, 0x24}},
    // DIAG-H takes its mode byte from the call's flags by the K-line rule.
    {0x9680, SERVER_TYPE_DIAG_H, 1, 0x1, 10400, {0, 0, 0, 2, 0x00, 0x00, 0x28, 0xA0}},
    {0x9681, SERVER_TYPE_DIAG_H, 2, 0x3, 10400, {0, 0, 0, 3, 0x00, 0x00, 0x28, 0xA0}},
    {0x9780, SERVER_TYPE_J1708, 0, 0x1, 9600, {0, 0, 0, 1, 0x00, 0x00, 0x25, 0x80}},
    {0x9883, SERVER_TYPE_CAN_FD, 4, 0x100, 500000, {0, 0, 0, 13, 0x00, 0x07, 0xA1, 0x20, 0x00, 0x1E, 0x84, 0x80}},
    {0x9900, SERVER_TYPE_ISO15765_FD, 1, 0, 500000, {0, 0, 0, 9, 0x00, 0x07, 0xA1, 0x20, 0x00, 0x1E, 0x84, 0x80}},
    {0x10003, SERVER_TYPE_J1939_FD, 3, 0, 500000, {0, 0, 0, 9, 0x00, 0x07, 0xA1, 0x20, 0x00, 0x1E, 0x84, 0x80}},
};

// Checks the static rows without a device: the lookup, the server cell, the payload and the
// presence of server operations for the type.
TEST(Rp1210ProtocolRowsTest, ServedIdsOpenTheirServerCellAndSendTheirInitializeLayout)
{
    for (const SServedCase& c : kServed) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(c.ulProtocolID);
        ASSERT_NE(pRow, nullptr);
        EXPECT_EQ(pRow->eConnect, EConnectKind::Server);
        EXPECT_EQ(pRow->ucServerType, c.ucType);
        // The channel comes from the id's place in its range, not from the row alone: 0x9000 is
        // channel 1 and 0x9004 is channel 5 of the same CAN server type.
        EXPECT_EQ(ProtocolRowChannel(*pRow, c.ulProtocolID), c.ucChannel);
        EXPECT_EQ(InitializeData(c.ulProtocolID, c.ulFlags, c.ulRate), c.vInitialize);
        EXPECT_NE(FindServerOps(c.ucType), nullptr);
    }
}

// Separates three answers of the lookup: a row that waits for its pins, a row that is kept but
// does not wait, and no row at all.
TEST(Rp1210ProtocolRowsTest, KeptIdsWaitForTheirPinsAndOthersAreRefused)
{
    for (uint32_t ulId : {0x8002u, 0x8005u, 0x8007u, 0x8008u, 0x800Au, 0x800Du, 0x800Fu, 0x8012u}) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << ulId);
        const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(ulId);
        ASSERT_NE(pRow, nullptr);
        EXPECT_EQ(pRow->eConnect, EConnectKind::PinSwitched);
        // This predicate decides how a disconnect before the pins are set ends. The device test
        // further down expects success for 0x8007 and ERR_FAILED for 0x8013.
        EXPECT_TRUE(Rp1210WaitsForPins(ulId));
    }
    // Kept for the physical connection, but a disconnect before it is no success.
    for (uint32_t ulId : {0x8013u, 0x11000u}) {
        ASSERT_NE(FindRp1210ProtocolRow(ulId), nullptr);
        EXPECT_FALSE(Rp1210WaitsForPins(ulId));
    }
    const SPROTOCOL_ROW* pNull = FindRp1210ProtocolRow(kRp1210NullProtocol);
    ASSERT_NE(pNull, nullptr);
    // Server type 0 means that the NULL protocol has no server behind it.
    EXPECT_EQ(pNull->ucServerType, 0);
    // Several of these ids lie directly after a served range: 0x9005, 0x9285, 0x9884 and 0x10004
    // follow the served 0x9004, 0x9284, 0x9883 and 0x10003.
    for (uint32_t ulId : {0u, 11u, 0x8001u, 0x8006u, 0x800Eu, 0x9005u, 0x9285u, 0x9800u, 0x9884u, 0x10000u, 0x10004u,
                          0x10101u, 0x12000u}) {
        EXPECT_EQ(FindRp1210ProtocolRow(ulId), nullptr) << "protocol 0x" << std::hex << ulId;
    }
}

// A sub-command of 0 means that the server gets no host mode request. A nonzero one is the first
// byte of the IoControl payload, followed by 1 at connect and 0 at disconnect.
TEST(Rp1210ProtocolRowsTest, OnlyTheCanIsoAndJ1939ServersSwitchHostModeAndMayBeForced)
{
    EXPECT_EQ(Rp1210HostModeSub(SERVER_TYPE_CAN), 0x0A);
    EXPECT_EQ(Rp1210HostModeSub(SERVER_TYPE_J1939), 0x0A);
    EXPECT_EQ(Rp1210HostModeSub(SERVER_TYPE_ISO15765), 0x12);
    for (uint8_t ucType : {SERVER_TYPE_CAN_SW, SERVER_TYPE_CAN_FT, SERVER_TYPE_CAN_FD, SERVER_TYPE_ISO15765_SW,
                           SERVER_TYPE_ISO15765_FD, SERVER_TYPE_J1939_FD, SERVER_TYPE_J1708}) {
        // The type is cast to int so that the message shows a number and not a character.
        EXPECT_EQ(Rp1210HostModeSub(ucType), 0) << "type " << int(ucType);
        EXPECT_FALSE(Rp1210MayForceSuccess(ucType)) << "type " << int(ucType);
    }
    EXPECT_TRUE(Rp1210MayForceSuccess(SERVER_TYPE_ISO15765));
}

// The pins and the controller pair that a channel on this protocol is charged with.
struct SPinCase {
    uint32_t ulProtocolID;
    // Bit n - 1 stands for pin n: 0x2020 has bits 5 and 13 set and so means pins 6 and 14.
    uint32_t ulJ1962;
    // 0 where the protocol occupies no pin on this connector.
    uint32_t ulJ1939;
    uint8_t ucPair;
};

// The pair follows from the protocol id and not from the pins: 0x9480 and 0x9902 both use 0x0101,
// but the first is charged to CONTROLLER_INT0 and the second to CONTROLLER_EXT0.
const SPinCase kPins[] = {
    {5, 0x2020, 0x000C, CONTROLLER_EXT0},      {6, 0x2020, 0x000C, CONTROLLER_EXT0},
    {0x9700, 0x2020, 0x000C, CONTROLLER_EXT0}, {0x9880, 0x2020, 0x000C, CONTROLLER_EXT0},
    {0x9001, 0x0404, 0x0180, CONTROLLER_INT1}, {0x9481, 0x0404, 0x0180, CONTROLLER_INT0},
    {0x9501, 0x0404, 0x0180, CONTROLLER_INT0}, {0x9702, 0x1800, 0x0060, CONTROLLER_EXT1},
    {0x9901, 0x1800, 0x0060, CONTROLLER_EXT1}, {0x9283, 0x0202, 0, CONTROLLER_INT0},
    {0x9004, 0x0101, 0, CONTROLLER_EXT0},      {0x8007, 0x0001, 0, CONTROLLER_INT0},
    {0x9300, 0x0001, 0, CONTROLLER_INT0},      {0x9480, 0x0101, 0, CONTROLLER_INT0},
    {0x9902, 0x0101, 0, CONTROLLER_EXT0},
};

// The pin accounting of a connected channel rests on these marks, so a wrong word here would
// report the wrong pins as in use.
TEST(Rp1210ProtocolRowsTest, PinGroupsChargeTheirWordsAndPairs)
{
    for (const SPinCase& c : kPins) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(c.ulProtocolID);
        ASSERT_NE(pRow, nullptr);
        const SCHANNEL_MARKS* pMarks = ConfigChannelMarks(*pRow, c.ulProtocolID);
        ASSERT_NE(pMarks, nullptr);
        EXPECT_EQ(pMarks->ulJ1962Mask, c.ulJ1962);
        EXPECT_EQ(pMarks->ulJ1939Mask, c.ulJ1939);
        EXPECT_EQ(pMarks->ucController, c.ucPair);
    }
    // These ids do have rows, but no marks, so they charge no pins. A row is required for each id
    // added here because the lookup result is dereferenced at once.
    for (uint32_t ulId : {1u, 3u, 0x9780u, 0x10001u, 0x9883u, 0x8004u}) {
        EXPECT_EQ(ConfigChannelMarks(*FindRp1210ProtocolRow(ulId), ulId), nullptr) << "protocol 0x" << std::hex << ulId;
    }
}

// Covers which loggers a connect opens for a row and the filter it sends for them. The FD rows
// open none at connect.
TEST(Rp1210ProtocolRowsTest, ConnectOpensTheCanFamilyAndJ1708LoggersOnly)
{
    struct SCase {
        uint32_t ulProtocolID;
        bool b11, b29, bJ1708;
        // The second byte selects the identifier length, 0 for 11 bits. The ISO 15765 layout has
        // one more byte than the CAN layout, 6 against 5. Empty where no 11-bit logger is opened.
        Bytes v11;  // Start_Filter data of the 11-bit logger
    };
    const SCase kCases[] = {
        {5, true, true, false, {1, 0, 1, 0, 0}},
        {0x9300, true, true, false, {1, 0, 1, 0, 0}},
        {6, true, true, false, {1, 0, 0, 1, 0, 0}},
        // J1939 servers take the CAN layout at connect.
        {0x9700, true, true, false, {1, 0, 1, 0, 0}},
        {0x9780, false, false, true, {}},
        {0x9880, false, false, false, {}},
        {0x9900, false, false, false, {}},
        {0x10001, false, false, false, {}},
        {1, false, false, false, {}},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        const SPROTOCOL_ROW& row = *FindRp1210ProtocolRow(c.ulProtocolID);
        EXPECT_EQ(Rp1210ConnectOpensLoggers(row, LOGGER_11BIT), c.b11);
        EXPECT_EQ(Rp1210ConnectOpensLoggers(row, LOGGER_29BIT), c.b29);
        EXPECT_EQ(Rp1210ConnectOpensLoggers(row, LOGGER_J1708), c.bJ1708);
        // A filter is asked for only where the row opens the 11-bit logger.
        if (c.b11) {
            uint8_t aucData[16];
            const uint16_t usLength = Rp1210ConnectLoggerFilter(row, LOGGER_11BIT, aucData);
            // Only the returned length is compared, as the rest of the buffer is not initialized.
            EXPECT_EQ(Bytes(aucData, aucData + usLength), c.v11);
        }
    }
    uint8_t aucData[16];
    const uint16_t usLength = Rp1210ConnectLoggerFilter(*FindRp1210ProtocolRow(0x9780), LOGGER_J1708, aucData);
    // The parentheses around the braced list keep the preprocessor from taking its commas as
    // separators of macro arguments.
    EXPECT_EQ(Bytes(aucData, aucData + usLength), (Bytes{1, 1, 0, 0}));
}

// This is the layout used when logging is switched on, which differs from the one used at connect.
// The two payloads differ in their second byte alone, 0 for 11-bit and 1 for 29-bit identifiers.
TEST(Rp1210ProtocolRowsTest, DataLoggingSwitchStartsJ1939FdLoggersWithThirteenBytes)
{
    uint8_t aucData[16];
    uint16_t usLength = LoggerMailboxFilter(ELoggerFamily::J1939Fd, LOGGER_11BIT, aucData);
    EXPECT_EQ(Bytes(aucData, aucData + usLength), (Bytes{1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    usLength = LoggerMailboxFilter(ELoggerFamily::J1939Fd, LOGGER_29BIT, aucData);
    EXPECT_EQ(Bytes(aucData, aucData + usLength), (Bytes{1, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Plain J1939 has no 11-bit mailbox by this rule, although the connect rule above opens both
    // loggers for 0x9700.
    EXPECT_FALSE(HasLoggerMailbox(ELoggerFamily::J1939, LOGGER_11BIT));
    EXPECT_TRUE(HasLoggerMailbox(ELoggerFamily::J1939Fd, LOGGER_11BIT));
}

// Two channels on the same pins (CAN and ISO 15765 on pins 6 and 14): the
// pins stay in use until the last of them leaves.
TEST(HeldResourcesTest, SharedPinsStayInUseUntilTheirLastHolderLeaves)
{
    // Slot 0 stays at its default and the channels use 1 to 3, as in the device, where channel
    // indexes start at 1.
    SPROTOCOL_CONNECTION aEntries[4];
    SCONNECTION_STATE aStates[4];
    aEntries[1].enProtocolID = 5;
    aEntries[1].ulJ1962Pins = 0x2020;
    aEntries[1].ulJ1939Pins = 0x000C;
    aStates[1].ucController = CONTROLLER_EXT0;
    aEntries[2].enProtocolID = 6;
    aEntries[2].ulJ1962Pins = 0x2020;
    aEntries[2].ulJ1939Pins = 0x000C;
    aStates[2].ucController = CONTROLLER_EXT0;
    aEntries[3].enProtocolID = 0x9001;
    aEntries[3].ulJ1962Pins = 0x0404;
    aStates[3].ucController = CONTROLLER_INT1;

    // The result is computed from the two tables passed in, so it is taken again after each
    // change. 0x2020 from the first two entries and 0x0404 from the third combine to 0x2424.
    SHELD_RESOURCES held = CountHeldResources(aEntries, aStates, 4);
    EXPECT_EQ(held.ulJ1962Pins, 0x2424u);
    EXPECT_EQ(held.ulJ1939Pins, 0x000Cu);
    EXPECT_TRUE(held.abControllers[CONTROLLER_EXT0]);

    // Only the connection entry is reset, while aStates[1] still names CONTROLLER_EXT0. The second
    // entry holds the same pins and pair, so nothing changes yet.
    aEntries[1] = SPROTOCOL_CONNECTION();
    held = CountHeldResources(aEntries, aStates, 4);
    EXPECT_EQ(held.ulJ1962Pins, 0x2424u);
    EXPECT_EQ(held.ulJ1939Pins, 0x000Cu);
    EXPECT_TRUE(held.abControllers[CONTROLLER_EXT0]);

    aEntries[2] = SPROTOCOL_CONNECTION();
    held = CountHeldResources(aEntries, aStates, 4);
    EXPECT_EQ(held.ulJ1962Pins, 0x0404u);
    EXPECT_EQ(held.ulJ1939Pins, 0u);
    // Both leftover states still name this pair, so the result shows that a state counts only
    // while its connection entry is in use.
    EXPECT_FALSE(held.abControllers[CONTROLLER_EXT0]);
    EXPECT_TRUE(held.abControllers[CONTROLLER_INT1]);
}

// ---------------------------------------------------------------------------
// The device without an adapter: what a connect decides before any request

std::string LastErrorText()
{
    // Copies the shared last error into a string, so that a test can compare it by value.
    char szText[RP1210_LAST_ERROR_SIZE] = {0};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// Receive callback for connects whose messages are of no interest to the test.
void DropMessage(PASSTHRU_MSG*, CProtocolBase*) {}

// The device is built without its two collaborators and is not opened, so the outcomes here come
// from the device's own tables and checks. The test framework creates a new fixture for each test,
// which gives each one an empty channel table.
class CUnopenedDeviceTest : public ::testing::Test {
protected:
    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulRate, uint32_t* pulIndex)
    {
        return m_device.vConnectProtocol(ulProtocolID, 0, ulRate, &DropMessage, nullptr, pulIndex, 0);
    }
    CDeviceNextGen m_device{nullptr, nullptr};
};

// The refusal must come before an entry is reserved: after five refused ids the first usable
// entry, 1, still holds protocol 0. A missing index pointer is refused with its own code even for
// the served id 5.
TEST_F(CUnopenedDeviceTest, RefusedIdsAnswerNotSupportedAndTakeNoEntry)
{
    uint32_t ulIndex = 0;
    for (uint32_t ulId : {0u, 0x8006u, 0x800Eu, 0x9800u, 0x10004u}) {
        EXPECT_STATUS(ERR_NOT_SUPPORTED, Connect(ulId, 500000, &ulIndex)) << "protocol 0x" << std::hex << ulId;
    }
    EXPECT_EQ(m_device.ChannelProtocol(1), 0u);
    EXPECT_STATUS(ERR_NULL_PARAMETER, Connect(5, 500000, nullptr));
}

// A server that cannot be opened fails the connect before it takes an entry.
TEST_F(CUnopenedDeviceTest, ServerThatCannotBeOpenedFailsTheConnect)
{
    // The last error is kept outside the device and survives from one test to the next.
    // Overwriting it makes sure that the text checked below was set by this connect.
    SetLastErrorText("%s", "");
    uint32_t ulIndex = 0;
    EXPECT_STATUS(ERR_FAILED, Connect(5, 500000, &ulIndex));
    EXPECT_EQ(LastErrorText(), "Device error in connecting to a protocol.");
    EXPECT_EQ(m_device.ChannelProtocol(1), 0u);
    EXPECT_EQ(m_device.ServerId(SERVER_TYPE_CAN, 1), 0);
    // A failed open must leave neither a server id nor a use count, or a later connect would take
    // the cell for an open server.
    EXPECT_EQ(m_device.ServerUseCount(SERVER_TYPE_CAN, 1), 0);
}

// Channels that wait for their pins, and the NULL protocol, take an entry
// without a server; the first leave with success before their pins are set.
TEST_F(CUnopenedDeviceTest, ChannelsWithoutServerTakeAnEntryAndLeaveByTheirKind)
{
    // The status of a disconnect that comes before the pins are set.
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulDisconnect;
    };
    const SCase kCases[] = {
        {0x8004, STATUS_NOERROR}, {0x8007, STATUS_NOERROR}, {0x800D, STATUS_NOERROR},
        {0x8012, STATUS_NOERROR}, {0x8013, ERR_FAILED},     {kRp1210NullProtocol, ERR_FAILED},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        uint32_t ulIndex = 0;
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.ulProtocolID, 500000, &ulIndex)) << LastErrorText();
        // Index 1 in each round also proves that the previous round gave its entry back, including
        // after a disconnect that reported ERR_FAILED.
        EXPECT_EQ(ulIndex, 1u);
        EXPECT_EQ(m_device.ChannelProtocol(ulIndex), c.ulProtocolID);
        EXPECT_STATUS(c.ulDisconnect, m_device.vDisconnectProtocol(ulIndex));
        EXPECT_EQ(m_device.ChannelProtocol(ulIndex), 0u) << "the entry is freed all the same";
    }
    // Valid indexes run from 1 to kChannels - 1, so 0 and kChannels are the nearest refused values
    // on either side.
    EXPECT_STATUS(ERR_FAILED, m_device.vDisconnectProtocol(0));
    EXPECT_STATUS(ERR_FAILED, m_device.vDisconnectProtocol(CDeviceNextGen::kChannels));
    EXPECT_EQ(LastErrorText(), "Device error in disconnecting from a protocol.");
}

// The table is filled with the NULL protocol because it takes an entry without needing a server,
// which an unopened device cannot provide.
TEST_F(CUnopenedDeviceTest, FullChannelTableFailsTheConnect)
{
    uint32_t ulIndex = 0;
    // Starts at 1, so kChannels - 1 connects fill the table, and each must get the next index in
    // turn.
    for (uint32_t i = 1; i < CDeviceNextGen::kChannels; ++i) {
        ASSERT_STATUS(STATUS_NOERROR, Connect(kRp1210NullProtocol, 0, &ulIndex));
        ASSERT_EQ(ulIndex, i);
    }
    SetLastErrorText("%s", "");
    EXPECT_STATUS(ERR_FAILED, Connect(0x8004, 500000, &ulIndex));
    EXPECT_EQ(LastErrorText(), "Device error in connecting to a protocol.");
    // The disconnect of a NULL protocol channel reports ERR_FAILED but still frees entry 7, and
    // the next connect relies on that.
    EXPECT_STATUS(ERR_FAILED, m_device.vDisconnectProtocol(7));
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x8004, 500000, &ulIndex));
    EXPECT_EQ(ulIndex, 7u) << "the first free entry";
}

}  // namespace

// ---------------------------------------------------------------------------
// Against the simulator

namespace {

using kvxsim::SRequest;
using rp1210test::CRp1210DeviceSim;
using rp1210test::LastError;

// The command bytes by which the tests pick requests out of the simulator's record.
constexpr uint8_t kInitialize = 1;
constexpr uint8_t kUninitialize = 3;
constexpr uint8_t kStartFilter = 13;
constexpr uint8_t kStopFilter = 15;
constexpr uint8_t kIoControl = 19;
constexpr uint8_t kServerOpen = 0xFA;
constexpr uint8_t kServerClose = 0xF8;
// Passed as the rate, this asks the device to detect the bus rate instead of using a fixed one.
constexpr uint32_t kDetect = 0xFFFFFFFF;
const char* const kConnectFail = "Device error in connecting to a protocol.";

// Works on an opened device and looks at both sides: what the device keeps in its own tables and
// which requests reached the simulator.
class CDeviceConnectTest : public CRp1210DeviceSim {
protected:
    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulRate, uint32_t* pulIndex, uint32_t ulFlags = 0)
    {
        return Device().vConnectProtocol(ulProtocolID, ulFlags, ulRate, &DropMessage, nullptr, pulIndex, 0);
    }
    // The requests of one command (to one server, when given) since the last ClearRequests.
    std::vector<SRequest> Sent(uint8_t ucCommand, int iServer = -1)
    {
        // The server id is an int so that -1 can mean all destinations without colliding with a
        // byte value.
        std::vector<SRequest> vSent;
        for (const SRequest& request : Sim().Requests()) {
            if (request.ucCommand == ucCommand && (iServer < 0 || request.ucDest == iServer)) {
                vSent.push_back(request);
            }
        }
        return vSent;
    }
    // Reduces the requests to their payloads in sending order, so one comparison covers count,
    // order and content.
    std::vector<Bytes> SentData(uint8_t ucCommand, int iServer = -1)
    {
        std::vector<Bytes> vData;
        for (const SRequest& request : Sent(ucCommand, iServer)) {
            vData.push_back(request.vData);
        }
        return vData;
    }
    // Asks the simulator and not the device, so a cell the device has cleared without sending a
    // close is still noticed.
    bool ServerOpenInSim(uint8_t ucType, uint8_t ucChannel)
    {
        for (const kvxsim::SServerInfo& info : Sim().OpenServers()) {
            if (info.ucType == ucType && info.ucChannel == ucChannel) {
                return true;
            }
        }
        return false;
    }
};

// The device made with a data logger: the logger mailboxes follow the switch.
class CDeviceLoggerTest : public CDeviceConnectTest {
protected:
    // Runs the setup of CRp1210SimTest directly and then builds and opens its own device, because
    // the data logger has to be handed over in the constructor.
    void SetUp() override
    {
        CRp1210SimTest::SetUp();
        // A fatal failure inside a called function ends only that function, so it has to be
        // checked here before the setup goes on.
        ASSERT_FALSE(HasFatalFailure());
        m_pDevice = std::make_unique<CDeviceNextGen>(&m_trace, &m_dataLog);
        const std::unique_ptr<SDISCOVERED_DEVICE> pRecord = rp1210test::OpenRecord(rp1210test::kDiscoverPort);
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vOpenDevice(pRecord.get())) << LastError();
    }
    CDataLogFile m_dataLog;
};

// One connect per server group, with the requests it must cause.
struct SGroupCase {
    uint32_t ulProtocolID;
    uint32_t ulFlags;
    uint32_t ulRate;
    uint8_t ucType;
    uint8_t ucChannel;
    Bytes vInitialize;
    Bytes vHostModeOn;  // empty: none
};

// CAN and J1939 switch host mode with 0x0A and ISO 15765 with 0x12, while J1708, DIAG-H and J1939
// FD send no such request. The channel follows the id, so 0x9282 opens channel 3.
const SGroupCase kGroups[] = {
    {5, 0, 500000, SERVER_TYPE_CAN, 1, {0, 0, 0, 9, 0x00, 0x07, 0xA1, 0x20}, {0x0A, 1}},
    {0x9001, 0x100, 500000, SERVER_TYPE_CAN, 2, {0, 0, 0, 13, 0x00, 0x07, 0xA1, 0x20}, {0x0A, 1}},
    {6, 0, 500000, SERVER_TYPE_ISO15765, 1, {0, 0, 0, 9, 0x00, 0x07, 0xA1, 0x20}, {0x12, 1}},
    {0x9282, 0x800, 500000, SERVER_TYPE_ISO15765, 3, {0, 0, 0, 11, 0x00, 0x07, 0xA1, 0x20}, {0x12, 1}},
    {0x9700, 0x100, 250000, SERVER_TYPE_J1939, 1, {0, 0, 0, 13, 0x00, 0x03, 0xD0, 0x90}, {0x0A, 1}},
    {0x9780, 1, 9600, SERVER_TYPE_J1708, 0, {0, 0, 0, 1, 0x00, 0x00, 0x25, 0x80}, {}},
    // DIAG-H: the mode byte from the call's own flags, by the K-line rule.
    {0x9681, 1, 10400, SERVER_TYPE_DIAG_H, 2, {0, 0, 0, 2, 0x00, 0x00, 0x28, 0xA0}, {}},
    {0x10002, 0, 500000, SERVER_TYPE_J1939_FD, 2, {0, 0, 0, 9, 0x00, 0x07, 0xA1, 0x20, 0x00, 0x1E, 0x84, 0x80}, {}},
};

// Takes each group through a whole life: open, initialize, host mode on where it applies, then
// host mode off, uninitialize and close.
TEST_F(CDeviceConnectTest, EachServerGroupConnectsAndDisconnectsItsServer)
{
    for (const SGroupCase& c : kGroups) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        // The payload comparisons below cover whole lists, so requests from the setup or from the
        // previous case must be gone first.
        Sim().ClearRequests();
        uint32_t ulIndex = 0;
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.ulProtocolID, c.ulRate, &ulIndex, c.ulFlags)) << LastError();
        EXPECT_EQ(ulIndex, 1u);
        EXPECT_EQ(Device().ChannelProtocol(ulIndex), c.ulProtocolID);
        // Kept in a local because the disconnect sets the device's id to 0, while the later checks
        // still need it to find the requests.
        const uint8_t ucServer = Device().ServerId(c.ucType, c.ucChannel);
        ASSERT_NE(ucServer, 0);
        EXPECT_EQ(Device().ServerUseCount(c.ucType, c.ucChannel), 1);
        EXPECT_TRUE(ServerOpenInSim(c.ucType, c.ucChannel));
        // The open request carries the server type, the channel and a 1, and it must be sent
        // exactly once.
        EXPECT_EQ(SentData(kServerOpen), (std::vector<Bytes>{{c.ucType, c.ucChannel, 1}}));
        EXPECT_EQ(SentData(kInitialize, ucServer), std::vector<Bytes>{c.vInitialize});
        const std::vector<Bytes> vMode = SentData(kIoControl, ucServer);
        // For a group without host mode the expected list is empty, so an unwanted IoControl fails
        // the test too.
        EXPECT_EQ(vMode, c.vHostModeOn.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.vHostModeOn});
        EXPECT_EQ(Device().CurrentRate(ulIndex), c.ulRate);

        Sim().ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulIndex)) << LastError();
        EXPECT_EQ(Device().ServerId(c.ucType, c.ucChannel), 0);
        EXPECT_EQ(Device().ServerUseCount(c.ucType, c.ucChannel), 0);
        EXPECT_EQ(Device().ChannelProtocol(ulIndex), 0u);
        EXPECT_FALSE(ServerOpenInSim(c.ucType, c.ucChannel));
        if (!c.vHostModeOn.empty()) {
            // Host mode is switched off with the same sub-command and a 0 in place of the 1.
            EXPECT_EQ(SentData(kIoControl, ucServer), (std::vector<Bytes>{{c.vHostModeOn[0], 0}}));
        }
        EXPECT_EQ(Sent(kUninitialize, ucServer).size(), 1u);
        // The close names the server by the id it was given at open, not by type and channel.
        EXPECT_EQ(SentData(kServerClose), std::vector<Bytes>{{ucServer}});
    }
}

// CAN 5 and 0x9000 are both channel 1 of the CAN server.
TEST_F(CDeviceConnectTest, SecondChannelOnAServerReusesItAndTakesOverTheDetectedRate)
{
    // The first channel detects the rate and the second one asks for detection too, but must share
    // the server that is already initialized.
    uint32_t ulFirst = 0;
    uint32_t ulSecond = 0;
    ASSERT_STATUS(STATUS_NOERROR, Connect(5, kDetect, &ulFirst)) << LastError();
    const uint32_t ulDetected = Device().CurrentRate(ulFirst);
    EXPECT_NE(ulDetected, 0u);
    const uint8_t ucServer = Device().ServerId(SERVER_TYPE_CAN, 1);
    // From here on an open or initialize request can only come from the second connect.
    Sim().ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9000, kDetect, &ulSecond)) << LastError();
    EXPECT_NE(ulSecond, ulFirst);
    EXPECT_TRUE(Sent(kServerOpen).empty());
    EXPECT_TRUE(Sent(kInitialize).empty());
    EXPECT_EQ(Device().ServerId(SERVER_TYPE_CAN, 1), ucServer);
    EXPECT_EQ(Device().ServerUseCount(SERVER_TYPE_CAN, 1), 2);
    // No detection ran for this channel, as no Initialize was sent, so its rate can only be the
    // one found for the first channel.
    EXPECT_EQ(Device().CurrentRate(ulSecond), ulDetected);

    // The use count goes from 2 to 1, so neither an uninitialize nor a close may be sent.
    // Otherwise the second channel would lose its server.
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulFirst));
    EXPECT_TRUE(Sent(kServerClose).empty());
    EXPECT_TRUE(Sent(kUninitialize).empty());
    EXPECT_EQ(Device().ServerUseCount(SERVER_TYPE_CAN, 1), 1);
    EXPECT_TRUE(ServerOpenInSim(SERVER_TYPE_CAN, 1));

    // The count reaches 0 with this disconnect, and only now is the server closed.
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulSecond));
    EXPECT_EQ(SentData(kServerClose), std::vector<Bytes>{{ucServer}});
    EXPECT_EQ(Device().ServerId(SERVER_TYPE_CAN, 1), 0);
    EXPECT_FALSE(ServerOpenInSim(SERVER_TYPE_CAN, 1));
}

// When Initialize is refused, the connect still succeeds if three conditions meet: the host's
// command line qualifies, the rate is the detect rate and the server type may be forced. The cases
// that fail miss one of them each.
TEST_F(CDeviceConnectTest, RefusedRateDetectionSucceedsOnlyForForcingHostsAtTheDetectRate)
{
    struct SCase {
        const char* pszCommandLine;
        uint32_t ulProtocolID;
        uint32_t ulRate;
        bool bForced;
    };
    // The third and fourth rows differ in letter case, and both are forced, so the match on the
    // command line ignores case.
    const SCase kCases[] = {
        {"c:\\tools\\diag.exe", 5, kDetect, false},
        {"c:\\volvo\\tech tool.exe", 5, 500000, false},
        {"c:\\volvo\\tech tool.exe", 5, kDetect, true},
        {"C:\\VOLVO\\TT.EXE", 6, kDetect, true},
        {"c:\\volvo\\tt.exe", 0x9700, kDetect, true},
        // Only the CAN, ISO 15765 and J1939 servers are forced.
        {"c:\\volvo\\tt.exe", 0x9480, kDetect, false},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.pszCommandLine << " protocol 0x" << std::hex << c.ulProtocolID);
        const SPROTOCOL_ROW& row = *FindRp1210ProtocolRow(c.ulProtocolID);
        const uint8_t ucChannel = ProtocolRowChannel(row, c.ulProtocolID);
        // The override must be in place before the connect, which is where the decision is made.
        Device().OverrideCommandLine(c.pszCommandLine);
        Sim().ClearRequests();
        Sim().AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kInitialize), kvxsim::EFault::ErrorReply));
        uint32_t ulIndex = 0;
        const uint32_t ulStatus = Connect(c.ulProtocolID, c.ulRate, &ulIndex);
        // Removed before the result is looked at, so the fault cannot reach the disconnect or the
        // next case.
        Sim().ClearFaults();
        if (!c.bForced) {
            EXPECT_STATUS(ERR_FAILED, ulStatus);
            EXPECT_EQ(LastError(), kConnectFail);
            EXPECT_EQ(Device().ServerId(row.ucServerType, ucChannel), 0);
            // The server had been opened before Initialize failed, so exactly one close must
            // follow, or it would stay open without a channel.
            EXPECT_EQ(Sent(kServerClose).size(), 1u);
            EXPECT_FALSE(ServerOpenInSim(row.ucServerType, ucChannel));
            EXPECT_EQ(Device().ChannelProtocol(1), 0u);
            continue;
        }
        ASSERT_STATUS(STATUS_NOERROR, ulStatus) << LastError();
        EXPECT_TRUE(Device().ServerForced(row.ucServerType, ucChannel));
        // Nothing was detected, so the forced channel reports rate 0.
        EXPECT_EQ(Device().CurrentRate(ulIndex), 0u);
        // Host mode is not requested on a forced server, which was not initialized.
        EXPECT_TRUE(Sent(kIoControl).empty());
        Sim().ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulIndex));
        // The disconnect has nothing to undo but the open: no host mode off, no uninitialize, just
        // the close.
        EXPECT_TRUE(Sent(kIoControl).empty());
        EXPECT_TRUE(Sent(kUninitialize).empty());
        EXPECT_EQ(Sent(kServerClose).size(), 1u);
        // The mark must go with the server, or a later proper connect on this cell would be
        // treated as forced.
        EXPECT_FALSE(Device().ServerForced(row.ucServerType, ucChannel));
    }
}

// Two channels share pins 6 and 14: they stay in use until both have left.
TEST_F(CDeviceConnectTest, SharedPinsStayInUseUntilTheLastChannelOnThemLeaves)
{
    uint32_t ulCan = 0;
    uint32_t ulIso = 0;
    uint32_t ulOther = 0;
    ASSERT_STATUS(STATUS_NOERROR, Connect(5, 500000, &ulCan)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Connect(6, 500000, &ulIso)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9001, 500000, &ulOther)) << LastError();
    // 0x2020 from the first two channels and 0x0404 from the third give 0x2424, and 0x000C and
    // 0x0180 give 0x018C.
    EXPECT_EQ(Device().J1962PinsInUse(), 0x2424u);
    EXPECT_EQ(Device().J1939PinsInUse(), 0x018Cu);
    // Protocol 6 still holds the same pins, so both words stay as they were.
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulCan));
    EXPECT_EQ(Device().J1962PinsInUse(), 0x2424u);
    EXPECT_EQ(Device().J1939PinsInUse(), 0x018Cu);
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulIso));
    EXPECT_EQ(Device().J1962PinsInUse(), 0x0404u);
    EXPECT_EQ(Device().J1939PinsInUse(), 0x0180u);
}

TEST_F(CDeviceLoggerTest, FailedLoggerAtConnectClosesTheServerItOpened)
{
    // Logging is on before the connect, so the connect itself has to start the loggers and can
    // fail at that step.
    ASSERT_TRUE(Device().vSetDataLogging(true));
    // Only the logger start is refused. The server is therefore already open when the connect
    // fails, and it has to be taken back.
    Sim().AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kStartFilter), kvxsim::EFault::ErrorReply));
    Sim().ClearRequests();
    uint32_t ulIndex = 0;
    EXPECT_STATUS(ERR_FAILED, Connect(5, 500000, &ulIndex));
    EXPECT_EQ(LastError(), kConnectFail);
    EXPECT_EQ(Sent(kServerClose).size(), 1u);
    EXPECT_EQ(Device().ServerId(SERVER_TYPE_CAN, 1), 0);
    // The count must return to 0, or the next connect would reuse a server that has been closed.
    EXPECT_EQ(Device().ServerUseCount(SERVER_TYPE_CAN, 1), 0);
    EXPECT_EQ(Device().ChannelProtocol(1), 0u);
    EXPECT_FALSE(ServerOpenInSim(SERVER_TYPE_CAN, 1));
    // The cell is free again: the next connect opens the server anew.
    Sim().ClearFaults();
    Sim().ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, Connect(5, 500000, &ulIndex)) << LastError();
    EXPECT_EQ(Sent(kServerOpen).size(), 1u);
    EXPECT_EQ(Device().ServerUseCount(SERVER_TYPE_CAN, 1), 1);
}

// Follows one CAN channel through on, on again, off and off again, and checks that a repeated
// switch sends nothing.
TEST_F(CDeviceLoggerTest, CanLoggersFollowTheSwitchAndAreNotStartedTwice)
{
    uint32_t ulIndex = 0;
    ASSERT_STATUS(STATUS_NOERROR, Connect(5, 500000, &ulIndex)) << LastError();
    const uint8_t ucServer = Device().ServerId(SERVER_TYPE_CAN, 1);
    // The mailbox value has three meanings: -2 for a logger that belongs to the channel but is not
    // running, -1 for one the channel does not have, and a positive mailbox number while it runs.
    EXPECT_EQ(Device().LoggerMailbox(LOGGER_11BIT, ulIndex), -2);
    EXPECT_EQ(Device().LoggerMailbox(LOGGER_29BIT, ulIndex), -2);
    EXPECT_EQ(Device().LoggerMailbox(LOGGER_J1708, ulIndex), -1);
    EXPECT_TRUE(Sent(kStartFilter).empty());

    Sim().ClearRequests();
    ASSERT_TRUE(Device().vSetDataLogging(true));
    // The two payloads differ in the second byte, 0 for 11-bit and 1 for 29-bit identifiers.
    EXPECT_EQ(SentData(kStartFilter, ucServer), (std::vector<Bytes>{{1, 0, 1, 0, 0}, {1, 1, 1, 0, 0}}));
    const int32_t l11 = Device().LoggerMailbox(LOGGER_11BIT, ulIndex);
    const int32_t l29 = Device().LoggerMailbox(LOGGER_29BIT, ulIndex);
    EXPECT_GT(l11, 0);
    EXPECT_GT(l29, 0);
    EXPECT_NE(l11, l29);
    Sim().ClearRequests();
    // A second start would replace the stored mailbox numbers and leave the first pair running
    // with nothing to stop it by.
    ASSERT_TRUE(Device().vSetDataLogging(true));
    EXPECT_TRUE(Sent(kStartFilter).empty());
    EXPECT_EQ(Device().LoggerMailbox(LOGGER_11BIT, ulIndex), l11);

    Sim().ClearRequests();
    ASSERT_TRUE(Device().vSetDataLogging(false));
    // Each stop carries the mailbox number returned by the start, which is why both were read
    // while logging was on.
    EXPECT_EQ(SentData(kStopFilter, ucServer),
              (std::vector<Bytes>{{static_cast<uint8_t>(l11)}, {static_cast<uint8_t>(l29)}}));
    // Back to -2 and not -1, so that the next switch-on starts these loggers again.
    EXPECT_EQ(Device().LoggerMailbox(LOGGER_11BIT, ulIndex), -2);
    EXPECT_EQ(Device().LoggerMailbox(LOGGER_29BIT, ulIndex), -2);
    Sim().ClearRequests();
    ASSERT_TRUE(Device().vSetDataLogging(false));
    EXPECT_TRUE(Sent(kStopFilter).empty());
}

// Here the switch comes first, so the loggers are started by the connect and stopped by the
// disconnect while logging stays on.
TEST_F(CDeviceLoggerTest, ChannelsConnectedWhileLoggingStartTheirLoggersAndStopThemAtDisconnect)
{
    ASSERT_TRUE(Device().vSetDataLogging(true));
    uint32_t ulJ1708 = 0;
    uint32_t ulJ1939 = 0;
    Sim().ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9780, 9600, &ulJ1708)) << LastError();
    const uint8_t ucJ1708 = Device().ServerId(SERVER_TYPE_J1708, 0);
    EXPECT_EQ(SentData(kStartFilter, ucJ1708), (std::vector<Bytes>{{1, 1, 0, 0}}));
    EXPECT_GT(Device().LoggerMailbox(LOGGER_J1708, ulJ1708), 0);
    EXPECT_EQ(Device().LoggerMailbox(LOGGER_11BIT, ulJ1708), -1);

    Sim().ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9700, 250000, &ulJ1939)) << LastError();
    const uint8_t ucJ1939 = Device().ServerId(SERVER_TYPE_J1939, 1);
    EXPECT_EQ(SentData(kStartFilter, ucJ1939), (std::vector<Bytes>{{1, 0, 1, 0, 0}, {1, 1, 1, 0, 0}}));
    // Read before the disconnect, which resets the stored value.
    const int32_t l29 = Device().LoggerMailbox(LOGGER_29BIT, ulJ1939);

    Sim().ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulJ1939));
    // Asserted because the next line reads the second element.
    ASSERT_EQ(Sent(kStopFilter, ucJ1939).size(), 2u);
    EXPECT_EQ(Sent(kStopFilter, ucJ1939)[1].vData, Bytes{static_cast<uint8_t>(l29)});
    // -1 and not -2: the channel is gone, so no logger waits for the next switch.
    EXPECT_EQ(Device().LoggerMailbox(LOGGER_29BIT, ulJ1939), -1);
}

// On an ISO 15765 server the switch also changes the message format, so the order of the requests
// matters as well as their content.
TEST_F(CDeviceLoggerTest, Iso15765LoggingSetsMixedFormatAndRestoresItWhenSwitchedOff)
{
    uint32_t ulIndex = 0;
    ASSERT_STATUS(STATUS_NOERROR, Connect(6, 500000, &ulIndex)) << LastError();
    const uint8_t ucServer = Device().ServerId(SERVER_TYPE_ISO15765, 1);
    Sim().ClearRequests();
    ASSERT_TRUE(Device().vSetDataLogging(true));
    // Command and payload are collected together across all command types, because a list for one
    // command would lose the order between IoControl and the filters.
    std::vector<std::pair<uint8_t, Bytes>> vOn;
    for (const SRequest& request : Sim().Requests()) {
        if (request.ucDest == ucServer) {
            vOn.emplace_back(request.ucCommand, request.vData);
        }
    }
    // The mixed format is set before the first filter starts. Its sub-command here is 0x0A, not
    // the 0x12 this server takes for host mode.
    const std::vector<std::pair<uint8_t, Bytes>> vExpectedOn = {
        {kIoControl, {0x0A, 2}}, {kStartFilter, {1, 0, 0, 1, 0, 0}}, {kStartFilter, {1, 0, 1, 1, 0, 0}}};
    EXPECT_EQ(vOn, vExpectedOn);

    Sim().ClearRequests();
    ASSERT_TRUE(Device().vSetDataLogging(false));
    std::vector<uint8_t> vCommands;
    for (const SRequest& request : Sent(kStopFilter, ucServer)) {
        vCommands.push_back(request.ucCommand);
    }
    EXPECT_EQ(vCommands.size(), 2u);
    // The value 0 undoes the 2 that was sent at switch-on.
    EXPECT_EQ(SentData(kIoControl, ucServer), (std::vector<Bytes>{{0x0A, 0}}));
    // The format is restored last, after both loggers have been stopped.
    EXPECT_EQ(Sim().Requests().back().ucCommand, kIoControl);
}

}  // namespace
