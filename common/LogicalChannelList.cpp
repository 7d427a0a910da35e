/*
 * Keeps a fixed table of logical channels that share one device channel, each with its addresses,
 * filter, timing parameters and two bounded message queues. CreateLogicalChannel sorts a request
 * by protocol, and for ISO15765 starts a flow control filter on the device before the entry is
 * stored. Incoming messages are matched by address in WriteToLogicalChannel and wait in the entry
 * until ReadFromLogicalChannel fetches them. An entry whose channel ID is 0 is free. The queue
 * lock guards the queues and the filling and clearing of entries, while the list of used UDP
 * source ports is shared by all instances in the process.
 */
#include "common/LogicalChannelList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/LastErrorText.h"
#include "common/PeriodicMsg.h"
#include "device/DeviceBase.h"

namespace {

const char kFile[] = "LogicalChannelList.cpp";

// Channels of these protocols are created without a descriptor, so CreateLogicalChannel tests for
// them before it looks at the descriptor pointer. Both ends of the range belong to it: 0x970B is
// accepted, 0x970C is not.
bool IsJ1939(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x800C || (ulProtocolID >= 0x9700 && ulProtocolID <= 0x970B);
}
// Channels of these two protocols reserve their source port in g_UDPSourcePorts; both disconnect
// paths use the same test to give the port back.
bool IsUDP(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x12000 || ulProtocolID == 0x12003;
}
// The two IDs differ in the descriptor they bring: LogIPDescriptor reads a four-byte remote
// address for 0x12001 and a sixteen-byte one for 0x12004.
bool IsTCPClient(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x12001 || ulProtocolID == 0x12004;
}
bool IsTCPServer(uint32_t ulProtocolID)
{
    return ulProtocolID == 0x12002 || ulProtocolID == 0x12005;
}

// Gate for WriteToLogicalChannel: a message with another protocol ID is refused before its address
// is compared. CreateLogicalChannel does not use this test; there ISO15765 is what remains after
// the other protocols have been sorted out.
bool IsISO15765Message(uint32_t ulProtocolID)
{
    switch (ulProtocolID) {
    case 6:
    case 0x8005:
    case 0x8007:
    case 0x8010:
    case 0x8012:
    case 0x9380:
        return true;
    default:
        return (ulProtocolID >= 0x9280 && ulProtocolID <= 0x928B) ||
               (ulProtocolID >= 0x9500 && ulProtocolID <= 0x950B) || (ulProtocolID >= 0x9900 && ulProtocolID <= 0x990B);
    }
}

// Accepts the bits 0x80 and 0x100 in each combination and nothing else. 0x40 is refused on the
// local side although the remote side takes it, so 0xC0 fails here and passes
// IsRemoteFlagsAllowed.
bool IsLocalFlagsAllowed(uint32_t ulFlags)
{
    return ulFlags == 0 || ulFlags == 0x80 || ulFlags == 0x100 || ulFlags == 0x180;
}
bool IsRemoteFlagsAllowed(uint32_t ulFlags)
{
    return (ulFlags & ~0x1C0u) == 0;  // 0, 0x40, 0x80, 0xC0, 0x100, 0x140, 0x180, 0x1C0
}

// Copies the bytes instead of casting the pointer, because a field inside a caller's descriptor
// need not be aligned for its type. The value is taken in the byte order of the host: the bytes 34
// 12 give 0x1234 on a little-endian machine. The caller must make sure that the descriptor reaches
// past nOffset.
uint16_t ReadU16(const void* pv, size_t nOffset)
{
    uint16_t us = 0;
    std::memcpy(&us, static_cast<const uint8_t*>(pv) + nOffset, sizeof(us));
    return us;
}
uint32_t ReadU32(const void* pv, size_t nOffset)
{
    uint32_t ul = 0;
    std::memcpy(&ul, static_cast<const uint8_t*>(pv) + nOffset, sizeof(ul));
    return ul;
}

// Makes a copy that no longer depends on the sender's buffer, so the message can wait in a queue
// after the sender has reused its memory. The stored protocol ID is replaced by
// LOGICAL_STORED_PROTOCOL, and that is also what a later read hands out.
SLogicalMsgCopy CopyForQueue(const PASSTHRU_MSG* pMsg)
{
    SLogicalMsgCopy copy;
    copy.stMsg = *pMsg;
    copy.stMsg.ulProtocolID = LOGICAL_STORED_PROTOCOL;
    if (pMsg->ulDataSize != 0 && pMsg->pucDataBuffer != nullptr) {
        copy.vecData.assign(pMsg->pucDataBuffer, pMsg->pucDataBuffer + pMsg->ulDataSize);
    } else {
        // A size without a buffer counts as no data. This keeps ulDataSize equal to the length of
        // vecData, which ReadFromLogicalChannel relies on when it copies from the vector.
        copy.stMsg.ulDataSize = 0;
    }
    copy.stMsg.pucDataBuffer = nullptr;  // the vector holds the data
    copy.stMsg.ulDataBufferSize = copy.stMsg.ulDataSize;
    return copy;
}

// Drops the oldest messages to make room, so a reader that falls behind loses old data and not the
// newest. After the push the queue holds at most LOGICAL_QUEUE_LIMIT messages. The caller must
// hold m_queueLock, since nothing is locked here.
void PushBounded(std::deque<SLogicalMsgCopy>& queue, SLogicalMsgCopy&& copy)
{
    while (queue.size() >= LOGICAL_QUEUE_LIMIT) {
        queue.pop_front();
    }
    queue.push_back(std::move(copy));
}

}  // namespace

// Source ports of the open UDP channels of all instances, so two lists cannot take the same port.
// The vector is allocated once and not deleted, which keeps it usable for a list that is destroyed
// late, during static destruction at program exit, and still removes its ports.
std::vector<uint16_t>& g_UDPSourcePorts = *new std::vector<uint16_t>();

// Stores the pointers without taking ownership. The entries are brought to their free state
// through ClearEntry because some fields do not start at 0, such as the filter ID with
// LOGICAL_NO_ID.
CLogicalChannelList::CLogicalChannelList(CDeviceBase* pDevice, uint32_t ulDeviceChannel, CPeriodicMsg* pPeriodicMsg,
                                         CTraceLogFile* pTraceLog)
    : m_pTraceLog(pTraceLog), m_pDevice(pDevice), m_pPeriodicMsg(pPeriodicMsg), m_ulDeviceChannel(ulDeviceChannel)
{
    for (uint32_t i = 0; i < LOGICAL_MAX_CHANNELS; ++i) {
        ClearEntry(i);
    }
}

