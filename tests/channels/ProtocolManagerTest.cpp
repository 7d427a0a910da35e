// The channel manager: ids, count limits, resource conflicts and the class table.
#include <gtest/gtest.h>

#include <vector>

#include "TestChannel.h"
#include "common/ProtocolManager.h"
#include "j2534/Globals.h"
#include "protocols/ChannelClassList.h"
#include "support/StatusNames.h"

using fw2test::CTestChannel;
using fw2test::LastErrorText;
using fw2test::TEST_PROTOCOL;
using fw2test::TEST_PROTOCOL_MAX_CHANNELS;
using kvxtest::CFakeDevice;

namespace {

// A class table of the given rows, which it keeps.
class CTestClassTable {
public:
    // The row pointers point into this object's own vector, so that vector must not change after
    // construction, and a copy of this object would still point at the rows of the original.
    explicit CTestClassTable(std::vector<SChannelClassRow> vecRows) : m_vecRows(std::move(vecRows))
    {
        // Taken by reference, because the address of a loop copy would dangle after each pass.
        for (const SChannelClassRow& row : m_vecRows) {
            m_vecpRows.push_back(&row);
        }
    }
    // The table is given pointers into this object, so the object is kept alive longer than any
    // manager that uses the table.
    CChannelClassTable Table() const { return CChannelClassTable(m_vecpRows.data(), m_vecpRows.size()); }

private:
    std::vector<SChannelClassRow> m_vecRows;
    std::vector<const SChannelClassRow*> m_vecpRows;
};

// The library's rows, each with a test channel for its class, so that the
// manager's rules can be seen on their own.
std::vector<SChannelClassRow> LibraryRowsServedByTheTestChannel()
{
    std::vector<SChannelClassRow> vecRows;
    const CChannelClassTable& library = ChannelClassList();
    for (size_t i = 0; i < library.RowCount(); ++i) {
        // A copy, so that changing the factory leaves the library's own table as it is.
        SChannelClassRow row = library.Row(i);
        // Rows without a class keep their factory as it is, so the manager still has to refuse
        // them; the case "logical without class" depends on this.
        if (row.pszClass != nullptr) {
            row.pfnCreate = &CreateChannel<CTestChannel>;
        }
        vecRows.push_back(row);
    }
    return vecRows;
}

// The order of the members matters. The manager is built from the class table and its channels use
// the device, so it comes last and is therefore destroyed first, together with its channels.
class ManagerTest : public ::testing::Test {
protected:
    CFakeDevice m_device;
    CTestClassTable m_classes{LibraryRowsServedByTheTestChannel()};
    CProtocolManager m_manager{&g_TraceLog, nullptr, m_classes.Table()};
};

// A channel that is already there when the create under test is made. Physical and logical
// channels of the same protocol id are told apart because they follow different rules.
struct SPresent {
    uint32_t ulProtocolID;
    bool bLogical;
};

struct SCreateCase {
    const char* pszName;
    // Created in this order in an empty manager, so they get the ids 1, 2 and so on. Each must be
    // allowed beside those before it.
    std::vector<SPresent> vecPresent;
    uint32_t ulProtocolID;
    bool bLogical;
    // The answer to the last create only; the channels in vecPresent must all succeed.
    uint32_t ulResult;
};

TEST_F(ManagerTest, LimitsAndConflicts)
{
    const SPresent kCAN = {5, false};
    const SPresent kFD = {0x8011, false};
    const SPresent kLog8005 = {0x8005, true};
    // The count limit is checked before conflicts. Four logical 0x8005 channels use up the limit,
    // so a physical one gets ERR_CHANNEL_IN_USE; with three there is still room, and the conflict
    // between the two forms answers ERR_INVALID_PROTOCOL_ID. Conflicts hold in both directions, as
    // the CAN and SCI rows show.
    const SCreateCase aCases[] = {
        {"first CAN", {}, 5, false, STATUS_NOERROR},
        {"second CAN", {kCAN}, 5, false, ERR_CHANNEL_IN_USE},
        {"second CAN FD", {kFD}, 0x8011, false, STATUS_NOERROR},
        {"third CAN FD", {kFD, kFD}, 0x8011, false, ERR_CHANNEL_IN_USE},
        {"physical 0x8005 beside four logical",
         {kLog8005, kLog8005, kLog8005, kLog8005},
         0x8005,
         false,
         ERR_CHANNEL_IN_USE},
        {"physical 0x8005 beside three logical",
         {kLog8005, kLog8005, kLog8005},
         0x8005,
         false,
         ERR_INVALID_PROTOCOL_ID},
        {"SCI beside CAN", {kCAN}, 7, false, ERR_INVALID_PROTOCOL_ID},
        {"CAN beside SCI", {{7, false}}, 5, false, ERR_INVALID_PROTOCOL_ID},
        {"J1850VPW beside CAN", {kCAN}, 1, false, STATUS_NOERROR},
        {"J1850PWM beside J1850VPW", {{1, false}}, 2, false, ERR_INVALID_PROTOCOL_ID},
        {"ISO9141 beside ISO14230", {{4, false}}, 3, false, ERR_INVALID_PROTOCOL_ID},
        {"ISO9141 beside CAN", {kCAN}, 3, false, STATUS_NOERROR},
        {"J1708 beside ISO9141", {{3, false}}, 0x800D, false, ERR_INVALID_PROTOCOL_ID},
        {"physical ISO15765 alone", {}, 6, false, ERR_INVALID_PROTOCOL_ID},
        {"physical ISO15765 beside CAN", {kCAN}, 6, false, ERR_INVALID_PROTOCOL_ID},
        {"SW CAN beside SCI", {{7, false}}, 0x8008, false, ERR_INVALID_PROTOCOL_ID},
        {"SW CAN beside CAN", {kCAN}, 0x8008, false, STATUS_NOERROR},
        {"CAN beside logical 0x9281", {{0x9281, true}}, 5, false, STATUS_NOERROR},
        {"SCI beside logical 0x9281", {{0x9281, true}}, 7, false, ERR_INVALID_PROTOCOL_ID},
        {"logical 0x9281 beside anything",
         {kCAN, {1, false}, {3, false}, {0x9281, true}},
         0x9281,
         true,
         STATUS_NOERROR},
        {"logical without class", {}, 0x8203, true, ERR_INVALID_PROTOCOL_ID},
        {"protocol id 0", {}, 0, false, ERR_INVALID_PROTOCOL_ID},
        {"unknown protocol id", {}, 0x8013, false, ERR_INVALID_PROTOCOL_ID},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // A new manager for each case, so that ids start at 1 and no channel of an earlier case
        // conflicts.
        CProtocolManager manager(&g_TraceLog, nullptr, m_classes.Table());
        for (const auto& present : c.vecPresent) {
            uint32_t ulId = 0;
            ASSERT_STATUS(STATUS_NOERROR,
                          manager.CreateProtocolObject(present.ulProtocolID, &m_device, &ulId, present.bLogical));
        }
        uint32_t ulId = 0;
        EXPECT_STATUS(c.ulResult, manager.CreateProtocolObject(c.ulProtocolID, &m_device, &ulId, c.bLogical));
        if (c.ulResult == STATUS_NOERROR) {
            // Ids are given out without gaps here: after n channels the new one gets n + 1, such
            // as 5 after the four channels of the logical 0x9281 case.
            EXPECT_EQ(ulId, c.vecPresent.size() + 1);
            EXPECT_EQ(manager.m_enProtocolID[ulId], c.ulProtocolID);
            EXPECT_TRUE(manager.IsValidChannel(ulId));
        } else {
            // A refused create leaves the caller's id alone and does not occupy the next place.
            EXPECT_EQ(ulId, 0u);
            EXPECT_FALSE(manager.IsValidChannel(static_cast<uint32_t>(c.vecPresent.size() + 1)));
        }
    }
}

TEST_F(ManagerTest, ChannelNumberedIdsConflictOnlyWithTheSameNumber)
{
    // 0x9001 and 0x9281 share controller 1; 0x9282 is controller 2.
    EXPECT_FALSE(m_manager.IsResourceConflict(0x9281));
    // The id is entered by hand without a channel object, which is enough because the conflict
    // check goes by the protocol ids in this table.
    m_manager.m_enProtocolID[1] = 0x9001;
    EXPECT_TRUE(m_manager.IsResourceConflict(0x9281));
    EXPECT_TRUE(m_manager.IsResourceConflict(0x9701));
    EXPECT_FALSE(m_manager.IsResourceConflict(0x9282));
    EXPECT_FALSE(m_manager.IsResourceConflict(5));
    // Cleared again so that the manager is not destroyed with an id that has no object.
    m_manager.m_enProtocolID[1] = 0;
}

TEST_F(ManagerTest, IdsAreTheLowestFreeAndEndAt99)
{
    uint32_t ulId = 0;
    // Logical 0x9281 channels neither conflict with each other nor reach a limit of their own
    // before 99, so the supply of ids is what runs out.
    for (uint32_t i = 1; i <= 99; ++i) {
        ASSERT_STATUS(STATUS_NOERROR, m_manager.CreateProtocolObject(0x9281, &m_device, &ulId, true));
        ASSERT_EQ(ulId, i);
    }
    ulId = 0;
    EXPECT_STATUS(ERR_FAILED, m_manager.CreateProtocolObject(0x9281, &m_device, &ulId, true));
    EXPECT_EQ(LastErrorText(), "Prot Mansger : Cannot create new channel");
    EXPECT_EQ(ulId, 0u);
    // Index 0 belongs to no channel, so a failed search for a free id must not end up storing an
    // object there.
    EXPECT_EQ(m_manager.m_pProtocolObj[0], nullptr);
    EXPECT_EQ(CProtocolBase::m_ulInstanceCount, 99u);  // the extra object was destroyed again

    EXPECT_STATUS(STATUS_NOERROR, m_manager.DeleteProtocolObj(1));
    EXPECT_STATUS(STATUS_NOERROR, m_manager.DeleteProtocolObj(40));
    EXPECT_EQ(m_manager.m_enProtocolID[40], 0u);
    // Ids 1 and 40 are both free at this point. The lower one is reused first, which leaves 40 as
    // the next.
    EXPECT_STATUS(STATUS_NOERROR, m_manager.CreateProtocolObject(0x9281, &m_device, &ulId, true));
    EXPECT_EQ(ulId, 1u);
    EXPECT_EQ(m_manager.FindFreeChannel(), 40u);

    // Without an id, the call deletes all the channels.
    m_manager.DeleteProtocolObj();
    EXPECT_EQ(m_manager.FindFreeChannel(), 1u);
    EXPECT_EQ(CProtocolBase::m_ulInstanceCount, 0u);
}

TEST_F(ManagerTest, DeleteOfAnIdWithoutChannelAnswersErrInvalidChannelId)
{
    // These are index 0, an empty place, the last place, the first number past the end and the
    // largest value. The last two must be refused before they are used as an index.
    for (uint32_t ulId : {0u, 1u, 99u, 100u, 0xFFFFFFFFu}) {
        EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, m_manager.DeleteProtocolObj(ulId)) << ulId;
    }
}

