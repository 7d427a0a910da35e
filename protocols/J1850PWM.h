// CJ1850PWM: the channel class of SAE J1850 PWM (protocol id J1850PWM). Two
// bus wires, four bit rates (normal speed and the 2x mode), and besides data
// rate and loopback the channel's node address and network line. Every
// message sent carries the node address as its source byte. The functional
// addresses the node answers live in the adapter's table, which three
// ioctls clear, add to and delete from; the channel keeps none of its own.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/J1850Channel.h"

class CJ1850PWM : public CJ1850Channel {
public:
    CJ1850PWM(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);
    ~CJ1850PWM() override;

    // The channel manager's row: J1850PWM, one channel at a time.
    static const SChannelClassRow& ClassRow();

    // The receive callback registered with the device.
    static void OnJ1850PWMRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // A message to send: 3 to 10 bytes whose source byte is the node address.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) override;
    // A received message: 3 to 10 bytes.
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg);

    uint32_t GetConfig(SCONFIG_LIST* pList) override;
    uint32_t SetConfig(SCONFIG_LIST* pList) override;

    // Parameter setters: check, then keep.
    uint32_t SetDataRate(uint32_t ulValue);
    uint32_t SetNodeAddress(uint32_t ulValue);
    uint32_t SetNetworkLine(uint32_t ulValue);
    uint32_t SetLoopback(uint32_t ulValue);

    // The adapter's functional-address table.
    uint32_t ClearFunctMsgLookupTable();
    uint32_t AddToFunctMsgLookupTable(SBYTE_ARRAY* pAddresses);
    uint32_t DeleteFromFunctMsgLookupTable(SBYTE_ARRAY* pAddresses);

protected:
    void KeepConnectValuesLocked() override;
    uint32_t CheckFilterPattern(const PASSTHRU_MSG& stPattern) const override;
    bool IsFilterMsgSize(uint32_t ulDataSize) const override;
    bool RunClassIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t* pulResult) override;
    void ReceiveMsg(PASSTHRU_MSG* pMsg);

    uint32_t LoadNodeAddressLocked() const { return m_ucNodeAddress; }
    void StoreNodeAddressLocked(uint32_t ulValue);
    uint32_t LoadNetworkLineLocked() const { return m_ulNetworkLine; }
    void StoreNetworkLineLocked(uint32_t ulValue) { m_ulNetworkLine = ulValue; }
    // The table ioctls that carry the caller's addresses.
    uint32_t SendAddresses(uint32_t ulIoctlID, SBYTE_ARRAY* pAddresses);

    uint8_t m_ucNodeAddress;
    uint32_t m_ulNetworkLine;
    // NODE_ADDRESS entries that reached the adapter since connect.
    int32_t m_iSetNODE_ADDRESScount;

private:
    static const SJ1850ParamRow<CJ1850PWM> s_aParams[4];
};
