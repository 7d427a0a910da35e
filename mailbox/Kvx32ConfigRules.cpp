/*
 * Turns configuration records into ordered parameter lists, runs such lists through a setter given
 * by the caller, and builds the texts for the link check and the byte dumps. Nothing here calls
 * the RP1210 layer or keeps state between calls: the setter is the one way out to the adapter. The
 * list builders only pair ids with fields, and RunConfigList gives their order its meaning, since
 * it stops at the first failure. The link check text goes into a caller's buffer whose size is
 * tied to the constants at compile time.
 */
#include "mailbox/Kvx32ConfigRules.h"

#include <cstdio>
#include <cstring>

namespace {

// Parameter ids of the set-configuration lists.
enum : uint32_t {
    PARAM_P1_MAX = 7,
    PARAM_P3_MIN = 10,
    PARAM_P4_MIN = 12,
    PARAM_W1 = 14,
    PARAM_W2 = 15,
    PARAM_W3 = 16,
    PARAM_W4 = 17,
    PARAM_W5 = 18,
    PARAM_TIDLE = 19,
    PARAM_TINIL = 20,
    PARAM_TWUP = 21,
    PARAM_W0 = 25,
    PARAM_ISO15765_BS = 30,
    PARAM_ISO15765_STMIN = 31,
    PARAM_BS_TX = 34,
    PARAM_STMIN_TX = 35,
    PARAM_ISO15765_WFT_MAX = 37,
    PARAM_J1939_T1 = 0x803F,
    PARAM_J1939_T2 = 0x8040,
    PARAM_J1939_T3 = 0x8041,
    PARAM_J1939_T4 = 0x8042,
    PARAM_J1939_BRDCST_MIN_DELAY = 0x8043,
};

constexpr int16_t kFirstFailingResult = 128;
constexpr int32_t kFirstBluetoothDevice = 160;
constexpr size_t kDumpMax = 50;

constexpr char kPrefix[] = "Halden,";
constexpr char kCapabilitiesBluetooth[] =
    ",J1708,ISO14230,ISO9141,J1939(CH1-CH4),CAN(CH1-CH4),ISO15765(CH1-CH4),BUF8192,Bluetooth";
constexpr char kCapabilitiesUsb[] =
    ",J1708,ISO14230,ISO9141,J1939(CH1-CH4),CAN(CH1-CH4),ISO15765(CH1-CH4),BUF8192,USB 2.0";

// Each sizeof counts a terminator, hence the two subtractions: "Halden," takes 8 bytes but adds 7
// characters. The final 1 is the terminator of the whole text. A longer prefix or list stops the
// build here until the header's size follows.
static_assert(sizeof(kPrefix) - 1 + 3 * MBX_VERSION_TEXT_MAX + 2 + sizeof(kCapabilitiesBluetooth) - 1 + 1 ==
                  MBX_CHECK_DATA_LINK_TEXT_SIZE,
              "CheckDataLink: the header's bound is the prefix, three cut texts, two commas, the longer list and 0");
static_assert(sizeof(kCapabilitiesBluetooth) >= sizeof(kCapabilitiesUsb), "the Bluetooth list is the longer one");

// Appends at most nMax characters of pszText (none for null).
size_t AppendCut(char* pszOut, size_t nAt, const char* pszText, size_t nMax)
{
    size_t n = 0;
    // The limit is tested before the character is read, so a source without a terminator is not
    // read past nMax. No terminator is written; the caller adds one after the last part.
    while (pszText != nullptr && n < nMax && pszText[n] != '\0') {
        pszOut[nAt + n] = pszText[n];
        ++n;
    }
    return nAt + n;
}

}  // namespace

