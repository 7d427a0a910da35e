// The mailbox wrapper's command set of SendCommand: the filter commands and
// the filter ids they hand out, the removal of one filter, the commands this
// set lacks, the sizes and clients of its own forms, commands that act at
// once, and filter records read pattern first: a filter admits the messages
// its record names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/J2534Defs.h"
#include "common/rp1210/FilterMsg.h"
#include "common/rp1210/ProtocolBase.h"
#include "common/rp1210/ProtocolManager.h"
#include "protocols/rp1210/CAN.h"
#include "protocols/rp1210/ISO14230.h"
#include "protocols/rp1210/ISO15765.h"
#include "protocols/rp1210/ISO9141.h"
#include "protocols/rp1210/J1708.h"
#include "protocols/rp1210/J1939.h"
#include "rp1210/CommandTable.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Commands.h"
#include "rp1210/RP1210Main.h"
#include "tests/rp1210/ClientSlots.h"
#include "tests/rp1210/FakeRp1210Device.h"
#include "tests/rp1210/Rp1210TestSupport.h"
#include "tests/support/StatusNames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Protocol ids as the tests pass them to vConnect; the single-digit ones are those of SAE J2534-1.
constexpr uint32_t kCAN = 5;
constexpr uint32_t kISO15765 = 6;
constexpr uint32_t kSWISO15765 = 0x9380;
constexpr uint32_t kISO15765Ch2 = 0x9281;
constexpr uint32_t kJ1939 = 0x9700;
constexpr uint32_t kJ1708 = 0x9780;
constexpr uint32_t kJ1850VPW = 1;
constexpr uint32_t kISO9141 = 3;
constexpr uint32_t kISO14230 = 4;
// The recorder hands out ids from 41 on, so a variable that still holds this value shows that the
// command did not write to it.
constexpr uint32_t kNoFilterID = 0xDEADBEEF;  // what the caller's filter id holds before a command

// How a filter start reached the channel.
enum class ENTRY {
    ClassRecords,  // vStartMsgFilter: the class reads its own filter records
    AsGiven,       // vStartAdapterFormFilter: mask and pattern in the adapter's message form
};

// A channel that records the filter starts and stops and the ioctls the
// commands ask of it; each filter start hands out the next id from 41 on.
class CFilterRecorder : public CProtocolBase {
public:
    // One filter start, with its bytes copied because the messages belong to the caller. The
    // protocol id and the transmit flags are those of the pattern message; the mask's are not
    // kept.
    struct SStart {
        ENTRY eEntry;
        uint32_t ulKind;
        uint32_t ulProtocolID;
        uint32_t ulTxFlags;
        Bytes vecPattern;
        Bytes vecMask;
        Bytes vecFlowControl;
    };

    CFilterRecorder() : CProtocolBase(nullptr, nullptr, nullptr) {}
    // The base's vConnect also creates the channel's device through the device factory, so a test
    // that needs a special device sets the factory before it adds a channel.
    uint32_t Connect(uint32_t ulProtocolID)
    {
        return vConnect(ulProtocolID, 0, 500000, 0, 0, &CFilterRecorder::Drop, this);
    }
    // Receive callback for the connect; these tests look at what commands ask of the channel, so
    // messages are ignored.
    static void Drop(PASSTHRU_MSG*, CProtocolBase*) {}

    uint32_t vStartMsgFilter(uint32_t ulKind, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override
    {
        return Record(ENTRY::ClassRecords, ulKind, pMask, pPattern, pFlowControl, pulFilterID);
    }
    // This form has no flow-control message, so the record's vecFlowControl stays empty.
    uint32_t vStartAdapterFormFilter(uint32_t ulKind, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                     uint32_t* pulFilterID) override
    {
        return Record(ENTRY::AsGiven, ulKind, pMask, pPattern, nullptr, pulFilterID);
    }
    // Succeeds for any id, even one never handed out, so a test can see which id the command read
    // from its bytes.
    uint32_t vStopMsgFilter(uint32_t ulFilterID) override
    {
        m_vecCalls.push_back("stop " + std::to_string(ulFilterID));
        return STATUS_NOERROR;
    }
    // Logs the ioctl as text and reports success without touching an output. Of a SET_CONFIG list
    // the first entry alone is logged, with the parameter in hexadecimal and the value in decimal:
    // parameter 1 with 500000 reads "set 0x1=500000".
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void*, bool) override
    {
        // The longest text, "set 0x" with eight hexadecimal digits, "=" and ten decimal digits,
        // takes 25 characters and the terminator.
        char szCall[48];
        if (ulIoctlID == SET_CONFIG) {
            const SCONFIG* pConfig = static_cast<const SCONFIG_LIST*>(pInput)->pConfigPtr;
            std::snprintf(szCall, sizeof(szCall), "set 0x%X=%u", pConfig->ulParameter, pConfig->ulValue);
        } else {
            std::snprintf(szCall, sizeof(szCall), "ioctl 0x%X", ulIoctlID);
        }
        m_vecCalls.emplace_back(szCall);
        return STATUS_NOERROR;
    }

