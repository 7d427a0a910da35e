// CJ1850PWM, RP1210 build: the channel of a J1850 PWM client (protocol code
// J1850PWM). Two bus wires, four bit rates (normal speed and the 2x mode),
// frames of 3 to 10 bytes, and besides data rate and loopback the node
// address and the network line. The node address reaches the adapter once
// per connection: a later one is ignored, and GET_CONFIG keeps telling the
// one in force. The functional addresses the node answers live in the
// adapter's table, which ioctls 11 to 13 of the RP1210 layer clear, add to
// and delete from.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/rp1210/J1850Channel.h"

enum : uint32_t {
    RP1210J1850PWM_DEFAULT_NODE_ADDRESS = 0xF1,
    RP1210J1850PWM_FUNCT_TABLE_SIZE = 64,
};

class CJ1850PWM : public CJ1850Channel {
public:
    CJ1850PWM(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);
    ~CJ1850PWM() override;

    // The channel manager's row: J1850PWM.
    static const SChannelClassRow& ClassRow();

    // The receive callback registered with the device.
    static void OnJ1850PWMRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // 3 to 10 bytes, sent or received.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const override;

    // Parameter setters: check, then keep.
    uint32_t SetNodeAddress(uint32_t ulValue);
    uint32_t SetNetworkLine(uint32_t ulValue);

    // The adapter's functional-address table.
    uint32_t ClearFunctMsgLookupTable();
    uint32_t AddToFunctMsgLookupTable(SBYTE_ARRAY* pAddresses);
    uint32_t DeleteFromFunctMsgLookupTable(SBYTE_ARRAY* pAddresses);

protected:
    void ResetClassValuesLocked() override;
    bool GetClassConfig(SCONFIG& stConfig, uint32_t* pulResult) override;
    bool SetClassConfig(SCONFIG& stConfig, uint32_t* pulResult) override;
    bool RunClassIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t* pulResult) override;

private:
    void ReceiveFrame(PASSTHRU_MSG* pMsg);
    uint32_t SetNodeAddressEntry(SCONFIG& stConfig);

    uint8_t m_ucNodeAddress;
    uint32_t m_ulNetworkLine;
    // NODE_ADDRESS entries that reached the adapter since the connect.
    int32_t m_iSetNODE_ADDRESScount;
    uint8_t m_aucFunctTable[RP1210J1850PWM_FUNCT_TABLE_SIZE];
};
