// CFTISO15765: the physical ISO 15765 channel on the fault-tolerant CAN bus.
// It is the dual-wire ISO 15765 channel with the fault-tolerant ids and
// rates, the transmit parameters and CAN_MIXED_FORMAT among its parameters
// (and no 0x805E), and filters whose protocol ids follow the mixed-format
// setting. No J2534 manager row creates it; the RP1210 library does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/FTCANRules.h"
#include "protocols/ISO15765.h"

enum : uint32_t {
    FTISO15765_PARAM_BS_TX = 0x22,
    FTISO15765_PARAM_STMIN_TX = 0x23,
    FTISO15765_PARAM_WFT_MAX = 0x25,
    FTISO15765_PARAM_CAN_MIXED_FORMAT = 0x8000,
};

class CFTISO15765 : public CISO15765 {
public:
    CFTISO15765(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CFTISO15765() override;

    // J1962_PINS of the RP1210 form: pins 1/9 and 3/11.
    uint32_t CheckJ1962Pins(uint32_t ulPins);

protected:
    bool IsOwnFamily(uint32_t ulProtocolID) const override { return IsFTISO15765Id(ulProtocolID); }
    uint32_t CounterpartOf(uint32_t ulProtocolID) const override { return FTCANCounterpart(ulProtocolID); }
    // A rate other than 50000, 100000 and 125000 answers ERR_INVALID_BAUDRATE
    // for the ids the channel keeps.
    uint32_t CheckConnectRate(uint32_t ulProtocolID, uint32_t ulBaudRate) const override;
    bool KeepsConnectValues(uint32_t ulProtocolID) const override;
    bool IsPinGuarded() const override;
    // Flow-control filters carry the connect id; pass and block filters are
    // raw frames of its fault-tolerant CAN id, and need CAN_MIXED_FORMAT.
    uint32_t CheckFilterMsgs(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl) override;
    const char* ProtocolText() const override { return "FTISO15765"; }
    const char* ProtocolWord() const override { return "FT_ISO15765"; }
    void FormatRawChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    const SParamRow* FindParam(uint32_t ulParameter) const override;
};
