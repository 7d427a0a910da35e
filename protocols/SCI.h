// CSCI: the channel class of the SCI serial links (protocol id
// SCI_A_ENGINE). The connect pins choose one of the adapter's four SCI links,
// under whose code the channel connects; the application's messages carry
// SCI_A_ENGINE whatever the link, received ones the link's code.
#pragma once

#include "common/ChannelClassRow.h"
#include "protocols/SerialLineChannel.h"

class CSCI : public CSerialLineChannel {
public:
    CSCI(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);
    ~CSCI() override;

    // The channel manager's row: one channel at a time.
    static const SChannelClassRow& ClassRow();
};
