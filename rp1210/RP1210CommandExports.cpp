// RP1210_SendCommand: the frame that checks a command against the command
// table and hands it to its handler, the channel operations the handlers
// share, and the commands that are neither filters nor broadcast lists.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/J2534Defs.h"
#include "common/LogCall.h"
#include "common/rp1210/ProtocolBase.h"
#include "common/rp1210/ProtocolManager.h"
#include "device/rp1210/DeviceBase.h"
#include "rp1210/BusSharing.h"
#include "rp1210/CommandTable.h"
#include "rp1210/ErrorText.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/ProtocolString.h"
#include "rp1210/RP1210Build.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Commands.h"
#include "rp1210/RP1210Main.h"
#include "rp1210/StatusTranslation.h"

namespace {

// Runs one RP1210 client command from the exported call down to the channel. SendCommand logs the
// call, enters the frame, checks the client and gathers what a handler needs into one
// SCommandCall; RunCommand then finds the table row, checks client group and argument, and calls
// the row's handler. Handlers act on the channel through the small ioctl helpers or on the
// process-wide records in theApp, and answer an RP1210 code. A handler that clears bReturnedLine
// makes SendCommand end through frame.Leave instead of frame.Finish.
const char* const kSource = "RP1210Main";
const char* const kFunction = "RP1210_SendCommand()";

enum : size_t {
    PROTECT_ADDRESS_BYTES = 9,  // of the 10 bytes of Protect_J1939_Address
    SPEED_TEXT_SIZE = 17,
    LOGGED_COMMAND_BYTES = 15,  // the command bytes the start lines show
};

// Subtracted from a client's protocol id to get its channel index: 0x9902 gives 2.
enum : uint32_t {
    FIRST_ISO15765FD_PROTOCOL = 0x9900,
};

enum : int16_t {
    CMD_J1939_BAUD = 37,
    CMD_ISO15765_BAUD = 38,
    CMD_CONNECTION_SPEED = 45,
    CMD_CAN_BAUD = 47,
    CMD_J1708_BAUD = 305,
    CMD_J1850_BAUD = 306,
    CMD_CANFD_DATA_PHASE_BAUD = 307,
};

// The rate code that a client of a fixed-rate bus must give.
struct SFixedRateBus {
    const char* pszPrefix;
    uint8_t ucCode;
};

// Matched by prefix in RequestedBusRate; a client whose protocol text starts with one of these may
// name only the code beside it.
const SFixedRateBus g_FixedRateBuses[] = {
    {"PTCAN", 8},
    {"J2284", 6},
    {"IESCAN", 6},
};

// Wraps the caller's bytes without copying them, so the channel works directly on the client's
// buffer. The count is taken as given; the buffer must hold that many bytes.
uint32_t ByteArrayIoctl(CProtocolBase* pChannel, uint32_t ulIoctlID, uint8_t* pucBytes, size_t nBytes)
{
    SBYTE_ARRAY stArray = {};
    stArray.ulNumOfBytes = static_cast<uint32_t>(nBytes);
    stArray.pucBytePtr = pucBytes;
    return pChannel->vIoctl(ulIoctlID, &stArray, nullptr, true);
}

}  // namespace

// ---- The channel operations of the commands ------------------------------------------------

uint32_t CurrentChannelRate(uint32_t ulDeviceChannel, bool bDataPhase)
{
    // 0 stands for "no rate": SendCommand reads it as a rate not yet known, and CmdConnectionSpeed
    // prints it as "0".
    if (g_pDevice == nullptr) {
        return 0;
    }
    return bDataPhase ? g_pDevice->vGetCurrentDataPhaseRate(ulDeviceChannel)
                      : g_pDevice->vGetCurrentRate(ulDeviceChannel);
}

