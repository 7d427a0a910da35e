// The wrapper's lines in the trace log: under "Kvx32" and the export's name,
// level 1 for a non-zero status and 2 for 0; the wrapper opens the log
// before any client of the RP1210 layer exists, and RestoreKVX closes it.
#include <gtest/gtest.h>

#include <string>

#include "MailbridgeLibFixture.h"
#include "MbxStatusNames.h"
#include "MbxTraceLog.h"

namespace mailbridgelibtest {
namespace {

// Runs the exports with the trace log switched on. Each test makes its calls first, lets
// RestoreKVX close the log, then reads the text back and counts the lines that carry a given set
// of fragments.
class WrapperLogLib : public MailbridgeLibFixture {
protected:
    void SetUp() override
    {
        // Must come before the base set-up, so that the log settings are already in the vendor map
        // when the base runs.
        EnableTraceLog(m_mapVendorIni, m_folder);
        MailbridgeLibFixture::SetUp();
    }
};

TEST_F(WrapperLogLib, LinesOfTheExportsWithoutAnyClient)
{
    EXPECT_TRUE(TraceLogFiles(m_folder).empty()) << "nothing is logged before the first export";
    uint16_t wHandle = 0;
    ASSERT_MBX(MBX_SUCCESS, pfnInitKVX(&wHandle, 1));
    EXPECT_MBX(MBX_ERR_INVALID_HANDLE, pfnResetKVX(5, 0));
    EXPECT_MBX(MBX_SUCCESS, pfnResetKVX(wHandle, 0));
    EXPECT_MBX(MBX_SUCCESS, pfnSetINIFile("Zel_KVX32.ini"));
    // Calls to three different exports, one of them failing, still share a single log file.
    ASSERT_EQ(TraceLogFiles(m_folder).size(), 1u);
    EXPECT_NE(TraceLogFiles(m_folder)[0].filename().string().find("_Farro_Wrapper_"), std::string::npos)
        << TraceLogFiles(m_folder)[0];

    // Finding no closing line here means the one found further down was written by RestoreKVX.
    EXPECT_EQ(ReadTraceLog(m_folder).find("Closing Log File"), std::string::npos) << "open until RestoreKVX";

    ASSERT_MBX(MBX_SUCCESS, pfnRestoreKVX());
    const std::string strLog = ReadTraceLog(m_folder);
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "InitKVX()", "COMMENT", "Start"}), 1u) << strLog;
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "InitKVX()", "COMMENT", "InitKVX - KVX Handle 1, DeviceID 1, Rtn Status 0"}),
              1u);
    // Both calls log a start line, so the one refused for its handle counts as well: 2 in all,
    // then one ERROR line with status 33 and one COMMENT line with 0.
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "ResetKVX()", "COMMENT", "Start"}), 2u);
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "ResetKVX()", "ERROR", "ResetKVX - KVX Handle 1, Rtn Status 33"}), 1u);
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "ResetKVX()", "COMMENT", "ResetKVX - KVX Handle 1, Rtn Status 0"}), 1u);
    EXPECT_EQ(CountLines(strLog, {"SetINIFile()"}), 0u) << "SetINIFile logs nothing";
    EXPECT_EQ(CountLines(strLog, {"RP1210Main"}), 0u) << "no client was connected";
    const std::string& strClosed = strLog;
    const size_t nStatus = strClosed.find("Status 0");
    const size_t nRestore = strClosed.find("RestoreKVX()");
    const size_t nClosing = strClosed.find("Closing Log File");
    // Needed before the comparisons: npos is the largest size_t, so with no closing line they
    // would pass for any position found.
    ASSERT_NE(nClosing, std::string::npos) << strClosed;
    EXPECT_LT(nRestore, nClosing);
    EXPECT_LT(nStatus, nClosing);
    // The test never calls RestoreCommLink itself; this line is logged in the course of
    // RestoreKVX.
    EXPECT_EQ(CountLines(strClosed, {"Kvx32", "RestoreCommLink()", "COMMENT", "Rtn Status 0"}), 1u);
    EXPECT_EQ(CountLines(strClosed, {"Kvx32", "RestoreKVX()", "COMMENT", "Status 0"}), 1u);
}

