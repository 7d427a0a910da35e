// The fixture of the tests through the loaded mailbox library: a folder of
// the test's own whose Windows folder holds the vendor INI, an adapter
// simulator on ports of its own (the USB adapter that device 1 discovers and
// the Bluetooth port that device 160 names), and libmailbridge.so loaded by
// path after the INI is written. The library is unloaded at the end of each
// test, so that each test starts from a library that was never used.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/SimTestSupport.h"
#include "mailbox/Mailbridge.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "sim/AdapterSim.h"

namespace mailbridgelibtest {

// The USB adapter's port and the Bluetooth port of device 160.
constexpr const char* kUsbPort = "COM5";
// Joined with kUsbPort into "usb:COM5,bt:KVXBT01", the adapter list the simulator is set up with.
// Renaming a port here changes both the simulated adapter and what the tests refer to.
constexpr const char* kBluetoothPort = "KVXBT01";
constexpr const char* kVendorIni = "Fleetbridge.ini";
// The section that WriteVendorIni fills. The keys and values come from m_mapVendorIni, so a
// derived fixture changes settings there and leaves the file and section names alone.
constexpr const char* kVendorSection = "VendorInformation";

// Base of the tests that drive the library through its exports. SetUp prepares the surroundings
// and loads the library, the tests call it through the pfn members and check the effect in m_sim,
// and TearDown unloads it. A derived fixture that changes settings does so before calling this
// SetUp, and one that needs the exports or the running simulator does so after it.
class MailbridgeLibFixture : public ::testing::Test {
protected:
    // The order matters: the simulator and its adapters are there first, then the INI, and the
    // library last, so that it finds both from its first moment. ASSERTs in the helpers called
    // here end only the helper, which is why derived fixtures check HasFatalFailure after this
    // call.
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        // Builds the list from the two port names, USB first. A list that cannot be parsed ends
        // SetUp before any library is loaded, and the pfn members stay null.
        ASSERT_TRUE(kvxsim::ParseAdapterList(std::string("usb:") + kUsbPort + ",bt:" + kBluetoothPort, m_vecAdapters));
        m_sim.SetAdapters(m_vecAdapters);
        WriteVendorIni();
        LoadLibrary();
    }
    // Also right for a test that has unloaded the library itself, or whose SetUp stopped before
    // loading, since UnloadLibrary does nothing without a library object.
    void TearDown() override { UnloadLibrary(); }

