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

enum : uint32_t {
    FTCAN_PS = 0x800F,   // the protocol id of the channel's messages
    FTCAN_CH1 = 0x9480,  // pins 1 and 9
    FTCAN_CH2 = 0x9481,  // pins 3 and 11
    FTCAN_CH12 = 0x948B,
};

// DATA_RATE of the fault-tolerant bus: ERR_INVALID_IOCTL_VALUE outside the
// range of the CAN data rate, STATUS_NOERROR for 50000, 100000 and 125000,
// ERR_NOT_SUPPORTED for any other value.
uint32_t CheckFTCANDataRate(uint32_t ulValue);
// The rates a fault-tolerant channel connects with.
bool IsFTCANRate(uint32_t ulBaudRate);
// J1962_PINS and J1939_PINS: the CAN rules, narrowed to the pairs that the
// fault-tolerant transceivers sit on (J1962 pins 1/9 and 3/11).
uint32_t CheckFTCANJ1962Pins(uint32_t ulPins);
uint32_t CheckFTCANJ1939Pins(uint32_t ulPins);

// The data-log texts of a fault-tolerant CAN code: "Channel n" or the pin
// text of FTCAN_PS, and "FTCAN"; both empty for any other code.
void FormatFTCANChannelText(uint32_t ulProtocolID, const SCANLogPins& stPins, char* pszChannel, char* pszProtocol,
                            size_t nSize);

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