// DisconnectAll still calls the device to stop filters and writes to the trace log, so both
// objects must outlive this list. It has to run before the lock is taken here, because it locks
// the same mutex itself for each entry it clears.
CLogicalChannelList::~CLogicalChannelList()
{
    DisconnectAll();
    std::lock_guard<std::mutex> guard(m_queueLock);
    for (auto& entry : m_aEntries) {
        entry.TxIndications.clear();
        entry.RxMessages.clear();
    }
}

// Traces a status and passes it through, so that a caller can log and leave in one return
// statement. STATUS_NOERROR is written as a comment line, another status as an error line.
uint32_t CLogicalChannelList::Returned(const char* pszFunction, uint32_t ulStatus)
{
    LogThrough(m_pTraceLog, kFile, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR,
               "returned 0x%02X", ulStatus);
    return ulStatus;
}

// ---- Entries -------------------------------------------------------------

int32_t CLogicalChannelList::FindFreeEntry() const
{
    for (uint32_t i = 0; i < LOGICAL_MAX_CHANNELS; ++i) {
        if (m_aEntries[i].ulChannelID == 0) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

bool CLogicalChannelList::IsFull() const
{
    return FindFreeEntry() < 0;
}

// Turns a channel ID into a table index, or -1. ID 0 is turned away first, since it marks free
// entries and the search would otherwise answer an unused slot as a valid channel.
int32_t CLogicalChannelList::FindEntry(uint32_t ulChannelID) const
{
    if (ulChannelID == 0) {
        return -1;
    }
    for (uint32_t i = 0; i < LOGICAL_MAX_CHANNELS; ++i) {
        if (m_aEntries[i].ulChannelID == ulChannelID) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

bool CLogicalChannelList::IsValidLogicalChannel(uint32_t ulChannelID) const
{
    return FindEntry(ulChannelID) >= 0;
}

std::vector<uint32_t> CLogicalChannelList::ChannelIDs() const
{
    std::vector<uint32_t> vecIDs;
    for (const LOGICAL_CHANNEL_ENTRY& entry : m_aEntries) {
        if (entry.ulChannelID != 0) {
            vecIDs.push_back(entry.ulChannelID);
        }
    }
    return vecIDs;
}

// Locks and resets one entry. Code that already holds m_queueLock must call ResetEntry instead,
// because a std::mutex must not be locked again by the thread that owns it.
void CLogicalChannelList::ClearEntry(uint32_t ulIndex)
{
    if (ulIndex >= LOGICAL_MAX_CHANNELS) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_queueLock);
    ResetEntry(m_aEntries[ulIndex]);
}

// Expects the caller to hold m_queueLock, or the receive path could be walking the queues while
// they are emptied. Setting ulChannelID to 0 is what frees the slot.
void CLogicalChannelList::ResetEntry(LOGICAL_CHANNEL_ENTRY& entry)
{
    entry.TxIndications.clear();
    entry.RxMessages.clear();
    entry.ulProtocolID = 0;
    entry.ulChannelID = 0;
    entry.ulFilterID = LOGICAL_NO_ID;
    entry.ulPeriodicID = LOGICAL_NO_ID;
    entry.ulBS = 0;
    // The two Tx values start at LOGICAL_TX_DEFAULT instead of 0, the special value that
    // CheckParamValue lets through for just these two parameters. GetConfig reports it until
    // SetConfig stores something else.
    entry.ulBSTx = LOGICAL_TX_DEFAULT;
    entry.ulSTmin = 0;
    entry.ulSTminTx = LOGICAL_TX_DEFAULT;
    entry.ulWftMax = 0;
    entry.ulParam2C = entry.ulParam2D = entry.ulParam2E = entry.ulParam2F = entry.ulParam30 = 0;
    entry.ulLocalTxFlags = 0;
    entry.ulRemoteTxFlags = 0;
    std::memset(entry.ucLocalAddress, 0, sizeof(entry.ucLocalAddress));
    std::memset(entry.ucRemoteAddress, 0, sizeof(entry.ucRemoteAddress));
    entry.usSourcePort = 0;
    entry.ulDeviceChannel = 0;
}

bool CLogicalChannelList::HasIPv4Channel() const
{
    return HasProtocol(0x8203);
}

bool CLogicalChannelList::HasIPv6Channel() const
{
    return HasProtocol(0x8204);
}

// Free entries are skipped by their channel ID. CreateLogicalChannel uses the answer to allow only
// one channel of 0x8203 and one of 0x8204 in this list at a time.
bool CLogicalChannelList::HasProtocol(uint32_t ulProtocolID) const
{
    for (const auto& entry : m_aEntries) {
        if (entry.ulChannelID != 0 && entry.ulProtocolID == ulProtocolID) {
            return true;
        }
    }
    return false;
}

// Gives the caller a snapshot of the settings without the queued messages: both queues of *pEntry
// come back empty, whatever they held before. When the channel is unknown or pEntry is null the
// answer is false and nothing is written.
bool CLogicalChannelList::GetEntry(uint32_t ulChannelID, LOGICAL_CHANNEL_ENTRY* pEntry) const
{
    const int32_t lIndex = FindEntry(ulChannelID);
    if (lIndex < 0 || pEntry == nullptr) {
        return false;
    }
    const LOGICAL_CHANNEL_ENTRY& entry = m_aEntries[lIndex];
    pEntry->ulProtocolID = entry.ulProtocolID;
    pEntry->ulChannelID = entry.ulChannelID;
    pEntry->ulFilterID = entry.ulFilterID;
    pEntry->ulPeriodicID = entry.ulPeriodicID;
    pEntry->ulBS = entry.ulBS;
    pEntry->ulBSTx = entry.ulBSTx;
    pEntry->ulSTmin = entry.ulSTmin;
    pEntry->ulSTminTx = entry.ulSTminTx;
    pEntry->ulWftMax = entry.ulWftMax;
    pEntry->ulParam2C = entry.ulParam2C;
    pEntry->ulParam2D = entry.ulParam2D;
    pEntry->ulParam2E = entry.ulParam2E;
    pEntry->ulParam2F = entry.ulParam2F;
    pEntry->ulParam30 = entry.ulParam30;
    pEntry->TxIndications.clear();
    pEntry->RxMessages.clear();
    pEntry->ulLocalTxFlags = entry.ulLocalTxFlags;
    pEntry->ulRemoteTxFlags = entry.ulRemoteTxFlags;
    std::memcpy(pEntry->ucLocalAddress, entry.ucLocalAddress, sizeof(entry.ucLocalAddress));
    std::memcpy(pEntry->ucRemoteAddress, entry.ucRemoteAddress, sizeof(entry.ucRemoteAddress));
    pEntry->usSourcePort = entry.usSourcePort;
    pEntry->ulDeviceChannel = entry.ulDeviceChannel;
    return true;
}

// Takes the first free entry, resets it and fills it in. Whether the channel ID is already in use
// is not checked here; CreateLogicalChannel has done that before. Without a descriptor the flags
// and both addresses stay zero as ResetEntry left them.
uint32_t CLogicalChannelList::Add(uint32_t ulProtocolID, uint32_t ulChannelID, uint32_t ulDeviceChannel,
                                  uint32_t ulFilterID, const ISO15765_CHANNEL_DESCRIPTOR* pDescriptor,
                                  uint16_t usSourcePort)
{
    const int32_t lIndex = FindFreeEntry();
    if (lIndex < 0) {
        return Returned("Add()", ERR_EXCEEDED_LIMIT);
    }
    // The entry is filled in one step against the receive path, which must
    // not see it in use with its addresses not yet set.
    std::lock_guard<std::mutex> guard(m_queueLock);
    LOGICAL_CHANNEL_ENTRY& entry = m_aEntries[lIndex];
    // ResetEntry and not ClearEntry, since the lock is already held at this point.
    ResetEntry(entry);
    entry.ulProtocolID = ulProtocolID;
    entry.ulChannelID = ulChannelID;
    entry.ulDeviceChannel = ulDeviceChannel;
    entry.ulFilterID = ulFilterID;
    entry.usSourcePort = usSourcePort;
    if (pDescriptor != nullptr) {
        entry.ulLocalTxFlags = pDescriptor->ulLocalTxFlags;
        entry.ulRemoteTxFlags = pDescriptor->ulRemoteTxFlags;
        // An extended address has one byte more than the four of a plain one. Each side is
        // measured by its own flags, so local may take 5 bytes while remote takes 4; the byte not
        // copied stays 0 from the reset.
        const size_t nLocal = (pDescriptor->ulLocalTxFlags & LOGICAL_ISO15765_EXT_ADDR) ? 5 : 4;
        const size_t nRemote = (pDescriptor->ulRemoteTxFlags & LOGICAL_ISO15765_EXT_ADDR) ? 5 : 4;
        std::memcpy(entry.ucLocalAddress, pDescriptor->aucLocalAddress, nLocal);
        std::memcpy(entry.ucRemoteAddress, pDescriptor->aucRemoteAddress, nRemote);
    }
    return STATUS_NOERROR;
}

// Reserves the port only after the entry has been stored, so a full table leaves no port behind
// that no channel would ever release. The uniqueness test belongs to the caller.
uint32_t CLogicalChannelList::AddUDP(uint32_t ulProtocolID, uint32_t ulChannelID, uint32_t ulDeviceChannel,
                                     uint16_t usSourcePort)
{
    const uint32_t ulResult = Add(ulProtocolID, ulChannelID, ulDeviceChannel, LOGICAL_NO_ID, nullptr, usSourcePort);
    if (ulResult == STATUS_NOERROR) {
        g_UDPSourcePorts.push_back(usSourcePort);
    }
    return ulResult;
}

// The filter ID goes into the entry together with the addresses, because a disconnect needs it to
// stop the filter on the device.
uint32_t CLogicalChannelList::AddISO15765(uint32_t ulProtocolID, uint32_t ulChannelID, uint32_t ulDeviceChannel,
                                          uint32_t ulFilterID, const ISO15765_CHANNEL_DESCRIPTOR* pDescriptor)
{
    return Add(ulProtocolID, ulChannelID, ulDeviceChannel, ulFilterID, pDescriptor);
}

// ---- Addresses -------------------------------------------------------------

bool CLogicalChannelList::AddressMatches(const uint8_t* pucAddress, bool bExtended, const PASSTHRU_MSG* pMsg)
{
    const uint32_t ulLength = bExtended ? 5 : 4;
    if (pMsg == nullptr || pMsg->pucDataBuffer == nullptr || pMsg->ulDataSize < ulLength) {
        return false;
    }
    return std::memcmp(pucAddress, pMsg->pucDataBuffer, ulLength) == 0;
}

// Tests both new addresses against both sides of each used entry, so a new remote address also
// clashes with an existing local one. If one channel has 00 00 07 E0 as its local address, a new
// flow control address 00 00 07 E0 with the same address flags is refused. Both pointers must be
// valid, as their flags are read before AddressMatches looks for null.
bool CLogicalChannelList::IsUniqueAddress(const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl) const
{
    static constexpr uint32_t ulBits = LOGICAL_ISO15765_EXT_ADDR | LOGICAL_CAN_29BIT;
    auto clashes = [](uint32_t ulSideFlags, const uint8_t* pucAddress, const PASSTHRU_MSG* pMsg) {
        // Equal bytes only count as the same address when the extended-address and 29-bit flags
        // agree as well. Differences in other flag bits are ignored.
        if ((ulSideFlags & ulBits) != (pMsg->ulTxFlags & ulBits)) {
            return false;
        }
        return AddressMatches(pucAddress, (ulSideFlags & LOGICAL_ISO15765_EXT_ADDR) != 0, pMsg);
    };
    for (const auto& entry : m_aEntries) {
        if (entry.ulChannelID == 0) {
            continue;  // a free entry holds no address
        }
        if (clashes(entry.ulLocalTxFlags, entry.ucLocalAddress, pPattern) ||
            clashes(entry.ulLocalTxFlags, entry.ucLocalAddress, pFlowControl) ||
            clashes(entry.ulRemoteTxFlags, entry.ucRemoteAddress, pPattern) ||
            clashes(entry.ulRemoteTxFlags, entry.ucRemoteAddress, pFlowControl)) {
            return false;
        }
    }
    return true;
}

// The two directions search differently. For a remote address only the channel ulChannelID is
// considered, while a local address is looked for in all used entries and ulChannelID plays no
// part. The number of bytes compared follows the flags of the message, not those of the entry.
bool CLogicalChannelList::IsAddressInUse(const PASSTHRU_MSG* pMsg, bool bRemote, uint32_t ulChannelID) const
{
    if (pMsg == nullptr) {
        return false;
    }
    const bool bExtended = (pMsg->ulTxFlags & LOGICAL_ISO15765_EXT_ADDR) != 0;
    for (const auto& entry : m_aEntries) {
        if (entry.ulChannelID == 0) {
            continue;
        }
        if (bRemote) {
            if (entry.ulChannelID == ulChannelID && AddressMatches(entry.ucRemoteAddress, bExtended, pMsg)) {
                return true;
            }
        } else if (AddressMatches(entry.ucLocalAddress, bExtended, pMsg)) {
            return true;
        }
    }
    return false;
}

// Erases one occurrence, which is enough because CreateLogicalChannel refuses a port that is
// already listed. A port that is not in the list is ignored.
void CLogicalChannelList::RemoveUDPPort(uint16_t usPort)
{
    auto it = std::find(g_UDPSourcePorts.begin(), g_UDPSourcePorts.end(), usPort);
    if (it != g_UDPSourcePorts.end()) {
        g_UDPSourcePorts.erase(it);
    }
}

// ---- Create and disconnect ---------------------------------------------------

void CLogicalChannelList::LogIPDescriptor(const void* pvDescriptor, uint32_t ulProtocolID)
{
    const char* pszFunction = "CreateLogicalChannel()";
    if (ulProtocolID == 0x8203) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "AddressType is %lu",
                   static_cast<unsigned long>(ReadU32(pvDescriptor, 0)));
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "TimeoutMs is %lu",
                   static_cast<unsigned long>(ReadU32(pvDescriptor, 4)));
        LogAddress("IP4HostAddress ", pvDescriptor, 8, false);
    } else if (ulProtocolID == 0x8204) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "AddressType is %lu",
                   static_cast<unsigned long>(ReadU32(pvDescriptor, 0)));
        LogAddress("IP6Address ", pvDescriptor, 4, true);
    } else if (IsTCPClient(ulProtocolID)) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "LocalPort is %lu",
                   static_cast<unsigned long>(ReadU16(pvDescriptor, 0)));
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "RemotePort is %lu",
                   static_cast<unsigned long>(ReadU16(pvDescriptor, 2)));
        if (ulProtocolID == 0x12001) {
            LogAddress("IP4RemoteAddress ", pvDescriptor, 4, false);
        } else {
            LogAddress("IP6RemoteAddress ", pvDescriptor, 4, true);
        }
    }
}

