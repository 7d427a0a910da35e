// What the export files share: the answer through the frame, the device and
// channel checks in their fixed order, the channel table look-ups, and the
// message lines of the trace.
#pragma once

#include <cstdint>
#include <string>

#include "common/J2534Defs.h"
#include "j2534/ApiFrame.h"

class CProtocolBase;

// The most pins a connector has (the vehicle's 16-pin connector); the pin
// lines of a connect never read further into the caller's list.
constexpr uint32_t kMaxConnectorPins = 16;
// The protocol that runs without the raised timer resolution.
constexpr uint32_t kGMUARTProtocol = 0x8009;
// Data bytes shown per traced message.
constexpr uint32_t kTracedMessageBytes = 15;

// Refuses (or answers) through the frame: the text of the code (ERR_FAILED
// keeps the text of the layer that failed), the "returned" line, the release.
int32_t Answer(CApiFrame& frame, uint32_t ulResult);
// A success whose own "returned" line the caller wrote: text of
// STATUS_NOERROR, then the release.
int32_t AnswerLogged(CApiFrame& frame);

// The device checks of the channel exports: no device object answers
// ulNoDevice (ERR_INVALID_DEVICE_ID; ERR_DEVICE_NOT_OPEN for the logical-
// channel and select exports), a device that is not connected
// ERR_DEVICE_NOT_CONNECTED; STATUS_NOERROR when both pass.
uint32_t DeviceCheck(uint32_t ulNoDevice);
// ERR_INVALID_CHANNEL_ID when the id names no channel of the channel manager.
uint32_t ChannelCheck(uint32_t ulChannelID);
// The common checks of the channel exports in their order: the device
// (ERR_INVALID_DEVICE_ID, ERR_DEVICE_NOT_CONNECTED), then the channel id.
uint32_t DeviceAndChannelCheck(uint32_t ulChannelID);
// The channel object of a valid id; null for any other id.
CProtocolBase* ChannelObject(uint32_t ulChannelID);
// The protocol id that the channel was created for, for the trace lines; 0
// for an id that names no channel.
uint32_t ChannelProtocol(uint32_t ulChannelID);

// The first logical channel id, in entry order, in the logical-channel list
// of the physical channel that is not ulSkipChannelID; 0 when the channel
// has no object, no list or no such entry.
uint32_t FindLogicalChildChannel(uint32_t ulPhysicalChannelID, uint32_t ulSkipChannelID);
// The lowest channel id from 1 to 99, other than ulSkipChannelID, whose
// logical-channel list holds the logical channel; 0 when none.
uint32_t FindParentChannel(uint32_t ulLogicalChannelID, uint32_t ulSkipChannelID);

// A GM UART channel runs without the raised (1 ms) timer resolution: before
// such a channel is taken down, or an attempt is made, the resolution is
// raised again unless it is already.
void RaiseTimerResolutionFor(uint32_t ulChannelID);

// A message whose data do not fit its own buffer.
bool Overfilled(const PASSTHRU_MSG& msg);

unsigned long UL(uint32_t ulValue);
// The data bytes of a message as "%02X " each: at most ulMaxBytes of them,
// as many as fit a 120-character line, never past the message's buffer.
std::string HexBytes(const PASSTHRU_MSG& msg, uint32_t ulMaxBytes);
// The data line of a traced message: up to 15 bytes, never past the
// message's buffer, and "..." when it holds 15 bytes or more.
void LogMessageData(CApiFrame& frame, const PASSTHRU_MSG& msg);