// Sets a single parameter by building a one-entry list on the stack. The status is the channel's
// own, so handlers pass it through CommandCode before answering the client.
uint32_t SetChannelConfig(CProtocolBase* pChannel, uint32_t ulParameter, uint32_t ulValue)
{
    SCONFIG stConfig = {ulParameter, ulValue};
    SCONFIG_LIST stList = {};
    stList.ulNumOfParams = 1;
    stList.pConfigPtr = &stConfig;
    return pChannel->vIoctl(SET_CONFIG, &stList, nullptr, true);
}

uint32_t ChannelIoctl(CProtocolBase* pChannel, uint32_t ulIoctlID)
{
    return pChannel->vIoctl(ulIoctlID, nullptr, nullptr, true);
}

int16_t CommandCode(uint32_t ulStatus)
{
    return RP1210StatusCode(RP1210_STATUS_TABLE::SEND_COMMAND, ulStatus);
}

// Gives 0 or 1, or -1 when the byte is missing or larger than 1. Callers must test for a negative
// result before using it as a value; bytes after the first are ignored.
int OnOffByte(const SCommandCall& stCall)
{
    if (stCall.pucBytes == nullptr || stCall.nSize < 1 || stCall.pucBytes[0] > 1) {
        return -1;
    }
    return stCall.pucBytes[0];
}

// ---- Commands on the channel ----------------------------------------------------------------

int16_t CmdGenericDriver(SCommandCall& stCall)
{
    stCall.bReturnedLine = false;
    return ERR_COMMAND_NOT_SUPPORTED;
}

// The parameter runs opposite to the client's byte: byte 0 sets 1, byte 1 sets 0.
int16_t CmdLineMode(SCommandCall& stCall)
{
    const int nMode = OnOffByte(stCall);
    if (nMode < 0) {
        return ERR_INVALID_COMMAND;
    }
    return CommandCode(SetChannelConfig(stCall.pChannel, COMMAND_PARAM_J1708_MODE, nMode == 0 ? 1 : 0));
}

int16_t CmdEcho(SCommandCall& stCall)
{
    const int nEcho = OnOffByte(stCall);
    if (nEcho < 0) {
        return ERR_INVALID_COMMAND;
    }
    // A CAN-bus client whose rate is not yet known gets success, but the channel's loopback
    // setting stays as it was. Other clients go straight to the channel.
    if (IsClientInGroups(COMMAND_CLIENTS_CAN_BUS, stCall.ulProtocolID) && RateNotKnown(stCall)) {
        return RP1210_NO_ERRORS;
    }
    return CommandCode(SetChannelConfig(stCall.pChannel, COMMAND_PARAM_LOOPBACK, static_cast<uint32_t>(nEcho)));
}

int16_t CmdMessageReceive(SCommandCall& stCall)
{
    const int nReceive = OnOffByte(stCall);
    if (nReceive < 0) {
        return ERR_INVALID_COMMAND;
    }
    // Switches reception in the channel object itself, with no ioctl, so there is no status to
    // translate.
    stCall.pChannel->SetRxEnabled(static_cast<uint32_t>(nReceive));
    return RP1210_NO_ERRORS;
}

// While the rate is unknown this answers success without claiming the address. Otherwise the
// status goes through the PROTECT_ADDRESS table, not the SEND_COMMAND table that CommandCode uses,
// so the two must not be swapped.
int16_t CmdProtectAddress(SCommandCall& stCall)
{
    if (RateNotKnown(stCall)) {
        return RP1210_NO_ERRORS;
    }
    const uint32_t ulStatus =
        ByteArrayIoctl(stCall.pChannel, COMMAND_IOCTL_PROTECT_ADDRESS, stCall.pucBytes, PROTECT_ADDRESS_BYTES);
    return RP1210StatusCode(RP1210_STATUS_TABLE::PROTECT_ADDRESS, ulStatus);
}