void CLogicalChannelList::LogAddress(const char* pszName, const void* pvDescriptor, size_t nOffset, bool bIPv6)
{
    // IPv4: four bytes "%02X "; IPv6: eight 16-bit groups "%04X ".
    char szText[128] = {};
    // snprintf answers the length the text would have had, so iPos could pass the end of the
    // buffer; the loop condition stops before such a value is used as an offset. The longest text
    // from the present callers is 17 characters of name plus 8 groups of 5, 57 in all.
    int iPos = std::snprintf(szText, sizeof(szText), "%s", pszName);
    const size_t nItems = bIPv6 ? 8 : 4;
    for (size_t i = 0; i < nItems && iPos > 0 && static_cast<size_t>(iPos) < sizeof(szText); ++i) {
        const unsigned uValue =
            bIPv6 ? ReadU16(pvDescriptor, nOffset + 2 * i) : static_cast<const uint8_t*>(pvDescriptor)[nOffset + i];
        iPos +=
            std::snprintf(szText + iPos, sizeof(szText) - static_cast<size_t>(iPos), bIPv6 ? "%04X " : "%02X ", uValue);
    }
    LogThrough(m_pTraceLog, kFile, "CreateLogicalChannel()", TRACE_COMMENT, "%s", szText);
}

// The caller chooses the channel ID and passes it in through pulChannelID; it is only read here.
// The protocol decides the rest: J1939 needs no descriptor, the IP protocols read theirs by
// offset, and all remaining IDs are handled as ISO15765. In each branch a full table is noticed
// before Add is called, so that refusal is traced once, at the end.
uint32_t CLogicalChannelList::CreateLogicalChannel(const void* pvDescriptor, uint32_t ulProtocolID,
                                                   uint32_t* pulChannelID, uint32_t ulDeviceChannel)
{
    const char* pszFunction = "CreateLogicalChannel()";
    LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "ProtocolID is %d", static_cast<int>(ulProtocolID));
    if (pulChannelID == nullptr || *pulChannelID == 0) {
        return Returned(pszFunction, pulChannelID == nullptr ? ERR_NULL_PARAMETER : ERR_INVALID_CHANNEL_ID);
    }
    const uint32_t ulChannelID = *pulChannelID;
    // Channel IDs must stay unique, since FindEntry answers the first match and a second entry
    // with the same ID could not be reached.
    if (IsValidLogicalChannel(ulChannelID)) {
        return Returned(pszFunction, ERR_CHANNEL_IN_USE);
    }
    uint32_t ulResult = STATUS_NOERROR;
    if (IsJ1939(ulProtocolID)) {
        ulResult = IsFull() ? ERR_EXCEEDED_LIMIT : Add(ulProtocolID, ulChannelID, ulDeviceChannel);
    } else if (ulProtocolID == 0x8203 || ulProtocolID == 0x8204 || IsUDP(ulProtocolID) || IsTCPClient(ulProtocolID) ||
               IsTCPServer(ulProtocolID)) {
        if (pvDescriptor == nullptr) {
            return Returned(pszFunction, ERR_NULL_PARAMETER);
        }
        if (ulProtocolID == 0x8203) {
            LogIPDescriptor(pvDescriptor, ulProtocolID);
            // A second channel of this protocol gets the same status as a full table; the caller
            // cannot tell the two cases apart from the result.
            ulResult =
                (IsFull() || HasIPv4Channel()) ? ERR_EXCEEDED_LIMIT : Add(ulProtocolID, ulChannelID, ulDeviceChannel);
        } else if (ulProtocolID == 0x8204) {
            LogIPDescriptor(pvDescriptor, ulProtocolID);
            ulResult =
                (IsFull() || HasIPv6Channel()) ? ERR_EXCEEDED_LIMIT : Add(ulProtocolID, ulChannelID, ulDeviceChannel);
        } else if (IsUDP(ulProtocolID)) {
            // The source port is the first 16-bit value of the descriptor. Besides the trace it is
            // needed for the uniqueness test and is kept in the entry, so that the disconnect
            // knows which port to release.
            const uint16_t usPort = ReadU16(pvDescriptor, 0);
            LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "SourcePort is %lu",
                       static_cast<unsigned long>(usPort));
            if (IsFull()) {
                ulResult = ERR_EXCEEDED_LIMIT;
            } else if (std::find(g_UDPSourcePorts.begin(), g_UDPSourcePorts.end(), usPort) != g_UDPSourcePorts.end()) {
                // Leaves at once because the refusal has been traced here under the name
                // StartFilter(); the common exit below would trace it a second time.
                return Returned("StartFilter()", ERR_NOT_UNIQUE);
            } else {
                ulResult = AddUDP(ulProtocolID, ulChannelID, ulDeviceChannel, usPort);
            }
        } else if (IsTCPClient(ulProtocolID)) {
            LogIPDescriptor(pvDescriptor, ulProtocolID);
            ulResult = IsFull() ? ERR_EXCEEDED_LIMIT : Add(ulProtocolID, ulChannelID, ulDeviceChannel);
        } else {
            LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "LocalPort is %lu",
                       static_cast<unsigned long>(ReadU16(pvDescriptor, 0)));
            ulResult = IsFull() ? ERR_EXCEEDED_LIMIT : Add(ulProtocolID, ulChannelID, ulDeviceChannel);
        }
    } else {
        // Reached for each protocol ID not recognised above. The descriptor is then read as an
        // ISO15765 one, so it must not be null.
        if (pvDescriptor == nullptr) {
            return Returned(pszFunction, ERR_NULL_PARAMETER);
        }
        ulResult = CreateISO15765(static_cast<const ISO15765_CHANNEL_DESCRIPTOR*>(pvDescriptor), ulProtocolID,
                                  ulChannelID, ulDeviceChannel);
    }
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "returned 0x%02X *ulChannelId=%lu", STATUS_NOERROR,
               static_cast<unsigned long>(ulChannelID));
    return STATUS_NOERROR;
}

