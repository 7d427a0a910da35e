// The last-error text of the J2534 layer and the fixed texts of the status
// codes.
#include "j2534/LastError.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/J2534Defs.h"

namespace {

constexpr size_t kLastErrorSize = 120;  // 119 characters and the terminator

// Written by the exports and by every lower layer, from any thread. The lock
// only keeps a text from being torn by two writers; the last writer wins.
char g_szLastErrorText[kLastErrorSize] = {0};
// Taken by StoreText and CopyLastErrorText. It is not recursive, so neither may call the other
// while holding it.
std::mutex g_lastErrorLock;

// pszText points to a string literal, so a pointer handed out by GetStatusText needs no freeing
// and no lock.
struct SStatusText {
    uint32_t ulStatus;
    const char* pszText;
};

// Searched from the top, so the first entry for a code wins and a second one would never be found.
// A text longer than 119 characters would be cut when it is stored.
const SStatusText kStatusTexts[] = {
    {STATUS_NOERROR, "Function call successful"},
    {ERR_NOT_SUPPORTED, "Device cannot support requested functionality mandated in this document."},
    {ERR_INVALID_CHANNEL_ID, "Invalid ChannelID value"},
    {ERR_INVALID_PROTOCOL_ID, "Invalid ProtocolID value..unsupported ProtocolID or a resource conflict."},
    {ERR_NULL_PARAMETER, "NULL pointer supplied where a valid pointer is required"},
    {ERR_INVALID_IOCTL_VALUE, "Invalid value for Ioctl parameter"},
    {ERR_INVALID_FLAGS, "Invalid flag values"},
    {ERR_FAILED, "Undefined error"},
    {ERR_DEVICE_NOT_CONNECTED, "Unable to communicate with device"},
    {ERR_TIMEOUT, "Timeout."},
    {ERR_INVALID_MSG, "Invalid message structure pointed to by pMsg"},
    {ERR_INVALID_TIME_INTERVAL, "Invalid TimeInterval value."},
    {ERR_EXCEEDED_LIMIT, "Exceeded maximum number of message IDs or allocated space."},
    {ERR_INVALID_MSG_ID, "Invalid MsgID value."},
    {ERR_DEVICE_IN_USE, "Device is currently open."},
    {ERR_INVALID_IOCTL_ID, "Invalid IoctlID value."},
    {ERR_BUFFER_EMPTY, "Protocol message buffer empty..no messages available to read."},
    {ERR_BUFFER_FULL, "Protocol message buffer full. "},
    {ERR_BUFFER_OVERFLOW, "Indicates a buffer overflow occurred and messages were lost."},
    {ERR_PIN_INVALID, "Invalid pin number or voltage already applied to a pin."},
    {ERR_CHANNEL_IN_USE, "Channel number is currently connected or pin is used by another protocol."},
    {ERR_MSG_PROTOCOL_ID, "Protocol type in the message does not match the protocol of the Channel ID"},
    {ERR_INVALID_FILTER_ID, "Invalid Filter ID value"},
    {ERR_NO_FLOW_CONTROL, "No flow control filter set or matched (for protocolID ISO15765 only)."},
    {ERR_NOT_UNIQUE, "A CAN ID in pPatternMsg/pFlowControlMsg matches an ID in an existing filter"},
    {ERR_INVALID_BAUDRATE, "The desired baud rate cannot be achieved within the tolerance"},
    {ERR_INVALID_DEVICE_ID, "Device ID Invalid"},
    {ERR_DEVICE_NOT_OPEN, "PassThruOpen has not been successfully called"},
    {ERR_NULL_REQUIRED, "A parameter that is requred to be NULL is not set to NULL"},
    {ERR_FILTER_TYPE_NOT_SUPPORTED, "Filter Type invalid"},
    {ERR_IOCTL_PARAM_ID_NOT_SUPPORTED, "Parameter referenced in the SCONFIG_LIST structure is not supported"},
    {ERR_VOLTAGE_IN_USE, "Programming voltage is currenlty being appliced to another pin"},
    {ERR_PIN_IN_USE, "Pin number specified is currently in use"},
    {ERR_INIT_FAILED, "Physical vehicle bus initialized failed"},
    {ERR_OPEN_FAILED, "Device could not be opened"},
    {ERR_BUFFER_TOO_SMALL, "Buffer size is too small to accommodate the full message"},
    {ERR_LOG_CHAN_NOT_ALLOWED, "Logical communication channel is not allowed"},
    {ERR_SELECT_TYPE_NOT_SUPPORTED, "Select type is not valid"},
    {ERR_CONCURRENT_API_CALL, "A J2534 API function has been called during a J2534 function call"},
    {ERR_ADDRESS_NOT_CLAIMED, "Address not claimed"},
    {ERR_NO_CONNECTION_ESTABLISHED, "No communication established"},
    {ERR_LINK_DOWN, "The Physical Layer link is down"},
    {ERR_LINK_STATE_INCORRECT, "The Link state is incorrect for the action requested"},
};

// The one place that writes the text after start-up. pszText must not be null, and must not point
// into g_szLastErrorText, since it is measured outside the lock and copied with memcpy.
void StoreText(const char* pszText)
{
    size_t nLength = std::strlen(pszText);
    // Leaves room for the terminator: of a text of 150 characters 119 are copied, and the
    // terminator goes to index 119, the last element.
    if (nLength > kLastErrorSize - 1) {
        nLength = kLastErrorSize - 1;
    }
    std::lock_guard<std::mutex> lock(g_lastErrorLock);
    std::memcpy(g_szLastErrorText, pszText, nLength);
    g_szLastErrorText[nLength] = '\0';
}

}  // namespace