// Accepts only zero bytes and changes nothing on the channel: 0,0 succeeds, 0,5 is refused. A size
// of 0 skips the loop and succeeds.
int16_t CmdInterpacketTime(SCommandCall& stCall)
{
    for (int16_t i = 0; i < stCall.nSize; ++i) {
        if (stCall.pucBytes[i] != 0) {
            return ERR_INVALID_COMMAND;
        }
    }
    return RP1210_NO_ERRORS;
}

int16_t CmdReleaseAddress(SCommandCall& stCall)
{
    if (RateNotKnown(stCall)) {
        return RP1210_NO_ERRORS;
    }
    return CommandCode(ByteArrayIoctl(stCall.pChannel, COMMAND_IOCTL_RELEASE_ADDRESS, stCall.pucBytes, 1));
}

// The transmit queue is cleared first; if that fails, the receive queue is left untouched and the
// first failure is answered.
int16_t CmdFlushBuffers(SCommandCall& stCall)
{
    const uint32_t ulStatus = ChannelIoctl(stCall.pChannel, CLEAR_TX_QUEUE);
    if (ulStatus != STATUS_NOERROR) {
        return CommandCode(ulStatus);
    }
    return CommandCode(ChannelIoctl(stCall.pChannel, CLEAR_RX_QUEUE));
}

int16_t CmdConnectionSpeed(SCommandCall& stCall)
{
    CProtocolBase* pChannel = stCall.pChannel;
    uint32_t ulRate = 0;
    // Command 45 reports the bus rate, any other command routed here the data phase rate. The
    // connect rate is used as it stands unless it is the autobaud marker, which is no real rate
    // and must be replaced by the current one.
    if (stCall.nCommand == CMD_CONNECTION_SPEED) {
        ulRate = pChannel->GetConnectBaudRate();
        if (ulRate == PROTOCOL_AUTOBAUD) {
            // Detected by the adapter: the rate it found.
            ulRate = CurrentChannelRate(pChannel->GetDeviceChannel(), false);
        }
    } else {
        ulRate = CurrentChannelRate(pChannel->GetDeviceChannel(), true);
    }
    char* pszText = reinterpret_cast<char*>(stCall.pucBytes);
    // The answer overwrites the client's command bytes as decimal text with a closing zero: 500000
    // takes seven bytes. The limit is SPEED_TEXT_SIZE, not the size the client declared, so the
    // client's buffer must have the room.
    std::snprintf(pszText, SPEED_TEXT_SIZE, "%d", static_cast<int>(ulRate));
    LogMainTrace(kSource, kFunction, TRACE_COMMENT, "%s", pszText);
    return RP1210_NO_ERRORS;
}

int16_t CmdBlockTimeout(SCommandCall& stCall)
{
    stCall.pChannel->SetBlockTimeout(BlockTimeoutOfBytes(stCall.pucBytes[0], stCall.pucBytes[1]));
    return RP1210_NO_ERRORS;
}

// ---- Commands on the process's records ------------------------------------------------------

int16_t CmdResetDevice(SCommandCall& stCall)
{
    // Only a count of exactly 1 goes on, because the disconnect below would otherwise take other
    // clients' connections away.
    if (theApp.m_ulClientCount.load() != 1) {
        SetLastErrorCodeText(ERR_MULTIPLE_CLIENTS_CONNECTED);
        stCall.bReturnedLine = false;
        return ERR_MULTIPLE_CLIENTS_CONNECTED;
    }
    // The one client is the caller: it leaves as a disconnect lets it.
    DisconnectAllClients();
    return RP1210_NO_ERRORS;
}

int16_t CmdDisallowConnections(SCommandCall& stCall)
{
    // With several clients the flag can't be newly set, but once it is set, repeating the command
    // succeeds whatever the count.
    if (theApp.m_ulClientCount.load() > 1 && theApp.m_bDisallowConnections == 0) {
        return ERR_MULTIPLE_CLIENTS_CONNECTED;
    }
    theApp.m_bDisallowConnections = 1;
    return RP1210_NO_ERRORS;
}

