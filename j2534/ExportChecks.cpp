/*
 * Shared steps for functions that run in a CApiFrame: checking the device and channel, finding
 * channels related to each other, finishing the frame and tracing message bytes. The checks turn
 * the state of g_pDevice and g_ProtocolManager into a result code, which Answer can then log and
 * return. ChannelObject is the guarded way to a channel's object, and both searches between
 * physical and logical channels go through it. These functions take no lock of their own on the
 * shared globals.
 */
#include "j2534/ExportChecks.h"

#include <cstdio>
#include <vector>

#include "common/LogicalChannelList.h"
#include "common/ProtocolBase.h"
#include "common/ProtocolManager.h"
#include "device/DeviceBase.h"
#include "j2534/Globals.h"
#include "j2534/J2534Main.h"
#include "j2534/LastError.h"
#include "platform/Time.h"

// Finish releases the mutex, so work that needs the hold must be done before this call.
int32_t Answer(CApiFrame& frame, uint32_t ulResult)
{
    return static_cast<int32_t>(frame.Finish(ulResult));
}

// Sets the success text and releases without writing a "returned" line, unlike Answer.
int32_t AnswerLogged(CApiFrame& frame)
{
    SetLastErrorFromCode(STATUS_NOERROR);
    frame.Release();
    return STATUS_NOERROR;
}

// The caller picks the code for a missing device, while a device that exists but is not connected
// gets ERR_DEVICE_NOT_CONNECTED. The null test must come first because the second test calls into
// the object.
uint32_t DeviceCheck(uint32_t ulNoDevice)
{
    if (g_pDevice == nullptr) {
        return ulNoDevice;
    }
    if (!g_pDevice->vIsDeviceConnected(true)) {
        return ERR_DEVICE_NOT_CONNECTED;
    }
    return STATUS_NOERROR;
}

uint32_t ChannelCheck(uint32_t ulChannelID)
{
    return g_ProtocolManager.IsValidChannel(ulChannelID) ? STATUS_NOERROR : ERR_INVALID_CHANNEL_ID;
}

uint32_t DeviceAndChannelCheck(uint32_t ulChannelID)
{
    // The device is checked first, so its error wins when the channel is invalid too.
    const uint32_t ulCheck = DeviceCheck(ERR_INVALID_DEVICE_ID);
    return ulCheck != STATUS_NOERROR ? ulCheck : ChannelCheck(ulChannelID);
}

CProtocolBase* ChannelObject(uint32_t ulChannelID)
{
    // The id is validated before it indexes the array; callers must expect null.
    return g_ProtocolManager.IsValidChannel(ulChannelID) ? g_ProtocolManager.m_pProtocolObj[ulChannelID] : nullptr;
}

uint32_t ChannelProtocol(uint32_t ulChannelID)
{
    return g_ProtocolManager.IsValidChannel(ulChannelID) ? g_ProtocolManager.m_enProtocolID[ulChannelID] : 0;
}

// Answers the first listed child other than the skipped one: with children 5 and 6 and 5 skipped,
// it is 6. 0 means no such child, no list or no valid channel.
uint32_t FindLogicalChildChannel(uint32_t ulPhysicalChannelID, uint32_t ulSkipChannelID)
{
    const CProtocolBase* pChannel = ChannelObject(ulPhysicalChannelID);
    if (pChannel == nullptr || pChannel->GetLogicalChannelList() == nullptr) {
        return 0;
    }
    for (uint32_t ulChild : pChannel->GetLogicalChannelList()->ChannelIDs()) {
        if (ulChild != ulSkipChannelID) {
            return ulChild;
        }
    }
    return 0;
}

uint32_t FindParentChannel(uint32_t ulLogicalChannelID, uint32_t ulSkipChannelID)
{
    // Ids start at 1, which leaves 0 free to mean that no parent was found. The lowest matching id
    // wins.
    for (uint32_t ulChannelID = 1; ulChannelID <= PROTOCOL_MANAGER_MAX_ID; ++ulChannelID) {
        const CProtocolBase* pChannel = ulChannelID != ulSkipChannelID ? ChannelObject(ulChannelID) : nullptr;
        if (pChannel != nullptr && pChannel->GetLogicalChannelList() != nullptr &&
            pChannel->GetLogicalChannelList()->IsValidLogicalChannel(ulLogicalChannelID)) {
            return ulChannelID;
        }
    }
    return 0;
}

void RaiseTimerResolutionFor(uint32_t ulChannelID)
{
    // The range test protects the array access. The flag in theApp keeps a second channel from
    // raising the resolution again, since on Windows each timeBeginPeriod needs its own matching
    // end.
    if (ulChannelID >= 1 && ulChannelID <= PROTOCOL_MANAGER_MAX_ID &&
        g_ProtocolManager.m_enProtocolID[ulChannelID] == kGMUARTProtocol && !theApp.m_bTimerPeriodSet) {
        plat::TimeBeginPeriod(1);
        theApp.m_bTimerPeriodSet = true;
    }
}

bool Overfilled(const PASSTHRU_MSG& msg)
{
    return msg.ulDataSize > msg.ulDataBufferSize;
}

// Gives "%lu" the type it expects on platforms where uint32_t is not unsigned long.
unsigned long UL(uint32_t ulValue)
{
    return static_cast<unsigned long>(ulValue);
}

std::string HexBytes(const PASSTHRU_MSG& msg, uint32_t ulMaxBytes)
{
    char szLine[120] = {0};
    size_t nUsed = 0;
    if (msg.pucDataBuffer != nullptr) {
        // Stops at the smallest of the limit, the data size and the buffer size, so a message that
        // is Overfilled is not read past its buffer. Each byte takes three characters, and the
        // last test keeps room for the terminator: at most 39 bytes, or 117 characters, fit.
        for (uint32_t i = 0;
             i < ulMaxBytes && i < msg.ulDataSize && i < msg.ulDataBufferSize && nUsed + 3 < sizeof(szLine); ++i) {
            nUsed += static_cast<size_t>(
                std::snprintf(szLine + nUsed, sizeof(szLine) - nUsed, "%02X ", msg.pucDataBuffer[i]));
        }
    }
    return szLine;
}

void LogMessageData(CApiFrame& frame, const PASSTHRU_MSG& msg)
{
    if (msg.ulDataSize == 0 || msg.pucDataBuffer == nullptr) {
        return;
    }
    const char* pszMore = msg.ulDataSize >= kTracedMessageBytes ? "..." : "";
    // The temporary string lives until the whole Log call has ended, so its c_str() stays valid
    // there.
    frame.Log(TRACE_COMMENT, "%s%s", HexBytes(msg, kTracedMessageBytes).c_str(), pszMore);
}