// Validates the flags, builds the three messages of a flow control filter from the two addresses,
// starts the filter and stores the entry. The local address becomes the pattern and the remote
// address the flow control message. pDescriptor must not be null, which the caller has checked.
uint32_t CLogicalChannelList::CreateISO15765(const ISO15765_CHANNEL_DESCRIPTOR* pDescriptor, uint32_t ulProtocolID,
                                             uint32_t ulChannelID, uint32_t ulDeviceChannel)
{
    const char* pszFunction = "CreateLogicalChannel()";
    const bool bLocalExt = (pDescriptor->ulLocalTxFlags & LOGICAL_ISO15765_EXT_ADDR) != 0;
    const bool bRemoteExt = (pDescriptor->ulRemoteTxFlags & LOGICAL_ISO15765_EXT_ADDR) != 0;
    auto logSide = [this, pszFunction](const char* pszSide, uint32_t ulFlags, const uint8_t* puc, bool bExt) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "%s", pszSide);
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "TxFlags is %x", ulFlags);
        if (bExt) {
            LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "%02X %02X %02X %02X %02X", puc[0], puc[1],
                       puc[2], puc[3], puc[4]);
        } else {
            LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "%02X %02X %02X %02X", puc[0], puc[1], puc[2],
                       puc[3]);
        }
    };
    logSide("Local", pDescriptor->ulLocalTxFlags, pDescriptor->aucLocalAddress, bLocalExt);
    logSide("Remote", pDescriptor->ulRemoteTxFlags, pDescriptor->aucRemoteAddress, bRemoteExt);

    // Checked after the trace lines, so that the log shows the flags that led to the refusal.
    if (!IsLocalFlagsAllowed(pDescriptor->ulLocalTxFlags) || !IsRemoteFlagsAllowed(pDescriptor->ulRemoteTxFlags)) {
        return ERR_INVALID_FLAGS;
    }

    // A mask of all ones makes each address byte count in the comparison. All 5 bytes are prepared
    // in each case; ulDataSize says whether 4 or 5 are valid. With an extended local and a plain
    // remote side, mask and pattern have size 5 and the flow control message size 4.
    uint8_t aucMask[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t aucPattern[5] = {};
    uint8_t aucFlowControl[5] = {};
    std::memcpy(aucPattern, pDescriptor->aucLocalAddress, 5);
    std::memcpy(aucFlowControl, pDescriptor->aucRemoteAddress, 5);
    PASSTHRU_MSG stMask = {};
    PASSTHRU_MSG stPattern = {};
    PASSTHRU_MSG stFlowControl = {};
    stMask.ulProtocolID = stPattern.ulProtocolID = stFlowControl.ulProtocolID = ulProtocolID;
    stMask.ulTxFlags = stPattern.ulTxFlags = pDescriptor->ulLocalTxFlags;
    stMask.ulDataSize = stPattern.ulDataSize = bLocalExt ? 5 : 4;
    stFlowControl.ulTxFlags = pDescriptor->ulRemoteTxFlags;
    stFlowControl.ulDataSize = bRemoteExt ? 5 : 4;
    // The messages point at arrays on this stack frame, which are gone after the return, so they
    // serve only for the vStartFilter call below.
    stMask.pucDataBuffer = aucMask;
    stPattern.pucDataBuffer = aucPattern;
    stFlowControl.pucDataBuffer = aucFlowControl;
    stMask.ulDataBufferSize = stPattern.ulDataBufferSize = stFlowControl.ulDataBufferSize = 5;

    // Table space, unique addresses and a device are checked before the filter is started, so that
    // these refusals leave nothing to undo on the device.
    if (IsFull()) {
        return ERR_EXCEEDED_LIMIT;
    }
    if (!IsUniqueAddress(&stPattern, &stFlowControl)) {
        return Returned("StartFilter()", ERR_NOT_UNIQUE);
    }
    if (m_pDevice == nullptr) {
        return ERR_INVALID_DEVICE_ID;
    }
    uint32_t ulFilterID = LOGICAL_NO_ID;
    const uint32_t ulDevice =
        m_pDevice->vStartFilter(ulDeviceChannel, FLOW_CONTROL_FILTER, &stMask, &stPattern, &stFlowControl, &ulFilterID);
    if (ulDevice != STATUS_NOERROR) {
        return Returned("StartFilter()", ulDevice);
    }
    const uint32_t ulAdd = AddISO15765(ulProtocolID, ulChannelID, ulDeviceChannel, ulFilterID, pDescriptor);
    if (ulAdd != STATUS_NOERROR) {
        // Without an entry nobody would know the filter ID any more and the filter would stay
        // active on the device, so it is stopped again. The caller gets the error from the add,
        // not the result of this stop.
        m_pDevice->vStopFilter(ulDeviceChannel, ulFilterID, 0);
        return ulAdd;
    }
    return STATUS_NOERROR;
}

