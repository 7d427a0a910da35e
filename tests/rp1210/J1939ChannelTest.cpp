// The J1939 channel of the RP1210 library against a fake device, for what
// no export reaches or shows: the pin-switched code and its pins, the rates
// of a connect, the send conversion (raw-frame form included), the
// protected-address table against the adapter's answers and indications,
// the release at disconnect, filter records, the caller flag of the ioctl
// and the host program whose receive queue every send empties.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210TestSupport.h"
#include "common/J2534Defs.h"
#include "protocols/rp1210/ChannelClassList.h"
#include "protocols/rp1210/J1939.h"
#include "rp1210/RP1210Codes.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CFakeDevice;
using rp1210test::CMsg;
using Bytes = std::vector<uint8_t>;

// The default flags of the fixture's Connect; tests of the raw-frame form add kRawFrames to them
// with an OR.
constexpr uint32_t kJ1939Flags = CAN_29BIT_ID;
constexpr uint32_t kRawFrames = RP1210J1939_FLAG_RAW_FRAMES;

// ---- A fake device whose ioctls answer as scripted and show their input ------

struct SIoctlCall {
    uint32_t ulIoctlID;
    Bytes vecInput;  // a byte array's bytes, or a SET_CONFIG's parameter and value
};

// Shared between the test and CJ1939Device. The lock guards the recorded calls, because the
// channel may issue an ioctl on another thread than the one that reads the list.
struct SIoctlScript {
    std::mutex lock;
    std::vector<SIoctlCall> vecCalls;
    std::map<uint32_t, uint32_t> mapResults;        // by ioctl id; 0 when not listed
    std::map<uint32_t, uint32_t> mapConfigResults;  // SET_CONFIG by parameter

    // Drops the recorded calls and the scripted answers together. A test that calls it midway to
    // count only later calls also sets every ioctl back to success.
    void Reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        vecCalls.clear();
        mapResults.clear();
        mapConfigResults.clear();
    }
};

SIoctlScript& IoctlScript()
{
    // Created on first use and never deleted, so a device or thread that is still running at
    // program exit cannot reach a destroyed script.
    static SIoctlScript* s_pScript = new SIoctlScript();
    return *s_pScript;
}

// Adds to the base fake a record of each ioctl's input and of each write's transmit flags, and
// answers ioctls from the script. SetUp installs it through the device factory, which is what
// makes the cast of CFakeDevice::Current() to this type valid.
class CJ1939Device : public CFakeDevice {
public:
    uint32_t vIoctl(uint32_t ulChannel, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        // The base runs first, outside the script's lock, so that it does its own recording. Its
        // result is dropped; the answer comes from the two maps below.
        CFakeDevice::vIoctl(ulChannel, ulIoctlID, pInput, pOutput);
        SIoctlScript& script = IoctlScript();
        std::lock_guard<std::mutex> guard(script.lock);
        SIoctlCall call{ulIoctlID, {}};
        // Both address requests carry an SBYTE_ARRAY. The bytes are copied because the caller's
        // array need not outlive the call. An ioctl outside these branches is recorded with an
        // empty input.
        if (ulIoctlID == J1939RULES_PROTECT_ADDR || ulIoctlID == RP1210J1939_RELEASE_ADDR) {
            const auto* pArray = static_cast<const SBYTE_ARRAY*>(pInput);
            call.vecInput.assign(pArray->pucBytePtr, pArray->pucBytePtr + pArray->ulNumOfBytes);
        } else if (ulIoctlID == SET_CONFIG) {
            // At the device, SET_CONFIG is read as a single SCONFIG, while the tests hand the
            // channel an SCONFIG_LIST. The channel therefore has to break the list up before it
            // gets here.
            const auto* pConfig = static_cast<const SCONFIG*>(pInput);
            // Parameter and value are packed high byte first, and only their low 16 bits are kept.
            // A rate of 666000 (0xA2990) is recorded as 0x29, 0x90.
            call.vecInput = {static_cast<uint8_t>(pConfig->ulParameter >> 8),
                             static_cast<uint8_t>(pConfig->ulParameter), static_cast<uint8_t>(pConfig->ulValue >> 8),
                             static_cast<uint8_t>(pConfig->ulValue)};
            // Answers by parameter, so a test can refuse the pins alone and let other settings
            // pass. This branch returns early, which means an entry for SET_CONFIG in mapResults
            // has no effect.
            auto it = script.mapConfigResults.find(pConfig->ulParameter);
            script.vecCalls.push_back(call);
            return it == script.mapConfigResults.end() ? STATUS_NOERROR : it->second;
        }
        script.vecCalls.push_back(call);
        auto it = script.mapResults.find(ulIoctlID);
        return it == script.mapResults.end() ? STATUS_NOERROR : it->second;
    }
    uint32_t vWriteMsgs(uint32_t ulChannel, PASSTHRU_MSG* pMsg, uint32_t* pulCount) override
    {
        {
            // The flags are stored before the base records the write. A test that has seen the
            // write through DeviceWrite can therefore rely on its flags being there already. The
            // inner scope releases the lock before the base is called.
            std::lock_guard<std::mutex> guard(IoctlScript().lock);
            m_vecTxFlags.push_back(pMsg->ulTxFlags);
        }
        return CFakeDevice::vWriteMsgs(ulChannel, pMsg, pulCount);
    }
    // One entry for each vWriteMsgs call, taken from the message pMsg points to. Guarded by the
    // ioctl script's lock, since the write pump fills it while the test reads it.
    std::vector<uint32_t> m_vecTxFlags;
};

// The channel, with the host program's path in the test's hand.
class CTestJ1939 : public CJ1939 {
public:
    CTestJ1939() : CJ1939(nullptr, nullptr, nullptr) {}
    // Copies at most one byte less than the buffer holds: a longer path is cut, and the last byte
    // is never written here.
    void SetHostProgram(const char* pszPath) { std::strncpy(m_szCommandLine, pszPath, sizeof(m_szCommandLine) - 1); }
};

