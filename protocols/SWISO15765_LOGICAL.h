// CSWISO15765_LOGICAL: an ISO 15765 logical channel on a single-wire CAN
// physical channel. It is the dual-wire logical channel with the single-wire
// codes and rates, a message check that leaves the identifier to the
// adapter, no 0x805E parameter and no repeat messages, a transmit indication
// for every transmit record of its own addresses, and the adapter's
// indications of a change of the bus speed passed to the application.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ChannelClassRow.h"
#include "protocols/ISO15765_LOGICAL.h"
#include "protocols/SWISO15765.h"

class CSWISO15765_LOGICAL : public CISO15765_LOGICAL {
public:
    CSWISO15765_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CSWISO15765_LOGICAL() override;

    // The channel manager's row: SW_ISO15765_PS and the first adapter channel.
    static const SChannelClassRow& ClassRow();
    // The ISO 15765 code that a single-wire CAN code (or a single-wire ISO
    // 15765 code) runs as; 0 for any other code.
    static uint32_t SWIsoCodeOf(uint32_t ulProtocolID);

    // As the dual-wire channel. SW_ISO15765_PS on pin 1 runs as the adapter's
    // first single-wire channel, which the physical channel holds already.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    // No repeat messages.
    using CISO15765_LOGICAL::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;

protected:
    uint32_t CodeOf(uint32_t ulProtocolID) const override { return SWIsoCodeOf(ulProtocolID); }
    bool IsConnectRate(uint32_t ulBaudRate) const override { return IsSWISO15765Rate(ulBaudRate); }
    // A connect chooses the J1962 pin of its physical channel.
    void KeepConnectValuesLocked() override { m_bJ1962PinsSet = true; }
    const SParamRow* ParamRowOf(uint32_t ulParameter) const override;
    bool IsOwnCode(uint32_t ulCode) const override { return IsSWISO15765Id(ulCode); }
    void FormatLogTexts(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    bool QueuesEveryIndication() const override { return true; }
    // The identifier is left to the adapter.
    bool ChecksIdentifier() const override { return false; }
    const char* ProtocolWord() const override { return "SWISO15765"; }
    bool IsPinGuarded() const override;
    // Nothing is taken before the pin is set.
    bool TakesRecordsLocked() const override { return !IsPinGuarded(); }
    // The speed indications go to the application at once, unlogged and
    // without the address match, as the channel's own records.
    bool TakesIndicationLocked(PASSTHRU_MSG* pMsg) override;
};