    // Filter starts, stops and ioctls share one list in call order, so a test can check that a
    // clearing came before a start and not merely that both happened.
    std::vector<std::string> m_vecCalls;
    std::vector<SStart> m_vecStarts;
    // What every filter start answers; a test sets it to an error before the command to play a
    // refusing channel.
    uint32_t m_ulFilterResult = STATUS_NOERROR;

private:
    uint32_t Record(ENTRY eEntry, uint32_t ulKind, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                    const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
    {
        // The start is stored before the id is formed from the list's size, so the first filter
        // gets 40 + 1 = 41 and the second 42. The count belongs to the channel: another recorder
        // begins at 41 again.
        m_vecStarts.push_back(SStart{eEntry, ulKind, pPattern->ulProtocolID, pPattern->ulTxFlags, Data(pPattern),
                                     Data(pMask), pFlowControl != nullptr ? Data(pFlowControl) : Bytes()});
        m_vecCalls.emplace_back("filter");
        *pulFilterID = 40 + static_cast<uint32_t>(m_vecStarts.size());
        // The id has been written even when this is an error. A command that hands out no id after
        // a failure must therefore hold it back itself.
        return m_ulFilterResult;
    }
    static Bytes Data(const PASSTHRU_MSG* pMsg)
    {
        return Bytes(pMsg->pucDataBuffer, pMsg->pucDataBuffer + pMsg->ulDataSize);
    }
};

// A channel class whose filter table the test asks whether it admits a
// message as the adapter delivers it on the channel.
template <class TChannel>
class CAdmitting : public TChannel {
public:
    // The channel gets no log files or other helpers; the filter table is all the test needs from
    // it.
    CAdmitting() : TChannel(nullptr, nullptr, nullptr) {}
    bool Admits(const Bytes& vecMessage, uint32_t ulRxStatus = 0)
    {
        // A channel without a filter table admits nothing. The members are reached through this->
        // because the base depends on the template argument and plain names would not be looked up
        // in it.
        if (this->m_pFilterMsg == nullptr) {
            return false;
        }
        // The message carries the channel's own protocol id. For 29-bit identifiers the caller
        // passes CAN_29BIT_ID as the receive status, which the filters on such identifiers are
        // matched with.
        rp1210test::CMsg msg(this->m_ulProtocolID, vecMessage, 0, ulRxStatus);
        return this->m_pFilterMsg->IsMsgRequired(msg.Get(), SFILTER_SELECTOR{1, 1, 0});
    }
};

// A device that records the filters the channels start on it.
class CFilterDevice : public rp1210test::CFakeDevice {
public:
    // One filter as it reaches the adapter, after the channel class has turned the command's
    // record into mask and pattern.
    struct SFilter {
        uint32_t ulType;
        uint32_t ulTxFlags;  // the pattern's
        Bytes vecPattern;
        Bytes vecMask;
        Bytes vecFlowControl;
    };
    // Every device the channel base creates records here.
    static std::vector<SFilter>& Filters()
    {
        // Static because the channel creates its device itself and the test holds no pointer to
        // it. The list outlives the devices, so a test clears it before the command whose filters
        // it counts.
        static std::vector<SFilter> s_vecFilters;
        return s_vecFilters;
    }
    uint32_t vStartFilter(uint32_t ulConnectionIndex, uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                          const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                          uint32_t* pulFilterID) override
    {
        // Recorded first, then passed on to the fake device, which supplies the filter id and the
        // script line that the tests look up.
        Filters().push_back(SFilter{ulFilterType, pPattern->ulTxFlags, Data(pPattern), Data(pMask),
                                    pFlowControl != nullptr ? Data(pFlowControl) : Bytes()});
        return CFakeDevice::vStartFilter(ulConnectionIndex, ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
    }

private:
    static Bytes Data(const PASSTHRU_MSG* pMsg)
    {
        return Bytes(pMsg->pucDataBuffer, pMsg->pucDataBuffer + pMsg->ulDataSize);
    }
};

// A device that is not connected: the mailbox set asks it nothing first.
class CUnpluggedDevice : public rp1210test::CFakeDevice {
public:
    // Says no for either argument, so a command that asked about the connection first would be
    // refused.
    bool vIsDeviceConnected(bool) override { return false; }
};

class MailboxCommandSetTest : public rp1210test::CFakeDeviceTest {
protected:
    void SetUp() override
    {
        // The base goes first, because the rate set below is written into the script of its fake
        // device.
        CFakeDeviceTest::SetUp();
        ResetClients();
        // The mailbox set never waits for the adapter to know a rate.
        rp1210test::CFakeDevice::Script().ulCurrentRate = 0;
    }
    void TearDown() override
    {
        // The channels go while the fixture of the fake device is still up; the base's TearDown
        // runs last.
        rp1210test::RemoveClientChannels();
        theApp.m_bDisallowConnections = 0;
        // The factory is static, so one set by a test would otherwise create the devices of the
        // next test too.
        CProtocolBase::RestoreDefaultDeviceFactory();
        CFakeDeviceTest::TearDown();
    }
    // Sets back the tables, the client count and the connection lock together, so that each test
    // starts with no clients and with connections allowed.
    static void ResetClients()
    {
        theApp.ClearClientTables();
        theApp.m_ulClientCount = 0;
        theApp.m_bDisallowConnections = 0;
    }

    // Puts a recording channel straight into the client tables, without ClientConnect, and returns
    // its client number. The test does not delete the channel; RemoveClientChannels in TearDown
    // clears it away.
    int16_t AddRecorder(uint32_t ulProtocolID, const char* pszProtocol = "CAN")
    {
        CFilterRecorder* pChannel = new CFilterRecorder();
        EXPECT_STATUS(STATUS_NOERROR, pChannel->Connect(ulProtocolID));
        return rp1210test::EnterClient(pChannel, ulProtocolID, pszProtocol);
    }
    // Does the same with a real channel class, so that a command runs through the class down to
    // the device. The client number comes back through pnClient, and the returned reference is
    // good only until RemoveClientChannels is called.
    template <class TChannel>
    CAdmitting<TChannel>& AddClass(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulRate, int16_t* pnClient)
    {
        CAdmitting<TChannel>* pChannel = new CAdmitting<TChannel>();
        EXPECT_STATUS(STATUS_NOERROR, pChannel->vConnect(ulProtocolID, ulFlags, ulRate, 0, 0, nullptr, nullptr));
        *pnClient = rp1210test::EnterClient(pChannel, ulProtocolID, "class");
        return *pChannel;
    }
    // The cast is unchecked: the client must come from AddRecorder. A client of AddClass holds
    // another type, and reading it as a recorder would be undefined.
    static CFilterRecorder& Recorder(int16_t nClient)
    {
        return *static_cast<CFilterRecorder*>(g_ProtocolManager.m_pProtocolObj[nClient]);
    }
    // Takes the bytes by value for the non-const pointer that SendCommand wants. The filter id may
    // be left out, and the command then gets a null pointer for it.
    static int16_t Send(int16_t nCommand, int16_t nClient, Bytes vecBytes, uint32_t* pulFilterID = nullptr)
    {
        return SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()),
                           static_cast<int16_t>(vecBytes.size()), pulFilterID);
    }
};

// ---- The table ----------------------------------------------------------------------------------