// A list of SCONFIG entries.
class CConfigList {
public:
    explicit CConfigList(std::vector<SCONFIG> vecEntries) : m_vecEntries(std::move(vecEntries)), m_stList()
    {
        m_stList.ulNumOfParams = static_cast<uint32_t>(m_vecEntries.size());
        // The list points into this object's own vector, so an instance must stay alive during the
        // call and must not be copied: a copy would still point at the first one's entries. An
        // empty list gets a null pointer and a count of 0.
        m_stList.pConfigPtr = m_vecEntries.empty() ? nullptr : m_vecEntries.data();
    }
    SCONFIG_LIST* Get() { return &m_stList; }
    // After a GET_CONFIG this holds the channel's answer, which was written through pConfigPtr
    // into the vector. An index past the end throws instead of reading stray memory.
    uint32_t Value(size_t n) const { return m_vecEntries.at(n).ulValue; }

private:
    std::vector<SCONFIG> m_vecEntries;
    SCONFIG_LIST m_stList;
};

// A byte-array ioctl input that owns its bytes.
class CByteArray {
public:
    explicit CByteArray(Bytes vecBytes) : m_vecBytes(std::move(vecBytes)), m_stArray()
    {
        m_stArray.ulNumOfBytes = static_cast<uint32_t>(m_vecBytes.size());
        // Points into the object's own vector, as in CConfigList, so the same rule holds: keep it
        // alive during the call and do not copy it.
        m_stArray.pucBytePtr = m_vecBytes.data();
    }
    SBYTE_ARRAY* Get() { return &m_stArray; }

private:
    Bytes m_vecBytes;
    SBYTE_ARRAY m_stArray;
};

// The eight NAME bytes that Protect puts after the address, which makes the valid input nine bytes
// long.
const Bytes kName = {1, 2, 3, 4, 5, 6, 7, 8};

// Builds a client's send buffer: the PGN in three bytes with the lowest first, how/priority,
// source, destination, then nData bytes counting up from 0. SendBuffer(0xFEF1, 6, 0xF9, 0xFF, 1)
// gives F1 FE 00 06 F9 FF 00. Of the third PGN byte only the low two bits are kept.
Bytes SendBuffer(uint32_t ulPgn, uint8_t ucHow, uint8_t ucSource, uint8_t ucDest, size_t nData)
{
    Bytes vecBuffer = {static_cast<uint8_t>(ulPgn & 0xFF),
                       static_cast<uint8_t>((ulPgn >> 8) & 0xFF),
                       static_cast<uint8_t>((ulPgn >> 16) & 0x03),
                       ucHow,
                       ucSource,
                       ucDest};
    for (size_t i = 0; i < nData; ++i) {
        // The count wraps after 255, so long buffers repeat the pattern.
        vecBuffer.push_back(static_cast<uint8_t>(i));
    }
    return vecBuffer;
}

