// The texts of the RP1210 result codes, as applications have always seen
// them, wording and punctuation included.
#include "rp1210/ErrorText.h"

#include <cstring>

#include "rp1210/LastError.h"
#include "rp1210/RP1210Codes.h"

namespace {

// Turns RP1210 result codes into their English texts, either for an application's buffer or for
// the library's last-error text. Both ways search a constant table with LookUp, and a code without
// a row gets a stock text from FallbackText. GetLastErrorMsg goes through GetErrorMsg to
// GetErrorText, which copies into the buffer; SetLastErrorCodeText searches the fuller wordings
// first and hands its result to SetLastErrorText. The code here keeps no changing state, so its
// calls need no order.
struct ERROR_TEXT {
    int16_t sErrorCode;
    // Points at a string literal, which lives as long as the library is loaded, so a found text is
    // handed on without a copy and must not be freed.
    const char* pszText;
};

// The order of the rows is free as long as each code stands once; of two rows with the same code
// LookUp would answer the first. A text longer than 77 characters also needs a larger
// RP1210_ERROR_TEXT_SIZE, because GetErrorText copies the whole text and is told no buffer size.
const ERROR_TEXT g_ErrorTexts[] = {
    {ERR_RP1210_PIN_INVALID, "indicates that the pin is not supported."},
    {ERR_DLL_NOT_INITIALIZED, "indicates that the API DLL was not initialized."},
    {ERR_INVALID_CLIENT_ID, "indicates that the identifier for the client was invalid."},
    {ERR_CLIENT_ALREADY_CONNECTED, "indicates that a client is already connected to the specified device."},
    {ERR_CLIENT_AREA_FULL, "indicates that the maximum number of connections has been reached."},
    {ERR_FREE_MEMORY, "indicates that an error occurred in the process of memory de-allocation."},
    {ERR_NOT_ENOUGH_MEMORY, "indicates that the API DLL could not allocate enough memory."},
    {ERR_INVALID_DEVICE, "indicates that the specified device ID is invalid."},
    {ERR_RP1210_DEVICE_IN_USE, "indicates that the specified device is already in use."},
    {ERR_INVALID_PROTOCOL, "indicates that the specified protocol is invalid or unsupported."},
    {ERR_TX_QUEUE_FULL, "indicates that the API DLL's transmit message queue is full."},
    {ERR_TX_QUEUE_CORRUPT, "indicates that the API DLL's transmit message queue is corrupt."},
    {ERR_RX_QUEUE_FULL, "indicates that the API DLL's message receive queue is full."},
    {ERR_RX_QUEUE_CORRUPT, "indicates that the API DLL's message receive queue is corrupt."},
    {ERR_MESSAGE_TOO_LONG, "indicates that the message being sought to be transmitted/read is too long."},
    {ERR_HARDWARE_NOT_RESPONDING, "indicates that the device hardware interface is not responding."},
    {ERR_COMMAND_NOT_SUPPORTED, "indicates that the command number is not supported by the API DLL."},
    {ERR_INVALID_COMMAND, "indicates that the command number/parameters are wrongly specified."},
    {ERR_ADDRESS_CLAIM_FAILED, "indicates that the API was not able to claim the requested address."},
    {ERR_CLIENT_DISCONNECTED, "indicates RP1210_ClientDisconnect was called on the nClientID."},
    {ERR_CONNECT_NOT_ALLOWED, "indicates that only one connection is allowed in the requested Mode."},
    {ERR_CHANGE_MODE_FAILED, "Change_1708_Mode was tried while multiple clients were connected."},
    {ERR_BUS_OFF, "indicates that the API was not able to transmit a CAN packet."},
    {ERR_COULD_NOT_TX_ADDRESS_CLAIMED, "indicates that the API was not able to request an address."},
    {ERR_ADDRESS_LOST, "indicates the API conceded the address to another node on the J1939 network."},
    {ERR_CODE_NOT_FOUND, "there is no description available for the requested error code."},
    {ERR_BLOCK_NOT_ALLOWED, "returned under Windows TM 3.1x if blocking was requested."},
    {ERR_MULTIPLE_CLIENTS_CONNECTED, "indicates that the API was not able to reset the device."},
    {ERR_ADDRESS_NEVER_CLAIMED, "J1939 client never issued a protect address."},
    {ERR_WINDOW_HANDLE_REQUIRED, "returned if a notification was requested and no Window Handle"},
    {ERR_MESSAGE_NOT_SENT, "returned if blocking is used and the message was not sent."},
    {ERR_MAX_NOTIFY_EXCEEDED, "returned if notification is requested and no more handles are available."},
    {ERR_INI_FILE_NOT_IN_WIN_DIR, "The ini file specified is not in the windows directory."},
    {ERR_INI_SECTION_NOT_FOUND, "The section specified is not found in the ini file."},
    {ERR_INI_KEY_NOT_FOUND, "The key specified is not found in the ini file."},
    {ERR_INVALID_KEY_STRING, "there is no description available for the requested error code."},
    {ERR_DEVICE_NOT_SUPPORTED, "The device is not supported."},
    {ERR_INVALID_PORT_PARAM, "The port parameter is invalid."},
    {ERR_COMMAND_TIMED_OUT, "Command timed out."},
    {ERR_OS_NOT_SUPPORTED, "Operating system not supported."},
    {ERR_COMMAND_QUEUE_IS_FULL, "Command queue is full."},
    {ERR_CANNOT_SET_CAN_BAUDRATE, "Cannot set CAN baudrate."},
    {ERR_CANNOT_CLAIM_BROADCAST_ADDRESS, "Cannot claim broadcast address."},
    {ERR_OUT_OF_ADDRESS_RESOURCES, "There is no address for the resources."},
    {ERR_ADDRESS_RELEASE_FAILED, "The API was not able to release the requested address."},
    {ERR_COMM_DEVICE_IN_USE, "Comm device is in use."},
    {ERR_DATA_LINK_CONFLICT, "There is data link conflict."},
    {ERR_ADAPTER_NOT_RESPONDING, "Adapter is not responding."},
    {ERR_CAN_BAUD_SET_NONSTANDARD, "Another application already has the baud rate set non-standard."},
    {ERR_MULTIPLE_CONNECTIONS_NOT_ALLOWED_NOW, "multiple connections not allowed now."},
    {ERR_J1708_BAUD_SET_NONSTANDARD, "Another application already has the baud rate set non-standard."},
    {ERR_J1939_BAUD_SET_NONSTANDARD, "Another application already has the baud rate set non-standard."},
    {ERR_ISO15765_BAUD_SET_NONSTANDARD, "Another application already has the baud rate set non-standard."},
    {ERR_RP1210_INVALID_IOCTL_ID, "The identifier for the requested Ioctl operation is invalid."},
    {ERR_RP1210_NULL_PARAMETER, "NULL pointer supplied where a valid pointer is required."},
    {ERR_HARDWARE_NOT_SUPPORTED, "The API will return this value if hardware is not supported for that command."},
    {ERR_CANNOT_DETERMINE_BAUD_RATE, "Baud rate could not be determined."},
    {ERR_MESSAGE_TOO_SHORT, "indicates that the message being sought to be transmitted/read is too short."},
};

// The last-error text words these four more fully.
const ERROR_TEXT g_LastErrorTexts[] = {
    {ERR_INVALID_CLIENT_ID, "indicates that the identifier for the client that is being sought was invalid."},
    {ERR_INVALID_COMMAND, "indicates the command number/parameters associated are wrongly specified."},
    {ERR_CHANGE_MODE_FAILED, "indicates Change_1708_Mode was tried while multiple clients were connected."},
    {ERR_CODE_NOT_FOUND, "indicates that there is no description available for the requested error code."},
};

// Only the wording sounds like success: GetErrorText still answers false with it, and GetErrorMsg
// then answers ERR_CODE_NOT_FOUND.
const char* const kNoErrorText = "indicates no error";
const char* const kUndefinedText = "Undefined error";
constexpr int16_t kLastNoErrorCode = 127;

// N is deduced from the table passed in, so a row can be added to either table without a count to
// keep in step.
template <size_t N>
const char* LookUp(const ERROR_TEXT (&table)[N], int16_t sErrorCode)
{
    for (const ERROR_TEXT& entry : table) {
        if (entry.sErrorCode == sErrorCode) {
            return entry.pszText;
        }
    }
    // Null marks a code without a row and leaves the substitute to the caller: the fuller table
    // gives way to the general one, the general one to FallbackText.
    return nullptr;
}

const char* FallbackText(int16_t sErrorCode)
{
    // The code is signed, so both ends are tested: without a row, 0 and 127 give "indicates no
    // error", 128 and -1 give "Undefined error".
    return sErrorCode >= 0 && sErrorCode <= kLastNoErrorCode ? kNoErrorText : kUndefinedText;
}

}  // namespace

