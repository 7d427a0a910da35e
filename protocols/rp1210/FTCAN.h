// CFTCAN, RP1210 build: the channel of a fault-tolerant CAN client (protocol
// codes FT_CAN_PS, FT_CAN_CH1 and FT_CAN_CH2). It is this library's CCAN
// with the fault-tolerant rules: rates 50000, 100000 and 125000, the J1962
// pair 3/11 alone and no J1939 pair, a message protocol id that may differ
// from the code only as FT_CAN_PS on a numbered channel (never in the first
// periodic form), filter messages of the channel's own code, only DATA_RATE,
// echo, the sample point and jump width and J1962_PINS among its parameters,
// no bus statistics (so an application's RP1210_Ioctl always answers
// ERR_NOT_SUPPORTED), and another client's frames taken as received ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/FTCANRules.h"
#include "protocols/rp1210/CAN.h"

class CFTCAN : public CCAN {
public:
    CFTCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CFTCAN() override;

    // The channel manager's row: FT_CAN_PS, FT_CAN_CH1, FT_CAN_CH2.
    static const SChannelClassRow& ClassRow();

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;
    PinCheck PinRule(bool bJ1939) const override;
    uint32_t CheckDataRate(uint32_t ulValue) const override;
    const char* ProtocolWord() const override;
    bool AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const override;
    uint32_t CheckMsgProtocol(const PASSTHRU_MSG& stMsg, const char* pszFunction,
                              bool bFirstPeriodicForm) const override;
    uint32_t CheckFilterProtocol(const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pBuffer) const override;
    bool ServesBusStatistics() const override { return false; }
    bool KeepsOtherClientFramesApart() const override { return false; }
    void FormatChannelText(uint32_t ulProtocolID, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    uint32_t GetConfigEntry(SCONFIG& stConfig) const override;
    uint32_t SetConfigEntry(SCONFIG& stConfig) override;
};