TEST_F(ManagerTest, DestroyingTheManagerDestroysConnectedChannels)
{
    {
        // The inner block ends the manager's life while the device is still there to be asked
        // about its calls.
        CProtocolManager manager(&g_TraceLog, nullptr, m_classes.Table());
        uint32_t ulId = 0;
        ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(5, &m_device, &ulId, false));
        // Creating an object does not connect it, so the test does this itself. The cast is valid
        // because the fixture's table builds a CTestChannel for every row that has a class.
        ASSERT_STATUS(STATUS_NOERROR, static_cast<CTestChannel*>(manager.m_pProtocolObj[ulId])->Connect(CAN));
    }
    EXPECT_EQ(m_device.CountOf("vDisconnectProtocol"), 1u);
    EXPECT_EQ(CProtocolBase::m_ulInstanceCount, 0u);
    EXPECT_FALSE(CProtocolBase::IsWritePumpRunning());
}

// A row whose class has not arrived yet answers as an object that could not
// be made.
TEST(ManagerClassTable, RowsWithoutTheirClassAnswerErrFailedWithTheManagersText)
{
    CFakeDevice device;
    // Takes the library's own table, without the test factories of the fixture above.
    CProtocolManager manager(&g_TraceLog, nullptr, ChannelClassList());
    struct SRow {
        uint32_t ulProtocolID;
        bool bLogical;
        uint32_t ulResult;
    };
    // The first four ids are accepted for the form asked for and fail only when the object is to
    // be made. The last two are turned away before that.
    const SRow aRows[] = {
        {1, false, ERR_FAILED},
        {4, false, ERR_FAILED},
        {0x9380, true, ERR_FAILED},
        {0x8007, true, ERR_FAILED},
        {0x9705, true, ERR_INVALID_PROTOCOL_ID},
        {8, false, ERR_INVALID_PROTOCOL_ID},
    };
    for (const auto& row : aRows) {
        // A marker that shows below whether the manager has set a text or left it alone.
        SetLastErrorText("unchanged");
        uint32_t ulId = 0;
        EXPECT_STATUS(row.ulResult, manager.CreateProtocolObject(row.ulProtocolID, &device, &ulId, row.bLogical))
            << std::hex << row.ulProtocolID;
        if (row.ulResult == ERR_FAILED) {
            EXPECT_EQ(LastErrorText(), "Prot Manager : Cannot create Protocol Object");
        } else {
            EXPECT_EQ(LastErrorText(), "unchanged");  // the caller sets the text of ERR_INVALID_PROTOCOL_ID
        }
        // No failed create takes an id, so the one manager stays empty and no row can conflict
        // with an earlier one.
        EXPECT_EQ(manager.FindFreeChannel(), 1u);
    }
}