TEST(MailboxCommandTableTest, TheBuildUsesTheMailboxSetAndTheSetsDifferInTheirOwnCommands)
{
    struct SCase {
        int16_t nCommand;
        bool bApplication;
        bool bMailbox;
    };
    // The rows cover all four combinations: command 10 is in the mailbox set alone, 24 in the
    // application set alone, 404 in neither and 3 in both.
    const SCase kCases[] = {
        {10, false, true},  {11, false, true},  {400, false, true}, {401, false, true},  {402, false, true},
        {403, false, true}, {405, false, true}, {24, true, false},  {27, true, false},   {49, true, false},
        {50, true, false},  {307, true, false}, {308, true, false}, {404, false, false}, {3, true, true},
        {19, true, true},   {34, true, true},   {215, true, true},
    };
    for (const SCase& c : kCases) {
        EXPECT_EQ(FindCommandRow(RP1210_COMMAND_SET::Application, c.nCommand) != nullptr, c.bApplication)
            << "command " << c.nCommand << " in the application set";
        EXPECT_EQ(FindCommandRow(RP1210_COMMAND_SET::Mailbox, c.nCommand) != nullptr, c.bMailbox)
            << "command " << c.nCommand << " in the mailbox set";
        // Compares the row pointers themselves, so the short form must find the very same row. For
        // a command the mailbox set lacks, such as 24, both are null.
        EXPECT_EQ(FindCommandRow(c.nCommand), FindCommandRow(RP1210_COMMAND_SET::Mailbox, c.nCommand))
            << "this build's set is the mailbox set";
    }
    // The records of an ISO 15765 filter name CAN frames only on the four channels.
    const uint32_t kCounterparts[][2] = {
        {kISO15765, kCAN}, {kISO15765Ch2, 0x9001}, {kSWISO15765, kSWISO15765}, {0x9500, 0x9500}};
    // Channel 1 turns 6 into 5 and channel 2 turns 0x9281 into 0x9001, while 0x9380 and 0x9500
    // come back unchanged.
    for (const auto& pair : kCounterparts) {
        EXPECT_EQ(CANCounterpartOf(pair[0]), pair[1]) << std::hex << pair[0];
    }
}

// ---- Filter commands ----------------------------------------------------------------------------

TEST_F(MailboxCommandSetTest, FilterCommandsHandTheChannelTheirRecordsAndTheCallerTheFilterID)
{
    // Ten bytes, five of pattern and five of mask. The rows for commands 4 and 400 expect exactly
    // these two halves.
    const Bytes vecJ1939 = {0x18, 0xFE, 0xF1, 0x00, 0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00};
    // Nine bytes: the type, four of mask and four of identifier. The recorder sees them unsplit,
    // because taking this record apart is the work of the channel class.
    const Bytes vecCan = {1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x10};
    const Bytes vecIso = {0, 0, 0, 7, 0xE8, 0, 0, 0, 7, 0xE0, 0};
    const Bytes vecJ1850 = {0xFF, 0xFF, 0x00, 0x68, 0x6A, 0x00};
    struct SCase {
        int16_t nCommand;
        uint32_t ulProtocolID;
        Bytes vecBytes;
        ENTRY eEntry;
        uint32_t ulKind;
        uint32_t ulFilterProtocol;
        uint32_t ulTxFlags;
        Bytes vecPattern;
        Bytes vecMask;
    };
    const uint32_t kPass = PASS_FILTER;
    // The kind is meant for the channel, not for the adapter: the classes start it there as
    // BLOCK_FILTER, as the rows for 400, 401, 402 and 405 show in the test that goes through them.
    const uint32_t kMailbox = COMMAND_MAILBOX_FILTER;
    const SCase kCases[] = {
        // J1939: the adapter's header bytes (priority and page, PF, PS, source,
        // destination), pattern first, for 29-bit identifiers.
        {4,
         kJ1939,
         vecJ1939,
         ENTRY::AsGiven,
         kPass,
         kJ1939,
         CAN_29BIT_ID,
         {0x18, 0xFE, 0xF1, 0, 0},
         {0x1F, 0xFF, 0xFF, 0, 0}},
        {400,
         kJ1939,
         vecJ1939,
         ENTRY::AsGiven,
         kMailbox,
         kJ1939,
         CAN_29BIT_ID,
         {0x18, 0xFE, 0xF1, 0, 0},
         {0x1F, 0xFF, 0xFF, 0, 0}},
        // CAN and J1850: whole records to the class, as mask and as pattern.
        {5, kCAN, vecCan, ENTRY::ClassRecords, kPass, kCAN, 0, vecCan, vecCan},
        {401, 0x9001, vecCan, ENTRY::ClassRecords, kMailbox, 0x9001, 0, vecCan, vecCan},
        {8, kJ1850VPW, vecJ1850, ENTRY::ClassRecords, kPass, kJ1850VPW, 0, vecJ1850, vecJ1850},
        {403, kJ1850VPW, vecJ1850, ENTRY::ClassRecords, kMailbox, kJ1850VPW, 0, vecJ1850, vecJ1850},
        // J1708: MID and PID, then their masks; or MID and its mask.
        {7, kJ1708, {0x80, 0x15, 0xFF, 0xFF}, ENTRY::AsGiven, kPass, kJ1708, 0, {0x80, 0x15}, {0xFF, 0xFF}},
        {402, kJ1708, {0x80, 0xF0}, ENTRY::AsGiven, kMailbox, kJ1708, 0, {0x80}, {0xF0}},
        // K-line: header bytes, then as many mask bytes.
        {10,
         kISO9141,
         {0x48, 0x6B, 0x10, 0xFF, 0xFF, 0x00},
         ENTRY::AsGiven,
         kPass,
         kISO9141,
         0,
         {0x48, 0x6B, 0x10},
         {0xFF, 0xFF, 0x00}},
        {405, kISO14230, {0x80, 0xF1, 0xC0, 0xFF}, ENTRY::AsGiven, kMailbox, kISO14230, 0, {0x80, 0xF1}, {0xC0, 0xFF}},
        // ISO 15765: the CAN frames of the four channels; the other ISO 15765
        // ids keep their own.
        {9, kISO15765, vecIso, ENTRY::ClassRecords, kPass, kCAN, 0, vecIso, vecIso},
        {9, kISO15765Ch2, vecIso, ENTRY::ClassRecords, kPass, 0x9001, 0, vecIso, vecIso},
        {9, kSWISO15765, vecIso, ENTRY::ClassRecords, kPass, kSWISO15765, 0, vecIso, vecIso},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "command " << c.nCommand << " protocol 0x" << std::hex << c.ulProtocolID);
        // A new recorder for each row, so its list holds this command's start alone and its first
        // id is 41 again.
        const int16_t nClient = AddRecorder(c.ulProtocolID);
        uint32_t ulFilterID = kNoFilterID;
        EXPECT_EQ(Send(c.nCommand, nClient, c.vecBytes, &ulFilterID), RP1210_NO_ERRORS);
        const CFilterRecorder& channel = Recorder(nClient);
        // Stops the test before the element is read if the command started no filter.
        ASSERT_EQ(channel.m_vecStarts.size(), 1u);
        const CFilterRecorder::SStart& stStart = channel.m_vecStarts[0];
        // Tells who splits the record: with AsGiven the command has already separated pattern from
        // mask, with ClassRecords the class still has to.
        EXPECT_EQ(stStart.eEntry, c.eEntry);
        EXPECT_EQ(stStart.ulKind, c.ulKind);
        EXPECT_EQ(stStart.ulProtocolID, c.ulFilterProtocol);
        EXPECT_EQ(stStart.ulTxFlags, c.ulTxFlags);
        EXPECT_EQ(stStart.vecPattern, c.vecPattern);
        EXPECT_EQ(stStart.vecMask, c.vecMask);
        EXPECT_EQ(ulFilterID, 41u) << "the id the channel gave the filter";
    }
}

