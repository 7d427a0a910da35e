// The handle and the data links through the loaded mailbox library against
// the simulated adapter: what each InitDataLink/InitDataLinkExt asks of the
// adapter, the re-initialisation by the keep flags, the family of each data
// link, DisableDataLink, and the handle check of the link exports. The
// descriptors are laid out byte by byte at this platform's offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "MailbridgeLibFixture.h"
#include "MbxStatusNames.h"
#include "MbxTraceLog.h"

namespace mailbridgelibtest {
namespace {

using Bytes = std::vector<uint8_t>;

// An upper limit for the WaitUntil calls, not a fixed delay. The adapter's server list is polled
// with it, since a disconnect asked of the library need not show there by the time the call
// returns.
constexpr uint32_t kWaitMs = 5000;
constexpr uint32_t kDetectedRate = 125000;  // what the bus reports to a rate detection

// Adapter server types.
constexpr uint8_t kServerCan = 4;
// These numbers are compared with SServerInfo::ucType. They are not the protocol numbers of the
// descriptors: protocol 3 opens server 4 or 23 depending on Param2, and protocol 8 opens server 8
// only by coincidence of the values.
constexpr uint8_t kServerIso15765 = 8;
constexpr uint8_t kServerJ1939 = 23;
constexpr uint8_t kServerJ1708 = 27;
constexpr uint8_t kServerIso9141 = 1;
constexpr uint8_t kServerIso14230 = 2;

// The server the device opens for itself (type 13, instance 0): not a
// data link's.
bool IsLinkServer(const kvxsim::SServerInfo& s)
{
    // Both parts must match before a server is left out, so a type 13 server on another channel
    // would still count as a data link's.
    return !(s.ucType == 13 && s.ucChannel == 0);
}

// The native descriptors: 30 and 38 bytes with 8-byte addresses, 18 and 22
// with 4-byte ones.
constexpr size_t kAddr = sizeof(void*);
constexpr size_t kDescSize = 6 + 3 * kAddr;
constexpr size_t kDescExtSize = 6 + 4 * kAddr;
// The sizes hold only if the structs are packed. With natural alignment and 8-byte addresses the
// first routine would move from offset 6 to 8 and DataLinkDesc would grow from 30 to 32 bytes, so
// the byte-wise descriptors below would no longer match what the library reads.
static_assert(sizeof(DataLinkDesc) == kDescSize, "DataLinkDesc of this platform");
static_assert(sizeof(DataLinkDescExt) == kDescExtSize, "DataLinkDescExt of this platform");

// The descriptor's six leading bytes in their order. The zero defaults let a case stop early: {3,
// 0x01, 0x1C} is protocol 3 with Param0 0x01, Param1 0x1C and Param2 to Param4 zero. Inserting or
// reordering a field would silently shift the values in the tables.
struct SLinkParams {
    uint8_t ucProtocol = 0;
    uint8_t ucParam0 = 0;
    uint8_t ucParam1 = 0;
    uint8_t ucParam2 = 0;
    uint8_t ucParam3 = 0;
    uint8_t ucParam4 = 0;
};

// A descriptor as an application lays it out: the six bytes, then the
// routine addresses (distinct values that are never called).
Bytes LinkDescriptor(const SLinkParams& p, bool bExt)
{
    // The routines start right after the six bytes, at offset 6, which is not aligned for an
    // address; hence memcpy and no pointer store. With 8-byte addresses the second routine,
    // 0x2000, lands at offset 14, and the fourth, 0x4000, exists only in the extended form.
    Bytes vec(bExt ? kDescExtSize : kDescSize, 0);
    const uint8_t aucHead[] = {p.ucProtocol, p.ucParam0, p.ucParam1, p.ucParam2, p.ucParam3, p.ucParam4};
    std::memcpy(vec.data(), aucHead, sizeof(aucHead));
    for (size_t i = 0; i < (bExt ? 4u : 3u); ++i) {
        const uintptr_t uRoutine = 0x1000u * (i + 1);
        std::memcpy(vec.data() + 6 + i * kAddr, &uRoutine, kAddr);
    }
    return vec;
}

std::string ServersText(const std::vector<kvxsim::SServerInfo>& vecServers)
{
    // Goes into failure messages only. The casts to int matter: a uint8_t would be streamed as a
    // character. A setting 6 holding the bytes 1 and 1 prints as " io6=1.1.".
    std::ostringstream out;
    for (const kvxsim::SServerInfo& s : vecServers) {
        out << "[type " << int(s.ucType) << " ch " << int(s.ucChannel) << " rate " << s.ulRate << " loop "
            << s.bLoopback;
        for (const auto& setting : s.mapSettings) {
            out << " io" << int(setting.first) << "=";
            for (uint8_t uc : setting.second) {
                out << int(uc) << ".";
            }
        }
        out << "]";
    }
    return out.str();
}

// Fixture of the link tests. Open gives the handle, Init sends a descriptor through one of the two
// exports, Servers shows what the adapter then has open, and LogSince shows how the library got
// there. The last one is needed because a kept connection and a renewed one can leave the same
// server list.
class LinksLib : public MailbridgeLibFixture {
protected:
    void SetUp() override
    {
        // Must come before the base SetUp, which writes m_mapVendorIni to the INI and then loads
        // the library. An entry changed later would not reach the file.
        EnableTraceLog(m_mapVendorIni, m_folder);
        MailbridgeLibFixture::SetUp();
        // A failed ASSERT inside the base SetUp ends only that function. Without this check the
        // tests would go on with exports that may still be null.
        ASSERT_FALSE(HasFatalFailure());
        for (const kvxsim::SCanPort& port : {kvxsim::SCanPort(0, 6, 14), kvxsim::SCanPort(0, 3, 11),
                                             kvxsim::SCanPort(0, 12, 13), kvxsim::SCanPort(0, 2, 10)}) {
            // The detected rate is set on these four ports and differs from the fixed CAN rates in
            // the tables, 250000 and 500000. A case that expects 125000 therefore passes only if
            // the rate came from the bus.
            m_sim.SetCanBusRate(port, kDetectedRate);
        }
    }
    uint16_t Open()
    {
        // Starts at 0 so that the 1 checked below must have been written by InitKVX. The checks
        // are EXPECTs because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        uint16_t wHandle = 0;
        EXPECT_MBX(MBX_SUCCESS, pfnInitKVX(&wHandle, 1));
        EXPECT_EQ(wHandle, 1);
        return wHandle;
    }
    int32_t Init(uint16_t wHandle, const SLinkParams& p, bool bExt)
    {
        // The descriptor's bytes live only until this function returns, so the library is given a
        // pointer that is valid during the call and not afterwards.
        Bytes vecDesc = LinkDescriptor(p, bExt);
        return bExt ? pfnInitDataLinkExt(wHandle, reinterpret_cast<DataLinkDescExt*>(vecDesc.data()))
                    : pfnInitDataLink(wHandle, reinterpret_cast<DataLinkDesc*>(vecDesc.data()));
    }
    // The open servers of the data links, of a type or all.
    std::vector<kvxsim::SServerInfo> Servers(int iType = -1) const
    {
        // Takes a new list from the simulator on each call, which is what makes it usable inside
        // WaitUntil. The default of -1 means all types and cannot collide with a real one, as
        // ucType is unsigned.
        std::vector<kvxsim::SServerInfo> vec;
        for (const kvxsim::SServerInfo& s : m_sim.OpenServers()) {
            if (IsLinkServer(s) && (iType < 0 || s.ucType == iType)) {
                vec.push_back(s);
            }
        }
        return vec;
    }
    bool WaitForNoServer()
    {
        // False means that a data link's server was still open after kWaitMs. The server the
        // device opens for itself is not counted and does not hold up the wait.
        return devicetest::WaitUntil([&] { return Servers().empty(); }, kWaitMs);
    }
    // The trace log after RestoreKVX closed it: the part from the last line
    // that holds all of vecFrom up to the last "Start" of RestoreKVX.
    std::string LogSince(const std::vector<std::string>& vecFrom)
    {
        const std::vector<std::string> vecLines = Lines(ReadTraceLog(m_folder));
        // Both ends start behind the last line. If no line matches vecFrom the result is empty,
        // and if RestoreKVX left no "Start" the text runs to the end of the log.
        size_t nFrom = vecLines.size();
        size_t nTo = vecLines.size();
        // Later matches overwrite earlier ones, so the last one counts. That selects the second of
        // two initialisations, and in a table loop it keeps the lines of earlier cases out of the
        // result.
        for (size_t i = 0; i < vecLines.size(); ++i) {
            if (CountLines(vecLines[i], vecFrom) == 1) {
                nFrom = i;
            }
            if (CountLines(vecLines[i], {"Kvx32", "RestoreKVX()", "Start"}) == 1) {
                nTo = i;
            }
        }
        std::string strText;
        // The end is exclusive: the "Start" of RestoreKVX and what follows are left out, so the
        // disconnects made by the final clean-up do not count as the work of the call under test.
        for (size_t i = nFrom; i < nTo; ++i) {
            strText += vecLines[i] + "\n";
        }
        return strText;
    }
};

// ---- What each data link asks of the adapter --------------------------------

struct SLinkCase {
    // One row of the table: the call, its expected answer, and the server that must be open
    // afterwards. The answer and the server are independent, since a call can fail and still leave
    // its server connected.
    const char* pszWhat;
    bool bExt;
    SLinkParams params;
    int32_t lExpected;
    uint8_t ucServerType;  // 0: no server opens
    uint8_t ucChannel;
    // 0 means that the rate is not compared, as in the two K-line rows where the call fails after
    // the connect.
    uint32_t ulRate;  // kDetectedRate: the rate was detected
    // K-line: the IO_Control values of parity and data bits (sub-command 6),
    // of the K-line byte (3) and of the length allowance (5); empty for the
    // other links.
    Bytes vecParity;
    // This and vecAllowance are compared only when vecParity is filled, so a K-line row has to
    // give all three. In the rows Param2 supplies parity and data bits and Param3 this byte:
    // Param2 0x05 gives {1, 1}, which is odd parity and 7 bits.
    Bytes vecKLineByte;
    Bytes vecAllowance;
};

// Runs each row on a newly opened handle: initialise, compare the answer, compare the adapter's
// servers, then close everything. No row depends on the one before it.
TEST_F(LinksLib, EachDataLinkConnectsItsServerAtItsRate)
{
    // Param0 and Param1 follow the usual two-register CAN bit timing. The low six bits of Param0
    // are the prescaler minus 1; the low four and the next three bits of Param1 are the two
    // segments minus 1, plus one quantum for sync. 0x01/0x1C is prescaler 2 and 1 + 13 + 2 = 16
    // quanta, so 8 MHz / 32 = 250000. The remaining high bits do not alter the rate: 0x83/0xB2 is
    // prescaler 4 and 1 + 3 + 4 = 8 quanta, again 250000. 0x3F/0x7F asks for detection, while
    // 0x3F/0x7E is refused.
    const SLinkCase kCases[] = {
        {"J1708", false, {1, 0, 0, 0, 0, 0}, MBX_SUCCESS, kServerJ1708, 0, 9600, {}, {}, {}},
        {"CAN 1, 250k (prescaler 2, 16 quanta)",
         false,
         {3, 0x01, 0x1C},
         MBX_SUCCESS,
         kServerCan,
         1,
         250000,
         {},
         {},
         {}},
        {"CAN 1, 500k (prescaler 1, 16 quanta)",
         false,
         {3, 0xC0, 0xF6},
         MBX_SUCCESS,
         kServerCan,
         1,
         500000,
         {},
         {},
         {}},
        {"CAN 2, 500k (prescaler 2, 8 quanta)", false, {7, 0x41, 0x14}, MBX_SUCCESS, kServerCan, 2, 500000, {}, {}, {}},
        {"CAN 3, 250k (prescaler 4, 8 quanta)",
         false,
         {14, 0x83, 0xB2},
         MBX_SUCCESS,
         kServerCan,
         3,
         250000,
         {},
         {},
         {}},
        {"CAN 4, automatic", false, {15, 0x3F, 0x7F}, MBX_SUCCESS, kServerCan, 4, kDetectedRate, {}, {}, {}},
        {"J1939 1, 250k", false, {3, 0x01, 0x9C, 0x02}, MBX_SUCCESS, kServerJ1939, 1, 250000, {}, {}, {}},
        {"J1939 2, 500k", false, {7, 0x00, 0x2B, 0x03}, MBX_SUCCESS, kServerJ1939, 2, 500000, {}, {}, {}},
        {"ISO 15765 1, 250k", true, {8, 0x01, 0x1C}, MBX_SUCCESS, kServerIso15765, 1, 250000, {}, {}, {}},
        {"ISO 15765 2, 500k", true, {9, 0x00, 0x1C}, MBX_SUCCESS, kServerIso15765, 2, 500000, {}, {}, {}},
        {"ISO 15765 3, automatic", true, {16, 0x3F, 0x7F}, MBX_SUCCESS, kServerIso15765, 3, kDetectedRate, {}, {}, {}},
        {"ISO 15765 4, 250k", true, {17, 0x43, 0x23}, MBX_SUCCESS, kServerIso15765, 4, 250000, {}, {}, {}},
        {"ISO 14230, code 2, no parity, 8 bits",
         true,
         {12, 2, 0, 0x00, 0x02},
         MBX_SUCCESS,
         kServerIso14230,
         1,
         10400,
         {0, 0},
         {0x02},
         {0}},
        {"ISO 9141, code 0, odd, 7 bits",
         true,
         {13, 0, 0, 0x05, 0x01},
         MBX_SUCCESS,
         kServerIso9141,
         1,
         9600,
         {1, 1},
         {0x01},
         {1}},
        {"ISO 14230, code 20, even",
         true,
         {12, 20, 0, 0x02, 0x00},
         MBX_SUCCESS,
         kServerIso14230,
         1,
         115200,
         {2, 0},
         {0x00},
         {1}},
        {"ISO 9141, code 4, mode 3, 7 bits",
         true,
         {13, 4, 0, 0x07, 0x00},
         MBX_SUCCESS,
         kServerIso9141,
         1,
         8192,
         {2, 1},
         {0x00},
         {1}},
        {"ISO 14230, unknown code 21", true, {12, 21, 0, 0, 0}, MBX_ERR_BIT_TIMING, kServerIso14230, 1, 0, {}, {}, {}},
        {"ISO 9141, K-line byte 3", true, {13, 0, 0, 0, 3}, MBX_ERR_RP1210_FAILED, kServerIso9141, 1, 0, {}, {}, {}},
        // Bad bit timing and numbers the call does not serve: nothing opens.
        {"0x3F/0x7E", false, {3, 0x3F, 0x7E}, MBX_ERR_BIT_TIMING, 0, 0, 0, {}, {}, {}},
        {"prescaler 3", false, {3, 0x02, 0x1C}, MBX_ERR_BIT_TIMING, 0, 0, 0, {}, {}, {}},
        {"prescaler 1, 8 quanta (1 Mbit/s)", false, {3, 0x00, 0x14}, MBX_ERR_BIT_TIMING, 0, 0, 0, {}, {}, {}},
        {"ISO 15765, 16 quanta at prescaler 4", true, {8, 0x03, 0x1C}, MBX_ERR_BIT_TIMING, 0, 0, 0, {}, {}, {}},
        {"InitDataLink for ISO 15765", false, {8, 0x01, 0x1C}, MBX_ERR_PROTOCOL_NOT_SERVED, 0, 0, 0, {}, {}, {}},
        {"InitDataLink for ISO 9141", false, {13}, MBX_ERR_PROTOCOL_NOT_SERVED, 0, 0, 0, {}, {}, {}},
        {"InitDataLink for number 2", false, {2}, MBX_ERR_PROTOCOL_NOT_SERVED, 0, 0, 0, {}, {}, {}},
        {"InitDataLinkExt for J1708", true, {1}, MBX_ERR_PROTOCOL_NOT_SERVED, 0, 0, 0, {}, {}, {}},
        {"InitDataLinkExt for CAN", true, {3, 0x01, 0x1C}, MBX_ERR_PROTOCOL_NOT_SERVED, 0, 0, 0, {}, {}, {}},
    };
    for (const SLinkCase& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        const uint16_t wHandle = Open();
        EXPECT_MBX(c.lExpected, Init(wHandle, c.params, c.bExt));
        const std::vector<kvxsim::SServerInfo> vecServers = Servers();
        // Only type 0 rows demand that nothing opens. The unknown K-line code 21 and the K-line
        // byte 3 are refused after the connect, so their servers are expected to be open although
        // the call failed.
        if (c.ucServerType == 0) {
            EXPECT_TRUE(vecServers.empty()) << ServersText(vecServers);
        } else {
            const std::vector<kvxsim::SServerInfo> vecOfType = Servers(c.ucServerType);
            // Fatal because the next line takes element 0. It also catches a link that was
            // connected twice.
            ASSERT_EQ(vecOfType.size(), 1u) << ServersText(vecServers);
            const kvxsim::SServerInfo& s = vecOfType[0];
            EXPECT_EQ(s.ucChannel, c.ucChannel) << ServersText(vecServers);
            if (c.ulRate != 0) {
                EXPECT_EQ(s.ulRate, c.ulRate) << ServersText(vecServers);
            }
            // Echo is expected in the failing K-line rows too, so it is switched on before the
            // code or the K-line byte is refused.
            EXPECT_TRUE(s.bLoopback) << "echo on: " << ServersText(vecServers);
            if (!c.vecParity.empty()) {
                // A setting that was not made is compared as an empty vector. The check then fails
                // with a readable message, where at() alone would throw.
                EXPECT_EQ(s.mapSettings.count(6) ? s.mapSettings.at(6) : Bytes(), c.vecParity)
                    << ServersText(vecServers);
                EXPECT_EQ(s.mapSettings.count(3) ? s.mapSettings.at(3) : Bytes(), c.vecKLineByte)
                    << ServersText(vecServers);
                EXPECT_EQ(s.mapSettings.count(5) ? s.mapSettings.at(5) : Bytes(), c.vecAllowance)
                    << ServersText(vecServers);
            }
        }
        // RestoreKVX needs no handle and closes whatever the row opened. Waiting for the empty
        // list keeps this row's server from being counted in the next.
        EXPECT_MBX(MBX_SUCCESS, pfnRestoreKVX());
        EXPECT_TRUE(WaitForNoServer()) << ServersText(Servers());
    }
}

// ---- Re-initialisation -------------------------------------------------------

struct SReinitCase {
    // The first initialisation uses the same values with Param4 cleared, so the keep flags are the
    // only difference between the two calls.
    SLinkParams params;  // the second initialisation
    bool bExt;
    // Compared as a whole, so the order counts as well as the numbers: {17, 47, 16} means filters
    // discarded, then the rate set, then echo switched on.
    std::vector<int> vecCommands;  // what the layer was asked
    bool bReconnected;
};

// The keep flags of Param4: without either the link is connected anew
// (its filters discarded first); with one the connection stays and a fixed
// rate is set again; echo is switched on in every case.
TEST_F(LinksLib, ReinitialisationFollowsTheKeepFlags)
{
    // With 0x10 set the CAN, J1939, ISO 15765 and K-line rows show no 17, so the filters stay;
    // 0x20 alone keeps the connection but still discards them. The rate command depends on the
    // family, 47 for CAN, 37 for J1939 and 38 for ISO 15765, and is missing where 0x3F/0x7F asks
    // for detection. J1708 differs twice: it is not reconnected even with both flags clear, and
    // its 17 appears with 0x10 and not without.
    const SReinitCase kCases[] = {
        {{3, 0x00, 0x1C, 0, 0, 0x00}, false, {17, 16}, true},
        {{3, 0x00, 0x1C, 0, 0, 0x10}, false, {47, 16}, false},
        {{3, 0x00, 0x1C, 0, 0, 0x20}, false, {17, 47, 16}, false},
        {{3, 0x00, 0x1C, 0, 0, 0x30}, false, {47, 16}, false},
        {{3, 0x01, 0x1C, 0x02, 0, 0x30}, false, {37, 16}, false},
        {{3, 0x3F, 0x7F, 0, 0, 0x00}, false, {17, 16}, true},
        {{3, 0x3F, 0x7F, 0, 0, 0x10}, false, {16}, false},
        {{3, 0x3F, 0x7F, 0, 0, 0x20}, false, {17, 16}, false},
        {{3, 0x3F, 0x7F, 0, 0, 0x30}, false, {16}, false},
        {{8, 0x00, 0x1C, 0, 0, 0x00}, true, {17, 35, 16}, true},
        {{8, 0x00, 0x1C, 0, 0, 0x20}, true, {17, 35, 38, 16}, false},
        {{8, 0x3F, 0x7F, 0, 0, 0x10}, true, {16}, false},
        {{12, 2, 0, 0, 0, 0x00}, true, {17, 16, 46}, true},
        {{13, 0, 0, 0, 0, 0x30}, true, {16, 46}, false},
        {{1, 0, 0, 0, 0, 0x00}, false, {16, 15}, false},
        {{1, 0, 0, 0, 0, 0x10}, false, {17, 16, 15}, false},
    };
    for (const SReinitCase& c : kCases) {
        const SLinkParams& p = c.params;
        SCOPED_TRACE("protocol " + std::to_string(p.ucProtocol) + " Param0 " + std::to_string(p.ucParam0) + " Param2 " +
                     std::to_string(p.ucParam2) + " Param4 " + std::to_string(p.ucParam4));
        const uint16_t wHandle = Open();
        SLinkParams first = p;
        // The first call goes to an unused link and has nothing to keep. Clearing Param4 makes it
        // a plain connect, whichever flags the row tests.
        first.ucParam4 = 0;
        ASSERT_MBX(MBX_SUCCESS, Init(wHandle, first, c.bExt));
        EXPECT_MBX(MBX_SUCCESS, Init(wHandle, p, c.bExt));
        // One server is expected on either path: a renewed connection must have replaced the old
        // one, not been added to it.
        EXPECT_EQ(Servers().size(), 1u) << ServersText(Servers());
        // Has to come before the log is read, since it closes the log and writes the "Start" line
        // at which LogSince stops.
        EXPECT_MBX(MBX_SUCCESS, pfnRestoreKVX());
        EXPECT_TRUE(WaitForNoServer()) << ServersText(Servers());
        const std::string strAfter = LogSince({"Kvx32", c.bExt ? "InitDataLinkExt()" : "InitDataLink()", "Start"});
        EXPECT_EQ(CommandsInLog(strAfter), c.vecCommands) << strAfter;
        // The count covers only the second initialisation. The disconnect that RestoreKVX makes
        // for the same link lies behind the end of the text.
        EXPECT_EQ(CountLines(strAfter, {"RP1210_ClientDisconnect()", "Start"}), c.bReconnected ? 1u : 0u);
        EXPECT_EQ(CountLines(strAfter, {"RP1210_ClientConnect()", "Start"}), c.bReconnected ? 1u : 0u);
    }
}

// ---- The family of each data link -------------------------------------------

// J1708, CAN, then J1708 again: the J1708 link is re-initialised, not
// connected a second time; its client stays the only one.
TEST_F(LinksLib, AnotherDataLinkLeavesTheJ1708ClientAlone)
{
    const uint16_t wHandle = Open();
    ASSERT_MBX(MBX_SUCCESS, Init(wHandle, {1}, false));
    ASSERT_MBX(MBX_SUCCESS, Init(wHandle, {3, 0x01, 0x1C}, false));
    // The third call finds the J1708 link still connected although CAN was initialised in between.
    // A library that remembered only its latest link would connect again here, and the connect
    // count below would be 2.
    ASSERT_MBX(MBX_SUCCESS, Init(wHandle, {1}, false));
    EXPECT_EQ(Servers(kServerJ1708).size(), 1u) << ServersText(Servers());
    EXPECT_EQ(Servers(kServerCan).size(), 1u) << ServersText(Servers());
    // Disabling J1708 leaves no J1708 client behind.
    EXPECT_MBX(MBX_SUCCESS, pfnDisableDataLink(wHandle, 1));
    EXPECT_TRUE(devicetest::WaitUntil([&] { return Servers(kServerJ1708).empty(); }, kWaitMs))
        << ServersText(Servers());
    EXPECT_MBX(MBX_SUCCESS, pfnRestoreKVX());
    // The whole log is read, not a part by LogSince, because the CAN client's disconnect happens
    // inside RestoreKVX and belongs to the expected two.
    const std::string strLog = ReadTraceLog(m_folder);
    EXPECT_EQ(CountLines(strLog, {"RP1210_ClientConnect()", "Protocol J1708"}), 1u);
    EXPECT_EQ(CountLines(strLog, {"RP1210_ClientDisconnect()", "Start"}), 2u) << "J1708 by DisableDataLink, then CAN";
}

// CAN and J1939 on one protocol number: the other family's client goes
// first. A second CAN channel is connected on its own empty entry, even with
// a keep flag.
TEST_F(LinksLib, FamiliesArePerDataLink)
{
    const uint16_t wHandle = Open();
    ASSERT_MBX(MBX_SUCCESS, Init(wHandle, {3, 0x00, 0x1C, 0x00}, false));
    // Param2 changes from 0x00 to 0x02 on protocol 3, which turns the link from CAN to J1939. The
    // keep flags 0x30 do not save the old client, as they apply only within one family.
    ASSERT_MBX(MBX_SUCCESS, Init(wHandle, {3, 0x00, 0x1C, 0x02, 0, 0x30}, false));
    EXPECT_TRUE(devicetest::WaitUntil([&] { return Servers(kServerCan).empty(); }, kWaitMs)) << ServersText(Servers());
    EXPECT_EQ(Servers(kServerJ1939).size(), 1u) << ServersText(Servers());

    // Protocol 7 has not been initialised on this handle, so its 0x10 flag has no connection to
    // keep and must not prevent the connect.
    ASSERT_MBX(MBX_SUCCESS, Init(wHandle, {7, 0x01, 0x1C, 0x00, 0, 0x10}, false));
    const std::vector<kvxsim::SServerInfo> vecCan = Servers(kServerCan);
    ASSERT_EQ(vecCan.size(), 1u) << ServersText(Servers());
    EXPECT_EQ(vecCan[0].ucChannel, 2);
    EXPECT_EQ(vecCan[0].ulRate, 250000u);
    EXPECT_MBX(MBX_SUCCESS, pfnRestoreKVX());
    // From InitKVX up to RestoreKVX only the change of family disconnects a client. The J1939
    // client and the second CAN client are closed by RestoreKVX and lie outside this text.
    const std::string strLog = LogSince({"Kvx32", "InitKVX()", "Start"});
    EXPECT_EQ(CountLines(strLog, {"RP1210_ClientDisconnect()", "Start"}), 1u) << "only the CAN client of channel 1";
}

// ---- DisableDataLink and the handle ------------------------------------------

TEST_F(LinksLib, DisableDataLinkDisconnectsAConnectedLinkOnly)
{
    const uint16_t wHandle = Open();
    EXPECT_MBX(MBX_ERR_RP1210_FAILED, pfnDisableDataLink(wHandle, 3)) << "never initialised";
    // A number outside the known links gets the same answer as a known link that is not connected.
    EXPECT_MBX(MBX_ERR_RP1210_FAILED, pfnDisableDataLink(wHandle, 200)) << "no such data link";
    ASSERT_MBX(MBX_SUCCESS, Init(wHandle, {3, 0x01, 0x1C}, false));
    ASSERT_MBX(MBX_SUCCESS, Init(wHandle, {1}, false));
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE, pfnDisableDataLink(2, 3));
    EXPECT_EQ(Servers(kServerCan).size(), 1u) << "a wrong handle changes nothing";
    EXPECT_MBX(MBX_SUCCESS, pfnDisableDataLink(wHandle, 3));
    EXPECT_TRUE(devicetest::WaitUntil([&] { return Servers(kServerCan).empty(); }, kWaitMs));
    EXPECT_EQ(Servers(kServerJ1708).size(), 1u) << "the other link stays";
    EXPECT_MBX(MBX_ERR_RP1210_FAILED, pfnDisableDataLink(wHandle, 3)) << "already disabled";
    // The link can be initialised again.
    EXPECT_MBX(MBX_SUCCESS, Init(wHandle, {3, 0x00, 0x1C}, false));
    EXPECT_MBX(MBX_SUCCESS, pfnRestoreKVX());
    const std::string strLog = ReadTraceLog(m_folder);
    // Four calls name protocol 3, but the one with handle 2 does not match the text. The remaining
    // three are one success with status 0 and two failures with status 19: before the first
    // initialisation and after the link was disabled.
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "DisableDataLink - KVX Handle 1, Protocol 3, Rtn Status 0"}), 1u);
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "ERROR", "DisableDataLink - KVX Handle 1, Protocol 3, Rtn Status 19"}), 2u);
}

