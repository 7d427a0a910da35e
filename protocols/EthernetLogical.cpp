/*
 * Drives a logical Ethernet class from its SLOGICAL_RULES: the rules supply the receive callback
 * for the connect, the parameters that GET_CONFIG and SET_CONFIG accept, and the one ioctl that
 * reaches the derived class's GetAddressInfo.
 */
#include "protocols/EthernetLogical.h"

#include "common/LogicalChannelList.h"

// m_rules is a reference, so the rules object must outlive the channel.
CEthernetLogical::CEthernetLogical(const SLOGICAL_RULES& rules, CDeviceBase* pDevice, CTraceLogFile* pTraceLog,
                                   CDataLogFile* pDataLog)
    : CEthernetChannel(rules.pszSource, rules.ulProtocolID, pDevice, pTraceLog, pDataLog), m_rules(rules)
{
}

uint32_t CEthernetLogical::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                    RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK, CProtocolBase*,
                                    void* pvDescriptor)
{
    // The callback from the rules replaces the caller's, which is ignored like the owner.
    return LogicalConnect(ulProtocolID, ulFlags, ulBaudRate, stResource, m_rules.pfnRxCallback, pvDescriptor,
                          ulProtocolID == m_rules.ulProtocolID, m_rules.ulProtocolID);
}

uint32_t CEthernetLogical::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t, uint32_t ulChannelID)
{
    // The list is optional; without one, or with a channel id it does not know, the stop goes to
    // the base.
    if (m_pLogicalChannelList != nullptr && m_pLogicalChannelList->IsValidLogicalChannel(ulChannelID)) {
        return m_pLogicalChannelList->StopPeriodic(ulMsgID, ulChannelID);
    }
    return CEthernetChannel::vStopPeriodicMsg(ulMsgID, m_rules.ulProtocolID, ulChannelID);
}

uint32_t CEthernetLogical::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    Enter("vIoctl()");
    if (ulIoctlID == GET_CONFIG || ulIoctlID == SET_CONFIG) {
        return ForwardConfigList(ulIoctlID, static_cast<SCONFIG_LIST*>(pInput), m_rules.pulParams, m_rules.nParams);
    }
    if (ulIoctlID == m_rules.ulAddressIoctl) {
        return GetAddressInfo(pInput, pOutput);
    }
    return Exit("vIoctl()", ERR_NOT_SUPPORTED);
}