TEST_F(MailboxCommandSetTest, PassAllAndFlowControlHandOutTheirFilterIDsToo)
{
    const int16_t nJ1708 = AddRecorder(kJ1708, "J1708");
    uint32_t ulFilterID = kNoFilterID;
    EXPECT_EQ(Send(3, nJ1708, {}, &ulFilterID), RP1210_NO_ERRORS);
    EXPECT_EQ(ulFilterID, 41u);
    // No shortcut while the pass filter is set: cleared and installed afresh.
    EXPECT_EQ(Send(3, nJ1708, {}, &ulFilterID), RP1210_NO_ERRORS);
    EXPECT_EQ(ulFilterID, 42u);
    // Each pass-all command clears the filters with ioctl 0xA and then starts its own, so sending
    // it twice gives the same pair twice.
    EXPECT_EQ(Recorder(nJ1708).m_vecCalls, (std::vector<std::string>{"ioctl 0xA", "filter", "ioctl 0xA", "filter"}));

    // Flow control: 11-byte records, each read by the class from all three messages.
    const int16_t nIso = AddRecorder(kISO15765, "ISO15765");
    // Two records of 11 bytes make 22, and they arrive as one filter start holding both, unlike
    // J1939 records, which are started one by one.
    const Bytes vecTwo = {0, 0, 0, 7, 0xE8, 0, 0, 0, 7, 0xE0, 0, 0x81, 0, 0, 7, 0xE9, 0, 0, 0, 7, 0xE1, 0};
    EXPECT_EQ(Send(34, nIso, vecTwo, &ulFilterID), RP1210_NO_ERRORS);
    const CFilterRecorder& iso = Recorder(nIso);
    ASSERT_EQ(iso.m_vecStarts.size(), 1u);
    EXPECT_EQ(iso.m_vecStarts[0].ulKind, uint32_t{FLOW_CONTROL_FILTER});
    EXPECT_EQ(iso.m_vecStarts[0].vecPattern, vecTwo);
    EXPECT_EQ(iso.m_vecStarts[0].vecFlowControl, vecTwo);
    // This recorder's own first id. It replaces the 42 that the J1708 client left in the variable.
    EXPECT_EQ(ulFilterID, 41u);
}

TEST_F(MailboxCommandSetTest, J1939RecordsInstallOneFilterEachAndHandOutTheLastID)
{
    const int16_t nClient = AddRecorder(kJ1939, "J1939");
    // Twenty bytes are two records, cut after byte 10. The second has the pattern 0x0C 0xEA 0 0
    // 0x21, and its mask leaves PS and source open but fixes the destination.
    const Bytes vecTwo = {0x18, 0xFE, 0xF1, 0, 0,    0x1F, 0xFF, 0xFF, 0, 0,
                          0x0C, 0xEA, 0,    0, 0x21, 0x1F, 0xFF, 0,    0, 0xFF};
    uint32_t ulFilterID = kNoFilterID;
    EXPECT_EQ(Send(400, nClient, vecTwo, &ulFilterID), RP1210_NO_ERRORS);
    const CFilterRecorder& channel = Recorder(nClient);
    ASSERT_EQ(channel.m_vecStarts.size(), 2u);
    EXPECT_EQ(channel.m_vecStarts[1].vecPattern, (Bytes{0x0C, 0xEA, 0, 0, 0x21}));
    EXPECT_EQ(channel.m_vecStarts[1].vecMask, (Bytes{0x1F, 0xFF, 0, 0, 0xFF}));
    // The first filter got 41, but there is room for one id, so the caller learns only the last.
    EXPECT_EQ(ulFilterID, 42u);
}

TEST_F(MailboxCommandSetTest, ExclusiveFiltersHandOutNoID)
{
    struct SCase {
        uint32_t ulProtocolID;
        int16_t nFilterType;
        int16_t nFilter;
        Bytes vecBytes;
    };
    const SCase kCases[] = {
        {kCAN, 26, 5, Bytes(9, 0)},
        {kCAN, 26, 401, Bytes(9, 0)},
        {kJ1939, 25, 4, Bytes(10, 0)},
        {kJ1939, 25, 400, Bytes(10, 0)},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "command " << c.nFilter);
        const int16_t nClient = AddRecorder(c.ulProtocolID);
        // The filter type has to be set before the filter command: this is what turns the same
        // command from a pass or mailbox filter into an exclusive one.
        EXPECT_EQ(Send(c.nFilterType, nClient, {1}), RP1210_NO_ERRORS);
        uint32_t ulFilterID = kNoFilterID;
        EXPECT_EQ(Send(c.nFilter, nClient, c.vecBytes, &ulFilterID), RP1210_NO_ERRORS);
        ASSERT_EQ(Recorder(nClient).m_vecStarts.size(), 1u);
        EXPECT_EQ(Recorder(nClient).m_vecStarts[0].ulKind, uint32_t{EXCLUSIVE_FILTER});
        // The start did take place and the recorder did give an id, so the untouched value shows
        // that the command kept it back.
        EXPECT_EQ(ulFilterID, kNoFilterID);
    }
}