class CJ1939FakeTest : public rp1210test::CFakeDeviceTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, and the factory is replaced before NewChannel, so that
        // the device behind the first channel is already a CJ1939Device. The script is shared by
        // all tests and must be cleared of the previous test's answers.
        CFakeDeviceTest::SetUp();
        IoctlScript().Reset();
        CProtocolBase::SetDeviceFactory(
            [](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CJ1939Device(); });
        NewChannel();
    }
    void TearDown() override
    {
        // The channel is destroyed while the base fixture is still in place, because its
        // destruction still uses the fake device.
        m_pChannel.reset();
        CFakeDeviceTest::TearDown();
    }

    // The channel goes before the next is made: the last one closes the
    // device, and the next one's connection is the device's first.
    void NewChannel()
    {
        // The explicit reset is needed: assigning the result of make_unique alone would build the
        // new channel while the old one still existed.
        m_pChannel.reset();
        m_pChannel = std::make_unique<CTestJ1939>();
    }
    uint32_t Connect(uint32_t ulCode = J1939RULES_CH1, uint32_t ulFlags = kJ1939Flags, uint32_t ulRate = 250000)
    {
        return m_pChannel->vConnect(ulCode, ulFlags, ulRate, 0, 0, nullptr, nullptr);
    }
    // Sends one buffer, under the channel's own code when ulProtocolID is 0. The result covers
    // only the check and the queueing; what reaches the device comes later from the write pump and
    // is fetched with DeviceWrite.
    uint32_t Write(const Bytes& vecBuffer, uint32_t ulProtocolID = 0)
    {
        CMsg msg(ulProtocolID != 0 ? ulProtocolID : m_pChannel->ProtocolCode(), vecBuffer);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0);
    }
    uint32_t Read(Bytes* pvecRecord)
    {
        // Large enough for the longest record these tests read: 4 leading bytes, 1 echo byte, 6
        // header bytes and 1785 data bytes make 1796.
        std::vector<uint8_t> vecBuffer(2048);
        PASSTHRU_MSG stMsg = {};
        stMsg.pucDataBuffer = vecBuffer.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
        uint32_t ulCount = 1;
        const uint32_t ulResult = m_pChannel->vReadMsgs(&stMsg, &ulCount, 0);
        // An empty queue is no error here: the call returns STATUS_NOERROR and leaves the record
        // empty. Tests must therefore check the record as well as the result to tell whether a
        // message came.
        pvecRecord->clear();
        // The four bytes ahead of the record are cut off, so the expected values in the tests
        // start at the echo byte or the PGN.
        if (ulResult == STATUS_NOERROR && ulCount == 1 && stMsg.ulDataSize >= 4) {
            pvecRecord->assign(vecBuffer.begin() + 4, vecBuffer.begin() + stMsg.ulDataSize);
        }
        return ulResult;
    }
    // A message of the adapter in the form of the channel's connection.
    void Inject(Bytes vecData, uint32_t ulRxStatus = CAN_29BIT_ID)
    {
        // Uses the protocol of the device's first connection, so the channel must be connected
        // before. In raw-frame mode that is the CAN code, and the injected data then has no
        // separate destination byte.
        CMsg msg(CFakeDevice::Current()->Connections().at(0).ulProtocolID, std::move(vecData), 0, ulRxStatus);
        msg.Get()->ulTimeStamp = 0x01020304;
        CFakeDevice::Current()->Inject(1, *msg.Get());
    }
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue)
    {
        CConfigList list({{ulParameter, ulValue}});
        // The last argument is the caller flag: true stands for the library's own request, false
        // for an application's RP1210_Ioctl, which is refused for most requests.
        return m_pChannel->vIoctl(SET_CONFIG, list.Get(), nullptr, true);
    }
    uint32_t Protect(uint8_t ucAddress, Bytes vecName = kName)
    {
        // The address goes in front of the NAME. The vector is taken by value, so kName itself
        // stays unchanged. A longer vecName gives an input of the wrong size on purpose.
        vecName.insert(vecName.begin(), ucAddress);
        CByteArray input(vecName);
        return m_pChannel->vIoctl(J1939RULES_PROTECT_ADDR, input.Get(), nullptr, true);
    }
    uint32_t Release(uint8_t ucAddress)
    {
        CByteArray input({ucAddress});
        return m_pChannel->vIoctl(RP1210J1939_RELEASE_ADDR, input.Get(), nullptr, true);
    }
    // Filter records of 7 bytes, as the RP1210 layer hands them.
    uint32_t StartFilters(const Bytes& vecRecords, uint32_t ulType = PASS_FILTER)
    {
        // One message serves as both mask and pattern, because each record says in its first byte
        // which of its fields are compared. Several records may follow one another in the buffer,
        // so the size must be a multiple of 7.
        CMsg records(m_pChannel->ProtocolCode(), vecRecords);
        uint32_t ulFilterID = 0;
        return m_pChannel->vStartMsgFilter(ulType, records.Get(), records.Get(), nullptr, &ulFilterID);
    }
    // The n-th message that the write pump handed to the device.
    static Bytes DeviceWrite(size_t nWrite)
    {
        Bytes vecWrite;
        // The pump writes on its own thread, so the test polls for the message. If it does not
        // come in time the result stays empty, and the caller's comparison fails instead of
        // reading past the end.
        rp1210test::WaitUntil(
            [&]() {
                std::lock_guard<std::mutex> guard(CFakeDevice::Script().lock);
                const auto& vecWrites = CFakeDevice::Current()->Writes();
                if (vecWrites.size() <= nWrite) {
                    return false;
                }
                // Copied while the lock is held, since the pump may append to the vector and move
                // its contents afterwards.
                vecWrite = vecWrites[nWrite];
                return true;
            },
            10000);
        return vecWrite;
    }
    // Returns copies in the order the device received them, so a test can compare the sequence
    // without holding the lock.
    static std::vector<SIoctlCall> IoctlCalls(uint32_t ulIoctlID)
    {
        std::lock_guard<std::mutex> guard(IoctlScript().lock);
        std::vector<SIoctlCall> vecCalls;
        for (const SIoctlCall& call : IoctlScript().vecCalls) {
            if (call.ulIoctlID == ulIoctlID) {
                vecCalls.push_back(call);
            }
        }
        return vecCalls;
    }

    std::unique_ptr<CTestJ1939> m_pChannel;
};

// A filter record whose flag byte is 0 compares no field, so each message passes. Without a filter
// the channel is not expected to deliver anything, which is why the receive tests start this one
// first.
const Bytes kPassAll = {0, 0, 0, 0, 0, 0, 0};

}  // namespace

// ---- Rows and rates ----------------------------------------------------------------

TEST(J1939ChannelRow, TheLibraryCreatesTheJ1939ChannelForEachJ1939Code)
{
    for (uint32_t ulCode : {0x800Cu, 0x9700u, 0x9701u, 0x9702u, 0x9703u}) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << ulCode);
        const SChannelClassRow* pRow = ChannelClassList().Find(ulCode, false);
        ASSERT_NE(pRow, nullptr);
        ASSERT_NE(pRow->pfnCreate, nullptr);
        // Creates the channel as the library would, without connecting it. The cast below yields
        // null for another class and for a null result alike, so one check covers both.
        std::unique_ptr<CProtocolBase> pChannel(pRow->pfnCreate(nullptr, nullptr, nullptr));
        EXPECT_NE(dynamic_cast<CJ1939*>(pChannel.get()), nullptr);
    }
    // 0x9704 is the first code after the last numbered channel and pins the upper end of the
    // range.
    EXPECT_EQ(CJ1939::ClassRow().RangeOf(0x9704), nullptr) << "the library has four J1939 channels";
}

TEST_F(CJ1939FakeTest, ConnectTakesTheJ1939RatesAndTheRawFrameFlagPicksTheCanChannel)
{
    struct SCase {
        uint32_t ulRate;
        uint32_t ulResult;
    };
    // Covers the accepted rates, the all-ones value that the connect also takes, and two values
    // that are refused although they look like rates.
    const SCase aCases[] = {
        {125000, STATUS_NOERROR},     {666000, STATUS_NOERROR},       {1000000, STATUS_NOERROR},
        {0xFFFFFFFF, STATUS_NOERROR}, {800000, ERR_INVALID_BAUDRATE}, {95200, ERR_INVALID_BAUDRATE},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.ulRate);
        // Each rate gets an unconnected channel, so the result of one connect cannot affect the
        // next.
        NewChannel();
        EXPECT_STATUS(c.ulResult, Connect(J1939RULES_CH1, kJ1939Flags, c.ulRate));
    }
    NewChannel();
    // Cleared after the old channel is gone, so that the search below can only find the new
    // connection. The raw-frame flag turns J1939 code 0x9702 into CAN code 0x9002.
    CFakeDevice::Script().Reset();
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9702, kJ1939Flags | kRawFrames));
    EXPECT_NE(CFakeDevice::Script().IndexOf("connect 0x9002"), -1) << "the CAN channel of the same number";
}

