// The informational exports: error texts, versions, hardware status, serial
// number, and RP1210_Ioctl, which hands a few ioctls to the client's channel
// or to the device.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/J2534Defs.h"
#include "common/rp1210/ProtocolBase.h"
#include "rp1210/ErrorText.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Build.h"
#include "rp1210/RP1210Main.h"
#include "rp1210/StatusTranslation.h"

namespace {

constexpr const char* kApiMajorVersion = "5";
constexpr const char* kApiMinorVersion = "0";
constexpr const char* kApiVersion = "5.0";
constexpr const char* kDllVersion = "3.05";

constexpr uint32_t kHardwareStatusSize = 64;
constexpr int16_t kHardwareStatusMinSize = 16;
constexpr uint32_t kHardwareStatusExSize = 256;
constexpr uint32_t kTrafficIntervalMs = 1000;
constexpr uint32_t kKLineRate = 10400;  // ISO 9141 and ISO 14230 in the extended record
// The protocol of the temporary client of the mailbox form of
// RP1210_ReadDetailedVersion.
constexpr const char* kTemporaryClientProtocol = "J1708";

// Flags of a protocol group in the status records.
constexpr uint8_t kFlagConnected = 0x01;
constexpr uint8_t kFlagTraffic = 0x02;
constexpr uint8_t kFlagJ1939 = 0x10;
constexpr uint8_t kFlagISO15765 = 0x20;
constexpr uint8_t kFlagHighSpeedCAN = 0x40;  // a "J2284" or "IESCAN" CAN client
constexpr uint8_t kFlagCAN = 0x80;

// The ioctl ids of RP1210_Ioctl.
constexpr uint32_t kReadVBatt = READ_PIN_VOLTAGE;
constexpr uint32_t kIoctl6 = 6;
constexpr uint32_t kIoctl10000 = 0x10000;
constexpr uint32_t kIoctl10001 = 0x10001;
constexpr uint32_t kVBattConnector = 1;
constexpr uint32_t kVBattPin = 16;

unsigned long ClientText(int16_t nClientID)
{
    return static_cast<unsigned long>(static_cast<uint16_t>(nClientID));
}

bool IsConnectedProtocol(uint32_t ulProtocol)
{
    return ulProtocol != RP1210_NEVER_CONNECTED && ulProtocol != RP1210_DISCONNECTED;
}

bool InRange(uint32_t ulProtocol, uint32_t ulFirst, uint32_t ulCount)
{
    return ulProtocol >= ulFirst && ulProtocol < ulFirst + ulCount;
}

bool IsJ1939(uint32_t ulProtocol)
{
    return InRange(ulProtocol, 0x9700, RP1210_CAN_CHANNELS);
}

bool IsPlainCAN(uint32_t ulProtocol)
{
    return ulProtocol == 5 || InRange(ulProtocol, 0x9000, RP1210_CAN_CHANNELS);
}

bool IsISO15765(uint32_t ulProtocol)
{
    return ulProtocol == 6 || InRange(ulProtocol, 0x9280, RP1210_CAN_CHANNELS);
}

bool IsMailboxStatusForm()
{
    return RP1210Build().eHardwareStatusForm == RP1210_HW_STATUS_FORM::Mailbox;
}

// The mailbox form counts the single-wire and fault-tolerant buses with CAN:
// their CAN clients as CAN, their ISO 15765 clients as ISO 15765, on CAN
// channel 1 (single-wire, fault-tolerant 1) or 2 (fault-tolerant 2). Answers
// the CAN channel index, or RP1210_CAN_CHANNELS for another id.
uint32_t SideBusCANChannel(uint32_t ulProtocol, bool* pbISO15765)
{
    switch (ulProtocol) {
    case 0x9300:
    case 0x9480:
        *pbISO15765 = false;
        return 0;
    case 0x9481:
        *pbISO15765 = false;
        return 1;
    case 0x9380:
    case 0x9500:
        *pbISO15765 = true;
        return 0;
    case 0x9501:
        *pbISO15765 = true;
        return 1;
    default:
        return RP1210_CAN_CHANNELS;
    }
}

// The traffic flag of the protocols whose flag the mailbox form sets
// without asking the device: J1708, CAN and ISO 15765.
bool TrafficWithoutAsking(uint32_t ulProtocol)
{
    bool bISO15765 = false;
    return IsMailboxStatusForm() &&
           (ulProtocol == 0x9780 || IsPlainCAN(ulProtocol) || IsISO15765(ulProtocol) || IsJ1939(ulProtocol) ||
            SideBusCANChannel(ulProtocol, &bISO15765) < RP1210_CAN_CHANNELS);
}

// The byte of a protocol's flags in the 64-byte record (the count follows
// it); 0 for the protocols the record does not show.
uint32_t HardwareStatusOffset(uint32_t ulProtocol)
{
    if (ulProtocol == 0x9780) {
        return 4;  // J1708
    }
    bool bISO15765 = false;
    if (IsMailboxStatusForm() && SideBusCANChannel(ulProtocol, &bISO15765) < RP1210_CAN_CHANNELS) {
        return bISO15765 ? 16 : 6;
    }
    if (IsPlainCAN(ulProtocol)) {
        return 6;
    }
    if (ulProtocol == 1 || ulProtocol == 2) {
        return 8;  // J1850
    }
    if (IsISO15765(ulProtocol)) {
        return 16;
    }
    if (ulProtocol == 3) {
        return 18;  // ISO 9141
    }
    if (ulProtocol == 4) {
        return 20;  // ISO 14230
    }
    return 0;
}

// The traffic flag of a client: asked of the device on the client's
// connection (the mailbox form sets some without asking).
uint8_t TrafficFlag(int16_t nClientID, uint32_t ulProtocol)
{
    if (TrafficWithoutAsking(ulProtocol)) {
        return kFlagTraffic;
    }
    const CProtocolBase* pChannel = ClientChannel(nClientID);
    if (pChannel == nullptr || g_pDevice == nullptr) {
        return 0;
    }
    return g_pDevice->vIsTrafficDetected(pChannel->GetDeviceChannel(), kTrafficIntervalMs) ? kFlagTraffic : 0;
}

void BuildHardwareStatus(uint8_t (&aucRecord)[kHardwareStatusSize])
{
    std::memset(aucRecord, 0, sizeof(aucRecord));
    aucRecord[0] = 0x05;
    aucRecord[1] = static_cast<uint8_t>(theApp.m_ulClientCount.load() & 0xFF);
    for (int16_t nClientID = 0; nClientID < static_cast<int16_t>(RP1210_CLIENT_SLOTS); ++nClientID) {
        const uint32_t ulProtocol = theApp.m_ulClientProtocol[nClientID];
        if (!IsConnectedProtocol(ulProtocol)) {
            continue;
        }
        if (IsJ1939(ulProtocol)) {
            aucRecord[2] = 3;
            ++aucRecord[3];
            continue;
        }
        const uint32_t ulOffset = HardwareStatusOffset(ulProtocol);
        if (ulOffset != 0) {
            aucRecord[ulOffset] |= static_cast<uint8_t>(kFlagConnected | TrafficFlag(nClientID, ulProtocol));
            ++aucRecord[ulOffset + 1];
        }
    }
}

// Flags, 32-bit rate (least significant byte first) and count of one group
// of the extended record.
void PutRate(uint8_t* pucGroup, uint32_t ulRate)
{
    for (uint32_t i = 0; i < 4; ++i) {
        pucGroup[1 + i] = static_cast<uint8_t>((ulRate >> (8 * i)) & 0xFF);
    }
}

// The group of a protocol in the extended record, besides the CAN channels;
// 0 for none.
uint32_t HardwareStatusExOffset(uint32_t ulProtocol)
{
    switch (ulProtocol) {
    case 0x9780:
        return 8;  // J1708
    case 1:
        return 24;  // J1850 VPW
    case 2:
        return 32;  // J1850 PWM
    case 3:
        return 40;  // ISO 9141
    case 4:
        return 48;  // ISO 14230
    default:
        return 0;
    }
}

uint8_t CANClientFlag(int16_t nClientID, uint32_t ulProtocol)
{
    if (IsJ1939(ulProtocol)) {
        return kFlagJ1939;
    }
    bool bSideISO15765 = false;
    if (IsISO15765(ulProtocol) ||
        (SideBusCANChannel(ulProtocol, &bSideISO15765) < RP1210_CAN_CHANNELS && bSideISO15765)) {
        return kFlagISO15765;
    }
    const char* pszProtocol = theApp.m_szClientProtocol[nClientID];
    if (std::strstr(pszProtocol, "J2284") != nullptr || std::strstr(pszProtocol, "IESCAN") != nullptr) {
        return kFlagHighSpeedCAN;
    }
    return kFlagCAN;
}

void BuildHardwareStatusEx(uint8_t (&aucRecord)[kHardwareStatusExSize])
{
    std::memset(aucRecord, 0, sizeof(aucRecord));
    aucRecord[0] = 0x35;
    aucRecord[1] = static_cast<uint8_t>(theApp.m_ulClientCount.load() & 0xFF);
    aucRecord[2] = 4;
    PutRate(&aucRecord[8], theApp.m_ulJ1708Baud);
    PutRate(&aucRecord[24], theApp.m_ulJ1850VPWBaud);
    PutRate(&aucRecord[32], theApp.m_ulJ1850PWMBaud);
    PutRate(&aucRecord[40], kKLineRate);
    PutRate(&aucRecord[48], kKLineRate);
    for (uint32_t k = 0; k < RP1210_CAN_CHANNELS; ++k) {
        PutRate(&aucRecord[64 + 8 * k], theApp.m_ulCANBaud[k]);
    }
    for (int16_t nClientID = 0; nClientID < static_cast<int16_t>(RP1210_CLIENT_SLOTS); ++nClientID) {
        const uint32_t ulProtocol = theApp.m_ulClientProtocol[nClientID];
        if (!IsConnectedProtocol(ulProtocol)) {
            continue;
        }
        uint32_t ulOffset = HardwareStatusExOffset(ulProtocol);
        uint8_t ucFlags = kFlagConnected;
        bool bSideISO15765 = false;
        const uint32_t ulSideChannel =
            IsMailboxStatusForm() ? SideBusCANChannel(ulProtocol, &bSideISO15765) : RP1210_CAN_CHANNELS;
        const uint32_t ulChannel =
            ulSideChannel < RP1210_CAN_CHANNELS ? ulSideChannel : CFleetbridgeApp::CANChannelIndex(ulProtocol);
        if (ulOffset == 0 && ulChannel < RP1210_CAN_CHANNELS) {
            ulOffset = 64 + 8 * ulChannel;
            ucFlags = static_cast<uint8_t>(ucFlags | CANClientFlag(nClientID, ulProtocol));
        }
        if (ulOffset != 0) {
            aucRecord[ulOffset] |= static_cast<uint8_t>(ucFlags | TrafficFlag(nClientID, ulProtocol));
            ++aucRecord[ulOffset + 5];
        }
    }
}

// The mailbox form's status records without the device: "Device Not
// Connected", then an all-zero record and RP1210_NO_ERRORS. The RP1210
// library's form answers ERR_HARDWARE_NOT_RESPONDING in the client check.
bool DeviceAbsentForStatus(CRP1210Frame& frame)
{
    if (!IsMailboxStatusForm() || g_pDevice->vIsDeviceConnected(true)) {
        return false;
    }
    frame.Log(TRACE_COMMENT, "Device Not Connected");
    return true;
}

// The bytes of a record as "%02X " groups at the data level.
void LogBytes(CRP1210Frame& frame, const uint8_t* pucBytes, uint32_t ulCount)
{
    std::string strLine;
    char szByte[4];
    for (uint32_t i = 0; i < ulCount; ++i) {
        std::snprintf(szByte, sizeof(szByte), "%02X ", pucBytes[i]);
        strLine += szByte;
    }
    frame.Log(TRACE_DATA, "%s", strLine.c_str());
}

// One of the layer's own fixed texts into the caller's buffer, whose size
// the RP1210 interface does not pass: the applications give room for them.
void PutText(char* pszOut, const char* pszText)
{
    std::memcpy(pszOut, pszText, std::strlen(pszText) + 1);
}

// A device text into the caller's buffer: at most the device's own text
// field (DEVICE_TEXT_SIZE bytes, terminator included).
void CopyDeviceText(char* pszOut, const char* pszDeviceText)
{
    size_t nLength = 0;
    while (nLength + 1 < DEVICE_TEXT_SIZE && pszDeviceText[nLength] != '\0') {
        ++nLength;
    }
    std::memcpy(pszOut, pszDeviceText, nLength);
    pszOut[nLength] = '\0';
}

// The answer of both error-text exports, logged under the frame.
int16_t AnswerErrorText(CRP1210Frame& frame, int16_t nResult, const char* pszText)
{
    if (nResult == RP1210_NO_ERRORS) {
        frame.Log(TRACE_ERROR, "returned %s", pszText);
        return frame.Leave(nResult);
    }
    return frame.Finish(nResult);
}

bool IsRP1210IoctlID(uint32_t ulIoctlID)
{
    return (ulIoctlID >= GET_CONFIG && ulIoctlID <= kIoctl6) || ulIoctlID == kIoctl10000 || ulIoctlID == kIoctl10001;
}

bool TakesNoOutput(uint32_t ulIoctlID)
{
    return ulIoctlID == GET_CONFIG || ulIoctlID == SET_CONFIG || ulIoctlID == kIoctl6 || ulIoctlID == kIoctl10000 ||
           ulIoctlID == kIoctl10001;
}

// READ_VBATT: the input record names connector 1 and pin 16; the device reads
// the battery voltage into the output.
int16_t ReadVBatt(const void* pInput, void* pOutput)
{
    if (pInput == nullptr || pOutput == nullptr) {
        return ERR_RP1210_NULL_PARAMETER;
    }
    SRP1210_VBATT_INPUT stInput;
    std::memcpy(&stInput, pInput, sizeof(stInput));
    if (stInput.pulResourceList == nullptr) {
        return ERR_RP1210_NULL_PARAMETER;
    }
    if (stInput.ulConnector != kVBattConnector || stInput.ulNumOfResources != 1 ||
        *stInput.pulResourceList != kVBattPin) {
        return ERR_RP1210_PIN_INVALID;
    }
    return RP1210StatusCode(RP1210_STATUS_TABLE::READ_VBATT, g_pDevice->vIoctl(0, kReadVBatt, nullptr, pOutput));
}

}  // namespace

