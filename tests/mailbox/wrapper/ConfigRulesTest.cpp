// The pure parts of the configuration exports: the parameter lists built
// from records laid out byte by byte, the run of a list, the text of
// CheckDataLink and the byte dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mailbox/Kvx32ConfigRules.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename TRecord>
TRecord FromBytes(const Bytes& vBytes)
{
    EXPECT_EQ(vBytes.size(), sizeof(TRecord));
    TRecord stRecord{};
    std::memcpy(&stRecord, vBytes.data(), sizeof(TRecord));
    return stRecord;
}

struct SParam {
    uint32_t ulParameter;
    uint32_t ulValue;
    bool operator==(const SParam& other) const { return ulParameter == other.ulParameter && ulValue == other.ulValue; }
};

template <size_t N>
std::vector<SParam> Params(const std::array<SCONFIG, N>& aList)
{
    std::vector<SParam> vParams;
    for (const SCONFIG& stConfig : aList) {
        vParams.push_back({stConfig.ulParameter, stConfig.ulValue});
    }
    return vParams;
}

void PrintTo(const SParam& param, std::ostream* pOut)
{
    *pOut << "{" << param.ulParameter << ", " << param.ulValue << "}";
}

}  // namespace

// Each field of each record is read at its offset (16-bit values little
// endian) and set under its own parameter id, in the order the adapter
// must see them.
TEST(ConfigRulesTest, RecordsGiveTheirParametersInOrder)
{
    // K-line: 24 bytes, twelve 16-bit timings; value = 0x0100 * (offset / 2 + 1) + offset.
    Bytes vKLine;
    for (uint8_t i = 0; i < 12; ++i) {
        vKLine.push_back(static_cast<uint8_t>(2 * i));
        vKLine.push_back(static_cast<uint8_t>(i + 1));
    }
    const auto Value = [](uint32_t ulOffset) { return 0x100 * (ulOffset / 2 + 1) + ulOffset; };
    const std::vector<SParam> vKLineExpected = {
        {7, Value(0)},  {10, Value(2)}, {12, Value(4)},  {19, Value(18)}, {20, Value(20)}, {21, Value(22)},
        {25, Value(6)}, {14, Value(8)}, {15, Value(10)}, {16, Value(12)}, {17, Value(14)}, {18, Value(16)},
    };
    EXPECT_EQ(Params(KLineTimingList(FromBytes<KLineProtocolParams>(vKLine))), vKLineExpected);

    // ISO 15765: BS 8, STmin 1, BS_TX 16, STMIN_TX 16, WFTmax 8, BSTimer 16 (not set).
    const Bytes vIso = {0x08, 0x14, 0x20, 0x01, 0xFF, 0xFF, 0x05, 0x34, 0x12};
    const std::vector<SParam> vIsoExpected = {{30, 0x08}, {31, 0x14}, {37, 0x05}, {34, 0x0120}, {35, 0xFFFF}};
    EXPECT_EQ(Params(Iso15765ParamList(FromBytes<ISO15765ProtocolParams>(vIso))), vIsoExpected);

    // Transport: protocol, then eleven fields; each 16-bit one holds its offset in the high byte.
    Bytes vTransport = {3};
    for (uint8_t ucOffset = 1; ucOffset < 19; ucOffset += 2) {
        vTransport.push_back(0x01);
        vTransport.push_back(ucOffset);
    }
    vTransport.push_back(0x77);  // RXCTScnt
    vTransport.push_back(0x88);  // TXCTScnt
    const auto Field = [](uint32_t ulOffset) { return (ulOffset << 8) | 0x01; };
    const std::vector<SParam> vTransportExpected = {
        {0x803F, Field(15)}, {0x8040, Field(17)}, {0x8041, Field(11)}, {0x8042, Field(9)}, {0x8043, Field(5)},
    };
    EXPECT_EQ(Params(J1939TransportList(FromBytes<TransportProtocolParams>(vTransport))), vTransportExpected);
}