    // Writes the map as it stands at this moment. A later change to m_mapVendorIni reaches the
    // file only through another call, and a key taken out of the map is not removed from a file
    // already written.
    void WriteVendorIni()
    {
        for (const auto& entry : m_mapVendorIni) {
            ASSERT_TRUE(plat::WriteProfileText(kVendorSection, entry.first.c_str(), entry.second.c_str(), kVendorIni));
        }
    }
    void LoadLibrary()
    {
        // Assigning a new object releases an earlier one. The pfn members are not cleared at that
        // point; they get new values only when ResolveExports runs.
        m_pLibrary = std::make_unique<plat::CLibrary>();
        // When loading fails the function ends here, so ResolveExports is not reached and in a
        // first load the pfn members remain null. The loader's own message is added to the
        // failure.
        ASSERT_TRUE(m_pLibrary->Load(MAILBRIDGE_PATH)) << m_pLibrary->Error();
        ResolveExports();
    }
    // Every export of the header as a typed pointer (null when the library
    // lacks it).
    void ResolveExports()
    {
        // The type comes from the header's declaration and the address from the name string.
        // decltype does not evaluate its operand, so the tests need not be linked against the
        // library. The compiler cannot compare the two halves, however: a misspelt string gives a
        // null pointer at run time, and the name of another export would give a call with the
        // wrong signature.
        pfnCheckDataLink = Export<decltype(&::CheckDataLink)>("CheckDataLink");
        pfnClearArea = Export<decltype(&::ClearArea)>("ClearArea");
        pfnConfigureProtocol = Export<decltype(&::ConfigureProtocol)>("ConfigureProtocol");
        pfnConfigureTransportProtocol = Export<decltype(&::ConfigureTransportProtocol)>("ConfigureTransportProtocol");
        pfnDisableDataLink = Export<decltype(&::DisableDataLink)>("DisableDataLink");
        pfnEnableTimerInterrupt = Export<decltype(&::EnableTimerInterrupt)>("EnableTimerInterrupt");
        pfnFInit = Export<decltype(&::FInit)>("FInit");
        pfnGetCANBusLoad = Export<decltype(&::GetCANBusLoad)>("GetCANBusLoad");
        pfnGetCANErrorCounters = Export<decltype(&::GetCANErrorCounters)>("GetCANErrorCounters");
        pfnGetConnectStatus = Export<decltype(&::GetConnectStatus)>("GetConnectStatus");
        pfnGetSerialNumber = Export<decltype(&::GetSerialNumber)>("GetSerialNumber");
        pfnGoToLoader = Export<decltype(&::GoToLoader)>("GoToLoader");
        pfnInitCommLink = Export<decltype(&::InitCommLink)>("InitCommLink");
        pfnInitKVX = Export<decltype(&::InitKVX)>("InitKVX");
        pfnInitDataLink = Export<decltype(&::InitDataLink)>("InitDataLink");
        pfnInitDataLinkExt = Export<decltype(&::InitDataLinkExt)>("InitDataLinkExt");
        pfnInitDisplay = Export<decltype(&::InitDisplay)>("InitDisplay");
        pfnInitPCCard = Export<decltype(&::InitPCCard)>("InitPCCard");
        pfnInitTCP_IP = Export<decltype(&::InitTCP_IP)>("InitTCP_IP");
        pfnInitTCP_IPListen = Export<decltype(&::InitTCP_IPListen)>("InitTCP_IPListen");
        pfnInitUSBLink = Export<decltype(&::InitUSBLink)>("InitUSBLink");
        pfnLoadKVXBuffer = Export<decltype(&::LoadKVXBuffer)>("LoadKVXBuffer");
        pfnLoadMailBox = Export<decltype(&::LoadMailBox)>("LoadMailBox");
        // The extended exports have descriptor types of their own, MailBoxDescExt here against
        // MailBoxDesc for LoadMailBox, so the two pointers cannot stand in for each other. A null
        // is no failure at this point; a fixture that needs the export can test for it and skip,
        // as Iso15765Lib does.
        pfnLoadMailBoxExt = Export<decltype(&::LoadMailBoxExt)>("LoadMailBoxExt");
        pfnLoadTimer = Export<decltype(&::LoadTimer)>("LoadTimer");
        pfnPauseTimer = Export<decltype(&::PauseTimer)>("PauseTimer");
        pfnReadArea = Export<decltype(&::ReadArea)>("ReadArea");
        pfnReadCRP = Export<decltype(&::ReadCRP)>("ReadCRP");
        pfnReadKVXBuffer = Export<decltype(&::ReadKVXBuffer)>("ReadKVXBuffer");
        pfnReadKVXChecksum = Export<decltype(&::ReadKVXChecksum)>("ReadKVXChecksum");
        pfnReadDataLink = Export<decltype(&::ReadDataLink)>("ReadDataLink");
        pfnReadVoltage = Export<decltype(&::ReadVoltage)>("ReadVoltage");
        pfnReceiveMailBox = Export<decltype(&::ReceiveMailBox)>("ReceiveMailBox");
        pfnReceiveMailBoxExt = Export<decltype(&::ReceiveMailBoxExt)>("ReceiveMailBoxExt");
        pfnRequestTimerValue = Export<decltype(&::RequestTimerValue)>("RequestTimerValue");
        pfnResetKVX = Export<decltype(&::ResetKVX)>("ResetKVX");
        pfnRestoreCommLink = Export<decltype(&::RestoreCommLink)>("RestoreCommLink");
        pfnRestoreKVX = Export<decltype(&::RestoreKVX)>("RestoreKVX");
        pfnRestoreDataLink = Export<decltype(&::RestoreDataLink)>("RestoreDataLink");
        pfnRestorePCCard = Export<decltype(&::RestorePCCard)>("RestorePCCard");
        pfnRestoreTCP_IP = Export<decltype(&::RestoreTCP_IP)>("RestoreTCP_IP");
        pfnRestoreUSBLink = Export<decltype(&::RestoreUSBLink)>("RestoreUSBLink");
        pfnResumeTimer = Export<decltype(&::ResumeTimer)>("ResumeTimer");
        pfnSendBuffer = Export<decltype(&::SendBuffer)>("SendBuffer");
        pfnSetBaudRate = Export<decltype(&::SetBaudRate)>("SetBaudRate");
        pfnSetDecodeCallback = Export<decltype(&::SetDecodeCallback)>("SetDecodeCallback");
        pfnSetINIFile = Export<decltype(&::SetINIFile)>("SetINIFile");
        pfnStoreDataLink = Export<decltype(&::StoreDataLink)>("StoreDataLink");
        pfnSuspendTimerInterrupt = Export<decltype(&::SuspendTimerInterrupt)>("SuspendTimerInterrupt");
        pfnTransmitMailBox = Export<decltype(&::TransmitMailBox)>("TransmitMailBox");
        pfnTransmitMailBoxAsync = Export<decltype(&::TransmitMailBoxAsync)>("TransmitMailBoxAsync");
        pfnTransmitMailBoxAsyncExt = Export<decltype(&::TransmitMailBoxAsyncExt)>("TransmitMailBoxAsyncExt");
        pfnTransmitMailBoxExt = Export<decltype(&::TransmitMailBoxExt)>("TransmitMailBoxExt");
        pfnUnloadMailBox = Export<decltype(&::UnloadMailBox)>("UnloadMailBox");
        pfnUnloadMailBoxExt = Export<decltype(&::UnloadMailBoxExt)>("UnloadMailBoxExt");
        pfnUpdateReceiveMailBox = Export<decltype(&::UpdateReceiveMailBox)>("UpdateReceiveMailBox");
        pfnUpdateReceiveMailBoxAsync = Export<decltype(&::UpdateReceiveMailBoxAsync)>("UpdateReceiveMailBoxAsync");
        pfnUpdateReceiveMailBoxAsyncExt =
            Export<decltype(&::UpdateReceiveMailBoxAsyncExt)>("UpdateReceiveMailBoxAsyncExt");
        pfnUpdateReceiveMailBoxExt = Export<decltype(&::UpdateReceiveMailBoxExt)>("UpdateReceiveMailBoxExt");
        pfnUpdateTransMailBoxData = Export<decltype(&::UpdateTransMailBoxData)>("UpdateTransMailBoxData");
        pfnUpdateTransMailBoxDataAsync =
            Export<decltype(&::UpdateTransMailBoxDataAsync)>("UpdateTransMailBoxDataAsync");
        pfnUpdateTransmitMailBox = Export<decltype(&::UpdateTransmitMailBox)>("UpdateTransmitMailBox");
        pfnUpdateTransmitMailBoxAsync = Export<decltype(&::UpdateTransmitMailBoxAsync)>("UpdateTransmitMailBoxAsync");
        pfnUpdateTransmitMailBoxAsyncExt =
            Export<decltype(&::UpdateTransmitMailBoxAsyncExt)>("UpdateTransmitMailBoxAsyncExt");
        pfnUpdateTransmitMailBoxExt = Export<decltype(&::UpdateTransmitMailBoxExt)>("UpdateTransmitMailBoxExt");
        pfnWriteArea = Export<decltype(&::WriteArea)>("WriteArea");
        // No result is checked in this function. A new export in the header needs both a member
        // below and a line here; with the member alone the pointer stays null and the first call
        // through it crashes.
        pfnWriteDisplay = Export<decltype(&::WriteDisplay)>("WriteDisplay");
    }
    void UnloadLibrary()
    {
        // Makes the call repeatable, so a test can unload in its body and TearDown can follow. The
        // pfn members are left as they are and point into the unloaded library, so they must not
        // be used until LoadLibrary has run again.
        if (m_pLibrary) {
            m_pLibrary->Unload();
            m_pLibrary.reset();
        }
    }