// InitKVX on an open handle closes everything first; the device id of
// InitKVX reaches every connect, InitUSBLink uses 1.
TEST_F(LinksLib, OpeningAgainClosesTheLinksAndTakesTheNewDeviceId)
{
    uint16_t wHandle = 0;
    ASSERT_MBX(MBX_SUCCESS, pfnInitKVX(&wHandle, 1));
    ASSERT_MBX(MBX_SUCCESS, Init(wHandle, {3, 0x01, 0x1C}, false));
    // Reset to 0 so that the 1 below proves the second InitKVX wrote the handle again; the number
    // itself is the same for both openings.
    wHandle = 0;
    ASSERT_MBX(MBX_SUCCESS, pfnInitKVX(&wHandle, 2));
    EXPECT_EQ(wHandle, 1);
    EXPECT_TRUE(WaitForNoServer()) << ServersText(Servers());
    // InitKVX accepted device 2 without complaint. The id is put to use only when a data link
    // connects, so that is where the failure shows.
    EXPECT_MBX(MBX_ERR_RP1210_FAILED, Init(wHandle, {3, 0x01, 0x1C}, false)) << "device 2 is no device";
    EXPECT_TRUE(Servers().empty());

    wHandle = 0;
    ASSERT_MBX(MBX_SUCCESS, pfnInitUSBLink(&wHandle, 0));
    EXPECT_EQ(wHandle, 1);
    EXPECT_MBX(MBX_SUCCESS, Init(wHandle, {3, 0x01, 0x1C}, false));

    // The three numbers come back in the log as "Comm 2, Baud 5, Polled 1", which shows that
    // InitCommLink read them in this order. They do not select the device.
    CommLinkParams stComm = {2, 5, 1};
    wHandle = 0;
    ASSERT_MBX(MBX_SUCCESS, pfnInitCommLink(&wHandle, &stComm));
    EXPECT_EQ(wHandle, 1);
    // The CAN link opened through InitUSBLink must be gone before J1708 is initialised, which
    // shows that InitCommLink closes open links as well.
    EXPECT_TRUE(WaitForNoServer()) << ServersText(Servers());
    EXPECT_MBX(MBX_SUCCESS, Init(wHandle, {1}, false)) << "InitCommLink keeps the device id of InitUSBLink";
    EXPECT_MBX(MBX_SUCCESS, pfnRestoreKVX());
    EXPECT_NE(ReadTraceLog(m_folder).find("Comm 2, Baud 5, Polled 1"), std::string::npos);
}