// The first result of 128 or more ends the run with MBX_ERR_RP1210_CALL and
// nothing after it is set; lower results count as success.
TEST(ConfigRulesTest, RunStopsAtTheFirstFailure)
{
    struct SCase {
        const char* pszName;
        std::vector<int16_t> vResults;  // answer of each call in turn
        size_t nCallsExpected;
        int32_t lStatus;
    };
    const SCase aCases[] = {
        {"all succeed", {0, 0, 0, 0, 0}, 5, MBX_SUCCESS},
        {"the first fails", {129, 0, 0, 0, 0}, 1, MBX_ERR_RP1210_CALL},
        {"the fifth fails", {0, 0, 0, 0, 143}, 5, MBX_ERR_RP1210_CALL},
        {"exactly 128 fails", {0, 0, 128, 0, 0}, 3, MBX_ERR_RP1210_CALL},
        {"127 is no failure", {127, 1, 0, 0, 0}, 5, MBX_SUCCESS},
    };
    const std::array<SCONFIG, 5> aList = {{{30, 1}, {31, 2}, {37, 3}, {34, 4}, {35, 5}}};
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::vector<uint32_t> vSet;
        const int32_t lStatus = RunConfigList(aList.data(), aList.size(), [&](const SCONFIG& stConfig) {
            vSet.push_back(stConfig.ulParameter);
            return c.vResults[vSet.size() - 1];
        });
        EXPECT_EQ(lStatus, c.lStatus);
        const std::vector<uint32_t> vExpected = {30, 31, 37, 34, 35};
        EXPECT_EQ(vSet, std::vector<uint32_t>(vExpected.begin(),
                                              vExpected.begin() + static_cast<std::ptrdiff_t>(c.nCallsExpected)));
    }
}

// The version texts come in their order and cut to the bound the header
// states, so that the whole text never passes MBX_CHECK_DATA_LINK_TEXT_SIZE;
// device ids from 160 on end the list with "Bluetooth".
TEST(ConfigRulesTest, LinkCheckTextIsBoundedAndNamesThePort)
{
    const std::string strUsbTail =
        ",J1708,ISO14230,ISO9141,J1939(CH1-CH4),CAN(CH1-CH4),ISO15765(CH1-CH4),BUF8192,USB 2.0";
    const std::string strBtTail =
        ",J1708,ISO14230,ISO9141,J1939(CH1-CH4),CAN(CH1-CH4),ISO15765(CH1-CH4),BUF8192,Bluetooth";
    const std::string strLong(1023, 'x');
    const std::string strCut(MBX_VERSION_TEXT_MAX, 'x');
    struct SCase {
        int32_t lDeviceID;
        std::string strDll;
        std::string strHardware;
        std::string strFirmware;
        std::string strExpected;
    };
    const SCase aCases[] = {
        {1, "3.05", "C.1", "5.00.12", "Halden,3.05,C.1,5.00.12" + strUsbTail},
        {159, "", "", "", "Halden,,," + strUsbTail},
        {160, "3.05", "C.1", "5.00.12", "Halden,3.05,C.1,5.00.12" + strBtTail},
        {-1, "3.05", "C.1", "5.00.12", "Halden,3.05,C.1,5.00.12" + strUsbTail},
        {200, strLong, strLong, strLong, "Halden," + strCut + "," + strCut + "," + strCut + strBtTail},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.lDeviceID);
        std::vector<char> vBuffer(MBX_CHECK_DATA_LINK_TEXT_SIZE + 16, '#');
        const size_t nLength = ComposeLinkCheckText(c.strDll.c_str(), c.strHardware.c_str(), c.strFirmware.c_str(),
                                                    IsBluetoothDevice(c.lDeviceID), vBuffer.data());
        EXPECT_EQ(std::string(vBuffer.data()), c.strExpected);
        EXPECT_EQ(nLength, c.strExpected.size());
        EXPECT_LE(nLength + 1, static_cast<size_t>(MBX_CHECK_DATA_LINK_TEXT_SIZE));
        EXPECT_EQ(vBuffer[MBX_CHECK_DATA_LINK_TEXT_SIZE], '#') << "nothing written past the stated size";
    }
}

TEST(ConfigRulesTest, ByteDumpShowsAtMostFiftyBytes)
{
    EXPECT_EQ(ByteDump(nullptr, 0), "");
    const Bytes vThree = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(ByteDump(vThree.data(), vThree.size()), "00 AB 7F ");
    const Bytes vMany(51, 0x5A);
    std::string strFifty;
    for (int i = 0; i < 50; ++i) {
        strFifty += "5A ";
    }
    EXPECT_EQ(ByteDump(vMany.data(), 50), strFifty);
    EXPECT_EQ(ByteDump(vMany.data(), 51), strFifty + "...");
}
