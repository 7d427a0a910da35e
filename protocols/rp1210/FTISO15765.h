// CFTISO15765, RP1210 build: the ISO 15765 channel on the fault-tolerant
// CAN bus (protocol ids FT_ISO15765_PS, FT_ISO15765_CH1 and
// FT_ISO15765_CH2; raw frames with CAN_MIXED_FORMAT on FT_CAN_PS,
// FT_CAN_CH1 and FT_CAN_CH2). It is this library's CISO15765 with the
// fault-tolerant rules: connect rates 50000, 95200, 95238, 100000 and 125000
// but DATA_RATE 50000, 100000 and 125000 only, the J1962 pair 3/11 alone and
// no J1939 pair, messages sent without the padding flag, no 0x805E, no bus
// statistics and no ISO15765RP_IOCTL_STOP_FLOW_CONTROL, and the
// fault-tolerant data-log texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/FTCANRules.h"
#include "protocols/rp1210/ISO15765.h"

class CFTISO15765 : public CISO15765 {
public:
    CFTISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CFTISO15765() override;

    // The channel manager's row: FT_ISO15765_PS, FT_ISO15765_CH1, FT_ISO15765_CH2.
    static const SChannelClassRow& ClassRow();

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;
    PinCheck PinRule(bool bJ1939) const override;
    uint32_t CheckDataRate(uint32_t ulValue) const override;
    const char* ProtocolWord() const override;
    bool IsOwnFamily(uint32_t ulProtocolID) const override;
    uint32_t RawCounterpart(uint32_t ulProtocolID) const override;
    bool AcceptsConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const override;
    bool ToleratesMsgProtocol(uint32_t ulMsgProtocol) const override;
    uint32_t PadFlags() const override { return 0; }
    bool ServesBusStatistics() const override { return false; }
    bool HasParam(uint32_t ulParameter, bool bSet) const override;
    void FormatRawChannelText(uint32_t ulRawID, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    const char* ProtocolText() const override;
};