TEST_F(LinksLib, NullPointersAnswerNullMailboxAndChangeNothing)
{
    // Both calls are made while the library is closed. The ResetKVX below then shows that the
    // failed calls opened nothing: handle 1, the value an open library gives out, is still
    // refused.
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnInitKVX(nullptr, 1));
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnInitUSBLink(nullptr, 0));
    uint16_t wHandle = 0;
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnInitCommLink(&wHandle, nullptr));
    EXPECT_EQ(wHandle, 0);
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE, pfnResetKVX(1, 0)) << "still closed";
    wHandle = Open();
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnInitDataLink(wHandle, nullptr));
    EXPECT_MBX(MBX_ERR_NULL_MAILBOX, pfnInitDataLinkExt(wHandle, nullptr));
    EXPECT_TRUE(Servers().empty());
}

// The exports of this area with the handle closed, or with another value
// than the open handle.
TEST_F(LinksLib, LinkExportsCheckTheHandle)
{
    // Each descriptor names a protocol that its call does serve, 1 for InitDataLink and 13 for
    // InitDataLinkExt. Otherwise a refusal could come from the protocol number and not from the
    // handle.
    DataLinkDesc stDesc{};
    stDesc.Protocol = 1;
    DataLinkDescExt stDescExt{};
    stDescExt.Protocol = 13;
    struct SCall {
        const char* pszName;
        std::function<int32_t(uint16_t)> fnCall;
    };
    // The lambdas refer to the two descriptors and to the fixture, so the table must not outlive
    // this test. The same calls run once with the library closed and again with it open.
    const SCall kCalls[] = {
        {"ResetKVX", [&](uint16_t w) { return pfnResetKVX(w, 0); }},
        {"InitDataLink", [&](uint16_t w) { return pfnInitDataLink(w, &stDesc); }},
        {"InitDataLinkExt", [&](uint16_t w) { return pfnInitDataLinkExt(w, &stDescExt); }},
        {"DisableDataLink", [&](uint16_t w) { return pfnDisableDataLink(w, 1); }},
    };
    for (const SCall& call : kCalls) {
        // Handle 1 is the value that would be right after InitKVX, so only the closed state can be
        // the reason for the refusal.
        EXPECT_MBX(MBX_ERR_INVALID_HANDLE, call.fnCall(1)) << call.pszName << " while closed";
    }
    const uint16_t wHandle = Open();
    for (const SCall& call : kCalls) {
        // One value below the open handle, one above it and the largest possible. The empty server
        // list afterwards shows that no refused call connected anything.
        for (uint16_t wWrong : {uint16_t(0), uint16_t(2), uint16_t(0xFFFF)}) {
            EXPECT_MBX(MBX_ERR_INVALID_HANDLE, call.fnCall(wWrong)) << call.pszName << " handle " << wWrong;
        }
    }
    EXPECT_TRUE(Servers().empty());
    EXPECT_MBX(MBX_SUCCESS, pfnResetKVX(wHandle, 0));
    EXPECT_MBX(MBX_SUCCESS, pfnRestoreKVX());
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE, pfnResetKVX(wHandle, 0)) << "closed by RestoreKVX";
}