int16_t CmdGlobalStatus(SCommandCall& stCall)
{
    // A value, not a failure: logged as a success is.
    const int16_t nStatus = theApp.m_bDevice160 != 0 ? 1 : 0;
    LogMainTrace(kSource, kFunction, TRACE_COMMENT, "returned 0x%02X", static_cast<unsigned>(nStatus));
    stCall.bReturnedLine = false;
    return nStatus;
}

namespace {

// The new rate of a baud-change command, 0 for a code or value its bus
// refuses; *pnConflict the code of a conflict with the bus's other clients.
uint32_t RequestedBusRate(const SCommandCall& stCall, int16_t* pnConflict)
{
    // Byte 1 holds the rate code. J1850 is the exception: it reads bytes 1 and 2 as a 16-bit
    // value, low byte first, so A0 28 becomes 0x28A0, or 10400.
    const uint8_t ucCode = stCall.pucBytes[1];
    switch (stCall.nCommand) {
    case CMD_J1708_BAUD:
        *pnConflict = ERR_J1708_BAUD_SET_NONSTANDARD;
        return J1708RateOfCode(ucCode);
    case CMD_J1850_BAUD:
        *pnConflict = ERR_J1850_BAUD_SET_NONSTANDARD;
        return J1850RateOfValue(stCall.ulProtocolID,
                                static_cast<uint16_t>(stCall.pucBytes[1] | (stCall.pucBytes[2] << 8)));
    case CMD_J1939_BAUD:
        *pnConflict = ERR_J1939_BAUD_SET_NONSTANDARD;
        return RateOfCode(ucCode);
    case CMD_ISO15765_BAUD:
        *pnConflict = ERR_ISO15765_BAUD_SET_NONSTANDARD;
        break;
    default:
        *pnConflict = ERR_CAN_BAUD_SET_NONSTANDARD;
        break;
    }
    // A client of a fixed-rate bus may only name that bus's rate (the
    // mailbox set knows no fixed-rate bus).
    for (const SFixedRateBus& stBus : g_FixedRateBuses) {
        // Only the leading characters are compared, so text that continues after "J2284" matches
        // too. Such a client sending code 5 gets 0 here, which CmdBaudChange turns into
        // ERR_INVALID_COMMAND; code 6 passes on to RateOfCode.
        if (stCall.eSet == RP1210_COMMAND_SET::Application &&
            std::strncmp(stCall.pszClientProtocol, stBus.pszPrefix, std::strlen(stBus.pszPrefix)) == 0 &&
            ucCode != stBus.ucCode) {
            return 0;
        }
    }
    return RateOfCode(ucCode);
}

// Sets a rate of the client's bus after the conflict check, and records it
// once the channel took it.
int16_t ChangeBusRate(const SCommandCall& stCall, BUS_RATE eRate, uint32_t ulRate, int16_t nConflict,
                      uint32_t ulParameter)
{
    // The check and the later update work on this local set of records. An early return leaves
    // theApp unchanged, so a refused or failed change is never recorded as the bus's rate.
    SBusRecords stRecords = LoadBusRecords(theApp);
    const int16_t nCheck = CheckRateChange(stRecords, stCall.ulProtocolID, eRate, ulRate, nConflict);
    if (nCheck != RP1210_NO_ERRORS) {
        return nCheck;
    }
    const uint32_t ulStatus = SetChannelConfig(stCall.pChannel, ulParameter, ulRate);
    if (ulStatus != STATUS_NOERROR) {
        return CommandCode(ulStatus);
    }
    RecordRateChange(&stRecords, stCall.ulProtocolID, eRate, ulRate);
    StoreBusRecords(stRecords, &theApp);
    return RP1210_NO_ERRORS;
}

}  // namespace