TEST_F(MailboxCommandSetTest, OwnFilterCommandsReplaceThePassAllFilter)
{
    struct SCase {
        int16_t nCommand;
        uint32_t ulProtocolID;
        Bytes vecBytes;
    };
    const SCase kCases[] = {
        {4, kJ1939, Bytes(10, 0)},    {400, kJ1939, Bytes(10, 0)},    {401, kCAN, Bytes(9, 0)},
        {402, kJ1708, {0x80, 0xFF}},  {7, kJ1708, {0x80, 0xFF}},      {403, kJ1850VPW, Bytes(6, 0)},
        {10, kISO9141, {0x48, 0xFF}}, {405, kISO14230, {0x80, 0xC0}},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "command " << c.nCommand);
        const int16_t nClient = AddRecorder(c.ulProtocolID);
        // Puts the pass filter in force first; it accounts for the first two entries of the
        // expected calls.
        EXPECT_EQ(Send(3, nClient, {}), RP1210_NO_ERRORS);
        EXPECT_EQ(Send(c.nCommand, nClient, c.vecBytes), RP1210_NO_ERRORS);
        EXPECT_EQ(Recorder(nClient).m_vecCalls,
                  (std::vector<std::string>{"ioctl 0xA", "filter", "ioctl 0xA", "filter"}))
            << "the pass filter is cleared before the command's own";
        // The same command again, now with no pass filter left: it adds a single "filter" to the
        // four calls. Clearing here as well would remove the filter that the command itself had
        // just installed.
        EXPECT_EQ(Send(c.nCommand, nClient, c.vecBytes), RP1210_NO_ERRORS);
        EXPECT_EQ(Recorder(nClient).m_vecCalls.back(), "filter") << "no clearing once the pass filter is gone";
        EXPECT_EQ(Recorder(nClient).m_vecCalls.size(), 5u);
    }
}

TEST_F(MailboxCommandSetTest, AFailedFilterStartHandsOutNoID)
{
    const int16_t nClient = AddRecorder(kCAN);
    Recorder(nClient).m_ulFilterResult = ERR_INVALID_MSG;
    uint32_t ulFilterID = kNoFilterID;
    // The channel's own status does not reach the caller; ERR_INVALID_MSG comes out as the
    // command's general refusal.
    EXPECT_EQ(Send(401, nClient, Bytes(9, 0), &ulFilterID), ERR_INVALID_COMMAND);
    EXPECT_EQ(ulFilterID, kNoFilterID);
}

TEST_F(MailboxCommandSetTest, FilterCommandsReachTheAdapterThroughTheChannelClasses)
{
    // Set before the channels are added, because each one creates its device when it connects.
    CProtocolBase::SetDeviceFactory([](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CFilterDevice(); });
    const uint32_t kExtended = CAN_29BIT_ID;
    // The source byte 0x3D lies under a zero mask byte. It must still reach the adapter as given,
    // so the expected pattern keeps it.
    const Bytes vecJ1939 = {0x18, 0xFE, 0xF1, 0x3D, 0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00};
    const Bytes vecCan = {1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x10};
    struct SCase {
        int16_t nCommand;
        uint32_t ulProtocolID;
        Bytes vecBytes;
        uint32_t ulType;
        uint32_t ulTxFlags;
        Bytes vecPattern;
        Bytes vecMask;
    };
    // Here the classes have done the splitting. The CAN record's type 1 becomes CAN_29BIT_ID, its
    // bytes 1 to 4 the mask and bytes 5 to 8 the pattern 0x18 0xDA 0xF1 0x10.
    const SCase kCases[] = {
        {4, kJ1939, vecJ1939, PASS_FILTER, kExtended, {0x18, 0xFE, 0xF1, 0x3D, 0x00}, {0x1F, 0xFF, 0xFF, 0x00, 0x00}},
        {400,
         kJ1939,
         vecJ1939,
         BLOCK_FILTER,
         kExtended,
         {0x18, 0xFE, 0xF1, 0x3D, 0x00},
         {0x1F, 0xFF, 0xFF, 0x00, 0x00}},
        {5, kCAN, vecCan, PASS_FILTER, kExtended, {0x18, 0xDA, 0xF1, 0x10}, {0x1F, 0xFF, 0xFF, 0xFF}},
        {401, kCAN, vecCan, BLOCK_FILTER, kExtended, {0x18, 0xDA, 0xF1, 0x10}, {0x1F, 0xFF, 0xFF, 0xFF}},
        {7, kJ1708, {0x80, 0x15, 0xFF, 0x00}, PASS_FILTER, 0, {0x80, 0x15}, {0xFF, 0x00}},
        {402, kJ1708, {0x80, 0xF0}, BLOCK_FILTER, 0, {0x80}, {0xF0}},
        {10, kISO9141, {0x48, 0x6B, 0x10, 0xFF, 0xFF, 0x00}, PASS_FILTER, 0, {0x48, 0x6B, 0x10}, {0xFF, 0xFF, 0x00}},
        {405, kISO14230, {0x80, 0xF1, 0xC0, 0xFF}, BLOCK_FILTER, 0, {0x80, 0xF1}, {0xC0, 0xFF}},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "command " << c.nCommand);
        int16_t nClient = -1;
        // The recorder would hide the conversion under test, so each protocol gets its real class
        // with flags and a rate that suit it. The default case stands for ISO 14230, the one
        // protocol left in the table.
        switch (c.ulProtocolID) {
        case kJ1939:
            AddClass<CJ1939>(c.ulProtocolID, kExtended, 250000, &nClient);
            break;
        case kCAN:
            AddClass<CCAN>(c.ulProtocolID, kExtended, 500000, &nClient);
            break;
        case kJ1708:
            AddClass<CJ1708>(c.ulProtocolID, 0, 9600, &nClient);
            break;
        case kISO9141:
            AddClass<CISO9141>(c.ulProtocolID, 0, 10400, &nClient);
            break;
        default:
            AddClass<CISO14230>(c.ulProtocolID, 0, 10400, &nClient);
            break;
        }
        // Cleared after the connect, so that the count below covers what the command started and
        // nothing from an earlier row.
        CFilterDevice::Filters().clear();
        uint32_t ulFilterID = kNoFilterID;
        ASSERT_EQ(Send(c.nCommand, nClient, c.vecBytes, &ulFilterID), RP1210_NO_ERRORS);
        ASSERT_EQ(CFilterDevice::Filters().size(), 1u) << "one filter on the adapter";
        const CFilterDevice::SFilter& stFilter = CFilterDevice::Filters()[0];
        EXPECT_EQ(stFilter.ulType, c.ulType);
        EXPECT_EQ(stFilter.ulTxFlags, c.ulTxFlags);
        EXPECT_EQ(stFilter.vecPattern, c.vecPattern);
        EXPECT_EQ(stFilter.vecMask, c.vecMask);
        // IndexOf answers -1 when the script has no such line. Finding it ties the id the caller
        // holds to the filter the device really started.
        EXPECT_NE(rp1210test::CFakeDevice::Script().IndexOf("startfilter " + std::to_string(ulFilterID)), -1)
            << "the id is the adapter's";
        // Each row ends without clients, so the next channel does not share the adapter with this
        // one.
        rp1210test::RemoveClientChannels();
    }

    // ISO 15765 flow control: an 11-byte record (type, identifier, extended
    // address, flow-control identifier, its extended address) becomes one
    // flow-control filter on the identifier with the flow-control identifier.
    int16_t nIso = -1;
    AddClass<CISO15765>(kISO15765, 0, 500000, &nIso);
    CFilterDevice::Filters().clear();
    uint32_t ulFilterID = kNoFilterID;
    ASSERT_EQ(Send(34, nIso, {0, 0, 0, 0x07, 0xE8, 0, 0, 0, 0x07, 0xE0, 0}, &ulFilterID), RP1210_NO_ERRORS);
    ASSERT_EQ(CFilterDevice::Filters().size(), 1u);
    const CFilterDevice::SFilter& stFlow = CFilterDevice::Filters()[0];
    EXPECT_EQ(stFlow.ulType, uint32_t{FLOW_CONTROL_FILTER});
    // The record holds no mask. The class supplies one with every bit set, so the filter matches
    // the single identifier 0x7E8.
    EXPECT_EQ(stFlow.vecMask, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(stFlow.vecPattern, (Bytes{0x00, 0x00, 0x07, 0xE8}));
    EXPECT_EQ(stFlow.vecFlowControl, (Bytes{0x00, 0x00, 0x07, 0xE0}));
    EXPECT_NE(ulFilterID, kNoFilterID);
}

