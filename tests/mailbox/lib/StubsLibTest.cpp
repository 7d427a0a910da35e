// The exports that do no work: their fixed answers with the handle open,
// closed or wrong, and that they leave the adapter and the data links alone;
// InitPCCard, InitTCP_IP and InitTCP_IPListen close an open handle.
// SetINIFile keeps at most 19 characters of any name.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "MailbridgeLibFixture.h"
#include "MbxStatusNames.h"

namespace mailbridgelibtest {
namespace {

// Checks exports with fixed answers through one table. Stubs() pairs an export's name with the
// rule for its answer and a callable of a common signature, so the same loop can try them with
// closed, wrong and open handles. OpenWithJ1708() supplies the open state: a handle plus one data
// link on the simulated adapter. LinkServers() and the adapter's request list then show whether a
// call touched that link or sent something. The other two tests use the same helpers for calls
// that close the handle and for the INI name.
constexpr uint32_t kWaitMs = 5000;

// The kind decides which answers the loops expect. The handle check comes before the mailbox
// check: a HandleMailbox stub called with a closed handle and a null record answers
// MBX_ERR_INVALID_HANDLE, and MBX_ERR_NULL_MAILBOX appears once the handle is good.
enum class STUB_KIND {
    Handle,         // the handle check, else 0
    HandleMailbox,  // the handle check, 9 for a null mailbox, else 0
    Always,         // 0, no handle check
};

// One row of the table. The callables capture the fixture's this pointer, so a row must not
// outlive the test that built it.
struct SStub {
    const char* pszName;
    STUB_KIND eKind;
    // Calls the export with the handle and, for the mailbox stubs, a record
    // or null.
    std::function<int32_t(uint16_t, void*)> fnCall;
};

class StubsLib : public MailbridgeLibFixture {
protected:
    // Builds the table afresh at each call. A further stub needs one row here, and both loops of
    // FixedAnswersWithoutSideEffects pick it up.
    std::vector<SStub> Stubs()
    {
        // The common signature carries the record as void*; pr and px restore the pointer type the
        // export takes. A null stays null through the cast, which the null-mailbox case relies on.
        auto pr = [](void* p) { return static_cast<MailboxRecord*>(p); };
        auto px = [](void* p) { return static_cast<MailboxRecordExt*>(p); };
        using K = STUB_KIND;
        // The numbers passed beside the handle are arbitrary, as the expected answer depends on
        // the kind alone. Always rows whose export has a handle parameter still pass it on, so a
        // wrong handle is shown to be accepted there; the others drop it.
        return {
            {"ClearArea", K::Handle, [this](uint16_t w, void*) { return pfnClearArea(w, 7); }},
            {"EnableTimerInterrupt", K::Handle, [this](uint16_t w, void*) { return pfnEnableTimerInterrupt(w, 7); }},
            {"GetCANBusLoad", K::Handle, [this](uint16_t w, void*) { return pfnGetCANBusLoad(w, 7); }},
            {"GetCANErrorCounters", K::Handle,
             [this](uint16_t w, void*) { return pfnGetCANErrorCounters(w, 1, 2, 3, 4); }},
            {"GetConnectStatus", K::Handle, [this](uint16_t w, void*) { return pfnGetConnectStatus(w, 7); }},
            {"GetSerialNumber", K::Handle, [this](uint16_t w, void*) { return pfnGetSerialNumber(w, 7); }},
            {"InitDisplay", K::Handle, [this](uint16_t w, void*) { return pfnInitDisplay(w, 7); }},
            {"LoadTimer", K::Handle, [this](uint16_t w, void*) { return pfnLoadTimer(w, 7); }},
            {"ReadCRP", K::Handle, [this](uint16_t w, void*) { return pfnReadCRP(w, 7); }},
            {"ReadKVXChecksum", K::Handle, [this](uint16_t w, void*) { return pfnReadKVXChecksum(w, 7); }},
            {"ReadDataLink", K::Handle, [this](uint16_t w, void*) { return pfnReadDataLink(w, 7, 8); }},
            {"ReadVoltage", K::Handle, [this](uint16_t w, void*) { return pfnReadVoltage(w, 7, 8, 9); }},
            {"RequestTimerValue", K::Handle, [this](uint16_t w, void*) { return pfnRequestTimerValue(w, 7); }},
            {"RestoreDataLink", K::Handle, [this](uint16_t w, void*) { return pfnRestoreDataLink(w, 7); }},
            {"SendBuffer", K::Handle, [this](uint16_t w, void*) { return pfnSendBuffer(w, 7); }},
            {"SetBaudRate", K::Handle, [this](uint16_t w, void*) { return pfnSetBaudRate(w, 7); }},
            {"SetDecodeCallback", K::Handle, [this](uint16_t w, void*) { return pfnSetDecodeCallback(w, 7); }},
            {"StoreDataLink", K::Handle, [this](uint16_t w, void*) { return pfnStoreDataLink(w, 7); }},
            {"WriteArea", K::Handle, [this](uint16_t w, void*) { return pfnWriteArea(w, 7, 8); }},
            {"WriteDisplay", K::Handle, [this](uint16_t w, void*) { return pfnWriteDisplay(w, 7); }},
            {"ReceiveMailBoxExt", K::HandleMailbox,
             [this, px](uint16_t w, void* p) { return pfnReceiveMailBoxExt(w, px(p)); }},
            {"TransmitMailBoxAsync", K::HandleMailbox,
             [this, pr](uint16_t w, void* p) { return pfnTransmitMailBoxAsync(w, pr(p)); }},
            {"TransmitMailBoxAsyncExt", K::HandleMailbox,
             [this, px](uint16_t w, void* p) { return pfnTransmitMailBoxAsyncExt(w, px(p)); }},
            {"UpdateReceiveMailBoxAsync", K::HandleMailbox,
             [this, pr](uint16_t w, void* p) { return pfnUpdateReceiveMailBoxAsync(w, pr(p), 1); }},
            {"UpdateReceiveMailBoxAsyncExt", K::HandleMailbox,
             [this, px](uint16_t w, void* p) { return pfnUpdateReceiveMailBoxAsyncExt(w, px(p), 1); }},
            {"UpdateTransMailBoxData", K::HandleMailbox,
             [this, pr](uint16_t w, void* p) { return pfnUpdateTransMailBoxData(w, pr(p)); }},
            {"UpdateTransMailBoxDataAsync", K::HandleMailbox,
             [this, pr](uint16_t w, void* p) { return pfnUpdateTransMailBoxDataAsync(w, pr(p)); }},
            {"UpdateTransmitMailBoxAsync", K::HandleMailbox,
             [this, pr](uint16_t w, void* p) { return pfnUpdateTransmitMailBoxAsync(w, pr(p), 1); }},
            {"UpdateTransmitMailBoxAsyncExt", K::HandleMailbox,
             [this, px](uint16_t w, void* p) { return pfnUpdateTransmitMailBoxAsyncExt(w, px(p), 1); }},
            {"LoadKVXBuffer", K::Always, [this](uint16_t w, void*) { return pfnLoadKVXBuffer(w, 1, 2, 3); }},
            {"ReadKVXBuffer", K::Always, [this](uint16_t w, void*) { return pfnReadKVXBuffer(w, 1, 2, 3); }},
            {"ReadArea", K::Always, [this](uint16_t w, void*) { return pfnReadArea(w, 1, 2); }},
            {"GoToLoader", K::Always, [this](uint16_t, void*) { return pfnGoToLoader(); }},
            {"PauseTimer", K::Always, [this](uint16_t, void*) { return pfnPauseTimer(); }},
            {"ResumeTimer", K::Always, [this](uint16_t, void*) { return pfnResumeTimer(); }},
            {"SuspendTimerInterrupt", K::Always, [this](uint16_t, void*) { return pfnSuspendTimerInterrupt(); }},
            {"RestorePCCard", K::Always, [this](uint16_t, void*) { return pfnRestorePCCard(); }},
            {"RestoreTCP_IP", K::Always, [this](uint16_t, void*) { return pfnRestoreTCP_IP(); }},
            {"RestoreUSBLink", K::Always, [this](uint16_t, void*) { return pfnRestoreUSBLink(); }},
        };
    }
    // Opens a handle with one J1708 link. It returns a value, so it has to use EXPECT: the ASSERT
    // macros of GoogleTest work only in functions returning void. After a failure it therefore
    // runs on and the caller still gets a handle value.
    uint16_t OpenWithJ1708()
    {
        uint16_t wHandle = 0;
        EXPECT_MBX(MBX_SUCCESS, pfnInitKVX(&wHandle, 1));
        DataLinkDesc stDesc{};
        stDesc.Protocol = MBX_PROTOCOL_J1708;
        EXPECT_MBX(MBX_SUCCESS, pfnInitDataLink(wHandle, &stDesc));
        // Exactly one also proves that no link of an earlier round is left over; a leftover would
        // make the count 2.
        EXPECT_EQ(LinkServers(), 1u);
        return wHandle;
    }
    // The servers of data links the adapter has open (the device keeps one
    // of its own, type 13 instance 0).
    size_t LinkServers() const
    {
        size_t nCount = 0;
        for (const kvxsim::SServerInfo& s : m_sim.OpenServers()) {
            // Type and channel must both match for a server to be left out. With the device's own
            // server and one J1708 link open the sum is 0 + 1 = 1.
            nCount += (s.ucType == 13 && s.ucChannel == 0) ? 0 : 1;
        }
        return nCount;
    }
};

TEST_F(StubsLib, FixedAnswersWithoutSideEffects)
{
    MailboxRecordExt stRecord{};  // large enough for either record kind
    for (const SStub& stub : Stubs()) {
        // Calling an empty std::function would throw std::bad_function_call, so the test stops
        // here instead.
        ASSERT_NE(stub.fnCall, nullptr);
        SCOPED_TRACE(stub.pszName);
        const int32_t lBadHandle = stub.eKind == STUB_KIND::Always ? MBX_SUCCESS : MBX_ERR_INVALID_HANDLE;
        // Closed.
        EXPECT_MBX(lBadHandle, stub.fnCall(1, &stRecord));
        // The null record must not change the answer while the handle is closed.
        EXPECT_MBX(lBadHandle, stub.fnCall(1, nullptr));
    }
    const uint16_t wHandle = OpenWithJ1708();
    // Taken after the link is open, so the requests of opening it are not counted against the
    // stubs.
    const size_t nRequests = m_sim.Requests().size();
    for (const SStub& stub : Stubs()) {
        SCOPED_TRACE(stub.pszName);
        const int32_t lBadHandle = stub.eKind == STUB_KIND::Always ? MBX_SUCCESS : MBX_ERR_INVALID_HANDLE;
        // The neighbour of the open handle is a wrong one. The cast wraps 65535 + 1 to 0, which
        // the next line expects to be refused as well.
        EXPECT_MBX(lBadHandle, stub.fnCall(static_cast<uint16_t>(wHandle + 1), &stRecord));
        EXPECT_MBX(lBadHandle, stub.fnCall(0, &stRecord));
        EXPECT_MBX(MBX_SUCCESS, stub.fnCall(wHandle, &stRecord));
        EXPECT_MBX(stub.eKind == STUB_KIND::HandleMailbox ? MBX_ERR_NULL_MAILBOX : MBX_SUCCESS,
                   stub.fnCall(wHandle, nullptr));
    }
    EXPECT_EQ(m_sim.Requests().size(), nRequests) << "nothing reached the adapter";
    EXPECT_EQ(LinkServers(), 1u) << "the data link stays";
    // A stub that had closed the handle would turn this answer into MBX_ERR_INVALID_HANDLE.
    EXPECT_MBX(MBX_SUCCESS, pfnResetKVX(wHandle, 0)) << "the handle stays open";
}

// Each of the three closes an open handle with its data links, and answers
// 0 while closed too.
TEST_F(StubsLib, OtherLinkKindsCloseAnOpenHandle)
{
    // Runs parallel to kNames, and the loop below counts to 3: a further call needs its name at
    // the same index and a higher limit.
    const std::function<int32_t()> kCalls[] = {
        [this] { return pfnInitPCCard(1, 2); },
        [this] { return pfnInitTCP_IP(1, 2); },
        [this] { return pfnInitTCP_IPListen(1, 2); },
    };
    const char* const kNames[] = {"InitPCCard", "InitTCP_IP", "InitTCP_IPListen"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(kNames[i]);
        // The previous round closed its handle, so each round opens a new one with its own link.
        const uint16_t wHandle = OpenWithJ1708();
        EXPECT_MBX(MBX_SUCCESS, kCalls[i]());
        EXPECT_MBX(MBX_ERR_INVALID_HANDLE, pfnResetKVX(wHandle, 0)) << "closed";
        // Polls for up to kWaitMs, so the disconnect need not have reached the simulated adapter
        // when the call returns.
        EXPECT_TRUE(devicetest::WaitUntil([&] { return LinkServers() == 0; }, kWaitMs))
            << "the data link was disconnected";
        EXPECT_MBX(MBX_SUCCESS, kCalls[i]()) << "while closed";
    }
}

TEST_F(StubsLib, SetIniFileTakesAnyNameAndNeedsNoHandle)
{
    // 300 characters are far beyond the 19 that are kept, while the 13 of Zel_KVX32.ini fit whole.
    const std::string strLong(300, 'x');
    EXPECT_MBX(MBX_SUCCESS, pfnSetINIFile("Zel_KVX32.ini"));
    EXPECT_MBX(MBX_SUCCESS, pfnSetINIFile(strLong.c_str())) << "cut to 19 characters";
    EXPECT_MBX(MBX_SUCCESS, pfnSetINIFile(""));
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnSetINIFile(nullptr));
    // What follows the kept name in the wrapper's state still works.
    const uint16_t wHandle = OpenWithJ1708();
    // Sets the long name again with a handle and a link open. The calls after it depend on that
    // state, so a name written past its place could show up as a failed answer.
    EXPECT_MBX(MBX_SUCCESS, pfnSetINIFile(strLong.c_str()));
    EXPECT_MBX(MBX_SUCCESS, pfnResetKVX(wHandle, 0));
    EXPECT_MBX(MBX_SUCCESS, pfnDisableDataLink(wHandle, MBX_PROTOCOL_J1708));
    EXPECT_MBX(MBX_SUCCESS, pfnRestoreKVX());
}

}  // namespace
}  // namespace mailbridgelibtest