int16_t CmdBaudChange(SCommandCall& stCall)
{
    // A starting value only: each branch of RequestedBusRate writes its own conflict code before
    // returning.
    int16_t nConflict = ERR_INVALID_COMMAND;
    const uint32_t ulRate = RequestedBusRate(stCall, &nConflict);
    if (ulRate == 0) {
        return ERR_INVALID_COMMAND;
    }
    // The CAN-family rates change only once the adapter knows the bus's rate.
    const bool bAlways = stCall.nCommand == CMD_J1708_BAUD || stCall.nCommand == CMD_J1850_BAUD;
    // Comes after the rate was decoded, so an invalid code is refused even while the rate is
    // unknown. A valid one is then answered with success, but neither set nor recorded.
    if (!bAlways && RateNotKnown(stCall)) {
        return RP1210_NO_ERRORS;
    }
    return ChangeBusRate(stCall, BUS_RATE::Bus, ulRate, nConflict, COMMAND_PARAM_DATA_RATE);
}

// Works like CmdBaudChange but for the data phase, and without waiting for a known bus rate. The
// command number only selects which conflict code a clash with other clients answers.
int16_t CmdDataPhaseChange(SCommandCall& stCall)
{
    const uint32_t ulRate = DataPhaseRateOfCode(stCall.pucBytes[1]);
    if (ulRate == 0) {
        return ERR_INVALID_COMMAND;
    }
    const int16_t nConflict =
        stCall.nCommand == CMD_CANFD_DATA_PHASE_BAUD ? ERR_CAN_BAUD_SET_NONSTANDARD : ERR_ISO15765_BAUD_SET_NONSTANDARD;
    return ChangeBusRate(stCall, BUS_RATE::DataPhase, ulRate, nConflict, COMMAND_PARAM_DATA_PHASE_RATE);
}

int16_t CmdFDTxDataLength(SCommandCall& stCall)
{
    const uint8_t ucLength = stCall.pucBytes[0];
    if (!IsISO15765FDTxDataLength(ucLength)) {
        return ERR_INVALID_COMMAND;
    }
    // The command serves the ISO 15765 FD ids of the four channels only.
    const uint32_t ulChannel = stCall.ulProtocolID - FIRST_ISO15765FD_PROTOCOL;
    // The subtraction is unsigned, so an id below 0x9900 wraps to a huge number and this one
    // comparison refuses ids on both sides of the range.
    if (ulChannel >= RP1210_CAN_CHANNELS) {
        return ERR_INVALID_COMMAND;
    }
    // A reference into theApp, so the assignment at the end updates the shared record. It is
    // written only after the channel accepted the length.
    uint32_t& ulRecorded = theApp.m_ulISO15765FDTxDataLength[ulChannel];
    // Clients sharing a channel share one length: with two clients and 8 recorded, a request for
    // 64 is refused and 8 is accepted. A sole client may change it freely.
    if (theApp.m_ulISO15765FDClients[ulChannel] > 1 && ulRecorded != ucLength) {
        return ERR_INVALID_COMMAND;
    }
    const uint32_t ulStatus = SetChannelConfig(stCall.pChannel, COMMAND_PARAM_FD_TX_DATA_LENGTH, ucLength);
    if (ulStatus != STATUS_NOERROR) {
        return CommandCode(ulStatus);
    }
    ulRecorded = ucLength;
    return RP1210_NO_ERRORS;
}

// ---- The frame --------------------------------------------------------------------------------

int16_t RunCommand(SCommandCall& stCall)
{
    const SCommandRow* pRow = FindCommandRow(stCall.eSet, stCall.nCommand);
    if (pRow == nullptr) {
        return ERR_INVALID_COMMAND;
    }
    if (!IsClientInGroups(pRow->ulClients, stCall.ulProtocolID)) {
        return ERR_INVALID_CLIENT_ID;
    }
    const int16_t nArgument = CheckCommandArgument(*pRow, stCall.ulProtocolID, stCall.pucBytes, stCall.nSize);
    if (nArgument != RP1210_NO_ERRORS) {
        return nArgument;
    }
    return pRow->pfnHandler(stCall);
}