// ---- Removing a filter --------------------------------------------------------------------------

TEST_F(MailboxCommandSetTest, RemoveMailboxFilterStopsExactlyTheFilterOfItsID)
{
    int16_t nClient = -1;
    // The reference is kept so that the channel's own filter table can be asked before and after
    // the removal, besides looking at what the device was told.
    CAdmitting<CCAN>& channel = AddClass<CCAN>(kCAN, CAN_29BIT_ID, 500000, &nClient);
    const Bytes vecFirst = {1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x10};
    // Differs from the first record in the last identifier byte alone, 0x20 for 0x10, so under the
    // full mask each message below fits exactly one of the two filters.
    const Bytes vecSecond = {1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x20};
    uint32_t ulFirst = kNoFilterID;
    uint32_t ulSecond = kNoFilterID;
    ASSERT_EQ(Send(5, nClient, vecFirst, &ulFirst), RP1210_NO_ERRORS);
    ASSERT_EQ(Send(5, nClient, vecSecond, &ulSecond), RP1210_NO_ERRORS);
    ASSERT_NE(ulFirst, ulSecond);
    const Bytes vecToFirst = {0x18, 0xDA, 0xF1, 0x10, 0x02, 0x10, 0x01};
    const Bytes vecToSecond = {0x18, 0xDA, 0xF1, 0x20, 0x02, 0x10, 0x01};
    // Both must pass beforehand; otherwise a refusal after the removal would prove nothing.
    ASSERT_TRUE(channel.Admits(vecToFirst, CAN_29BIT_ID));
    ASSERT_TRUE(channel.Admits(vecToSecond, CAN_29BIT_ID));

    // The command carries the id in one byte, so this cast keeps the whole id only up to 255.
    EXPECT_EQ(Send(11, nClient, {static_cast<uint8_t>(ulFirst)}), RP1210_NO_ERRORS);
    // The removal has to happen in two places: the adapter stops the filter, and the channel's own
    // table forgets it, which the Admits checks below show.
    EXPECT_NE(rp1210test::CFakeDevice::Script().IndexOf("stopfilter " + std::to_string(ulFirst)), -1);
    EXPECT_EQ(rp1210test::CFakeDevice::Script().IndexOf("stopfilter " + std::to_string(ulSecond)), -1);
    EXPECT_FALSE(channel.Admits(vecToFirst, CAN_29BIT_ID)) << "the removed filter";
    EXPECT_TRUE(channel.Admits(vecToSecond, CAN_29BIT_ID)) << "the other filter stays";
}

TEST_F(MailboxCommandSetTest, RemoveMailboxFilterReadsTheFirstByteOnly)
{
    const int16_t nClient = AddRecorder(kJ1708, "J1708");
    // The second byte is ignored: the log shows one stop for 7 and none for 9.
    EXPECT_EQ(Send(11, nClient, {7, 9}), RP1210_NO_ERRORS);
    EXPECT_EQ(Send(11, nClient, {}), ERR_INVALID_COMMAND) << "no filter id";
    // A single entry also shows that the empty command was refused before it reached the channel.
    EXPECT_EQ(Recorder(nClient).m_vecCalls, (std::vector<std::string>{"stop 7"}));
}

// ---- Refusals -----------------------------------------------------------------------------------