// Acts as a factory whose allocation fails, which it reports with a null pointer and not with an
// exception.
CProtocolBase* CreateNothing(CDeviceBase*, CTraceLogFile*, CDataLogFile*)
{
    return nullptr;
}

// The test channel's row with another factory.
SChannelClassRow TestRowWith(ChannelClassFactory pfnCreate)
{
    SChannelClassRow row = CTestChannel::ClassRow();
    row.pfnCreate = pfnCreate;
    return row;
}

// The rows that a class adds: the manager builds the row's class with its own
// loggers, for the row's ids in the row's form, up to the row's limit.
class ManagerRowTest : public ::testing::Test {
protected:
    CFakeDevice m_device;
    // The inner braces are a vector with a single row, so this manager knows one protocol only.
    CTestClassTable m_classes{{CTestChannel::ClassRow()}};
    // Gets both loggers, so a test can tell whether a factory passes the data logger on or leaves
    // it out.
    CProtocolManager m_manager{&g_TraceLog, &g_DataLog, m_classes.Table()};
};

TEST_F(ManagerRowTest, TheRowsFactoryBuildsItsClassWithTheLoggersItTakes)
{
    struct SCase {
        const char* pszName;
        ChannelClassFactory pfnCreate;
        // Null where the factory does not hand on a data logger, even though the manager has one.
        CDataLogFile* pExpectedDataLog;
    };
    const SCase aCases[] = {
        {"device, trace logger, data logger", &CreateChannelWithDataLog<CTestChannel>, &g_DataLog},
        {"device, trace logger", &CreateChannel<CTestChannel>, nullptr},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Declared before the manager, which uses its rows, and so destroyed after it.
        CTestClassTable classes({TestRowWith(c.pfnCreate)});
        CProtocolManager manager(&g_TraceLog, &g_DataLog, classes.Table());
        uint32_t ulId = 0;
        ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(TEST_PROTOCOL, &m_device, &ulId, false));
        // The dynamic cast checks that the row's factory built this class; a static cast would
        // accept any channel object.
        auto* pChannel = dynamic_cast<CTestChannel*>(manager.m_pProtocolObj[ulId]);
        ASSERT_NE(pChannel, nullptr);
        EXPECT_EQ(pChannel->m_pGivenTraceLog, &g_TraceLog);
        EXPECT_EQ(pChannel->m_pGivenDataLog, c.pExpectedDataLog);
        EXPECT_EQ(manager.m_enProtocolID[ulId], TEST_PROTOCOL);
    }
}