// ---- Sending -------------------------------------------------------------------

TEST_F(CJ1939FakeTest, SendBuffersBecomeTheAdaptersFormOrRawFrames)
{
    // The adapter's form is a four-byte identifier, the destination, then the data; a raw frame
    // has no destination byte. The first identifier byte is the priority shifted left by 2 plus
    // the data page: 6 gives 0x18, and 3 with page 1 gives 0x0D. For PGN 0xEF00 the raw form puts
    // destination 0x21 in the third byte; for 0x1FEF1 that byte belongs to the PGN and the
    // destination is dropped.
    struct SCase {
        const char* pszCase;
        bool bRaw;
        Bytes vecBuffer;
        Bytes vecSent;
    };
    const Bytes vecPdu1 = {0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21, 0x01, 0x02, 0x03};
    const SCase aCases[] = {
        {"PDU1", false, vecPdu1, {0x18, 0xEF, 0x00, 0xF9, 0x21, 0x01, 0x02, 0x03}},
        {"PDU1 raw", true, vecPdu1, {0x18, 0xEF, 0x21, 0xF9, 0x01, 0x02, 0x03}},
        {"PDU2 raw, data page 1", true, {0xF1, 0xFE, 0x01, 0x03, 0xF9, 0x21, 0xAA}, {0x0D, 0xFE, 0xF1, 0xF9, 0xAA}},
        {"no data", false, {0xF1, 0xFE, 0x00, 0x06, 0xF9, 0xFF}, {0x18, 0xFE, 0xF1, 0xF9, 0xFF}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect(J1939RULES_CH1, kJ1939Flags | (c.bRaw ? kRawFrames : 0)));
        ASSERT_STATUS(STATUS_NOERROR, Write(c.vecBuffer));
        EXPECT_EQ(DeviceWrite(0), c.vecSent);
        // Taken after DeviceWrite has returned, when the flags of the first write are certain to
        // be stored. The lock is needed because the pump thread writes the vector.
        std::lock_guard<std::mutex> guard(IoctlScript().lock);
        // The device must see CAN_29BIT_ID alone in both modes: the raw-frame flag belongs to the
        // connect and is not passed on with a message.
        EXPECT_EQ(static_cast<CJ1939Device*>(CFakeDevice::Current())->m_vecTxFlags.at(0),
                  static_cast<uint32_t>(CAN_29BIT_ID));
    }
}

TEST_F(CJ1939FakeTest, SendsAreRefusedByTheirSizeProtocolAndSource)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(J1939RULES_CH1));
    // Five bytes, one short of the six-byte header that ends with the destination.
    EXPECT_STATUS(ERR_RP1210_RECORD_TOO_SHORT, Write({0x00, 0xEF, 0x00, 0x06, 0xF9}));
    // The code of another numbered channel is refused even though the buffer itself is valid.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(SendBuffer(0xFEF1, 6, 0xF9, 0xFF, 1), 0x9701));
    EXPECT_STATUS(STATUS_NOERROR, Write(SendBuffer(0xFEF1, 6, 0xF9, 0xFF, 1), J1939RULES_PS))
        << "the pin-switched code is taken on a numbered channel";
    // With 9 data bytes the message no longer fits a single frame and needs a protected source.
    // The one-byte send above passed from the same unprotected source.
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, Write(SendBuffer(0xFEF1, 0x86, 0xF9, 0x21, 9)));
    ASSERT_STATUS(STATUS_NOERROR, Protect(0xF9));
    ASSERT_STATUS(STATUS_NOERROR, Write(SendBuffer(0xFEF1, 0x86, 0xF9, 0x21, 9)));
    // Index 1, because the one-byte send was write 0; the refused sends never reached the device.
    const Bytes vecSent = DeviceWrite(1);
    // Five bytes of identifier and destination, then the nine data bytes.
    ASSERT_EQ(vecSent.size(), 5u + 9u);
    EXPECT_EQ(vecSent[4], 0xFF) << "how/priority bit 7 sends to everyone";
    // The source is protected by now, so the refusal can only come from the size.
    EXPECT_STATUS(ERR_INVALID_MSG, Write(SendBuffer(0xFEF1, 6, 0xF9, 0x21, 1786))) << "beyond 1785 data bytes";
}

// The host program whose queue every send empties: messages read before
// the send are gone after it, whatever the letter case of its path.
TEST_F(CJ1939FakeTest, TheQueueFlushingHostLosesItsQueueOnEverySend)
{
    struct SCase {
        const char* pszPath;
        bool bFlushed;
    };
    const SCase aCases[] = {
        {"C:\\Program Files\\Tools\\Allison_DOC.exe", true},
        {"/opt/allison_doc.exe", true},
        {"C:\\Program Files\\Tools\\Other.exe", false},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszPath);
        NewChannel();
        m_pChannel->SetHostProgram(c.pszPath);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        ASSERT_STATUS(STATUS_NOERROR, StartFilters(kPassAll));
        // Queued before the send, so that the send finds something to empty. The pass-all filter
        // has to be running by then.
        Inject({0x18, 0xFE, 0xF1, 0x17, 0xFF, 0x01});
        ASSERT_STATUS(STATUS_NOERROR, Write(SendBuffer(0xFEF1, 6, 0xF9, 0xFF, 1)));
        Bytes vecRecord;
        // The read succeeds in all cases; only the empty record shows that the queue was emptied.
        EXPECT_STATUS(STATUS_NOERROR, Read(&vecRecord));
        EXPECT_EQ(vecRecord.empty(), c.bFlushed);
    }
}