TEST_F(MailboxCommandSetTest, RefusesTheCommandsItLacksAndWrongSizesAndClients)
{
    const int16_t nCAN = AddRecorder(kCAN);
    const int16_t nJ1939 = AddRecorder(kJ1939, "J1939");
    const int16_t nJ1708 = AddRecorder(kJ1708, "J1708");
    const int16_t nKLine = AddRecorder(kISO14230, "ISO14230");
    const int16_t nIso = AddRecorder(kISO15765, "ISO15765");
    struct SCase {
        int16_t nCommand;
        int16_t nClient;
        Bytes vecBytes;
        int16_t nCode;
        const char* pszCase;
    };
    // Each row is wrong in one respect. The rows that expect ERR_INVALID_CLIENT_ID have a size
    // that is right for the command, such as 10 bytes for 400, so the client's protocol is the
    // only reason left to refuse them.
    const SCase kCases[] = {
        {24, nJ1708, {1}, ERR_INVALID_COMMAND, "Set_J1708_Filter_Type is not in this set"},
        {27, nJ1939, Bytes(4, 0), ERR_INVALID_COMMAND, "Set_J1939_Interpacket_Time is not in this set"},
        {49, nCAN, Bytes(17, 0), ERR_INVALID_COMMAND, "Get_CANFD_Data_Phase_Baud is not in this set"},
        {50, nIso, {8}, ERR_INVALID_COMMAND, "Set_ISO15765FD_Tx_Data_Length is not in this set"},
        {307, nCAN, {0, 9}, ERR_INVALID_COMMAND, "Set_CANFD_Data_Phase_Baud is not in this set"},
        {308, nIso, {0, 9}, ERR_INVALID_COMMAND, "Set_ISO15765FD_Data_Phase_Baud is not in this set"},
        {404, nCAN, Bytes(9, 0), ERR_INVALID_COMMAND, "404 is no command"},
        {4, nJ1939, Bytes(7, 0), ERR_INVALID_COMMAND, "a 7-byte J1939 record of the application set"},
        {400, nJ1939, Bytes(15, 0), ERR_INVALID_COMMAND, "not whole 10-byte records"},
        {401, nCAN, Bytes(10, 0), ERR_INVALID_COMMAND, "not whole 9-byte records"},
        {402, nJ1708, {0x80, 0x15, 0xFF}, ERR_INVALID_COMMAND, "halves of unequal length"},
        {7, nJ1708, {0x80}, ERR_INVALID_COMMAND, "a MID without its mask"},
        {405, nKLine, {}, ERR_INVALID_COMMAND, "no header"},
        {34, nIso, Bytes(13, 0), ERR_INVALID_COMMAND, "a 13-byte flow-control entry of the application set"},
        {400, nCAN, Bytes(10, 0), ERR_INVALID_CLIENT_ID, "a J1939 filter for a CAN client"},
        {401, nJ1939, Bytes(9, 0), ERR_INVALID_CLIENT_ID, "a CAN filter for a J1939 client"},
        {402, nKLine, {0x80, 0xFF}, ERR_INVALID_CLIENT_ID, "a J1708 filter for a K-line client"},
        {10, nJ1708, {0x80, 0xFF}, ERR_INVALID_CLIENT_ID, "a K-line filter for a J1708 client"},
        {405, nCAN, {0x80, 0xFF}, ERR_INVALID_CLIENT_ID, "a K-line filter for a CAN client"},
    };
    for (const SCase& c : kCases) {
        uint32_t ulFilterID = kNoFilterID;
        EXPECT_EQ(Send(c.nCommand, c.nClient, c.vecBytes, &ulFilterID), c.nCode) << c.pszCase;
        // A refused command must leave the caller's id as it was, or the caller could take it for
        // a filter to remove later.
        EXPECT_EQ(ulFilterID, kNoFilterID) << c.pszCase;
    }
    // Connecting a recorder logs nothing, so an empty list means that every refusal came before
    // the channel was asked for anything.
    for (int16_t nClient : {nCAN, nJ1939, nJ1708, nKLine, nIso}) {
        EXPECT_TRUE(Recorder(nClient).m_vecCalls.empty()) << "nothing reached client " << nClient;
    }
}

// ---- Commands that act at once ------------------------------------------------------------------

TEST_F(MailboxCommandSetTest, CommandsActWhileTheRateIsNotKnown)
{
    // The fixture has set the current rate to 0, which stands for a rate the adapter does not know
    // yet.
    const int16_t nCAN = AddRecorder(kCAN);
    // Each on a channel of its own, so that no rate change meets another client.
    const int16_t nIso = AddRecorder(kISO15765Ch2, "ISO15765:Channel=2");
    const int16_t nJ1939 = AddRecorder(0x9702, "J1939:Channel=3");
    struct SCase {
        int16_t nCommand;
        int16_t nClient;
        Bytes vecBytes;
        const char* pszCall;
    };
    // The expected text also shows how bytes are turned into values: baud code 6 sets parameter 1
    // to 500000 and code 5 sets it to 250000, both taken from the second byte.
    const SCase kCases[] = {
        {3, nCAN, {}, "filter"},
        {5, nCAN, Bytes(9, 0), "filter"},
        {16, nCAN, {1}, "set 0x3=1"},
        {17, nCAN, {}, "ioctl 0xA"},
        {26, nCAN, {0}, "ioctl 0xA"},
        {47, nCAN, {0, 6}, "set 0x1=500000"},
        {9, nIso, Bytes(11, 0), "filter"},
        {34, nIso, Bytes(11, 0), "filter"},
        {35, nIso, {}, "ioctl 0x10106"},
        {38, nIso, {0, 5}, "set 0x1=250000"},
        {4, nJ1939, Bytes(10, 0), "filter"},
        {19, nJ1939, Bytes(10, 0), "ioctl 0x8009"},
        {37, nJ1939, {0, 5}, "set 0x1=250000"},
    };
    for (const SCase& c : kCases) {
        EXPECT_EQ(Send(c.nCommand, c.nClient, c.vecBytes), RP1210_NO_ERRORS) << "command " << c.nCommand;
        // Keeps back() below from being called on an empty list, which would be undefined.
        ASSERT_FALSE(Recorder(c.nClient).m_vecCalls.empty()) << "command " << c.nCommand;
        // Only the last call is compared, since a command may make several: pass-all first clears
        // with ioctl 0xA and then starts its filter.
        EXPECT_EQ(Recorder(c.nClient).m_vecCalls.back(), c.pszCall) << "command " << c.nCommand;
    }
    // The CAN, J1939 and ISO 15765 broadcast lists serve their clients too.
    EXPECT_EQ(Send(21, nCAN, {5}), RP1210_NO_ERRORS);
    EXPECT_EQ(Send(22, nJ1939, {5}), RP1210_NO_ERRORS);
    EXPECT_EQ(Send(33, nIso, {5}), RP1210_NO_ERRORS);
}

