/*
 * Sends requests to the adapter and turns each outcome into a status code, log lines and, for some
 * calls, a last-error text. Text, setting and flag calls go through three forwarding helpers,
 * while the CRP and self-test queries go through StateQuery, which also checks the reply length;
 * all of these end in a system-manager request on m_link. ProgrammingVoltage calls the driver
 * directly instead and checks a request against what earlier successful ones left behind, so the
 * order of voltage calls matters. The voltage per pin and the states of pins 9 and 15 are what the
 * object keeps between calls.
 */
#include "device/AdapterSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/AdapterLink.h"
#include "device/DeviceLog.h"
#include "device/DeviceLogValues.h"
#include "device/DeviceRecords.h"
#include "device/SysMngrCommands.h"
#include "device/XRB_Driver.h"
#include "device/XrbResultToStatus.h"

namespace {

// The two markers lie far above kMaxVoltage, so a range check has to let them through by name.
// Cast to int32_t they become -1 and -2, both negative, which is how a pin with a real voltage is
// told apart in m_alProgrammingVoltage.
constexpr uint32_t kVoltageOff = 0xFFFFFFFFu;
constexpr uint32_t kShortToGround = 0xFFFFFFFEu;
// Both ends are accepted: 5000 and 20000 pass, 4999 and 20001 are refused.
constexpr uint32_t kMinVoltage = 5000;
constexpr uint32_t kMaxVoltage = 20000;

}  // namespace

// The three references are kept, so the log, the link and the unique_ptr must outlive this object.
// m_pDriver refers to the owner's pointer itself: a driver set or dropped later is seen here,
// which is why ProgrammingVoltage tests it on each call.
CAdapterSettings::CAdapterSettings(IDeviceLog& log, CAdapterLink& link, std::unique_ptr<XRB_Driver>& pDriver)
    : m_log(log), m_link(link), m_pDriver(pDriver)
{
    // -1 is also what kVoltageOff becomes when stored, so a pin that was never set and one that
    // was switched off look the same.
    std::fill(std::begin(m_alProgrammingVoltage), std::end(m_alProgrammingVoltage), -1);
}

// ---------------------------------------------------------------------------
// The forwarding steps

