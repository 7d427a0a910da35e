// CLogicalChannelList: the J2534 v05.00 logical channels of one physical
// channel (at most ten). An ISO 15765 logical channel's descriptor becomes a
// flow-control filter in the adapter; the list keeps per-channel ISO 15765
// settings, the queues of received messages and transmit indications, and the
// id of the last periodic message started on each channel.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "common/J2534Defs.h"
#include "common/LogCall.h"

class CDeviceBase;
class CPeriodicMsg;
class CTraceLogFile;

enum : uint32_t {
    LOGICAL_MAX_CHANNELS = 10,
    LOGICAL_NO_ID = 0xFFFFFFFF,       // no adapter filter / no periodic message
    LOGICAL_TX_DEFAULT = 0xFFFF,      // BS_TX and STMIN_TX before they are set
    LOGICAL_QUEUE_LIMIT = 4128,       // messages kept per queue
    LOGICAL_STORED_PROTOCOL = 0x200,  // protocol id of the queued copies
    LOGICAL_ISO15765_EXT_ADDR = 0x80,
    LOGICAL_CAN_29BIT = 0x100,
    LOGICAL_IOCTL_CLEAR_TX = 7,
    LOGICAL_IOCTL_CLEAR_RX = 8,
    // Configuration parameters of a logical channel.
    LOGICAL_PARAM_LOOPBACK_SKIP = 0x03,
    LOGICAL_PARAM_BS = 0x1E,
    LOGICAL_PARAM_STMIN = 0x1F,
    LOGICAL_PARAM_BS_TX = 0x22,
    LOGICAL_PARAM_STMIN_TX = 0x23,
    LOGICAL_PARAM_WFT_MAX = 0x25,
    LOGICAL_PARAM_2C = 0x2C,
    LOGICAL_PARAM_2D = 0x2D,
    LOGICAL_PARAM_2E = 0x2E,
    LOGICAL_PARAM_2F = 0x2F,
    LOGICAL_PARAM_30 = 0x30,
};

// A queued message: the nine fields and its own copy of the data.
struct SLogicalMsgCopy {
    PASSTHRU_MSG stMsg;
    std::vector<uint8_t> vecData;
};

struct LOGICAL_CHANNEL_ENTRY {
    uint32_t ulProtocolID;
    uint32_t ulChannelID;  // 0: entry free
    uint32_t ulFilterID;   // LOGICAL_NO_ID: none
    uint32_t ulPeriodicID;
    uint32_t ulBS;
    uint32_t ulBSTx;
    uint32_t ulSTmin;
    uint32_t ulSTminTx;
    uint32_t ulWftMax;
    uint32_t ulParam2C;
    uint32_t ulParam2D;
    uint32_t ulParam2E;
    uint32_t ulParam2F;
    uint32_t ulParam30;
    std::deque<SLogicalMsgCopy> TxIndications;
    std::deque<SLogicalMsgCopy> RxMessages;
    uint32_t ulLocalTxFlags;
    uint32_t ulRemoteTxFlags;
    uint8_t ucLocalAddress[5];
    uint8_t ucRemoteAddress[5];
    uint16_t usSourcePort;
    // The logical channel's own device connection index: the adapter filter
    // of the channel lives on that connection.
    uint32_t ulDeviceChannel;
};

// The UDP source ports of all UDP logical channels of the process.
extern std::vector<uint16_t>& g_UDPSourcePorts;

class CLogicalChannelList {
public:
    CLogicalChannelList(CDeviceBase* pDevice, uint32_t ulDeviceChannel, CPeriodicMsg* pPeriodicMsg,
                        CTraceLogFile* pTraceLog);
    // Disconnects the logical channels left (adapter filters, UDP ports) and
    // frees every queued message.
    ~CLogicalChannelList();
    CLogicalChannelList(const CLogicalChannelList&) = delete;
    CLogicalChannelList& operator=(const CLogicalChannelList&) = delete;

