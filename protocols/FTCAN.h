// CFTCAN: the channel class of fault-tolerant (low-speed) CAN. It is the
// dual-wire CAN channel on the adapter's fault-tolerant transceivers: its own
// pins, rates and message protocol id, only the data-rate and loopback
// parameters, and a receive callback that treats another client's frames as
// received ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/CAN.h"
#include "protocols/FTCANRules.h"

// J1962_PINS and J1939_PINS: the CAN rules, narrowed to the pairs that the
// fault-tolerant transceivers sit on (J1962 pins 1/9 and 3/11).
uint32_t CheckFTCANJ1962Pins(uint32_t ulPins);
uint32_t CheckFTCANJ1939Pins(uint32_t ulPins);

class CFTCAN : public CCAN {
public:
    CFTCAN(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CFTCAN() override;

    // The channel manager's row: FT_CAN_PS, one channel at a time.
    static const SChannelClassRow& ClassRow();

    // Pin pairs of the RP1210 form: the fault-tolerant pairs of the CAN rules.
    uint32_t CheckJ1962Pins(uint32_t ulPins);
    uint32_t CheckJ1939Pins(uint32_t ulPins);

protected:
    const SParamRow* FindParam(uint32_t ulParameter) const override;
    uint32_t CheckDataRate(uint32_t ulValue) const override;
    uint32_t MsgProtocolID() const override { return FTCAN_PS; }
    const char* ConfigWord() const override { return "FT_CAN"; }
    bool IsPinGuarded() const override;
    void FormatChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    const SCANPinRow* FindPinRow(const RESOURCE_STRUCT& stResource) const override;
    bool IsConnectRate(uint32_t ulBaudRate) const override { return IsFTCANRate(ulBaudRate); }
    bool KeepsOtherClientFramesApart() const override { return false; }
    void KeepConnectValuesLocked() override;
};
