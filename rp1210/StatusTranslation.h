// The one place where the statuses of the channels, the channel manager and
// the device become the RP1210 codes of the exports: a table per export (or
// step of an export), with the code for every status the table does not list.
#pragma once

#include <cstdint>

// Which table translates a status.
enum class RP1210_STATUS_TABLE {
    CREATE_CHANNEL,           // RP1210_ClientConnect: CProtocolManager::CreateProtocolObject
    CLIENT_CONNECT,           // RP1210_ClientConnect: the channel's vConnect
    CLIENT_CONNECT_AUTOBAUD,  // the same, with autobaud in force
    CONNECT_DATA_PHASE_RATE,  // RP1210_ClientConnect: SET_CONFIG of the CAN FD data-phase rate
    CONNECT_MIXED_FORMAT,     // RP1210_ClientConnect: SET_CONFIG CAN_MIXED_FORMAT
    CLIENT_DISCONNECT,        // RP1210_ClientDisconnect (the client goes all the same)
    SEND_MESSAGE,             // RP1210_SendMessage
    READ_MESSAGE,             // RP1210_ReadMessage: negative codes
    SEND_COMMAND,             // RP1210_SendCommand, where a command has no rows of its own
    IOCTL,                    // RP1210_Ioctl: the channel's vIoctl
    VERSION,                  // versions, detailed version and serial number: the device
    READ_VBATT,               // RP1210_Ioctl READ_VBATT: the device's vIoctl
    PROTECT_ADDRESS,          // RP1210_SendCommand Protect_J1939_Address: the channel's address claim
    COUNT
};

// The RP1210 code of a status. STATUS_NOERROR answers RP1210_NO_ERRORS in
// every table; RP1210_ClientConnect and RP1210_ReadMessage then return the
// client id or the byte count instead.
int16_t RP1210StatusCode(RP1210_STATUS_TABLE eTable, uint32_t ulStatus);
