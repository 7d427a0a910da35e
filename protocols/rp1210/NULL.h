// CNULL, RP1210 build: the channel of a client that connects with the "NULL"
// protocol (0x10102). It carries no vehicle traffic: its connect connects
// protocol 0x10102 on the device like any other channel (which opens no
// server there), and its receive callback drops whatever reaches it.
#pragma once

#include <cstdint>

#include "common/ChannelClassRow.h"
#include "common/rp1210/ProtocolBase.h"

enum : uint32_t {
    NULL_PROTOCOL_ID = 0x10102,
};

class CNULL : public CProtocolBase {
public:
    // Built with the trace logger only: the data logger that the other
    // channels set stays the process's.
    CNULL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog);
    ~CNULL() override;

    // The callback and owner arguments are the channel's own.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                      uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner) override;
    uint32_t vDisconnect(bool bIgnoreDeviceError) override;

    static void RxCallback(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);
    static const SChannelClassRow& ClassRow();
};