const char* FindErrorText(int16_t sErrorCode)
{
    // Searches the general table only; the fuller wordings are reached through
    // SetLastErrorCodeText alone.
    return LookUp(g_ErrorTexts, sErrorCode);
}

bool GetErrorText(int16_t sErrorCode, char* pszText)
{
    const char* pszFound = FindErrorText(sErrorCode);
    // FallbackText has a text for any code, so the copy below has a source in every case. pszFound
    // stays as it was, because the return value must still tell a real text from a substitute.
    const char* pszCopy = pszFound != nullptr ? pszFound : FallbackText(sErrorCode);
    // A null buffer only skips the copy; the answer still tells whether the code has a text.
    if (pszText != nullptr) {
        // The added 1 takes the terminator along; bytes of the buffer behind it keep their old
        // contents.
        std::memcpy(pszText, pszCopy, std::strlen(pszCopy) + 1);
    }
    return pszFound != nullptr;
}

void SetLastErrorCodeText(int16_t sErrorCode)
{
    // Two of the fuller wordings have 78 characters and need 79 bytes, one more than
    // RP1210_ERROR_TEXT_SIZE. They fit here because the last-error text holds 199 characters, but
    // they must not move into the general table at that buffer size.
    const char* pszText = LookUp(g_LastErrorTexts, sErrorCode);
    if (pszText == nullptr) {
        pszText = FindErrorText(sErrorCode);
    }
    // The text goes in as an argument of "%s" and not as the format itself, so a percent sign in a
    // table text would be copied and not read as a conversion.
    SetLastErrorText("%s", pszText != nullptr ? pszText : FallbackText(sErrorCode));
}

int16_t GetErrorMsg(int16_t sErrorCode, char* pszText)
{
    // GetErrorText accepts a null buffer and could answer true for it, so the null case has to be
    // refused before the call.
    if (pszText == nullptr) {
        return ERR_INVALID_COMMAND;
    }
    // ERR_CODE_NOT_FOUND has a row of its own, so asking for the text of that code answers
    // RP1210_NO_ERRORS.
    return GetErrorText(sErrorCode, pszText) ? RP1210_NO_ERRORS : ERR_CODE_NOT_FOUND;
}

int16_t GetLastErrorMsg(int16_t sErrorCode, int32_t* plSubErrorCode, char* pszText)
{
    // Stands before the call below, so that the sub-error code is written even when GetErrorMsg
    // refuses a null text buffer.
    if (plSubErrorCode != nullptr) {
        *plSubErrorCode = RP1210_NO_SUB_ERROR;
    }
    return GetErrorMsg(sErrorCode, pszText);
}
