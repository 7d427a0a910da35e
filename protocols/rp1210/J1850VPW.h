// CJ1850VPW, RP1210 build: the channel of a J1850 VPW client (protocol code
// J1850VPW). One bus pin, four bit rates (normal speed and the 4x mode, each
// in its nominal and its exact form), data rate and loopback as its
// parameters, frames of 3 to 4128 bytes (a client sends at most 4096). A
// break on the bus puts it back at normal speed: the channel's data rate
// tells so, and the break itself is never queued.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/rp1210/J1850Channel.h"

class CJ1850VPW : public CJ1850Channel {
public:
    CJ1850VPW(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);
    ~CJ1850VPW() override;

    // The channel manager's row: J1850VPW.
    static const SChannelClassRow& ClassRow();

    // The receive callback registered with the device.
    static void OnJ1850VPWRxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    // 3 to 4128 bytes.
    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const override;

private:
    void ReceiveFrame(PASSTHRU_MSG* pMsg);
};
