// CDIAGH: the channel class of the DIAG-H serial line (protocol id
// DIAGH_PS), on pin 1 or pin 14 at 9600 or 10400 bit/s, with the timing
// parameters P1_MAX, P3_MIN and P4_MIN and repeat messages. Most operations
// answer ERR_PIN_INVALID until a connect chose the pin.
#pragma once

#include "common/ChannelClassRow.h"
#include "protocols/SerialLineChannel.h"

class CDIAGH : public CSerialLineChannel {
public:
    CDIAGH(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);
    ~CDIAGH() override;

    // The channel manager's row: one channel at a time.
    static const SChannelClassRow& ClassRow();
};