// Periodic messages are single frames; the periodic table keeps 12 bytes of
// the adapter's form, so 7 data bytes at most.
TEST_F(CJ1939FakeTest, PeriodicMessagesAreSingleFrames)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    uint32_t ulMsgID = 0;
    // Identifier and destination take 5 bytes, so 7 data bytes fill the 12-byte entry exactly,
    // while the 9 bytes of the next message would need 14.
    CMsg seven(J1939RULES_CH1, SendBuffer(0xFEF1, 6, 0xF9, 0xFF, 7));
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vStartPeriodicMsg(seven.Get(), &ulMsgID, 100));
    CMsg nine(J1939RULES_CH1, SendBuffer(0xFEF1, 6, 0xF9, 0xFF, 9));
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vStartPeriodicMsg(nine.Get(), &ulMsgID, 100));
    CMsg other(J1939RULES_PS, SendBuffer(0xFEF1, 6, 0xF9, 0xFF, 1));
    // The extra argument picks the second form. It refuses the pin-switched code, which vWriteMsgs
    // accepts on the same numbered channel.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vStartPeriodicMsg(other.Get(), &ulMsgID, 100, 1))
        << "the second form takes the channel's own code only";
}

// ---- Protected addresses ----------------------------------------------------------

TEST_F(CJ1939FakeTest, ProtectInputsAndTheTenEntryTable)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Fills the table: 0x10 to 0x19 are ten addresses.
    for (uint8_t ucAddress = 0x10; ucAddress < 0x1A; ++ucAddress) {
        ASSERT_STATUS(STATUS_NOERROR, Protect(ucAddress));
    }
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Protect(0x1A)) << "an eleventh address";
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Protect(0x10)) << "the same address twice";
    // Releasing an unknown address succeeds but frees no entry. Only the release of 0x15 makes
    // room for 0x1A.
    EXPECT_STATUS(STATUS_NOERROR, Release(0x33)) << "an address never protected";
    ASSERT_STATUS(STATUS_NOERROR, Release(0x15));
    EXPECT_STATUS(STATUS_NOERROR, Protect(0x1A)) << "the released entry is free again";

    // The table is full again at this point, yet the answer is an invalid value and not the limit:
    // the input is checked before a free entry is looked for. 0xFE is the null address of J1939
    // and 0xFF the global one, so neither can be owned.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Protect(0xFE));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Protect(0x20, {1, 2, 3, 4, 5, 6, 7, 8, 9})) << "10 bytes";
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Release(0xFF));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(J1939RULES_PROTECT_ADDR, nullptr, nullptr, true));
    CByteArray input({0x21, 1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t ucOutput = 0;
    // The input is valid here, so the refusal is due to the output pointer alone. The error text
    // must be read before another call can replace it.
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(J1939RULES_PROTECT_ADDR, input.Get(), &ucOutput, true));
    EXPECT_EQ(rp1210test::LastErrorText(), "pOutput must be NULL");
}

// An address counts as protected only when the adapter reported the claim
// (its answer 0); a claim it did not confirm leaves the source unprotected.
TEST_F(CJ1939FakeTest, AnUnconfirmedClaimProtectsNothing)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The device now refuses each claim. The channel must pass the answer on and must not keep the
    // address.
    IoctlScript().mapResults[J1939RULES_PROTECT_ADDR] = ERR_FAILED;
    EXPECT_STATUS(ERR_FAILED, Protect(0xF9));
    EXPECT_FALSE(m_pChannel->IsProtected(0xF9));
    // Nine data bytes need a protected source, so this send shows the table's state by its effect
    // and not just through IsProtected.
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, Write(SendBuffer(0xFEF1, 6, 0xF9, 0x21, 9)));
    IoctlScript().mapResults.clear();
    EXPECT_STATUS(STATUS_NOERROR, Protect(0xF9)) << "the refused claim left no entry behind";
}

// The claim indications change the table (a lost address is no longer
// protected) and are never read; the raw-frame client protects nothing.
TEST_F(CJ1939FakeTest, ClaimIndicationsAreNotQueued)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, StartFilters(kPassAll));
    ASSERT_STATUS(STATUS_NOERROR, Protect(0xF9));
    // An indication starts with the address, followed by the NAME, and has no identifier. The
    // receive status flags alone tell it from a message.
    Inject({0xF9, 1, 2, 3, 4, 5, 6, 7, 8}, CAN_29BIT_ID | J1939RULES_ADDRESS_CLAIMED);
    EXPECT_TRUE(m_pChannel->IsProtected(0xF9));
    // The loss must take effect in the table at once, so that later long sends from this source
    // are refused.
    Inject({0xF9, 1, 2, 3, 4, 5, 6, 7, 8}, CAN_29BIT_ID | J1939RULES_ADDRESS_LOST);
    EXPECT_FALSE(m_pChannel->IsProtected(0xF9));
    Bytes vecRecord;
    // The pass-all filter is running, so an empty read means that the indications were held back
    // and not merely filtered out.
    EXPECT_STATUS(STATUS_NOERROR, Read(&vecRecord));
    EXPECT_TRUE(vecRecord.empty());

    NewChannel();
    ASSERT_STATUS(STATUS_NOERROR, Connect(J1939RULES_CH1, kJ1939Flags | kRawFrames));
    // Cleared after the connect, so that only calls made by the two requests below would be
    // counted. Both report success without reaching the adapter.
    IoctlScript().Reset();
    EXPECT_STATUS(STATUS_NOERROR, Protect(0xF9));
    EXPECT_STATUS(STATUS_NOERROR, Release(0xF9));
    EXPECT_TRUE(IoctlCalls(J1939RULES_PROTECT_ADDR).empty() && IoctlCalls(RP1210J1939_RELEASE_ADDR).empty())
        << "the raw-frame client claims its addresses itself";
}

