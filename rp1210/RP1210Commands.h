// The handlers of RP1210_SendCommand's commands and what they share: the
// record of one command call, the channel operations the commands make, and
// the ids and parameters they use. The frame (RP1210CommandExports.cpp)
// checks client and argument against the command table, fills the record
// and calls the command's handler under the API mutex.
#pragma once

#include <cstdint>

#include "rp1210/RP1210Build.h"

class CProtocolBase;

// One command call. The frame has checked the client, the command's client
// groups and the argument size.
struct SCommandCall {
    int16_t nCommand;
    int16_t nClientID;
    CProtocolBase* pChannel;
    uint32_t ulProtocolID;
    const char* pszClientProtocol;  // the client's protocol string
    uint8_t* pucBytes;              // the command bytes (null when none are given)
    int16_t nSize;
    // The commands that wait for the adapter to know the channel's rate act
    // while this is false by doing nothing (the mailbox set never waits).
    bool bRateKnown;
    RP1210_COMMAND_SET eSet;  // the command set the command belongs to
    uint32_t* pulFilterID;    // receives a filter command's filter id (null from the exported form)
    bool bReturnedLine;       // the frame logs the "returned" line (cleared by commands that do not)
};

inline bool RateNotKnown(const SCommandCall& stCall)
{
    return !stCall.bRateKnown;
}

// Checks the command against the command table (number, the client's
// group, the argument) and runs its handler; the RP1210 code.
int16_t RunCommand(SCommandCall& stCall);

// The device's current rates of a device channel (0 while not known).
uint32_t CurrentChannelRate(uint32_t ulDeviceChannel, bool bDataPhase);

// The ids and parameters the commands hand to their channels.
enum : uint32_t {
    COMMAND_PARAM_DATA_RATE = 0x01,
    COMMAND_PARAM_LOOPBACK = 0x03,
    COMMAND_PARAM_CAN_MIXED_FORMAT = 0x8000,
    COMMAND_PARAM_DATA_PHASE_RATE = 0x805C,
    COMMAND_PARAM_FD_TX_DATA_LENGTH = 0x805D,
    COMMAND_PARAM_J1708_MODE = 0x10002,  // also the K-line configuration
    COMMAND_IOCTL_PROTECT_ADDRESS = 0x8009,
    COMMAND_IOCTL_RELEASE_ADDRESS = 0x10008,
    COMMAND_IOCTL_STOP_FLOW_CONTROL = 0x10106,
    COMMAND_PASS_FILTER = 1,
    COMMAND_FLOW_CONTROL_FILTER = 3,
    COMMAND_NO_BLOCK_LIMIT = 0xFFFFFFFF,
};

// ---- Channel operations of the commands (RP1210CommandExports.cpp) ------------
// SET_CONFIG of one parameter, as the layer's own request; the status.
uint32_t SetChannelConfig(CProtocolBase* pChannel, uint32_t ulParameter, uint32_t ulValue);
// The status of an ioctl without input and output, as the layer's own request.
uint32_t ChannelIoctl(CProtocolBase* pChannel, uint32_t ulIoctlID);
// The RP1210 code of a channel status for the commands without rows of their own.
int16_t CommandCode(uint32_t ulStatus);
// The byte of a 0/1 argument, or -1 when it is neither.
int OnOffByte(const SCommandCall& stCall);

// ---- Filters (RP1210FilterCommands.cpp) ----------------------------------------
int16_t CmdPassAll(SCommandCall& stCall);           // 3
int16_t CmdMessageFilter(SCommandCall& stCall);     // 4, 5, 7, 8, 9; mailbox set: 5, 8, 9, 401, 403
int16_t CmdHalvesFilter(SCommandCall& stCall);      // mailbox set: 4, 7, 10, 400, 402, 405
int16_t CmdRemoveFilter(SCommandCall& stCall);      // mailbox set: 11
int16_t CmdDiscardAll(SCommandCall& stCall);        // 17
int16_t CmdFilterType(SCommandCall& stCall);        // 24, 25, 26, 30, 32
int16_t CmdFlowControl(SCommandCall& stCall);       // 34
int16_t CmdClearFlowControl(SCommandCall& stCall);  // 35

// ---- Broadcast lists (RP1210BroadcastCommands.cpp) ------------------------------
int16_t CmdBroadcast(SCommandCall& stCall);  // 20 to 23, 33, 41, 42

// ---- The rest (RP1210CommandExports.cpp) ----------------------------------------
int16_t CmdResetDevice(SCommandCall& stCall);          // 0
int16_t CmdGenericDriver(SCommandCall& stCall);        // 14
int16_t CmdLineMode(SCommandCall& stCall);             // 15, 46
int16_t CmdEcho(SCommandCall& stCall);                 // 16
int16_t CmdMessageReceive(SCommandCall& stCall);       // 18
int16_t CmdProtectAddress(SCommandCall& stCall);       // 19
int16_t CmdInterpacketTime(SCommandCall& stCall);      // 27
int16_t CmdDisallowConnections(SCommandCall& stCall);  // 29
int16_t CmdReleaseAddress(SCommandCall& stCall);       // 31
int16_t CmdBaudChange(SCommandCall& stCall);           // 37, 38, 47, 305, 306
int16_t CmdFlushBuffers(SCommandCall& stCall);         // 39
int16_t CmdConnectionSpeed(SCommandCall& stCall);      // 45, 49
int16_t CmdGlobalStatus(SCommandCall& stCall);         // 48
int16_t CmdFDTxDataLength(SCommandCall& stCall);       // 50
int16_t CmdBlockTimeout(SCommandCall& stCall);         // 215
int16_t CmdDataPhaseChange(SCommandCall& stCall);      // 307, 308