uint32_t CAdapterSettings::ForwardText(const char* pszFunction, uint8_t ucSub, uint16_t usReplyRoom, char* pszOut,
                                       size_t nOut, const char* pszPass, const char* pszFailText)
{
    if (pszOut == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // The caller chooses the reply room, as GetBrandID does with a size of its own. usLength goes
    // in as that room and comes back as the number of bytes received.
    std::vector<uint8_t> vecReply(usReplyRoom, 0);
    uint16_t usLength = usReplyRoom;
    const XRB_RESULT eResult = m_link.SysMngrSub(ucSub, vecReply.data(), &usLength);
    if (eResult != XRB_RESULT::OK) {
        m_log.vLog(pszFunction, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control returned 0x%02X", U(eResult));
        m_log.vLog(pszFunction, TRACE_ERROR, "returned 0x%02X", U(eResult));
        // The text is passed as an argument of "%s", so a percent sign in it would not be read as
        // a format.
        SetLastErrorText("%s", pszFailText);
        return XrbResultToStatus(eResult);
    }
    CAdapterLink::ReplyText(vecReply.data(), usLength, 1, pszOut, nOut);
    m_log.vLog(pszFunction, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control returned 0x%02X", 0u);
    m_log.vLog(pszFunction, TRACE_COMMENT, "%s", pszPass);
    return STATUS_NOERROR;
}

// Sends a sub-command with a one-byte value, for settings where just the result counts: the reply
// bytes are received and dropped. A failure is logged, leaves pszFailText as the last error and
// returns the translated status.
uint32_t CAdapterSettings::ForwardSetting(const char* pszFunction, uint8_t ucSub, uint8_t ucValue, const char* pszPass,
                                          const char* pszFailText)
{
    uint8_t aucReply[CAdapterLink::kReplySize];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult = m_link.SysMngrSub(ucSub, ucValue, aucReply, &usLength);
    if (eResult != XRB_RESULT::OK) {
        m_log.vLog(pszFunction, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control returned 0x%02X", U(eResult));
        m_log.vLog(pszFunction, TRACE_ERROR, "returned 0x%02X", U(eResult));
        SetLastErrorText("%s", pszFailText);
        return XrbResultToStatus(eResult);
    }
    m_log.vLog(pszFunction, TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control returned 0x%02X", 0u);
    m_log.vLog(pszFunction, TRACE_COMMENT, "%s", pszPass);
    return STATUS_NOERROR;
}

// Makes the same request as ForwardSetting, with the flag sent as 1 or 0. A failure sets no
// last-error text here, so the caller has the returned status and the log to go by.
uint32_t CAdapterSettings::ForwardFlag(const char* pszFunction, uint8_t ucSub, bool bValue)
{
    uint8_t aucReply[CAdapterLink::kReplySize];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult = m_link.SysMngrSub(ucSub, bValue ? 1 : 0, aucReply, &usLength);
    if (eResult != XRB_RESULT::OK) {
        m_log.vLog(pszFunction, TRACE_ERROR, "returned 0x%02X", U(eResult));
        return XrbResultToStatus(eResult);
    }
    m_log.vLog(pszFunction, TRACE_COMMENT, "returned 0x%02X", 0u);
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Texts and settings

uint32_t CAdapterSettings::GetFirmwareVersion(char* pszVersion)
{
    return ForwardText("vGetRevision()", SYS_FW_VERSION, CAdapterLink::kReplySize, pszVersion, DEVICE_TEXT_SIZE,
                       "GetRevisionPass", "Device error in retrieving version information.");
}

uint32_t CAdapterSettings::GetSerialNum(char* pszSerialNum)
{
    return ForwardText("vGetSerialNum()", SYS_SERIAL_NUMBER, CAdapterLink::kReplySize, pszSerialNum, DEVICE_TEXT_SIZE,
                       "GetSerialNumPass", "Device error in retrieving serial number.");
}

uint32_t CAdapterSettings::GetBrandID(char* pszBrandID)
{
    return ForwardText("vGetBrandID()", SYS_BRAND_ID, CAdapterLink::kAdapterTextSize, pszBrandID, DEVICE_BRAND_ID_SIZE,
                       "GetBrandIDPass", "Device error in retrieving Brand ID.");
}

uint32_t CAdapterSettings::GetBLVersion(char* pszVersion)
{
    return ForwardText("vGetBLVersion()", SYS_BL_VERSION, CAdapterLink::kReplySize, pszVersion, DEVICE_TEXT_SIZE,
                       "GetBLVersionPass", "Device error in retrieving BL version.");
}

uint32_t CAdapterSettings::GetHWVersion(char* pszVersion)
{
    return ForwardText("vGetHWVersion()", SYS_HW_VERSION, CAdapterLink::kReplySize, pszVersion, DEVICE_TEXT_SIZE,
                       "GetHWVersionPass", "Device error in retrieving HW version.");
}

// Sends the same sub-command and value as an allowed BTDiscovery call with true, but without a
// connection check and with a last-error text on failure.
uint32_t CAdapterSettings::EnableBluetoothDiscovery()
{
    return ForwardSetting("vEnableBluetoothDiscovery()", SYS_BT_DISCOVERY, 1, "EnableBluetoothPass",
                          "Device error in enable bluetooth discovery.");
}

uint32_t CAdapterSettings::DisableBluetoothDiscovery()
{
    return ForwardSetting("vDisableBluetoothDiscovery()", SYS_BT_DISCOVERY, 0, "DisableBluetoothPass",
                          "Device error in disable bluetooth discovery.");
}

uint32_t CAdapterSettings::SetSessionBluetoothDiscovery()
{
    return ForwardSetting("vSetSessionBluetoothDiscovery()", SYS_SESSION_BT_DISCOVERY, 1, "SetSessionBluetoothPass",
                          "Device error in set session bluetooth discovery.");
}

// ---------------------------------------------------------------------------
// Queries, reset, data storage, programming voltage

uint32_t CAdapterSettings::StateQuery(const char* pszFunction, bool bOpen, bool bOutputsGiven, const uint8_t* pData,
                                      uint16_t usDataLength, uint16_t usMinReply, uint16_t usMaxReply,
                                      std::vector<uint8_t>& vecReply)
{
    // The connection check comes first, so with no open device the answer is
    // ERR_NO_CONNECTION_ESTABLISHED even when an output is null as well.
    if (!bOpen) {
        return ERR_NO_CONNECTION_ESTABLISHED;
    }
    // The caller tests its own pointers and passes the outcome, since the number and type of the
    // outputs differ from query to query.
    if (!bOutputsGiven) {
        return ERR_NULL_PARAMETER;
    }
    // Gives a zeroed buffer of full size whatever vecReply held before.
    vecReply.assign(CAdapterLink::kLargeReplySize, 0);
    uint16_t usLength = static_cast<uint16_t>(vecReply.size());
    const XRB_RESULT eResult = m_link.SysMngr(pData, usDataLength, vecReply.data(), &usLength);
    if (eResult != XRB_RESULT::OK) {
        m_log.vLog(pszFunction, TRACE_ERROR, "XRB_Server_SysMngr_IO_Control returned 0x%02X", U(eResult));
        return XrbResultToStatus(eResult);
    }
    // Both limits are inclusive. This check lets the callers index the reply without testing
    // again: GetCRPStatus asks for exactly 1 byte and reads vecReply[0], GetSelfTestErrorCode asks
    // for at least 2 and reads vecReply[1].
    if (usLength < usMinReply || usLength > usMaxReply) {
        m_log.vLog(pszFunction, TRACE_ERROR, "Invalid Output Length %d", static_cast<int>(usLength));
        return ERR_FAILED;
    }
    // Cuts off the unused room, so that size() tells the callers the real reply length.
    vecReply.resize(usLength);
    return STATUS_NOERROR;
}

uint32_t CAdapterSettings::GetCRPStatus(bool bOpen, uint32_t* pulLevel)
{
    const uint8_t ucSub = SYS_CRP_STATUS;
    std::vector<uint8_t> vecReply;
    const uint32_t ulResult = StateQuery("vGetCRPStatus()", bOpen, pulLevel != nullptr, &ucSub, 1, 1, 1, vecReply);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    *pulLevel = vecReply[0];
    m_log.vLog("vGetCRPStatus()", TRACE_COMMENT, "GetCRPStatusPass Level 0x%02X", vecReply[0]);
    return STATUS_NOERROR;
}

// Takes the count from byte 1 of the reply and the codes from byte 2 on. pucCodes comes without a
// size, so it needs room for as many codes as the adapter may report, at most 255 because the
// count is one byte.
uint32_t CAdapterSettings::GetSelfTestErrorCode(bool bOpen, uint32_t* pulCount, uint8_t* pucCodes)
{
    const char* const pszFunction = "vGetSelfTestErrorCode()";
    const uint8_t ucSub = SYS_SELF_TEST;
    std::vector<uint8_t> vecReply;
    const uint32_t ulResult = StateQuery(pszFunction, bOpen, pulCount != nullptr && pucCodes != nullptr, &ucSub, 1, 2,
                                         CAdapterLink::kLargeReplySize, vecReply);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    // Takes the smaller of the reported number and the bytes that really follow it: a 5-byte reply
    // with 10 in byte 1 gives 3 codes. StateQuery has ensured at least 2 bytes, so size() - 2
    // cannot wrap around.
    const uint32_t ulCount = std::min<uint32_t>(vecReply[1], static_cast<uint32_t>(vecReply.size() - 2));
    *pulCount = ulCount;
    // Logs the number the adapter reported, which can be higher than the count handed to the
    // caller.
    m_log.vLog(pszFunction, TRACE_COMMENT, "GetSelfTestPass Num Error Code 0x%02X", vecReply[1]);
    for (uint32_t i = 0; i < ulCount; ++i) {
        pucCodes[i] = vecReply[2 + i];
        m_log.vLog(pszFunction, TRACE_COMMENT, "GetSelfTestPass Error Code %lu 0x%02X", static_cast<unsigned long>(i),
                   vecReply[2 + i]);
    }
    return STATUS_NOERROR;
}

uint32_t CAdapterSettings::GetSelfTestErrorDesc(bool bOpen, uint32_t ulErrorCode, char* pszText)
{
    // The low byte of ulErrorCode is what gets sent, so 0x112 asks for the same text as 0x12.
    const uint8_t aucData[2] = {SYS_SELF_TEST_DESC, static_cast<uint8_t>(ulErrorCode)};
    std::vector<uint8_t> vecReply;
    const uint32_t ulResult = StateQuery("vGetSelfTestErrorDesc()", bOpen, pszText != nullptr, aucData, sizeof(aucData),
                                         2, CAdapterLink::kLargeReplySize, vecReply);
    if (ulResult != STATUS_NOERROR) {
        return ulResult;
    }
    // The caller gives room for the whole description of the reply.
    const uint16_t usLength = static_cast<uint16_t>(vecReply.size());
    CAdapterLink::ReplyText(vecReply.data(), usLength, 2, pszText, usLength);
    m_log.vLog("vGetSelfTestErrorDesc()", TRACE_COMMENT, "vGetSelfTestErrorDesc %s", pszText);
    return STATUS_NOERROR;
}

// The owner judges its own connection state and passes the verdict as bAllowed; a refused call is
// neither sent nor logged here. BTDiscovery and QFMSetting work the same way.
uint32_t CAdapterSettings::PingBT(bool bAllowed, bool bValue)
{
    if (!bAllowed) {
        return ERR_NO_CONNECTION_ESTABLISHED;
    }
    return ForwardFlag("vPingBT()", SYS_PING_BT, bValue);
}

uint32_t CAdapterSettings::BTDiscovery(bool bAllowed, bool bValue)
{
    if (!bAllowed) {
        return ERR_NO_CONNECTION_ESTABLISHED;
    }
    return ForwardFlag("vBTDiscovery()", SYS_BT_DISCOVERY, bValue);
}

uint32_t CAdapterSettings::QFMSetting(bool bAllowed, bool bValue)
{
    if (!bAllowed) {
        return ERR_NO_CONNECTION_ESTABLISHED;
    }
    return ForwardFlag("vQFMSetting()", SYS_QFM, bValue);
}

uint32_t CAdapterSettings::Reset()
{
    uint8_t aucReply[CAdapterLink::kReplySize];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult = m_link.SysMngrSub(SYS_RESET, aucReply, &usLength);
    m_log.vLog("vReset()", TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control Reset returned 0x%02X", U(eResult));
    return STATUS_NOERROR;
}

// Writes the values as one text behind the sub-command byte, each as a lower-case hex number
// closed by a comma: {0x1A, 0} becomes "1a,0,". DataStorage parses this form, so the two have to
// change together.
uint32_t CAdapterSettings::SetDataStorage(const uint32_t* pulValues, uint32_t ulCount)
{
    if (pulValues == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    std::string strText;
    // The longest piece, "ffffffff," with its terminator, takes 10 characters.
    char szValue[16];
    for (uint32_t i = 0; i < ulCount; ++i) {
        std::snprintf(szValue, sizeof(szValue), "%lx,", static_cast<unsigned long>(pulValues[i]));
        strText += szValue;
    }
    std::vector<uint8_t> vecData;
    vecData.push_back(SYS_DATA_STORAGE_WRITE);
    // The text goes out without a terminating zero; the request length marks its end.
    vecData.insert(vecData.end(), strText.begin(), strText.end());
    uint8_t aucReply[CAdapterLink::kReplySize];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult =
        m_link.SysMngr(vecData.data(), static_cast<uint16_t>(vecData.size()), aucReply, &usLength);
    if (eResult != XRB_RESULT::OK) {
        SetLastErrorText("Device error in Setting Data Storage.");
        m_log.vLog("SetDataStorage()", TRACE_ERROR, "XRB_Server_SysMngr_IO_Control returned 0x%02X", U(eResult));
        return XrbResultToStatus(eResult);
    }
    m_log.vLog("SetDataStorage()", TRACE_COMMENT, "XRB_Server_SysMngr_IO_Control returned 0x%02X", 0u);
    return STATUS_NOERROR;
}

// pulValues is the input for 0x8008 and the output for 0x8007, with ulCount elements in both
// cases. A read that fails leaves the array as it was.
uint32_t CAdapterSettings::DataStorage(uint32_t ulIoctlID, uint32_t* pulValues, uint32_t ulCount)
{
    const char* const pszFunction = "vDataStorage()";
    if (pulValues == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    if (ulIoctlID == 0x8008) {
        return SetDataStorage(pulValues, ulCount);
    }
    if (ulIoctlID != 0x8007) {
        return STATUS_NOERROR;
    }
    uint8_t aucReply[CAdapterLink::kReplySize];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult = m_link.SysMngrSub(SYS_DATA_STORAGE_READ, aucReply, &usLength);
    if (eResult != XRB_RESULT::OK) {
        SetLastErrorText("Device error in getting Data Storage.");
        m_log.vLog(pszFunction, TRACE_ERROR, "pStatus %02X", U(eResult));
        return XrbResultToStatus(eResult);
    }
    // One byte more than the reply buffer, so a full reply still leaves room for the terminator.
    char szText[CAdapterLink::kReplySize + 1];
    CAdapterLink::ReplyText(aucReply, usLength, 1, szText, sizeof(szText));
    // An empty storage is set up by its first read: the caller gets ulCount zeros and the same
    // zeros are written to the adapter, so the status returned is that of the write. With ulCount
    // 3 the text written is "0,0,0,".
    if (szText[0] == '\0') {
        m_log.vLog(pszFunction, TRACE_COMMENT, "Data Storage is empty.");
        std::fill(pulValues, pulValues + ulCount, 0u);
        return SetDataStorage(pulValues, ulCount);
    }
    // The pieces between the commas; empty ones (",," or the closing ",")
    // are passed over.
    uint32_t ulIndex = 0;
    const char* pszPiece = szText;
    // With "1a,,ff," and ulCount 4, elements 0 and 1 become 0x1a and 0xff, and elements 2 and 3
    // keep what the caller passed. ulIndex moves on for a filled piece only, so an empty one uses
    // up no element. Pieces beyond ulCount are left unread.
    while (ulIndex < ulCount && *pszPiece != '\0') {
        const size_t nPiece = std::strcspn(pszPiece, ",");
        if (nPiece > 0) {
            const std::string strPiece(pszPiece, nPiece);
            pulValues[ulIndex++] = static_cast<uint32_t>(std::strtoul(strPiece.c_str(), nullptr, 16));
        }
        pszPiece += nPiece;
        // The last piece may end at the terminator instead of a comma; pszPiece must then stay
        // there for the loop to end.
        if (*pszPiece == ',') {
            ++pszPiece;
        }
    }
    m_log.vLog(pszFunction, TRACE_COMMENT, "pStatus %02X", 0u);
    return STATUS_NOERROR;
}

// Checks a request in stages before sending it: the pin, the range for that pin, conflicts between
// pins 9 and 15, and a voltage already on another pin. The records change only after the adapter
// has accepted the request, so a refused or failed call leaves them as they were.
uint32_t CAdapterSettings::ProgrammingVoltage(uint8_t ucAnalogServerId, uint32_t ulPinNumber, uint32_t ulVoltage)
{
    const char* const pszFunction = "vProgrammingVoltage()";
    // The accepted pins end at 15, below kPins, so ulPinNumber can index m_alProgrammingVoltage
    // further down.
    switch (ulPinNumber) {
    case 0:
    case 6:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        break;
    default:
        m_log.vLog(pszFunction, TRACE_ERROR, "Invalid pin number");
        return ERR_PIN_INVALID;
    }
    // Has to stand before the range checks, which would refuse kShortToGround on this pin as too
    // high. Nothing is sent and no record changes.
    if (ulPinNumber == 6 && ulVoltage == kShortToGround) {
        return STATUS_NOERROR;
    }
    const auto Invalid = [&]() {
        m_log.vLog(pszFunction, TRACE_ERROR, "Battery voltage for Pin %d is invalid", static_cast<int>(ulPinNumber));
        return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
    };
    // Pin 15 takes the two markers but no actual voltage: 12000 is refused here.
    if (ulPinNumber == 15) {
        if (ulVoltage != kShortToGround && ulVoltage != kVoltageOff) {
            return Invalid();
        }
    } else if (!(ulPinNumber == 9 && ulVoltage == kShortToGround)) {
        // Reached by the remaining pins, and by pin 9 unless it is to be shorted. kVoltageOff
        // passes as the largest uint32_t value and is exempted by name in the next test.
        // kShortToGround is not, so on pin 11, for example, it is refused as too high.
        if (ulVoltage < kMinVoltage) {
            m_log.vLog(pszFunction, TRACE_ERROR, "Battery voltage is Low");
            return ERR_NOT_SUPPORTED;
        }
        if (ulVoltage > kMaxVoltage && ulVoltage != kVoltageOff) {
            m_log.vLog(pszFunction, TRACE_ERROR, "Battery voltage is High");
            return ERR_NOT_SUPPORTED;
        }
    }
    const bool bCarriesVoltage = ulVoltage != kVoltageOff && ulVoltage != kShortToGround;
    // This and the next two checks keep pins 9 and 15 from being shorted together, and make pin 9
    // go through kVoltageOff between a voltage and a short, in either direction. After 12000 on
    // pin 9, a short there is refused until the pin has been switched off.
    if (ulPinNumber == 9 && ulVoltage == kShortToGround &&
        (m_lPin15State == PIN_STATE_SHORTED || m_lPin9State == PIN_STATE_VOLTAGE)) {
        return Invalid();
    }
    if (ulPinNumber == 9 && bCarriesVoltage && m_lPin9State == PIN_STATE_SHORTED) {
        return Invalid();
    }
    if (ulPinNumber == 15 && ulVoltage == kShortToGround && m_lPin9State == PIN_STATE_SHORTED) {
        return Invalid();
    }
    if (bCarriesVoltage) {
        // One pin at a time may carry a voltage. Pins that are off or shorted are stored as -1 and
        // -2 and do not count. The requested pin itself is skipped, so its voltage can go straight
        // from 12000 to 15000.
        for (uint32_t ulPin = 0; ulPin < kPins; ++ulPin) {
            if (ulPin != ulPinNumber && m_alProgrammingVoltage[ulPin] >= 0) {
                m_log.vLog(pszFunction, TRACE_ERROR, "Invalid Pin Usage");
                return ERR_PIN_INVALID;
            }
        }
    }
    if (!m_pDriver) {
        m_log.vLog(pszFunction, TRACE_ERROR, "ProgrammingVoltageFail returned 0x%02X", U(XRB_RESULT::ERR_NOT_OPEN));
        SetLastErrorText("Device error in setting a programming voltage.");
        return XrbResultToStatus(XRB_RESULT::ERR_NOT_OPEN);
    }
    // The voltage goes out as four bytes, highest first. 12000 is 0x2EE0, so on pin 11 the data is
    // 1, 11, 0x00, 0x00, 0x2E, 0xE0.
    const uint8_t aucData[6] = {1,
                                static_cast<uint8_t>(ulPinNumber),
                                static_cast<uint8_t>(ulVoltage >> 24),
                                static_cast<uint8_t>(ulVoltage >> 16),
                                static_cast<uint8_t>(ulVoltage >> 8),
                                static_cast<uint8_t>(ulVoltage)};
    uint8_t aucReply[CAdapterLink::kReplySize];
    uint16_t usLength = sizeof(aucReply);
    const XRB_RESULT eResult =
        m_pDriver->XRB_Server_Analog_IO_Control(ucAnalogServerId, aucData, sizeof(aucData), aucReply, &usLength);
    if (eResult != XRB_RESULT::OK) {
        m_log.vLog(pszFunction, TRACE_ERROR, "ProgrammingVoltageFail returned 0x%02X", U(eResult));
        SetLastErrorText("Device error in setting a programming voltage.");
        return XrbResultToStatus(eResult);
    }
    m_log.vLog(pszFunction, TRACE_COMMENT, "ProgrammingVoltagePass");
    // PinVoltage hands this value out: 12000 for that voltage, -1 after kVoltageOff, -2 after a
    // short.
    m_alProgrammingVoltage[ulPinNumber] = static_cast<int32_t>(ulVoltage);
    // Pins 9 and 15 are the ones whose state the conflict checks above consult. The conditional
    // expression at the end picks which of the two members is assigned.
    if (ulPinNumber == 9 || ulPinNumber == 15) {
        const int32_t lState = ulVoltage == kShortToGround ? PIN_STATE_SHORTED
                               : ulVoltage == kVoltageOff  ? PIN_STATE_OFF
                                                           : PIN_STATE_VOLTAGE;
        (ulPinNumber == 9 ? m_lPin9State : m_lPin15State) = lState;
    }
    return STATUS_NOERROR;
}

// Answers with the flag passed in and asks the adapter nothing; bLogWhenNotConnected affects the
// log alone.
bool CAdapterSettings::IsDeviceConnected(bool bConnected, bool bLogWhenNotConnected)
{
    m_log.vLog("vIsDeviceConnected()", TRACE_COMMENT, "Start");
    if (bLogWhenNotConnected && !bConnected) {
        m_log.vLog("vIsDeviceConnected()", TRACE_COMMENT, "Device currently not connected");
    }
    return bConnected;
}
