// CEthernetChannel: what the vehicle-Ethernet channel classes share. Every
// operation logs "Start" and "returned 0x%02X" under the class's source name;
// the data paths that a class does not serve answer ERR_NOT_SUPPORTED; a
// connect with flag 0x10000 takes only the Ethernet rates; GET_CONFIG and
// SET_CONFIG lists are checked alike; the guard answers ERR_PIN_INVALID
// while the class's protocol id is set but the channel is not ready. No
// channel-manager row creates these classes: they are built and used
// directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/J2534Defs.h"
#include "common/ProtocolBase.h"

enum : uint32_t {
    ETHERNET_CONNECT_RATE_FLAG = 0x10000,
    ETHERNET_RATE_10M = 10000000,
    ETHERNET_RATE_100M = 100000000,
};

class CEthernetChannel : public CProtocolBase {
public:
    ~CEthernetChannel() override;

    using CProtocolBase::vReadMsgs;
    uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout) override;
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID) override;
    using CProtocolBase::vStartPeriodicMsg;
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                               uint32_t ulChannelID) override;
    uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override;
    using CProtocolBase::vDisconnect;
    // The base disconnect, device errors not ignored.
    uint32_t vDisconnect();

    // 10 Mbit/s and 100 Mbit/s: the rates of a connect with flag 0x10000.
    static bool IsEthernetRate(uint32_t ulRate);
    uint32_t ProtocolID() const { return m_ulProtocolID; }
    bool IsReady() const { return m_bReady; }

protected:
    CEthernetChannel(const char* pszSource, uint32_t ulOwnProtocolID, CDeviceBase* pDevice, CTraceLogFile* pTraceLog,
                     CDataLogFile* pDataLog);

    // Logs the result under the class's source name and hands it back.
    uint32_t Exit(const char* pszFunction, uint32_t ulStatus) const;
    void Enter(const char* pszFunction) const;
    // ERR_PIN_INVALID (logged) while the class's protocol id is set and the
    // channel is not ready, else STATUS_NOERROR.
    uint32_t Guard(const char* pszFunction) const;
    // The checks of a GET_CONFIG or SET_CONFIG list: ERR_NULL_PARAMETER for
    // none, ERR_FAILED with "<source> : Invalid NumOfParams value" for an
    // empty one.
    uint32_t CheckConfigList(const SCONFIG_LIST* pList) const;
    // The rate check of a connect: with flag 0x10000 only the Ethernet rates.
    static uint32_t CheckConnectRate(uint32_t ulFlags, uint32_t ulBaudRate);
    // An ioctl handed to the device as it is.
    uint32_t DeviceIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
    {
        return CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
    }
    // The base's queue-based read and write, for the classes that serve them.
    uint32_t QueueReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
    {
        return CProtocolBase::vReadMsgs(pMsgs, pulNumMsgs, ulTimeout);
    }
    uint32_t QueueWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID)
    {
        return CProtocolBase::vWriteMsgs(pMsgs, pulNumMsgs, ulTimeout, ulChannelID);
    }
    // One entry to the device; the answered value is logged.
    uint32_t ForwardConfig(const char* pszFunction, uint32_t ulIoctlID, SCONFIG& stConfig);
    // GET_CONFIG or SET_CONFIG of a list whose parameters the device answers:
    // GET_CONFIG is guarded; each entry goes on its own; a parameter that is
    // not among the class's answers ERR_NOT_SUPPORTED.
    uint32_t ForwardConfigList(uint32_t ulIoctlID, SCONFIG_LIST* pList, const uint32_t* pulParams, size_t nParams);
    // The connect of a logical class: the rate check for its own id, then the
    // base connect with the descriptor; on success the channel is ready.
    uint32_t LogicalConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                            PROTOCOL_RX_CALLBACK pfnRxCallback, void* pvDescriptor, bool bOwnId,
                            uint32_t ulStoredProtocolID);

    const char* m_pszSource;
    const uint32_t m_ulOwnProtocolID;  // the id that the guard looks for
    uint32_t m_ulProtocolID = 0;
    bool m_bReady = false;
    uint32_t m_ulDataRate = 0;
};