// Unloading the library while a broadcast runs: the wrapper's threads stop
// before the library goes, nothing is sent afterwards and the adapter's
// servers are closed.
TEST_F(LinksLib, UnloadStopsTheWrapperThreadsFirst)
{
    const uint16_t wHandle = Open();
    ASSERT_MBX(MBX_SUCCESS, Init(wHandle, {3, 0x00, 0x1C}, false));
    uint8_t aucData[2] = {0x5A, 0xA5};
    MailBoxDesc stDesc{};
    stDesc.Protocol = MBX_PROTOCOL_CAN1;
    stDesc.RemoteData = 1;
    stDesc.BitIdSz = 11;
    stDesc.MboxId = 0x321;
    // The broadcast must still have frames to send when the library is unloaded. If it had run out
    // by itself, the silence checked at the end would show nothing.
    stDesc.BroadcastCount = 30000;
    stDesc.BroadcastTime = 5;
    stDesc.DataCnt = sizeof(aucData);
    stDesc.vpData = aucData;
    ASSERT_MBX(MBX_SUCCESS, pfnLoadMailBox(wHandle, &stDesc));
    auto nSent = [&] {
        size_t nCount = 0;
        // Counts by identifier over the simulator's recorded traffic, which can still be read
        // after the library is gone.
        for (const kvxsim::SCanFrame& frame : m_sim.CanTraffic()) {
            nCount += frame.ulId == 0x321 ? 1 : 0;
        }
        return nCount;
    };
    ASSERT_TRUE(devicetest::WaitUntil([&] { return nSent() >= 3; }, kWaitMs)) << "the broadcast runs";

    // From here the pfn members hold addresses inside an unloaded library and must not be called.
    // TearDown unloads once more, which does nothing because the library object is already
    // released.
    UnloadLibrary();
    EXPECT_TRUE(WaitForNoServer()) << ServersText(Servers());
    // The count is taken after the unload and the closing of the servers, so frames already on
    // their way do not look like new ones. The wait below is meant to run out, so a passing test
    // spends the full 300 there.
    const size_t nAtUnload = nSent();
    EXPECT_FALSE(devicetest::WaitUntil([&] { return nSent() > nAtUnload; }, 300)) << "sent after the unload";
}

}  // namespace
}  // namespace mailbridgelibtest