// A disconnect releases each protected address with the release request,
// never with a claim of an empty NAME.
TEST_F(CJ1939FakeTest, DisconnectReleasesEachProtectedAddress)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, Protect(0x21));
    ASSERT_STATUS(STATUS_NOERROR, Protect(0x22));
    ASSERT_STATUS(STATUS_NOERROR, Release(0x21));
    ASSERT_STATUS(STATUS_NOERROR, Protect(0x23));
    // Forgets the earlier release of 0x21 and the claims, so the lists below hold only what the
    // disconnect itself sends.
    IoctlScript().Reset();
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    std::vector<Bytes> vecReleased;
    for (const SIoctlCall& call : IoctlCalls(RP1210J1939_RELEASE_ADDR)) {
        vecReleased.push_back(call.vecInput);
    }
    // In entry order: 0x23 took the entry that 0x21 left.
    EXPECT_EQ(vecReleased, (std::vector<Bytes>{{0x23}, {0x22}}));
    // The disconnect must also clear the table itself, which the check after this one covers.
    EXPECT_TRUE(IoctlCalls(J1939RULES_PROTECT_ADDR).empty());
    EXPECT_FALSE(m_pChannel->IsProtected(0x22));
}

// The receive thread's lost indications and the application's protect and
// release requests meet in the table without harm.
TEST_F(CJ1939FakeTest, IndicationsRaceTheProtectRequests)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    std::atomic<bool> bStop{false};
    // Stands in for the receive thread: it keeps reporting the same four addresses as lost while
    // the test thread protects and releases them.
    std::thread lost([&]() {
        while (!bStop) {
            for (uint8_t ucAddress = 0x40; ucAddress < 0x44; ++ucAddress) {
                Inject({ucAddress, 1, 2, 3, 4, 5, 6, 7, 8}, CAN_29BIT_ID | J1939RULES_ADDRESS_LOST);
            }
        }
    });
    for (int nRound = 0; nRound < 200; ++nRound) {
        for (uint8_t ucAddress = 0x40; ucAddress < 0x44; ++ucAddress) {
            // Which answer comes depends on how the threads interleave, so success and the limit
            // are both accepted; any other result is a failure.
            const uint32_t ulResult = Protect(ucAddress);
            EXPECT_TRUE(ulResult == STATUS_NOERROR || ulResult == ERR_EXCEEDED_LIMIT);
        }
        for (uint8_t ucAddress = 0x40; ucAddress < 0x44; ++ucAddress) {
            // Must succeed even when a lost indication has already removed the address, since
            // releasing an unprotected address is no error.
            EXPECT_STATUS(STATUS_NOERROR, Release(ucAddress));
        }
    }
    // The thread is joined before the table is checked. Each round ends with releases and the
    // indications only remove addresses, so none may be left protected.
    bStop = true;
    lost.join();
    for (uint8_t ucAddress = 0x40; ucAddress < 0x44; ++ucAddress) {
        EXPECT_FALSE(m_pChannel->IsProtected(ucAddress));
    }
}

// ---- Receiving and filters --------------------------------------------------------

TEST_F(CJ1939FakeTest, ReceivedMessagesReadInTheRecordLayoutWithTheEchoByte)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, StartFilters(kPassAll));
    const Bytes vecEight = {1, 2, 3, 4, 5, 6, 7, 8};
    // Priority 6, PGN 0xFEF1, source 0x00 and destination 0xFF in the adapter's form. The record
    // has the PGN lowest byte first, then the priority, the source and the destination.
    Bytes vecFrame = {0x18, 0xFE, 0xF1, 0x00, 0xFF};
    vecFrame.insert(vecFrame.end(), vecEight.begin(), vecEight.end());
    Bytes vecRecord;
    Inject(vecFrame);
    ASSERT_STATUS(STATUS_NOERROR, Read(&vecRecord));
    Bytes vecExpected = {0xF1, 0xFE, 0x00, 0x06, 0x00, 0xFF};
    vecExpected.insert(vecExpected.end(), vecEight.begin(), vecEight.end());
    EXPECT_EQ(vecRecord, vecExpected);

    // From here on each record starts with an echo byte, so all its fields move up by one.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_LOOPBACK, 1));
    Inject(vecFrame);
    ASSERT_STATUS(STATUS_NOERROR, Read(&vecRecord));
    vecExpected.insert(vecExpected.begin(), 0);
    EXPECT_EQ(vecRecord, vecExpected) << "a received message with echo byte 0";
    // TX_MSG_TYPE marks the message as one the channel sent itself, which turns the echo byte into
    // 1.
    Inject(vecFrame, CAN_29BIT_ID | TX_MSG_TYPE);
    ASSERT_STATUS(STATUS_NOERROR, Read(&vecRecord));
    vecExpected[0] = 1;
    EXPECT_EQ(vecRecord, vecExpected) << "the echo of an own message";

    Bytes vecLong = {0x18, 0xFE, 0xF1, 0x00, 0xFF};
    // Five bytes of identifier and destination, then the longest data J1939 transports, 1785
    // bytes.
    vecLong.resize(5 + 1785, 0x5A);
    Inject(vecLong);
    ASSERT_STATUS(STATUS_NOERROR, Read(&vecRecord));
    ASSERT_EQ(vecRecord.size(), 1u + 6u + 1785u) << "the longest message whole";
    // The how/priority byte is at index 4, not 3, because of the echo byte. 0x86 is priority 6
    // with bit 7 set.
    EXPECT_EQ(vecRecord[4], 0x86) << "bit 7: more than 8 bytes to everyone";
}