TEST_F(ManagerRowTest, TheRowsLimitAndFormHold)
{
    uint32_t ulId = 0;
    for (uint32_t i = 1; i <= TEST_PROTOCOL_MAX_CHANNELS; ++i) {
        ASSERT_STATUS(STATUS_NOERROR, m_manager.CreateProtocolObject(TEST_PROTOCOL, &m_device, &ulId, false));
        ASSERT_EQ(ulId, i);
    }
    // Set to 0 once for the four refusals that follow; the check after them shows that none of
    // them wrote an id.
    ulId = 0;
    EXPECT_STATUS(ERR_CHANNEL_IN_USE, m_manager.CreateProtocolObject(TEST_PROTOCOL, &m_device, &ulId, false));
    EXPECT_STATUS(ERR_INVALID_PROTOCOL_ID, m_manager.CreateProtocolObject(TEST_PROTOCOL, &m_device, &ulId, true))
        << "the row serves PassThruConnect only";
    EXPECT_STATUS(ERR_INVALID_PROTOCOL_ID, m_manager.CreateProtocolObject(TEST_PROTOCOL + 1, &m_device, &ulId, false));
    EXPECT_STATUS(ERR_INVALID_PROTOCOL_ID, m_manager.CreateProtocolObject(CAN, &m_device, &ulId, false))
        << "only the rows of its table serve a manager";
    EXPECT_EQ(ulId, 0u);

    // Frees both a place under the row's limit and the number 2. The next create needs the first
    // to succeed and must then take the second, as it is the lowest free id.
    ASSERT_STATUS(STATUS_NOERROR, m_manager.DeleteProtocolObj(2));
    EXPECT_STATUS(STATUS_NOERROR, m_manager.CreateProtocolObject(TEST_PROTOCOL, &m_device, &ulId, false));
    EXPECT_EQ(ulId, 2u);
}

TEST_F(ManagerRowTest, AnObjectThatIsNotMadeAnswersErrFailedAndTakesNoId)
{
    struct SCase {
        const char* pszName;
        ChannelClassFactory pfnCreate;
    };
    // A row without a factory and a factory that returns null must look the same to the caller.
    const SCase aCases[] = {
        {"class not in the library yet", nullptr},
        {"allocation failed", &CreateNothing},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        CTestClassTable classes({TestRowWith(c.pfnCreate)});
        CProtocolManager manager(&g_TraceLog, &g_DataLog, classes.Table());
        uint32_t ulId = 0;
        EXPECT_STATUS(ERR_FAILED, manager.CreateProtocolObject(TEST_PROTOCOL, &m_device, &ulId, false));
        EXPECT_EQ(LastErrorText(), "Prot Manager : Cannot create Protocol Object");
        EXPECT_EQ(ulId, 0u);
        EXPECT_EQ(manager.FindFreeChannel(), 1u);
        // The protocol id must not be entered for an object that does not exist, or it would count
        // as a present channel in later limit and conflict checks.
        EXPECT_EQ(manager.m_enProtocolID[1], 0u);
    }
}

}  // namespace
