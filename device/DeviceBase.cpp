/*
 * Supplies the fallback behaviour of a device, so that an implementation overrides just what it
 * supports, plus trace logging and version-text helpers. Most refused operations run through
 * Refuse, which logs by way of the virtual vLog; an override of vLog therefore also receives the
 * refusals of slots left at their default. vLog passes its arguments to LogWithFile, which hands
 * them to the trace logger held in m_pTraceLog. The version helpers stand apart: both reduce a
 * text to four numbers first and work on those.
 */
#include "device/DeviceBase.h"
#include "common/TextField.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/TraceLogFile.h"

namespace {

const char* const kSourceFile = "DeviceBase.cpp";

// Cuts a dotted version text into its first four numbers (missing ones 0).
void ParseVersion(const char* pszVersion, long alNumbers[4])
{
    // The cutting below overwrites dots with 0 bytes, so it works on a local copy and leaves the
    // caller's text unchanged.
    char szWork[VERSION_TEXT_SIZE] = {};
    CopyText(szWork, pszVersion);
    char* apszPieces[5] = {};
    int iPieces = 0;
    char* pszPiece = szWork;
    // Stops after five pieces; of "1.2.3.4.5" the fifth is cut off but never converted.
    while (iPieces < 5) {
        apszPieces[iPieces++] = pszPiece;
        char* pszDot = std::strchr(pszPiece, '.');
        if (pszDot == nullptr)
            break;
        *pszDot = '\0';
        pszPiece = pszDot + 1;
    }
    for (int i = 0; i < 4; ++i) {
        // strtol stops at the first character that is no digit and gives 0 when there is none:
        // "07" counts as 7, "4b" as 4, and an empty piece as 0.
        alNumbers[i] = (i < iPieces) ? std::strtol(apszPieces[i], nullptr, 10) : 0;
    }
}

}  // namespace