    // *pulChannelID: the id the channel manager gave the logical channel;
    // ulDeviceChannel: that channel's own device connection index.
    uint32_t CreateLogicalChannel(const void* pvDescriptor, uint32_t ulProtocolID, uint32_t* pulChannelID,
                                  uint32_t ulDeviceChannel);
    uint32_t DisconnectLogicalChannel(uint32_t ulChannelID);
    // Receive path: STATUS_NOERROR when an entry took the message, else
    // ERR_INVALID_MSG.
    uint32_t WriteToLogicalChannel(const PASSTHRU_MSG* pMsg, bool bLocal);
    // *pulCount in: the caller's records; out: the records visited. A record
    // without a data buffer is passed over and its message stays queued.
    uint32_t ReadFromLogicalChannel(uint32_t ulChannelID, uint32_t* pulCount, PASSTHRU_MSG* pMsgs);
    uint32_t GetRxCountOnLogicalChannel(uint32_t ulChannelID, uint32_t* pulCount);
    uint32_t StartPerioidic(const PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                            uint32_t ulChannelID);
    uint32_t StopPeriodic(uint32_t ulMsgID, uint32_t ulChannelID);
    uint32_t vIoctl(uint32_t ulChannelID, uint32_t ulIoctlID, void* pInput, void* pOutput);
    bool IsValidLogicalChannel(uint32_t ulChannelID) const;
    // The ids of the logical channels, in entry order.
    std::vector<uint32_t> ChannelIDs() const;

    // ---- Small members --------------------------------------------------
    int32_t FindFreeEntry() const;  // -1 when none
    bool IsFull() const;
    void ClearEntry(uint32_t ulIndex);
    bool HasIPv4Channel() const;
    bool HasIPv6Channel() const;
    bool IsUniqueAddress(const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl) const;
    bool IsAddressInUse(const PASSTHRU_MSG* pMsg, bool bRemote, uint32_t ulChannelID) const;
    void ClearRxList(uint32_t ulChannelID);
    uint32_t GetConfig(const SCONFIG_LIST* pList, uint32_t ulChannelID);
    uint32_t SetConfig(const SCONFIG_LIST* pList, uint32_t ulChannelID);
    // One setter per parameter: STATUS_NOERROR, or ERR_INVALID_IOCTL_VALUE for
    // a value out of range.
    static uint32_t CheckParamValue(uint32_t ulParameter, uint32_t ulValue);
    void DisconnectAll();

    // A copy of an entry's fixed fields, for inspection (queues left empty).
    bool GetEntry(uint32_t ulChannelID, LOGICAL_CHANNEL_ENTRY* pEntry) const;

private:
    uint32_t Returned(const char* pszFunction, uint32_t ulStatus);
    // The checks of GET_CONFIG and SET_CONFIG on the list itself:
    // ERR_NULL_PARAMETER for a missing list, ERR_FAILED (with its last-error
    // text) for no parameters, else STATUS_NOERROR.
    uint32_t CheckConfigList(const SCONFIG_LIST* pList, const char* pszFunction);
    int32_t FindEntry(uint32_t ulChannelID) const;
    // Fills the first free entry (ERR_EXCEEDED_LIMIT when none); the
    // descriptor, when given, supplies the ISO 15765 flags and addresses.
    uint32_t Add(uint32_t ulProtocolID, uint32_t ulChannelID, uint32_t ulDeviceChannel,
                 uint32_t ulFilterID = LOGICAL_NO_ID, const ISO15765_CHANNEL_DESCRIPTOR* pDescriptor = nullptr,
                 uint16_t usSourcePort = 0);
    // Every field to its free state; the caller holds m_queueLock.
    static void ResetEntry(LOGICAL_CHANNEL_ENTRY& entry);
    bool HasProtocol(uint32_t ulProtocolID) const;
    uint32_t AddUDP(uint32_t ulProtocolID, uint32_t ulChannelID, uint32_t ulDeviceChannel, uint16_t usSourcePort);
    uint32_t AddISO15765(uint32_t ulProtocolID, uint32_t ulChannelID, uint32_t ulDeviceChannel, uint32_t ulFilterID,
                         const ISO15765_CHANNEL_DESCRIPTOR* pDescriptor);
    uint32_t CreateISO15765(const ISO15765_CHANNEL_DESCRIPTOR* pDescriptor, uint32_t ulProtocolID, uint32_t ulChannelID,
                            uint32_t ulDeviceChannel);
    void LogIPDescriptor(const void* pvDescriptor, uint32_t ulProtocolID);
    void LogAddress(const char* pszName, const void* pvDescriptor, size_t nOffset, bool bIPv6);
    static bool AddressMatches(const uint8_t* pucAddress, bool bExtended, const PASSTHRU_MSG* pMsg);
    static void RemoveUDPPort(uint16_t usPort);

    LOGICAL_CHANNEL_ENTRY m_aEntries[LOGICAL_MAX_CHANNELS];
    CTraceLogFile* m_pTraceLog;
    CDeviceBase* m_pDevice;
    CPeriodicMsg* m_pPeriodicMsg;
    uint32_t m_ulDeviceChannel;
    // The entries' addresses, ids and queues: the receive thread against API threads.
    mutable std::mutex m_queueLock;
};
