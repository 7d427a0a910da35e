// CFTISO15765_LOGICAL: an ISO 15765 logical channel on a fault-tolerant CAN
// physical channel. It is the dual-wire logical channel with the
// fault-tolerant codes and rates, a message check that leaves the identifier
// to the adapter, no 0x805E parameter, and a transmit indication for every
// transmit record of its own addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/FTCAN.h"
#include "protocols/FTISO15765.h"
#include "protocols/ISO15765_LOGICAL.h"

class CFTISO15765_LOGICAL : public CISO15765_LOGICAL {
public:
    CFTISO15765_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CFTISO15765_LOGICAL() override;

    // The channel manager's row: FT_ISO15765_PS and its first two channels.
    static const SChannelClassRow& ClassRow();
    // The ISO 15765 code that a fault-tolerant CAN code (or an FT ISO 15765
    // code) runs as; 0 for any other code.
    static uint32_t FTIsoCodeOf(uint32_t ulProtocolID);

    // As the dual-wire channel. FTCAN_PS and FTISO15765_PS with the pins of
    // a fault-tolerant channel run as that channel's numbered code: the
    // adapter's server of a pin-switched code opens only once pins are set
    // on it, and the physical channel holds these pins already.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;

protected:
    uint32_t CodeOf(uint32_t ulProtocolID) const override { return FTIsoCodeOf(ulProtocolID); }
    bool IsConnectRate(uint32_t ulBaudRate) const override { return IsFTCANRate(ulBaudRate); }
    // A connect chooses the J1962 pins of its physical channel.
    void KeepConnectValuesLocked() override { m_bJ1962PinsSet = true; }
    const SParamRow* ParamRowOf(uint32_t ulParameter) const override;
    bool IsOwnCode(uint32_t ulCode) const override { return IsFTISO15765Id(ulCode); }
    void FormatLogTexts(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    bool QueuesEveryIndication() const override { return true; }
    // The identifier is left to the adapter.
    bool ChecksIdentifier() const override { return false; }
    const char* ProtocolWord() const override { return "FT_ISO15765"; }
    bool IsPinGuarded() const override;
};