// Stops the filter, releases the UDP port and frees the entry, in that order. If the device
// refuses to stop the filter, the entry stays complete and in use, so the disconnect can be tried
// again with the same channel ID.
uint32_t CLogicalChannelList::DisconnectLogicalChannel(uint32_t ulChannelID)
{
    const char* pszFunction = "DisconnectLogicalChannel()";
    const int32_t lIndex = FindEntry(ulChannelID);
    if (lIndex < 0) {
        return Returned(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    LOGICAL_CHANNEL_ENTRY& entry = m_aEntries[lIndex];
    if (entry.ulFilterID != LOGICAL_NO_ID && m_pDevice != nullptr) {
        const uint32_t ulDevice = m_pDevice->vStopFilter(entry.ulDeviceChannel, entry.ulFilterID, 0);
        if (ulDevice != STATUS_NOERROR) {
            return Returned(pszFunction, ulDevice);
        }
    }
    if (IsUDP(entry.ulProtocolID)) {
        // Must come before ClearEntry, which sets usSourcePort to 0 and would lose the port to
        // release.
        RemoveUDPPort(entry.usSourcePort);
    }
    ClearEntry(static_cast<uint32_t>(lIndex));
    return Returned(pszFunction, STATUS_NOERROR);
}

// Unlike DisconnectLogicalChannel it ignores the result of vStopFilter: an entry is freed even if
// the device reports an error, so the table is empty at the end. It also serves the destructor,
// which has nobody to report to.
void CLogicalChannelList::DisconnectAll()
{
    for (uint32_t i = 0; i < LOGICAL_MAX_CHANNELS; ++i) {
        LOGICAL_CHANNEL_ENTRY& entry = m_aEntries[i];
        if (entry.ulChannelID == 0) {
            continue;
        }
        if (entry.ulFilterID != LOGICAL_NO_ID && m_pDevice != nullptr) {
            m_pDevice->vStopFilter(entry.ulDeviceChannel, entry.ulFilterID, 0);
        }
        if (IsUDP(entry.ulProtocolID)) {
            RemoveUDPPort(entry.usSourcePort);
        }
        ClearEntry(i);
    }
    LogThrough(m_pTraceLog, kFile, "CLogicalChannelList", TRACE_COMMENT, "returned 0x%02X", STATUS_NOERROR);
}

// ---- Queues ------------------------------------------------------------------

uint32_t CLogicalChannelList::WriteToLogicalChannel(const PASSTHRU_MSG* pMsg, bool bLocal)
{
    if (pMsg == nullptr || !IsISO15765Message(pMsg->ulProtocolID)) {
        return ERR_INVALID_MSG;
    }
    const bool bExtended = (pMsg->ulTxFlags & LOGICAL_ISO15765_EXT_ADDR) != 0;
    // The lock covers the walk: API threads fill and clear entries meanwhile.
    std::lock_guard<std::mutex> guard(m_queueLock);
    for (auto& entry : m_aEntries) {
        if (entry.ulChannelID == 0) {
            continue;  // free entries take no message
        }
        const uint8_t* pucAddress = bLocal ? entry.ucLocalAddress : entry.ucRemoteAddress;
        if (!AddressMatches(pucAddress, bExtended, pMsg)) {
            continue;
        }
        PushBounded(bLocal ? entry.RxMessages : entry.TxIndications, CopyForQueue(pMsg));
        return STATUS_NOERROR;
    }
    return ERR_INVALID_MSG;
}

// On entry *pulCount is the number of records in pMsgs, on return the number visited. With 3
// records and 2 queued messages it becomes 2. If the first record has no buffer and one message
// waits, it also becomes 2, though only the second record was filled. A request for 0 records
// while messages wait succeeds with 0.
uint32_t CLogicalChannelList::ReadFromLogicalChannel(uint32_t ulChannelID, uint32_t* pulCount, PASSTHRU_MSG* pMsgs)
{
    const char* pszFunction = "ReadFromLogicalChannel()";
    if (pMsgs == nullptr || pulCount == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    const int32_t lIndex = FindEntry(ulChannelID);
    if (lIndex < 0) {
        return Returned(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    LOGICAL_CHANNEL_ENTRY& entry = m_aEntries[lIndex];
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (entry.RxMessages.empty()) {
        *pulCount = 0;
        return ERR_BUFFER_EMPTY;
    }
    // Every caller record is visited in turn while messages wait; a record
    // without a data buffer is passed over and its message waits for the
    // next record or the next read.
    const uint32_t ulWanted = *pulCount;
    uint32_t ulVisited = 0;
    bool bTooSmall = false;
    while (ulVisited < ulWanted && !entry.RxMessages.empty() && !bTooSmall) {
        // A reference into the queue, valid only until pop_front below; whatever is needed from
        // the message has to be taken before that.
        const SLogicalMsgCopy& queued = entry.RxMessages.front();
        PASSTHRU_MSG& record = pMsgs[ulVisited++];
        if (record.pucDataBuffer == nullptr) {
            LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "Invalide Msg pointer ");
            continue;
        }
        record.ulProtocolID = queued.stMsg.ulProtocolID;
        record.ulMsgHandle = queued.stMsg.ulMsgHandle;
        record.ulRxStatus = queued.stMsg.ulRxStatus;
        record.ulTxFlags = queued.stMsg.ulTxFlags;
        record.ulTimeStamp = queued.stMsg.ulTimeStamp;
        record.ulDataSize = queued.stMsg.ulDataSize;
        record.ulExtraDataIndex = queued.stMsg.ulExtraDataIndex;
        // Copies what fits but reports the full size. A message of 12 bytes read into a buffer of
        // 8 gives 8 bytes and ulDataSize 12, is removed from the queue, ends the loop and makes
        // the result ERR_BUFFER_TOO_SMALL. The record still counts as visited.
        const uint32_t ulCopy = std::min(record.ulDataBufferSize, queued.stMsg.ulDataSize);
        if (ulCopy != 0) {
            std::memcpy(record.pucDataBuffer, queued.vecData.data(), ulCopy);
        }
        bTooSmall = record.ulDataBufferSize < queued.stMsg.ulDataSize;
        entry.RxMessages.pop_front();
    }
    *pulCount = ulVisited;
    return bTooSmall ? Returned(pszFunction, ERR_BUFFER_TOO_SMALL) : STATUS_NOERROR;
}

// The status describes the fill level and *pulCount is valid along with it: ERR_BUFFER_EMPTY at 0,
// ERR_BUFFER_FULL once LOGICAL_QUEUE_LIMIT is reached, where the next message would push out the
// oldest. An unknown channel gives count 0 with STATUS_NOERROR, so it differs from a known channel
// that is empty.
uint32_t CLogicalChannelList::GetRxCountOnLogicalChannel(uint32_t ulChannelID, uint32_t* pulCount)
{
    if (pulCount == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    *pulCount = 0;
    const int32_t lIndex = FindEntry(ulChannelID);
    if (lIndex < 0) {
        return STATUS_NOERROR;
    }
    std::lock_guard<std::mutex> guard(m_queueLock);
    *pulCount = static_cast<uint32_t>(m_aEntries[lIndex].RxMessages.size());
    if (*pulCount == 0) {
        return ERR_BUFFER_EMPTY;
    }
    return *pulCount >= LOGICAL_QUEUE_LIMIT ? ERR_BUFFER_FULL : STATUS_NOERROR;
}

// An unknown channel is ignored without a trace. The lock is taken here, so the caller must not
// hold it.
void CLogicalChannelList::ClearRxList(uint32_t ulChannelID)
{
    const int32_t lIndex = FindEntry(ulChannelID);
    if (lIndex >= 0) {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_aEntries[lIndex].RxMessages.clear();
    }
}

// ---- Periodic messages -----------------------------------------------------------

uint32_t CLogicalChannelList::StartPerioidic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                             uint32_t ulChannelID)
{
    const char* pszFunction = "StartPerioidic()";
    if (m_pPeriodicMsg == nullptr) {
        return Returned(pszFunction, ERR_FAILED);
    }
    if (IsFull()) {
        return Returned(pszFunction, ERR_EXCEEDED_LIMIT);
    }
    if (pMsg == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    const bool bExtended = (pMsg->ulTxFlags & LOGICAL_ISO15765_EXT_ADDR) != 0;
    int32_t lIndex = -1;
    for (uint32_t i = 0; i < LOGICAL_MAX_CHANNELS; ++i) {
        // The channel ID alone is not enough: the message must also begin with the remote address
        // of that channel, since only for that address a flow control filter was set up. Otherwise
        // the result is ERR_NO_FLOW_CONTROL. The test for 0 keeps free entries from matching.
        if (ulChannelID != 0 && m_aEntries[i].ulChannelID == ulChannelID &&
            AddressMatches(m_aEntries[i].ucRemoteAddress, bExtended, pMsg)) {
            lIndex = static_cast<int32_t>(i);
            break;
        }
    }
    if (lIndex < 0) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "PeriodicID=%lu LogChannel ID=%lu",
                   static_cast<unsigned long>(pulMsgID ? *pulMsgID : 0), static_cast<unsigned long>(ulChannelID));
        return Returned(pszFunction, ERR_NO_FLOW_CONTROL);
    }
    const uint32_t ulResult = m_pPeriodicMsg->StartPeriodic(pMsg, pulMsgID, ulTimeInterval, ulChannelID);
    if (ulResult != STATUS_NOERROR) {
        LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_ERROR, "StartPeriodic returned 0x%02X", ulResult);
        return ulResult;
    }
    // Noted only after a successful start. The entry has room for one ID, so a further start on
    // the same channel replaces the earlier one here.
    m_aEntries[lIndex].ulPeriodicID = *pulMsgID;
    LogThrough(m_pTraceLog, kFile, pszFunction, TRACE_COMMENT, "PeriodicID=%lu LogChannel ID=%lu",
               static_cast<unsigned long>(*pulMsgID), static_cast<unsigned long>(ulChannelID));
    return STATUS_NOERROR;
}

// The channel must exist before the message is stopped. The ID in the entry is reset only after
// the stop succeeded, so after an error the entry still names the message.
uint32_t CLogicalChannelList::StopPeriodic(uint32_t ulMsgID, uint32_t ulChannelID)
{
    const char* pszFunction = "StopPeriodic()";
    if (m_pPeriodicMsg == nullptr) {
        return Returned(pszFunction, ERR_INVALID_MSG_ID);
    }
    const int32_t lIndex = FindEntry(ulChannelID);
    if (lIndex < 0) {
        return Returned(pszFunction, ERR_INVALID_MSG);
    }
    const uint32_t ulResult = m_pPeriodicMsg->StopPeriodic(ulMsgID);
    if (ulResult != STATUS_NOERROR) {
        return Returned(pszFunction, ulResult);
    }
    m_aEntries[lIndex].ulPeriodicID = LOGICAL_NO_ID;
    return STATUS_NOERROR;
}

// ---- Ioctl -------------------------------------------------------------------

uint32_t CLogicalChannelList::vIoctl(uint32_t ulChannelID, uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    const int32_t lIndex = FindEntry(ulChannelID);
    if (lIndex < 0) {
        return Returned(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    switch (ulIoctlID) {
    case GET_CONFIG:
        return GetConfig(static_cast<const SCONFIG_LIST*>(pInput), ulChannelID);
    case SET_CONFIG:
        return SetConfig(static_cast<const SCONFIG_LIST*>(pInput), ulChannelID);
    // The braces limit the lock to this case. ClearRxList below locks the same mutex itself and
    // must be called without it.
    case LOGICAL_IOCTL_CLEAR_TX: {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_aEntries[lIndex].TxIndications.clear();
        return STATUS_NOERROR;
    }
    case LOGICAL_IOCTL_CLEAR_RX:
        ClearRxList(ulChannelID);
        return STATUS_NOERROR;
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
        return STATUS_NOERROR;
    default:
        return Returned(pszFunction, ERR_NOT_SUPPORTED);
    }
}

// Answers from the values stored in the entry and does not ask the device. Results go into ulValue
// of the caller's own array, which stays writable although the list is const. An unsupported
// parameter ends the loop, and the values before it have been filled in by then.
uint32_t CLogicalChannelList::GetConfig(const SCONFIG_LIST* pList, uint32_t ulChannelID)
{
    const char* pszFunction = "GetConfig()";
    const uint32_t ulCheck = CheckConfigList(pList, pszFunction);
    if (ulCheck != STATUS_NOERROR) {
        return ulCheck;
    }
    const int32_t lIndex = FindEntry(ulChannelID);
    if (lIndex < 0) {
        return Returned(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    const LOGICAL_CHANNEL_ENTRY& entry = m_aEntries[lIndex];
    for (uint32_t i = 0; i < pList->ulNumOfParams; ++i) {
        SCONFIG& config = pList->pConfigPtr[i];
        switch (config.ulParameter) {
        // The caller's ulValue is left as it was, and the parameter is not an error.
        case LOGICAL_PARAM_LOOPBACK_SKIP:
            break;
        case LOGICAL_PARAM_BS:
            config.ulValue = entry.ulBS;
            break;
        case LOGICAL_PARAM_BS_TX:
            config.ulValue = entry.ulBSTx;
            break;
        case LOGICAL_PARAM_STMIN:
            config.ulValue = entry.ulSTmin;
            break;
        case LOGICAL_PARAM_STMIN_TX:
            config.ulValue = entry.ulSTminTx;
            break;
        case LOGICAL_PARAM_WFT_MAX:
            config.ulValue = entry.ulWftMax;
            break;
        default:
            return Returned(pszFunction, ERR_NOT_SUPPORTED);
        }
    }
    return STATUS_NOERROR;
}

// Checked for both directions, so that the loops after it can index pConfigPtr. An empty list is
// an error of its own: it gives ERR_FAILED with an error text, even if the array pointer is null,
// while a null array with a count above 0 gives ERR_NULL_PARAMETER.
uint32_t CLogicalChannelList::CheckConfigList(const SCONFIG_LIST* pList, const char* pszFunction)
{
    if (pList == nullptr || (pList->ulNumOfParams != 0 && pList->pConfigPtr == nullptr)) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    if (pList->ulNumOfParams == 0) {
        SetLastErrorText("ISO15765 : Invalid NumOfParams value");
        return Returned(pszFunction, ERR_FAILED);
    }
    return STATUS_NOERROR;
}

// Values from 0 to 0xFF pass for each parameter. LOGICAL_TX_DEFAULT is accepted in addition for
// the two Tx parameters, so a caller can return them to their initial state. A block size of 0x100
// gives ERR_INVALID_IOCTL_VALUE.
uint32_t CLogicalChannelList::CheckParamValue(uint32_t ulParameter, uint32_t ulValue)
{
    if (ulValue <= 0xFF) {
        return STATUS_NOERROR;
    }
    if ((ulParameter == LOGICAL_PARAM_BS_TX || ulParameter == LOGICAL_PARAM_STMIN_TX) &&
        ulValue == LOGICAL_TX_DEFAULT) {
        return STATUS_NOERROR;
    }
    return ERR_INVALID_IOCTL_VALUE;
}

// Handles the parameters one after the other: check, store in the entry, pass on to the device.
// The first error ends the call and earlier parameters stay in effect. In a list of three whose
// second value is 0x100, the first is stored and sent, the second is refused and the third is not
// looked at.
uint32_t CLogicalChannelList::SetConfig(const SCONFIG_LIST* pList, uint32_t ulChannelID)
{
    const char* pszFunction = "SetConfig()";
    const uint32_t ulListCheck = CheckConfigList(pList, pszFunction);
    if (ulListCheck != STATUS_NOERROR) {
        return ulListCheck;
    }
    const int32_t lIndex = FindEntry(ulChannelID);
    for (uint32_t i = 0; i < pList->ulNumOfParams; ++i) {
        SCONFIG& config = pList->pConfigPtr[i];
        uint32_t* pulField = nullptr;
        // For an unknown channel the field pointers stay null: the parameter is still checked and
        // passed to the device, only the storing is left out.
        LOGICAL_CHANNEL_ENTRY* pEntry = lIndex >= 0 ? &m_aEntries[lIndex] : nullptr;
        switch (config.ulParameter) {
        case LOGICAL_PARAM_LOOPBACK_SKIP:
            // Continues with the next parameter of the list, so this one is neither checked nor
            // stored nor sent to the device.
            continue;
        case LOGICAL_PARAM_BS:
            pulField = pEntry ? &pEntry->ulBS : nullptr;
            break;
        case LOGICAL_PARAM_STMIN:
            pulField = pEntry ? &pEntry->ulSTmin : nullptr;
            break;
        case LOGICAL_PARAM_BS_TX:
            pulField = pEntry ? &pEntry->ulBSTx : nullptr;
            break;
        case LOGICAL_PARAM_STMIN_TX:
            pulField = pEntry ? &pEntry->ulSTminTx : nullptr;
            break;
        case LOGICAL_PARAM_WFT_MAX:
            pulField = pEntry ? &pEntry->ulWftMax : nullptr;
            break;
        case LOGICAL_PARAM_2C:
            pulField = pEntry ? &pEntry->ulParam2C : nullptr;
            break;
        case LOGICAL_PARAM_2D:
            pulField = pEntry ? &pEntry->ulParam2D : nullptr;
            break;
        case LOGICAL_PARAM_2E:
            pulField = pEntry ? &pEntry->ulParam2E : nullptr;
            break;
        case LOGICAL_PARAM_2F:
            pulField = pEntry ? &pEntry->ulParam2F : nullptr;
            break;
        case LOGICAL_PARAM_30:
            pulField = pEntry ? &pEntry->ulParam30 : nullptr;
            break;
        default:
            return Returned(pszFunction, ERR_NOT_SUPPORTED);
        }
        const uint32_t ulCheck = CheckParamValue(config.ulParameter, config.ulValue);
        if (ulCheck != STATUS_NOERROR) {
            return Returned(pszFunction, ulCheck);
        }
        if (pulField != nullptr) {
            *pulField = config.ulValue;
        }
        if (m_pDevice != nullptr) {
            // Goes to the device channel given to the constructor, not to the one noted in the
            // entry.
            const uint32_t ulDevice = m_pDevice->vIoctl(m_ulDeviceChannel, SET_CONFIG, &config, nullptr);
            if (ulDevice != STATUS_NOERROR) {
                return Returned(pszFunction, ulDevice);
            }
        }
    }
    return STATUS_NOERROR;
}