TEST_F(MailboxCommandSetTest, CommandsActWhileTheDeviceIsNotConnected)
{
    // Comes before AddRecorder, whose connect creates the device; a channel added earlier would
    // have the ordinary fake device.
    CProtocolBase::SetDeviceFactory(
        [](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CUnpluggedDevice(); });
    const int16_t nJ1708 = AddRecorder(kJ1708, "J1708");
    EXPECT_EQ(Send(16, nJ1708, {1}), RP1210_NO_ERRORS);
    EXPECT_EQ(Send(15, nJ1708, {0}), RP1210_NO_ERRORS);
    // The echo byte 1 is passed on as it is, while command 15 turns its byte 0 into the value 1.
    EXPECT_EQ(Recorder(nJ1708).m_vecCalls, (std::vector<std::string>{"set 0x3=1", "set 0x10002=1"}));
}

TEST_F(MailboxCommandSetTest, BaudCodesAreNotBoundToTheBusName)
{
    // A "PTCAN" client of the application set may only name 666000.
    const int16_t nClient = AddRecorder(kCAN, "PTCAN");
    // Code 6 gives 500000 just as for a client named "CAN"; the protocol name the client was
    // entered with plays no part.
    EXPECT_EQ(Send(47, nClient, {0, 6}), RP1210_NO_ERRORS);
    EXPECT_EQ(Recorder(nClient).m_vecCalls, (std::vector<std::string>{"set 0x1=500000"}));
}

// ---- Filters admit what their records name ------------------------------------------------------

TEST_F(MailboxCommandSetTest, FilterRecordsAreReadPatternFirst)
{
    // Each record's pattern has bits its mask leaves open, as a mailbox's
    // identifier under a narrower mask has: read mask first, the filter
    // would refuse the very message the record names.

    // A J1939 filter for PGN 0xFEF1 at priority 6 from any source, on the
    // header bytes the adapter delivers (priority and page, PF, PS, source,
    // destination); the identifier 0x18FEF13D under the mask 0x1FFFFF00.
    int16_t nJ1939 = -1;
    CAdmitting<CJ1939>& j1939 = AddClass<CJ1939>(kJ1939, CAN_29BIT_ID, 250000, &nJ1939);
    // Read the other way round, 0x18 would be the mask and 0x1F the pattern. A message byte of
    // 0x18 gives 0x18 under that mask and never 0x1F, so the named message itself would be
    // refused.
    ASSERT_EQ(Send(4, nJ1939, {0x18, 0xFE, 0xF1, 0x3D, 0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00}), RP1210_NO_ERRORS);
    const uint32_t kExtended = CAN_29BIT_ID;
    EXPECT_TRUE(j1939.Admits({0x18, 0xFE, 0xF1, 0x3D, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, kExtended)) << "0xFEF1 at 6";
    EXPECT_TRUE(j1939.Admits({0x18, 0xFE, 0xF1, 0x21, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, kExtended)) << "any source";
    // Priority sits above the two lowest bits of the first byte: 0x18 is priority 6 and 0x0C is
    // priority 3. The mask 0x1F keeps all of these bits, so the two differ.
    EXPECT_FALSE(j1939.Admits({0x0C, 0xFE, 0xF1, 0x3D, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, kExtended)) << "priority 3";
    EXPECT_FALSE(j1939.Admits({0x18, 0xFE, 0xF2, 0x3D, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, kExtended)) << "0xFEF2";

    // J1708: MID 0x80 with any PID (the PID 0x15 masked out); the two
    // bytes are one filter, not one per byte.
    int16_t nJ1708 = -1;
    CAdmitting<CJ1708>& j1708 = AddClass<CJ1708>(kJ1708, 0, 9600, &nJ1708);
    // The mask 0xFF 0x00 compares the first byte alone. Were each byte a filter of its own, the
    // open second one would let every MID through, and the check for 0x81 would fail.
    ASSERT_EQ(Send(7, nJ1708, {0x80, 0x15, 0xFF, 0x00}), RP1210_NO_ERRORS);
    EXPECT_TRUE(j1708.Admits({0x80, 0x15, 0x01, 0x02}));
    EXPECT_TRUE(j1708.Admits({0x80, 0x99, 0x01, 0x02})) << "any PID";
    EXPECT_FALSE(j1708.Admits({0x81, 0x15, 0x01, 0x02})) << "another MID";
    // MID 0x81 with PID 0x15 only.
    ASSERT_EQ(Send(7, nJ1708, {0x81, 0x15, 0xFF, 0xFF}), RP1210_NO_ERRORS);
    // The earlier filter for MID 0x80 is still in force beside the new one. The messages from here
    // on do not start with 0x80, so the new filter alone decides about them.
    EXPECT_TRUE(j1708.Admits({0x81, 0x15, 0x01, 0x02}));
    EXPECT_FALSE(j1708.Admits({0x81, 0x16, 0x01, 0x02})) << "MID 0x81 with another PID";
    // Each byte is compared at its own position: 0x15 is neither 0x80 nor 0x81 in the MID's place,
    // even though both values occur in the message.
    EXPECT_FALSE(j1708.Admits({0x15, 0x81, 0x01, 0x02})) << "MID and PID swapped";

    // K-line: header 0x80 0x10 0xF1, the length bits of the first byte open.
    int16_t nKLine = -1;
    CAdmitting<CISO14230>& kline = AddClass<CISO14230>(kISO14230, 0, 10400, &nKLine);
    // The mask 0xC0 keeps the two top bits of the first byte: 0x83 and 0x82 both become 0x80, so
    // messages of different lengths pass. Target and source are compared in full.
    ASSERT_EQ(Send(10, nKLine, {0x83, 0x10, 0xF1, 0xC0, 0xFF, 0xFF}), RP1210_NO_ERRORS);
    EXPECT_TRUE(kline.Admits({0x83, 0x10, 0xF1, 0x50, 0x01, 0x02}));
    EXPECT_TRUE(kline.Admits({0x82, 0x10, 0xF1, 0x50, 0x01}));
    // The first byte fits as before; 0x11 against 0x10 under the mask 0xFF is what refuses the
    // message.
    EXPECT_FALSE(kline.Admits({0x83, 0x11, 0xF1, 0x50, 0x01, 0x02})) << "another target";
}

}  // namespace
