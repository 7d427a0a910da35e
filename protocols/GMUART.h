// CGMUART: the channel class of the GM UART serial line (protocol id
// GMUART_PS), on pin 9 or pin 1 at 4096, 8192 or 9600 bit/s. The adapter's
// first-byte indications are queued unfiltered. Most operations answer
// ERR_PIN_INVALID until a connect chose the pin.
#pragma once

#include "common/ChannelClassRow.h"
#include "protocols/SerialLineChannel.h"

class CGMUART : public CSerialLineChannel {
public:
    CGMUART(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);
    ~CGMUART() override;

    // The channel manager's row: one channel at a time.
    static const SChannelClassRow& ClassRow();
};