TEST_F(CJ1939FakeTest, FilterRecordsAreCheckedAndJudgeReceivedMessages)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // After the flag byte the PGN follows lowest byte first, so 00 00 02 is 0x20000, above the
    // largest PGN accepted, 0x1FFFF.
    EXPECT_STATUS(ERR_INVALID_MSG, StartFilters({0x01, 0x00, 0x00, 0x02, 0, 0, 0})) << "PGN 0x20000";
    EXPECT_STATUS(ERR_INVALID_MSG, StartFilters({0x01, 0x00, 0x00})) << "a piece of a record";
    EXPECT_STATUS(ERR_FAILED, StartFilters(kPassAll, FLOW_CONTROL_FILTER));
    EXPECT_EQ(rp1210test::LastErrorText(), "J1939 : Invalid FilterType value");

    // PGN 0xFEF1 from source 0x17; the priority is never compared.
    ASSERT_STATUS(STATUS_NOERROR, StartFilters({0x05, 0xF1, 0xFE, 0x00, 0x03, 0x17, 0x00}));
    // In the filter's flag byte 0x05, 0x01 selects the PGN and 0x04 the source. This message
    // matches the PGN but comes from 0x18, not 0x17.
    Inject({0x18, 0xFE, 0xF1, 0x18, 0xFF, 0x01});  // another source
    Inject({0x18, 0xFE, 0xF2, 0x17, 0xFF, 0x02});  // another PGN
    // 0x1C shifted right by 2 is priority 7, while the filter record holds 3. The message must
    // pass all the same.
    Inject({0x1C, 0xFE, 0xF1, 0x17, 0xFF, 0x03});  // priority 7
    Bytes vecRecord;
    ASSERT_STATUS(STATUS_NOERROR, Read(&vecRecord));
    EXPECT_EQ(vecRecord, (Bytes{0xF1, 0xFE, 0x00, 7, 0x17, 0xFF, 0x03}));
    // The second read finds nothing, which proves that the two messages injected before the
    // matching one were dropped.
    ASSERT_STATUS(STATUS_NOERROR, Read(&vecRecord));
    EXPECT_TRUE(vecRecord.empty());
}

// In raw-frame mode the filters judge the frame as it came, so that a
// destination filter compares the destination in the PDU specific byte.
TEST_F(CJ1939FakeTest, RawFrameFiltersJudgeTheDestinationOfTheFrame)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(J1939RULES_CH1, kJ1939Flags | kRawFrames));
    // Flag byte 0x09 selects the PGN (0x01) and the destination (0x08), here 0xEF00 and 0xF9.
    ASSERT_STATUS(STATUS_NOERROR, StartFilters({0x09, 0x00, 0xEF, 0x00, 0, 0, 0xF9}));
    // Same PGN but destination 0xFA in the third byte, so it must be dropped. The data follows
    // right after the source 0x21.
    Inject({0x18, 0xEF, 0xFA, 0x21, 0x01});
    Inject({0x18, 0xEF, 0xF9, 0x21, 0x02});
    Bytes vecRecord;
    ASSERT_STATUS(STATUS_NOERROR, Read(&vecRecord));
    // The destination byte is taken out of the PGN, which reads as 0xEF00, and appears in the
    // record's own destination field.
    EXPECT_EQ(vecRecord, (Bytes{0x00, 0xEF, 0x00, 6, 0x21, 0xF9, 0x02}));
    ASSERT_STATUS(STATUS_NOERROR, Read(&vecRecord));
    EXPECT_TRUE(vecRecord.empty());
}

// ---- Pins, configuration and the caller flag ----------------------------------------

TEST_F(CJ1939FakeTest, ThePinSwitchedCodeRefusesTrafficUntilOnePairIsChosen)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(J1939RULES_PS));
    Bytes vecRecord;
    // Until a pair is set, traffic, filters, address requests and even other parameters get the
    // same answer. The connect itself succeeds.
    EXPECT_STATUS(ERR_PIN_INVALID, Read(&vecRecord));
    EXPECT_STATUS(ERR_PIN_INVALID, Write(SendBuffer(0xFEF1, 6, 0xF9, 0xFF, 1)));
    EXPECT_STATUS(ERR_PIN_INVALID, StartFilters(kPassAll));
    EXPECT_STATUS(ERR_PIN_INVALID, Protect(0xF9));
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(J1939RULES_PARAM_T1, 100));

    struct SCase {
        uint32_t ulParameter;
        uint32_t ulPins;
        uint32_t ulResult;
    };
    // A pair is packed with one pin in each byte: 0x030D is pins 3 and 13. The refusals differ:
    // the same pin twice or a value wider than two bytes is invalid, while a well-formed pair
    // without J1939 wiring is not supported.
    const SCase aRefused[] = {
        {CANFAMILY_PARAM_J1962_PINS, 0x030D, ERR_NOT_SUPPORTED},  // a CAN pair, not a J1939 one
        {CANFAMILY_PARAM_J1962_PINS, 0x0109, ERR_NOT_SUPPORTED},
        {CANFAMILY_PARAM_J1962_PINS, 0x0505, ERR_INVALID_IOCTL_VALUE},
        {CANFAMILY_PARAM_J1962_PINS, 0x010203, ERR_INVALID_IOCTL_VALUE},
        {CANFAMILY_PARAM_J1939_PINS, 0x0102, ERR_INVALID_IOCTL_VALUE},
        {CANFAMILY_PARAM_J1939_PINS, 0x0607, ERR_NOT_SUPPORTED},
    };
    for (const SCase& c : aRefused) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.ulParameter << " " << c.ulPins);
        // The cases share one channel, so a refused pair that left any trace would show in the
        // read below or in the next case.
        EXPECT_STATUS(c.ulResult, SetConfig(c.ulParameter, c.ulPins));
        EXPECT_STATUS(ERR_PIN_INVALID, Read(&vecRecord)) << "still without pins";
    }
    // A pair the adapter refuses leaves the channel without pins.
    IoctlScript().mapConfigResults[CANFAMILY_PARAM_J1962_PINS] = ERR_FAILED;
    // This pair passes the channel's own checks and reaches the device, whose refusal must be
    // returned without the pair being kept.
    EXPECT_STATUS(ERR_FAILED, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    EXPECT_STATUS(ERR_PIN_INVALID, Read(&vecRecord));
    IoctlScript().mapConfigResults.clear();

    // The first accepted pair, on the channel that has refused all the others. From here on the
    // channel takes traffic.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_J1939_PINS, 0x0304));
    // Pins 6 and 14 are a valid pair, as the attempt above showed, so it is refused only because a
    // pair is already chosen. Using the other connector's parameter makes no difference.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E)) << "a second pair";
    EXPECT_STATUS(STATUS_NOERROR, Read(&vecRecord));
    EXPECT_STATUS(STATUS_NOERROR, Protect(0xF9));
    CConfigList get({{CANFAMILY_PARAM_J1939_PINS, 0}});
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(GET_CONFIG, get.Get(), nullptr, true));
    // Reads back the accepted pair, so the refused second one has not replaced it.
    EXPECT_EQ(get.Value(0), 0x0304u);
}