CDeviceBase::CDeviceBase(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : m_pTraceLog(pTraceLog), m_pDataLog(pDataLog)
{
    // During construction the virtual call resolves to this class's vLog, even when a derived
    // device is being built, so these lines carry this file's name. The log pointers are already
    // set by the initialiser list.
    vLog("CDeviceBase()", TRACE_COMMENT, "Start");
    vLog("CDeviceBase()", TRACE_COMMENT, "End");
}

CDeviceBase::~CDeviceBase()
{
    // The derived part is already gone, so this again reaches the base vLog. The trace log is used
    // here and isn't deleted by this class, so it must outlive the device.
    vLog("~CDeviceBase()", TRACE_COMMENT, "Start");
    vLog("~CDeviceBase()", TRACE_COMMENT, "End");
}

// Returns the code that it logs, so a slot can refuse in a single statement. The function text is
// passed in because the trace line has to name the refused slot and not this helper.
uint32_t CDeviceBase::Refuse(const char* pszFunction)
{
    vLog(pszFunction, TRACE_COMMENT, "Start");
    vLog(pszFunction, TRACE_ERROR, "returned 0x%02X", static_cast<unsigned>(ERR_NOT_SUPPORTED));
    return ERR_NOT_SUPPORTED;
}

uint32_t CDeviceBase::vOpenDevice(SDISCOVERED_DEVICE*)
{
    return Refuse("vOpenDevice()");
}
uint32_t CDeviceBase::vOpenDevice(SOPEN_DEVICE_REQUEST*)
{
    return Refuse("vOpenDevice()");
}
uint32_t CDeviceBase::vCloseDevice()
{
    return Refuse("vCloseDevice()");
}
// A refused connect stores neither the callback nor the channel and writes no connection index, so
// the caller must not use the index after this code.
uint32_t CDeviceBase::vConnectProtocol(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*,
                                       PROTOCOL_RX_CALLBACK, CProtocolBase*, uint32_t*, void*)
{
    return Refuse("vConnectProtocol()");
}
uint32_t CDeviceBase::vStartAllPassFilter(uint32_t, uint32_t)
{
    return Refuse("vStartAllPassFilter()");
}
uint32_t CDeviceBase::vStopAllPassFilter(uint32_t)
{
    return Refuse("vStopAllPassFilter()");
}
uint32_t CDeviceBase::vDisconnectProtocol(uint32_t)
{
    return Refuse("vDisconnectProtocol()");
}
// As in the other refused readings below, the output buffers stay untouched; their content means
// something only after a success code.
uint32_t CDeviceBase::vGetRevision(uint32_t, char*, char*, char*)
{
    return Refuse("vGetRevision()");
}
uint32_t CDeviceBase::vGetSerialNum(uint32_t, char*)
{
    return Refuse("vGetSerialNum()");
}
uint32_t CDeviceBase::vGetBrandID(uint32_t, char*)
{
    return Refuse("vGetBrandID()");
}
uint32_t CDeviceBase::vGetBLVersion(uint32_t, char*)
{
    return Refuse("vGetBLVersion()");
}
uint32_t CDeviceBase::vGetHWVersion(uint32_t, char*)
{
    return Refuse("vGetHWVersion()");
}
uint32_t CDeviceBase::vGetCRPStatus(uint32_t*)
{
    return Refuse("vGetCRPStatus()");
}
uint32_t CDeviceBase::vGetSelfTestErrorCode(uint32_t*, uint8_t*)
{
    return Refuse("vGetSelfTestErrorCode()");
}
uint32_t CDeviceBase::vGetSelfTestErrorDesc(uint32_t, char*)
{
    return Refuse("vGetSelfTestErrorDesc()");
}
uint32_t CDeviceBase::vReset()
{
    return Refuse("vReset()");
}
uint32_t CDeviceBase::vSetSessionBluetoothDiscovery()
{
    return Refuse("vSetSessionBluetoothDiscovery()");
}
uint32_t CDeviceBase::vEnableBluetoothDiscovery()
{
    return Refuse("vEnableBluetoothDiscovery()");
}
uint32_t CDeviceBase::vDisableBluetoothDiscovery()
{
    return Refuse("vDisableBluetoothDiscovery()");
}
uint32_t CDeviceBase::vWriteJWString(uint32_t, const char*)
{
    return Refuse("vWriteJWString()");
}
uint32_t CDeviceBase::vReadJWString(uint32_t, char*)
{
    return Refuse("vReadJWString()");
}
uint32_t CDeviceBase::vWriteMsgs(uint32_t, PASSTHRU_MSG*, uint32_t*)
{
    return Refuse("vWriteMsgs()");
}
// No periodic ID is written on refusal, and vStartFilter likewise leaves its filter ID unset.
uint32_t CDeviceBase::vStartPeriodic(uint32_t, const PASSTHRU_MSG*, uint32_t, uint32_t*)
{
    return Refuse("vStartPeriodic()");
}
uint32_t CDeviceBase::vStopPeriodic(uint32_t, uint32_t)
{
    return Refuse("vStopPeriodic()");
}
uint32_t CDeviceBase::vStopAllPeriodic(uint32_t)
{
    return Refuse("vStopAllPeriodic()");
}
uint32_t CDeviceBase::vStartFilter(uint32_t, uint32_t, const PASSTHRU_MSG*, const PASSTHRU_MSG*, const PASSTHRU_MSG*,
                                   uint32_t*)
{
    return Refuse("vStartFilter()");
}
uint32_t CDeviceBase::vStopFilter(uint32_t, uint32_t, uint32_t)
{
    return Refuse("vStopFilter()");
}
uint32_t CDeviceBase::vStopAllFilter(uint32_t)
{
    return Refuse("vStopAllFilter()");
}
uint32_t CDeviceBase::vIoctl(uint32_t, uint32_t, void*, void*)
{
    return Refuse("vIoctl()");
}
uint32_t CDeviceBase::vProgrammingVoltage(uint32_t, uint32_t, uint32_t)
{
    return Refuse("vProgrammingVoltage()");
}

// The four bool operations log the refusal but let the caller go on.
bool CDeviceBase::vIsDeviceConnected(bool)
{
    // The code from Refuse is dropped, so the trace shows an error while the caller sees true. A
    // device that can't tell its connection state thus counts as connected; the three slots below
    // follow the same pattern.
    Refuse("vIsDeviceConnected()");
    return true;
}
bool CDeviceBase::vSetDataLogging(bool)
{
    Refuse("vSetDataLogging()");
    return true;
}
bool CDeviceBase::vIsTrafficDetected(uint32_t, uint32_t)
{
    Refuse("vIsTrafficDetected()");
    return true;
}
bool CDeviceBase::vIsEthernetLinkup(uint32_t)
{
    Refuse("vIsEthernetLinkup()");
    return true;
}

// This slot and the five after it refuse without calling Refuse, so the trace shows nothing and
// the return code is the only sign.
uint32_t CDeviceBase::vIoctl10004()
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vIoctl10005()
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vPingBT(bool)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vBTDiscovery(bool)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vQFMSetting(bool)
{
    return ERR_NOT_SUPPORTED;
}
uint32_t CDeviceBase::vDataStorage(uint32_t, uint32_t*, uint32_t)
{
    return ERR_NOT_SUPPORTED;
}

// Variable arguments can't be forwarded directly, so they are packed into a va_list for
// LogWithFile. An override can do the same with its own file name.
void CDeviceBase::vLog(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    LogWithFile(kSourceFile, pszFunction, ulLevel, pszFormat, args);
    va_end(args);
}

void CDeviceBase::LogWithFile(const char* pszFile, const char* pszFunction, uint32_t ulLevel, const char* pszFormat,
                              va_list args)
{
    // A null format drops the line before anything tries to format it. The va_list is consumed by
    // the call below, so the caller may only end it afterwards.
    if (pszFormat != nullptr) {
        LogThroughV(m_pTraceLog, pszFile, pszFunction, ulLevel, pszFormat, args);
    }
}

// Answers true without a trace line, so a channel counts as readable unless the device overrides
// this.
bool CDeviceBase::vIsChannelReadable(uint32_t)
{
    return true;
}

// The vector is neither cleared nor filled, so entries from an earlier call would still be there;
// the return code has to be checked first.
uint32_t CDeviceBase::vDiscoverDevices(int32_t, uint32_t, std::vector<SDISCOVERED_DEVICE>&)
{
    return Refuse("vDiscoverDevices()");
}

bool CDeviceBase::CompareVersion(const char* pszVersionA, const char* pszVersionB)
{
    long alA[4];
    long alB[4];
    ParseVersion(pszVersionA, alA);
    ParseVersion(pszVersionB, alB);
    for (int i = 0; i < 4; ++i) {
        if (alA[i] != alB[i])
            return false;
    }
    return true;
}

void CDeviceBase::FormatVersion(const char* pszVersion, char* pszOutput)
{
    if (pszOutput == nullptr)
        return;
    long al[4];
    // The input is fully converted before the output is written, so both may be the same buffer.
    ParseVersion(pszVersion, al);
    std::snprintf(pszOutput, VERSION_TEXT_SIZE, "%ld.%ld", al[0], al[1]);
    if (al[2] != 0) {
        std::snprintf(pszOutput, VERSION_TEXT_SIZE, "%ld.%ld.%ld", al[0], al[1], al[2]);
    }
    if (al[3] != 0) {
        std::snprintf(pszOutput, VERSION_TEXT_SIZE, "%ld.%ld.%ld.%ld", al[0], al[1], al[2], al[3]);
    }
}