// A linear search over a constant table, so any thread may call it without the lock.
const char* GetStatusText(uint32_t ulStatus)
{
    for (const SStatusText& entry : kStatusTexts) {
        if (entry.ulStatus == ulStatus) {
            return entry.pszText;
        }
    }
    return nullptr;
}

// Formats into a local buffer and takes the lock only inside StoreText, so threads do not wait for
// each other's formatting. A long text can be cut twice, first to LAST_ERROR_FORMAT_SIZE and then
// to 119 characters.
void SetLastErrorText(const char* pszFormat, ...)
{
    char szBuffer[LAST_ERROR_FORMAT_SIZE];
    va_list args;
    va_start(args, pszFormat);
    FormatLastErrorText(szBuffer, pszFormat, args);
    va_end(args);
    StoreText(szBuffer);
}

// Hands the text to StoreText and not to SetLastErrorText, which would treat it as a format.
// STATUS_NOERROR has a text too, so a success replaces the text of an earlier error.
void SetLastErrorFromCode(uint32_t ulStatus)
{
    const char* pszText = GetStatusText(ulStatus);
    if (pszText != nullptr) {
        StoreText(pszText);
    }
}

void CopyLastErrorText(char* pszBuffer, uint32_t ulLength)
{
    // A length of 0 has to leave here, because ulLength - 1 would wrap round to a huge count.
    if (pszBuffer == nullptr || ulLength == 0) {
        return;
    }
    // nCopy ends as the smallest of the buffer's room, 119 and the text's length. For "Function
    // call successful", 24 characters, a buffer of 80 gives 79, then 24; a buffer of 10 gives 9,
    // and the text is cut.
    size_t nCopy = ulLength - 1;
    if (nCopy > kLastErrorSize - 1) {
        nCopy = kLastErrorSize - 1;
    }
    // Held from the measuring to the end of the copy, so that the length and the characters belong
    // to the same text.
    std::lock_guard<std::mutex> lock(g_lastErrorLock);
    size_t nText = std::strlen(g_szLastErrorText);
    if (nText < nCopy) {
        nCopy = nText;
    }
    std::memcpy(pszBuffer, g_szLastErrorText, nCopy);
    pszBuffer[nCopy] = '\0';
}