std::array<SCONFIG, 12> KLineTimingList(const KLineProtocolParams& stParams)
{
    return {{{PARAM_P1_MAX, stParams.wP1_MAX},
             {PARAM_P3_MIN, stParams.wP3_MIN},
             {PARAM_P4_MIN, stParams.wP4_MIN},
             {PARAM_TIDLE, stParams.wTIDLE},
             {PARAM_TINIL, stParams.wTINIL},
             {PARAM_TWUP, stParams.wTWUP},
             {PARAM_W0, stParams.wW0},
             {PARAM_W1, stParams.wW1},
             {PARAM_W2, stParams.wW2},
             {PARAM_W3, stParams.wW3},
             {PARAM_W4, stParams.wW4},
             {PARAM_W5, stParams.wW5}}};
}

std::array<SCONFIG, 5> Iso15765ParamList(const ISO15765ProtocolParams& stParams)
{
    return {{{PARAM_ISO15765_BS, stParams.bISO15765_BS},
             {PARAM_ISO15765_STMIN, stParams.bISO15765_STMIN},
             {PARAM_ISO15765_WFT_MAX, stParams.bWFTMAX},
             {PARAM_BS_TX, stParams.wBS_TX},
             {PARAM_STMIN_TX, stParams.wSTMIN_TX}}};
}

std::array<SCONFIG, 5> J1939TransportList(const TransportProtocolParams& stParams)
{
    return {{{PARAM_J1939_T1, stParams.wRTS_RXtoData},
             {PARAM_J1939_T2, stParams.wRTS_RXtoCmd},
             {PARAM_J1939_T3, stParams.wRTS_TXto},
             {PARAM_J1939_T4, stParams.wRTS_RetryTransTime},
             {PARAM_J1939_BRDCST_MIN_DELAY, stParams.wBAM_DataTXtime}}};
}

int32_t RunConfigList(const SCONFIG* pList, size_t nCount, const std::function<int16_t(const SCONFIG&)>& fnSet)
{
    for (size_t i = 0; i < nCount; ++i) {
        // If the second of five calls fails, the first stays in force and the last three are not
        // made. An empty list makes no call and succeeds.
        if (fnSet(pList[i]) >= kFirstFailingResult) {
            return MBX_ERR_RP1210_CALL;
        }
    }
    return MBX_SUCCESS;
}

size_t ComposeLinkCheckText(const char* pszDllVersion, const char* pszHardwareVersion, const char* pszFirmwareVersion,
                            bool bBluetooth, char* pszText)
{
    size_t nAt = AppendCut(pszText, 0, kPrefix, sizeof(kPrefix));
    nAt = AppendCut(pszText, nAt, pszDllVersion, MBX_VERSION_TEXT_MAX);
    // The separators are written even when a version is empty or null, so the fields keep their
    // places: without a library version the text begins "Halden,,". The capability list brings its
    // own leading comma.
    pszText[nAt++] = ',';
    nAt = AppendCut(pszText, nAt, pszHardwareVersion, MBX_VERSION_TEXT_MAX);
    pszText[nAt++] = ',';
    nAt = AppendCut(pszText, nAt, pszFirmwareVersion, MBX_VERSION_TEXT_MAX);
    const char* pszCapabilities = bBluetooth ? kCapabilitiesBluetooth : kCapabilitiesUsb;
    nAt = AppendCut(pszText, nAt, pszCapabilities, std::strlen(pszCapabilities));
    pszText[nAt] = '\0';
    return nAt;
}

bool IsBluetoothDevice(int32_t lDeviceID)
{
    return lDeviceID >= kFirstBluetoothDevice;
}

std::string ByteDump(const uint8_t* pucBytes, size_t nCount)
{
    std::string strDump;
    // 50 bytes give 150 characters and no dots; 51 give the same 150 and then "...". With a count
    // of 0 the pointer is not read.
    const size_t nShown = nCount < kDumpMax ? nCount : kDumpMax;
    for (size_t i = 0; i < nShown; ++i) {
        // Two digits, the space and the terminator fill the four bytes exactly.
        char szByte[4];
        std::snprintf(szByte, sizeof(szByte), "%02X ", pucBytes[i]);
        strDump += szByte;
    }
    if (nCount > kDumpMax) {
        strDump += "...";
    }
    return strDump;
}