TEST_F(CJ1939FakeTest, ParametersAreCheckedSentAndReadBack)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
        uint32_t ulReadBack;  // after the set
    };
    // The cases run in order on one channel, so a refused value must read back what was there
    // before: 95200 leaves 666000, and 1 leaves 3. T4 was never set and shows its initial 1050.
    // The sample point and the jump width accept 50 but go on reading 88 and 6.
    const SCase aCases[] = {
        {CANFAMILY_PARAM_DATA_RATE, 666000, STATUS_NOERROR, 666000},
        {CANFAMILY_PARAM_DATA_RATE, 95200, ERR_NOT_SUPPORTED, 666000},
        {CANFAMILY_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE, 666000},
        {J1939RULES_PARAM_T1, 0xFFFF, STATUS_NOERROR, 0xFFFF},
        {J1939RULES_PARAM_T4, 0x10000, ERR_INVALID_IOCTL_VALUE, 1050},
        {RP1210J1939_PARAM_BRDCST_MIN_DELAY, 10, STATUS_NOERROR, 10},
        {CANFAMILY_PARAM_805E, 3, STATUS_NOERROR, 3},
        {CANFAMILY_PARAM_805E, 1, ERR_INVALID_IOCTL_VALUE, 3},
        {CANFAMILY_PARAM_BIT_SAMPLE_POINT, 50, STATUS_NOERROR, 88},
        {CANFAMILY_PARAM_SYNC_JUMP_WIDTH, 50, STATUS_NOERROR, 6},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.ulParameter << " " << c.ulValue);
        // Cleared for each case, so that any SET_CONFIG found below belongs to this one.
        IoctlScript().Reset();
        EXPECT_STATUS(c.ulResult, SetConfig(c.ulParameter, c.ulValue));
        const bool bSent = !IoctlCalls(SET_CONFIG).empty();
        // These two are accepted without a request to the device, so success alone does not mean
        // that something was sent.
        const bool bStoredOnly =
            c.ulParameter == CANFAMILY_PARAM_BIT_SAMPLE_POINT || c.ulParameter == CANFAMILY_PARAM_SYNC_JUMP_WIDTH;
        EXPECT_EQ(bSent, c.ulResult == STATUS_NOERROR && !bStoredOnly) << "only an accepted value is sent";
        CConfigList get({{c.ulParameter, 0}});
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(GET_CONFIG, get.Get(), nullptr, true));
        EXPECT_EQ(get.Value(0), c.ulReadBack);
    }
    CConfigList pins({{CANFAMILY_PARAM_J1962_PINS, 0}});
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(GET_CONFIG, pins.Get(), nullptr, true))
        << "a numbered channel has no pins";
    // Zero entries with a null pointer: refused as a whole, with an error text of its own.
    CConfigList empty({});
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, empty.Get(), nullptr, true));
    EXPECT_EQ(rp1210test::LastErrorText(), "J1939 : Invalid NumOfParams value");
}

// An application's RP1210_Ioctl reaches the bus statistics only; a clear
// of a statistic that the adapter does not count sends nothing.
TEST_F(CJ1939FakeTest, AnApplicationsIoctlReachesTheBusStatisticsOnly)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    CConfigList get({{CANFAMILY_PARAM_DATA_RATE, 0}});
    // The false flag makes this an application's call. The same request succeeds with true in the
    // parameter test above.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(GET_CONFIG, get.Get(), nullptr, false));
    CByteArray input({0x21, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(J1939RULES_PROTECT_ADDR, input.Get(), nullptr, false));
    // The clear reports success although neither 5 nor 80 is counted by the adapter, so an
    // application cannot tell from the result that nothing was sent.
    CConfigList clear({{5, 0}, {80, 0}});
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CANFAMILY_STAT_CLEAR, clear.Get(), nullptr, false));
    CConfigList read({{7, 0}});
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CANFAMILY_STAT_READ, read.Get(), nullptr, false));
    std::vector<SIoctlCall> vecCalls;
    {
        std::lock_guard<std::mutex> guard(IoctlScript().lock);
        vecCalls = IoctlScript().vecCalls;
    }
    // The record was last cleared in SetUp, so the count also shows that neither the connect nor
    // the refused requests sent an ioctl to the device.
    ASSERT_EQ(vecCalls.size(), 1u) << "only the read of statistic 7";
    EXPECT_EQ(vecCalls[0].ulIoctlID, static_cast<uint32_t>(CANFAMILY_STAT_READ));
}