    // The export of that name, or null when the library has none.
    template <typename Fn>
    Fn Export(const char* pszName) const
    {
        // Needs a loaded library, as m_pLibrary is used without a check. The cast accepts whatever
        // type the caller names: a function pointer for a real call, or void* when only the
        // presence of a name matters, as in the test for the RP1210 names.
        return reinterpret_cast<Fn>(m_pLibrary->Symbol(pszName));
    }

    // Members are built in this order and destroyed in reverse. The folder therefore exists before
    // the simulator and the library object, and is removed only after both are gone.
    devicetest::CTestFolder m_folder;  // first: the settings point into it before anything reads them
    // Declared before m_pLibrary, so the simulator is still alive if the library object is
    // released by the destructor and not by TearDown.
    kvxsim::CAdapterSim m_sim;
    std::vector<kvxsim::SAdapterConfig> m_vecAdapters;  // the simulated adapters: USB, then Bluetooth
    // An empty DebugFile and level 0 are the defaults. LinksLib passes the map to EnableTraceLog
    // before the base SetUp, because the values count only until WriteVendorIni has run.
    std::map<std::string, std::string> m_mapVendorIni{{"DebugFile", ""}, {"DebugLevel", "0"}};
    // Empty before LoadLibrary and again after UnloadLibrary; its state is what tells
    // UnloadLibrary whether there is anything to do.
    std::unique_ptr<plat::CLibrary> m_pLibrary;