// The descriptor lines of a data link, under their own function name, with
// the layer's own lines of the client between the wrapper's.
TEST_F(WrapperLogLib, DataLinkLines)
{
    uint16_t wHandle = 0;
    ASSERT_MBX(MBX_SUCCESS, pfnInitKVX(&wHandle, 1));
    // Zero-initialised, so Param2, Param3 and the three callback pointers appear as zeros in the
    // expected lines, while the parameters set below differ from each other and would show a
    // mix-up.
    DataLinkDesc stDesc{};
    stDesc.Protocol = MBX_PROTOCOL_CAN1;
    stDesc.Param0 = 0x01;
    stDesc.Param1 = 0x1C;
    stDesc.Param4 = 0x30;
    ASSERT_MBX(MBX_SUCCESS, pfnInitDataLink(wHandle, &stDesc));
    // Only Param1 changes, from 0x1C to 0x1D, which is enough to have the bit timing refused.
    stDesc.Param1 = 0x1D;
    EXPECT_MBX(MBX_ERR_BIT_TIMING, pfnInitDataLink(wHandle, &stDesc));
    // Param1 still holds the refused 0x1D, yet the status expected is the one for the protocol.
    stDesc.Protocol = MBX_PROTOCOL_ISO9141;
    EXPECT_MBX(MBX_ERR_PROTOCOL_NOT_SERVED, pfnInitDataLink(wHandle, &stDesc));
    // A connect that fails logs the closing line alone.
    ASSERT_MBX(MBX_SUCCESS, pfnInitKVX(&wHandle, 2));
    stDesc.Protocol = MBX_PROTOCOL_J1708;
    EXPECT_MBX(MBX_ERR_RP1210_FAILED, pfnInitDataLink(wHandle, &stDesc));
    ASSERT_MBX(MBX_SUCCESS, pfnRestoreKVX());
    const std::string strLog = ReadTraceLog(m_folder);
    // Only the first call had Param1 0x1C, so this line can come from no other; the values are
    // logged in lower-case hex.
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "InitDataLinkData()", "DATA",
                                  "InitDataLinkData - Protocol 0x03, Param0 0x01, Param1 0x1c, Param2 0x00, Param3 "
                                  "0x00, Param4 0x30"}),
              1u)
        << strLog;
    // The pointers are null in all four calls, so a count of 1 shows that just one of them logged
    // its descriptor.
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "InitDataLinkData()", "DATA",
                                  "InitDataLinkData - pfDataLinkError 0x00000000, pfReceiveVector 0x00000000, "
                                  "pfTransmitVector 0x00000000"}),
              1u);
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "InitDataLinkData()", "InitDataLinkData - KVX Handle 1, Rtn Status 0"}), 1u);
    // The parentheses keep the names apart: "InitDataLink()" is not part of "InitDataLinkData()",
    // so neither count takes in the other's lines.
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "InitDataLink()", "ERROR", "InitDataLink - KVX Handle 1, Rtn Status 3"}),
              1u);
    EXPECT_EQ(CountLines(strLog, {"Kvx32", "InitDataLink()", "ERROR", "InitDataLink - Rtn Status 2"}), 1u);
    // The client connects before the wrapper logs its closing status; a missing connect line would
    // give npos and fail here too.
    EXPECT_LT(strLog.find("RP1210_ClientConnect()"), strLog.find("InitDataLinkData - KVX Handle 1"));
    EXPECT_EQ(CountLines(strLog, {"InitDataLinkData - Protocol 0x01"}), 0u);
    EXPECT_EQ(
        CountLines(strLog, {"Kvx32", "InitDataLinkData()", "ERROR", "InitDataLinkData - KVX Handle 1, Rtn Status 19"}),
        1u);
}

}  // namespace
}  // namespace mailbridgelibtest