int16_t SendCommand(int16_t nCommandNumber, int16_t nClientID, char* pchClientCommand, int16_t nMessageSize,
                    uint32_t* pulFilterID)
{
    CRP1210Frame frame(kFunction);
    frame.Log(TRACE_COMMENT, "Start Protocol %d IoctlID %d nClientID %d nMessageSize %d",
              static_cast<int>(ClientProtocolID(nClientID)), nCommandNumber, nClientID, nMessageSize);
    if (pchClientCommand != nullptr && nMessageSize > 0) {
        // Each byte takes three characters, and snprintf's closing zero is overwritten by the next
        // byte. At the limit of 15 bytes the last one starts at offset 42 and its zero lands at
        // 45, inside the 49 characters.
        char szBytes[LOGGED_COMMAND_BYTES * 3 + 4] = {};
        const size_t nShown = std::min<size_t>(static_cast<size_t>(nMessageSize), LOGGED_COMMAND_BYTES);
        for (size_t i = 0; i < nShown; ++i) {
            std::snprintf(szBytes + i * 3, 4, "%02X ",
                          static_cast<unsigned>(static_cast<uint8_t>(pchClientCommand[i])));
        }
        frame.Log(TRACE_DATA, "%s%s", szBytes, static_cast<size_t>(nMessageSize) >= LOGGED_COMMAND_BYTES ? "..." : "");
    }
    // The start lines are logged before this, so a call that can't enter still leaves a trace. It
    // returns directly, without Finish.
    if (!frame.Enter()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    const int16_t nValid = ClientCheck(nClientID, CHECK_DEVICE_CONNECTED);
    if (nValid != RP1210_NO_ERRORS) {
        return frame.Finish(nValid);
    }
    // Both client checks come before SCommandCall is filled, since the client ID indexes theApp's
    // protocol texts and the channel pointer is used right away.
    if (ClientCheck(nClientID, CHECK_NOT_NULL_PROTOCOL) != RP1210_NO_ERRORS) {
        return frame.FinishClient(nClientID, ERR_INVALID_CLIENT_ID);
    }
    SCommandCall stCall = {};
    stCall.nCommand = nCommandNumber;
    stCall.nClientID = nClientID;
    stCall.pChannel = ClientChannel(nClientID);
    stCall.ulProtocolID = ClientProtocolID(nClientID);
    stCall.pszClientProtocol = theApp.m_szClientProtocol[nClientID];
    stCall.pucBytes = reinterpret_cast<uint8_t*>(pchClientCommand);
    stCall.nSize = nMessageSize;
    // Without the rate-known checks every command acts at once.
    const SRP1210Build& stBuild = RP1210Build();
    // In a build without these checks the flag is true and the device isn't asked. Otherwise a
    // current rate of 0 means not known, and several handlers then answer without acting.
    stCall.bRateKnown =
        !stBuild.bRateKnownChecks || CurrentChannelRate(stCall.pChannel->GetDeviceChannel(), false) != 0;
    stCall.eSet = stBuild.eCommandSet;
    stCall.pulFilterID = pulFilterID;
    // Set before the handler runs, so that only a handler that clears it, such as CmdGlobalStatus,
    // changes how the call ends.
    stCall.bReturnedLine = true;
    const int16_t nResult = RunCommand(stCall);
    if (!stCall.bReturnedLine) {
        return frame.Leave(nResult);
    }
    return frame.Finish(nResult);
}

KVX_LINKED int16_t KVX_API RP1210_SendCommand(int16_t nCommandNumber, int16_t nClientID, char* fpchClientCommand,
                                              int16_t nMessageSize)
{
    // The exported signature has no place for a filter ID, so handlers receive a null pulFilterID
    // on this path.
    return SendCommand(nCommandNumber, nClientID, fpchClientCommand, nMessageSize, nullptr);
}