    // The exports, in the header's order.
    decltype(&::CheckDataLink) pfnCheckDataLink = nullptr;
    // Like its neighbours, null until ResolveExports has run and also afterwards if the library
    // has no export of that name. gtest builds a new fixture object for each test, so no address
    // is carried over from one test to the next.
    decltype(&::ClearArea) pfnClearArea = nullptr;
    decltype(&::ConfigureProtocol) pfnConfigureProtocol = nullptr;
    decltype(&::ConfigureTransportProtocol) pfnConfigureTransportProtocol = nullptr;
    decltype(&::DisableDataLink) pfnDisableDataLink = nullptr;
    decltype(&::EnableTimerInterrupt) pfnEnableTimerInterrupt = nullptr;
    decltype(&::FInit) pfnFInit = nullptr;
    decltype(&::GetCANBusLoad) pfnGetCANBusLoad = nullptr;
    decltype(&::GetCANErrorCounters) pfnGetCANErrorCounters = nullptr;
    decltype(&::GetConnectStatus) pfnGetConnectStatus = nullptr;
    decltype(&::GetSerialNumber) pfnGetSerialNumber = nullptr;
    decltype(&::GoToLoader) pfnGoToLoader = nullptr;
    decltype(&::InitCommLink) pfnInitCommLink = nullptr;
    decltype(&::InitKVX) pfnInitKVX = nullptr;
    decltype(&::InitDataLink) pfnInitDataLink = nullptr;
    decltype(&::InitDataLinkExt) pfnInitDataLinkExt = nullptr;
    decltype(&::InitDisplay) pfnInitDisplay = nullptr;
    decltype(&::InitPCCard) pfnInitPCCard = nullptr;
    decltype(&::InitTCP_IP) pfnInitTCP_IP = nullptr;
    decltype(&::InitTCP_IPListen) pfnInitTCP_IPListen = nullptr;
    decltype(&::InitUSBLink) pfnInitUSBLink = nullptr;
    decltype(&::LoadKVXBuffer) pfnLoadKVXBuffer = nullptr;
    decltype(&::LoadMailBox) pfnLoadMailBox = nullptr;
    // One of the three extended exports that Iso15765Lib compares with null before use. A test
    // that calls a pointer which may be missing needs such a check, as a call through null ends
    // the whole test program and not just the test.
    decltype(&::LoadMailBoxExt) pfnLoadMailBoxExt = nullptr;
    decltype(&::LoadTimer) pfnLoadTimer = nullptr;
    decltype(&::PauseTimer) pfnPauseTimer = nullptr;
    decltype(&::ReadArea) pfnReadArea = nullptr;
    decltype(&::ReadCRP) pfnReadCRP = nullptr;
    decltype(&::ReadKVXBuffer) pfnReadKVXBuffer = nullptr;
    decltype(&::ReadKVXChecksum) pfnReadKVXChecksum = nullptr;
    decltype(&::ReadDataLink) pfnReadDataLink = nullptr;
    decltype(&::ReadVoltage) pfnReadVoltage = nullptr;
    decltype(&::ReceiveMailBox) pfnReceiveMailBox = nullptr;
    decltype(&::ReceiveMailBoxExt) pfnReceiveMailBoxExt = nullptr;
    decltype(&::RequestTimerValue) pfnRequestTimerValue = nullptr;
    decltype(&::ResetKVX) pfnResetKVX = nullptr;
    decltype(&::RestoreCommLink) pfnRestoreCommLink = nullptr;
    // Takes no handle, unlike ResetKVX, and so can serve as clean-up whatever handle a test has
    // used. The link tests also call it before they read the trace log, which it closes.
    decltype(&::RestoreKVX) pfnRestoreKVX = nullptr;
    decltype(&::RestoreDataLink) pfnRestoreDataLink = nullptr;
    decltype(&::RestorePCCard) pfnRestorePCCard = nullptr;
    decltype(&::RestoreTCP_IP) pfnRestoreTCP_IP = nullptr;
    decltype(&::RestoreUSBLink) pfnRestoreUSBLink = nullptr;
    decltype(&::ResumeTimer) pfnResumeTimer = nullptr;
    decltype(&::SendBuffer) pfnSendBuffer = nullptr;
    decltype(&::SetBaudRate) pfnSetBaudRate = nullptr;
    decltype(&::SetDecodeCallback) pfnSetDecodeCallback = nullptr;
    decltype(&::SetINIFile) pfnSetINIFile = nullptr;
    decltype(&::StoreDataLink) pfnStoreDataLink = nullptr;
    decltype(&::SuspendTimerInterrupt) pfnSuspendTimerInterrupt = nullptr;
    decltype(&::TransmitMailBox) pfnTransmitMailBox = nullptr;
    decltype(&::TransmitMailBoxAsync) pfnTransmitMailBoxAsync = nullptr;
    decltype(&::TransmitMailBoxAsyncExt) pfnTransmitMailBoxAsyncExt = nullptr;
    decltype(&::TransmitMailBoxExt) pfnTransmitMailBoxExt = nullptr;
    decltype(&::UnloadMailBox) pfnUnloadMailBox = nullptr;
    decltype(&::UnloadMailBoxExt) pfnUnloadMailBoxExt = nullptr;
    decltype(&::UpdateReceiveMailBox) pfnUpdateReceiveMailBox = nullptr;
    decltype(&::UpdateReceiveMailBoxAsync) pfnUpdateReceiveMailBoxAsync = nullptr;
    decltype(&::UpdateReceiveMailBoxAsyncExt) pfnUpdateReceiveMailBoxAsyncExt = nullptr;
    decltype(&::UpdateReceiveMailBoxExt) pfnUpdateReceiveMailBoxExt = nullptr;
    decltype(&::UpdateTransMailBoxData) pfnUpdateTransMailBoxData = nullptr;
    decltype(&::UpdateTransMailBoxDataAsync) pfnUpdateTransMailBoxDataAsync = nullptr;
    decltype(&::UpdateTransmitMailBox) pfnUpdateTransmitMailBox = nullptr;
    decltype(&::UpdateTransmitMailBoxAsync) pfnUpdateTransmitMailBoxAsync = nullptr;
    decltype(&::UpdateTransmitMailBoxAsyncExt) pfnUpdateTransmitMailBoxAsyncExt = nullptr;
    decltype(&::UpdateTransmitMailBoxExt) pfnUpdateTransmitMailBoxExt = nullptr;
    decltype(&::WriteArea) pfnWriteArea = nullptr;
    // The member's type is taken from the header like the others, so a changed signature there
    // shows up as a compile error in the tests that call it and not as a wrong call at run time.
    decltype(&::WriteDisplay) pfnWriteDisplay = nullptr;
};

}  // namespace mailbridgelibtest
