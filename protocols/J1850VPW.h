// CJ1850VPW: the channel class of SAE J1850 VPW (protocol id J1850VPW). One
// bus pin, four bit rates (normal speed and the 4x mode, each in its nominal
// and its exact form), data rate and loopback as its parameters, the vendor
// pass-through ioctl, and the break indication: a break puts the bus back at
// normal speed, which the channel's data rate then reports.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/J1850Channel.h"

class CJ1850VPW : public CJ1850Channel {
public:
    CJ1850VPW(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);
    ~CJ1850VPW() override;

    // The channel manager's row: J1850VPW, one channel at a time.
    static const SChannelClassRow& ClassRow();

    // The receive callback registered with the device.
    static void OnJ1850VPWRxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // 1 to 4128 bytes.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) override;

    uint32_t GetConfig(SCONFIG_LIST* pList) override;
    uint32_t SetConfig(SCONFIG_LIST* pList) override;

    // Parameter setters: check, then keep.
    uint32_t SetDataRate(uint32_t ulValue);
    uint32_t SetLoopback(uint32_t ulValue);

protected:
    bool RunClassIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t* pulResult) override;
    void ReceiveMsg(PASSTHRU_MSG* pMsg);

private:
    static const SJ1850ParamRow<CJ1850VPW> s_aParams[2];
};
