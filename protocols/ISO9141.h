// CISO9141: the K-line channel of ISO 9141-2. It is the ISO 14230 channel
// with other rules: its messages carry no length (only their size is
// checked), fast init takes any request, the three messages of a repeat
// request are checked, and W0 and W5 share one value (GET_CONFIG answers W0
// from it and W5 as not supported).
#pragma once

#include <cstdint>

#include "protocols/ISO14230.h"

class CISO9141 : public CISO14230 {
public:
    CISO9141(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);
    ~CISO9141() override;

    // The channel manager's row: ISO9141, one channel at a time.
    static const SChannelClassRow& ClassRow();

    // The receive callback registered with the device.
    static void OnISO9141RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    bool IsMsgValid(const PASSTHRU_MSG* pMsg) const override;

protected:
    uint32_t ChannelProtocolID() const override { return ISO9141; }
    const char* ProtocolWord() const override { return "ISO9141"; }
    PROTOCOL_RX_CALLBACK RxCallback() const override { return &OnISO9141RxMessage; }
    const SKLineParamRow* FindParam(uint32_t ulParameter, bool bGet) const override;
    uint32_t CheckFastInitMsg(const PASSTHRU_MSG& stMsg) const override;
    bool IsRepeatRequestValid(const SREPEAT_MSG_REQUEST& stRequest) const override;
    void LogRxMessage() const override;
    void LogRxEcho() const override;
};