KVX_LINKED int16_t KVX_API RP1210_GetErrorMsg(int16_t ErrorCode, char* fpchDescription)
{
    CRP1210Frame frame("RP1210_GetErrorMsg()");
    frame.Start();
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    return AnswerErrorText(frame, GetErrorMsg(ErrorCode, fpchDescription), fpchDescription);
}

KVX_LINKED int16_t KVX_API RP1210_GetLastErrorMsg(int16_t ErrorCode, int32_t* SubErrorCode, char* fpchDescription)
{
    // The sub-error is set whatever the answer, ERR_DLL_NOT_INITIALIZED too.
    if (SubErrorCode != nullptr) {
        *SubErrorCode = RP1210_NO_SUB_ERROR;
    }
    CRP1210Frame frame("RP1210_GetLastErrorMsg()");
    frame.Start();
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    return AnswerErrorText(frame, GetLastErrorMsg(ErrorCode, SubErrorCode, fpchDescription), fpchDescription);
}

int16_t ReadVersion(char* pszDllMajorVersion, char* pszDllMinorVersion, char* pszApiMajorVersion,
                    char* pszApiMinorVersion)
{
    // The RP1210 library's versions answer while another call holds the
    // mutex; the mailbox build's wait for it like the other exports.
    CRP1210Frame frame("RP1210_ReadVersion()");
    frame.Start();
    if (RP1210Build().bReadVersionLocks && !frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    if (pszDllMajorVersion == nullptr || pszDllMinorVersion == nullptr || pszApiMajorVersion == nullptr ||
        pszApiMinorVersion == nullptr) {
        return frame.Finish(ERR_INVALID_COMMAND);
    }
    PutText(pszDllMajorVersion, RP1210Build().pszDllMajorVersion);
    PutText(pszDllMinorVersion, RP1210Build().pszDllMinorVersion);
    PutText(pszApiMajorVersion, kApiMajorVersion);
    PutText(pszApiMinorVersion, kApiMinorVersion);
    frame.Log(TRACE_COMMENT,
              "fpchDLLMajorVersion %s fpchDLLMinorVersion %s fpchAPIMajorVersion %s fpchAPIMinorVersion %s "
              "returned 0x%02X",
              pszDllMajorVersion, pszDllMinorVersion, pszApiMajorVersion, pszApiMinorVersion,
              static_cast<unsigned>(RP1210_NO_ERRORS));
    return frame.Leave(RP1210_NO_ERRORS);
}

KVX_LINKED void KVX_API RP1210_ReadVersion(char* fpchDLLMajorVersion, char* fpchDLLMinorVersion,
                                           char* fpchAPIMajorVersion, char* fpchAPIMinorVersion)
{
    static_cast<void>(ReadVersion(fpchDLLMajorVersion, fpchDLLMinorVersion, fpchAPIMajorVersion, fpchAPIMinorVersion));
}

namespace {

// The texts of RP1210_ReadDetailedVersion through a client that is
// connected (the temporary one of the mailbox form included); the success
// line is logged here, a failure is the caller's to log.
int16_t ReadClientVersions(CRP1210Frame& frame, int16_t nClientID, char* pszApiVersion, char* pszDllVersion,
                           char* pszFirmwareVersion, char* pszHardwareVersion)
{
    const int16_t nCheck = ClientCheck(nClientID, CHECK_DEVICE_CONNECTED);
    if (nCheck != RP1210_NO_ERRORS) {
        return nCheck;
    }
    PutText(pszApiVersion, kApiVersion);
    PutText(pszDllVersion, kDllVersion);
    pszFirmwareVersion[0] = '\0';
    if (pszHardwareVersion != nullptr) {
        pszHardwareVersion[0] = '\0';
    }
    char szFirmware[DEVICE_TEXT_SIZE] = {0};
    const uint32_t ulStatus = g_pDevice->vGetRevision(static_cast<uint32_t>(nClientID), szFirmware);
    if (ulStatus != STATUS_NOERROR) {
        return RP1210StatusCode(RP1210_STATUS_TABLE::VERSION, ulStatus);
    }
    CopyDeviceText(pszFirmwareVersion, szFirmware);
    if (pszHardwareVersion == nullptr) {
        frame.Log(TRACE_COMMENT, "fpchAPIVersionInfo %s fpchDLLVersionInfo %s fpchFWVersionInfo %s returned 0x%02X",
                  pszApiVersion, pszDllVersion, pszFirmwareVersion, static_cast<unsigned>(RP1210_NO_ERRORS));
        return RP1210_NO_ERRORS;
    }
    char szHardware[DEVICE_TEXT_SIZE] = {0};
    const uint32_t ulHwStatus = g_pDevice->vGetHWVersion(static_cast<uint32_t>(nClientID), szHardware);
    if (ulHwStatus != STATUS_NOERROR) {
        return RP1210StatusCode(RP1210_STATUS_TABLE::VERSION, ulHwStatus);
    }
    CopyDeviceText(pszHardwareVersion, szHardware);
    frame.Log(TRACE_COMMENT,
              "fpchAPIVersionInfo %s fpchDLLVersionInfo %s fpchFWVersionInfo %s fpchHWVersionInfo %s returned 0x%02X",
              pszApiVersion, pszDllVersion, pszFirmwareVersion, pszHardwareVersion,
              static_cast<unsigned>(RP1210_NO_ERRORS));
    return RP1210_NO_ERRORS;
}

// The answer of the frame: the success line is logged already.
int16_t FinishVersions(CRP1210Frame& frame, int16_t nResult)
{
    return nResult == RP1210_NO_ERRORS ? frame.Leave(nResult) : frame.Finish(nResult);
}

}  // namespace

int16_t ReadDetailedVersion(int16_t nClientID, int16_t nDeviceID, char* pszApiVersion, char* pszDllVersion,
                            char* pszFirmwareVersion, char* pszHardwareVersion)
{
    const bool bMailboxForm = RP1210Build().eDetailedVersionForm == RP1210_DETAILED_VERSION_FORM::Mailbox;
    CRP1210Frame frame("RP1210_ReadDetailedVersion()");
    frame.Start();
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    if (pszApiVersion == nullptr || pszDllVersion == nullptr || pszFirmwareVersion == nullptr ||
        (bMailboxForm && pszHardwareVersion == nullptr)) {
        return frame.Finish(ERR_INVALID_COMMAND);
    }
    if (!bMailboxForm) {
        return FinishVersions(
            frame, ReadClientVersions(frame, nClientID, pszApiVersion, pszDllVersion, pszFirmwareVersion, nullptr));
    }
    if (theApp.m_ulClientCount.load() != 0) {
        return FinishVersions(frame, ReadClientVersions(frame, nClientID, pszApiVersion, pszDllVersion,
                                                        pszFirmwareVersion, pszHardwareVersion));
    }
    // No client: one of its own for the question, from its connect to its
    // disconnect under the mutex that this frame holds (recursive).
    const int16_t nTemporary = ClientConnect(nullptr, nDeviceID, kTemporaryClientProtocol, 0, 0, 0, nullptr);
    if (!IsClientIdInRange(nTemporary)) {
        return frame.Finish(ERR_INVALID_CLIENT_ID);
    }
    const int16_t nResult =
        ReadClientVersions(frame, nTemporary, pszApiVersion, pszDllVersion, pszFirmwareVersion, pszHardwareVersion);
    static_cast<void>(RP1210_ClientDisconnect(nTemporary));
    return FinishVersions(frame, nResult);
}

KVX_LINKED int16_t KVX_API RP1210_ReadDetailedVersion(int16_t nClientID, char* fpchAPIVersionInfo,
                                                      char* fpchDLLVersionInfo, char* fpchFWVersionInfo)
{
    return ReadDetailedVersion(nClientID, 0, fpchAPIVersionInfo, fpchDLLVersionInfo, fpchFWVersionInfo, nullptr);
}

KVX_LINKED int16_t KVX_API RP1210_GetHardwareStatus(int16_t nClientID, char* fpchClientInfo, int16_t nInfoSize,
                                                    int16_t nBlockOnRequest)
{
    CRP1210Frame frame("RP1210_GetHardwareStatus()");
    frame.Log(TRACE_COMMENT, "nClientID %lu nInfoSize %lu nBlockOnRequest %lu", ClientText(nClientID),
              ClientText(nInfoSize), ClientText(nBlockOnRequest));
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    if (fpchClientInfo == nullptr) {
        return frame.Finish(ERR_INVALID_COMMAND);
    }
    const int16_t nValid = ClientCheck(nClientID, CHECK_CLIENT_VALID);
    if (nValid != RP1210_NO_ERRORS) {
        return frame.Finish(nValid);
    }
    const int16_t nMinSize = IsMailboxStatusForm() ? static_cast<int16_t>(kHardwareStatusSize) : kHardwareStatusMinSize;
    if (nInfoSize < nMinSize || nInfoSize > static_cast<int16_t>(kHardwareStatusSize) || nInfoSize % 2 != 0) {
        return frame.Finish(ERR_INVALID_COMMAND);
    }
    const int16_t nConnected = ClientCheck(nClientID, CHECK_DEVICE_CONNECTED);
    if (nConnected != RP1210_NO_ERRORS) {
        return frame.Finish(nConnected);
    }
    uint8_t aucRecord[kHardwareStatusSize];
    if (DeviceAbsentForStatus(frame)) {
        std::memset(aucRecord, 0, sizeof(aucRecord));
    } else {
        BuildHardwareStatus(aucRecord);
    }
    const uint32_t ulSize = static_cast<uint32_t>(nInfoSize);
    std::memcpy(fpchClientInfo, aucRecord, ulSize);
    LogBytes(frame, aucRecord, ulSize);
    return frame.FinishClient(nClientID, RP1210_NO_ERRORS);
}

KVX_LINKED int16_t KVX_API RP1210_GetHardwareStatusEx(int16_t nClientID, char* fpchClientInfo)
{
    CRP1210Frame frame("RP1210_GetHardwareStatusEx()");
    frame.Log(TRACE_COMMENT, "nClientID %lu", ClientText(nClientID));
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    if (fpchClientInfo == nullptr) {
        return frame.Finish(ERR_INVALID_COMMAND);
    }
    const int16_t nCheck = ClientCheck(nClientID, CHECK_DEVICE_CONNECTED);
    if (nCheck != RP1210_NO_ERRORS) {
        return frame.Finish(nCheck);
    }
    uint8_t aucRecord[kHardwareStatusExSize];
    if (DeviceAbsentForStatus(frame)) {
        std::memset(aucRecord, 0, sizeof(aucRecord));
    } else {
        BuildHardwareStatusEx(aucRecord);
    }
    std::memcpy(fpchClientInfo, aucRecord, sizeof(aucRecord));
    LogBytes(frame, aucRecord, kHardwareStatusExSize);
    return frame.FinishClient(nClientID, RP1210_NO_ERRORS);
}

KVX_LINKED int16_t KVX_API RP1210_ReadSerialNumber(int16_t nClientID, char* fpchSerialNumber)
{
    CRP1210Frame frame("RP1210_ReadSerialNumber()");
    frame.Start();
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    if (!RP1210Build().bReadSerialNumber) {
        // The mailbox build has no such function: nothing is asked.
        return frame.Finish(ERR_COMMAND_NOT_SUPPORTED);
    }
    if (fpchSerialNumber == nullptr) {
        return frame.Finish(ERR_INVALID_COMMAND);
    }
    const int16_t nCheck = ClientCheck(nClientID, CHECK_CLIENT_VALID);
    if (nCheck != RP1210_NO_ERRORS) {
        return frame.Finish(nCheck);
    }
    char szSerial[DEVICE_TEXT_SIZE] = {0};
    const uint32_t ulStatus = g_pDevice->vGetSerialNum(static_cast<uint32_t>(nClientID), szSerial);
    if (ulStatus != STATUS_NOERROR) {
        return frame.Finish(RP1210StatusCode(RP1210_STATUS_TABLE::VERSION, ulStatus));
    }
    CopyDeviceText(fpchSerialNumber, szSerial);
    frame.Log(TRACE_COMMENT, "fpchSerialNumber %s returned 0x%02X", fpchSerialNumber,
              static_cast<unsigned>(RP1210_NO_ERRORS));
    return frame.Leave(RP1210_NO_ERRORS);
}

KVX_LINKED int16_t KVX_API RP1210_Ioctl(int16_t nClientID, int32_t nIoctlID, void* pInput, void* pOutput)
{
    CRP1210Frame frame("RP1210_Ioctl()");
    frame.Log(TRACE_COMMENT, "Start Protocol %d nClientID %lu nIoctlID %d",
              static_cast<int>(ClientProtocolID(nClientID)), ClientText(nClientID), static_cast<int>(nIoctlID));
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    // The mailbox build's ioctls are the layer's own requests: the channel
    // gets the internal flag, and the device is not asked first.
    const bool bInternal = RP1210Build().bIoctlInternal;
    const int16_t nCheck = ClientCheck(nClientID, bInternal ? CHECK_CLIENT_VALID : CHECK_DEVICE_CONNECTED);
    if (nCheck != RP1210_NO_ERRORS) {
        return frame.Finish(nCheck);
    }
    // The early refusals and READ_VBATT answer without a "returned" line.
    const uint32_t ulIoctlID = static_cast<uint32_t>(nIoctlID);
    if (!IsRP1210IoctlID(ulIoctlID)) {
        return frame.Leave(ERR_RP1210_INVALID_IOCTL_ID);
    }
    if (TakesNoOutput(ulIoctlID) && pOutput != nullptr) {
        return frame.Leave(ERR_COMMAND_NOT_SUPPORTED);
    }
    if (ulIoctlID == kReadVBatt) {
        return frame.Leave(ReadVBatt(pInput, pOutput));
    }
    const uint32_t ulStatus = ClientChannel(nClientID)->vIoctl(ulIoctlID, pInput, pOutput, bInternal);
    if (ulStatus == STATUS_NOERROR) {
        frame.Log(TRACE_COMMENT, "returned 0x%02X", static_cast<unsigned>(RP1210_NO_ERRORS));
        frame.Log(TRACE_COMMENT, "End");
        return frame.Leave(RP1210_NO_ERRORS);
    }
    return frame.Finish(RP1210StatusCode(RP1210_STATUS_TABLE::IOCTL, ulStatus));
}
