// CISO9141, RP1210 build: the channel of an ISO 9141 client (protocol code
// ISO9141, and 0x8002 on pins chosen by J1962_PINS). It is the ISO 14230
// channel with other rules: its messages carry no length (only their size
// is checked, against the extra length), its read records carry a 1 where
// ISO 14230 puts the header-byte count, it keeps W0 apart from W5, its
// pin-switched code takes the pins with or without the L line, an
// application reaches no fast initialisation, and the RP1210 layer's own
// fast initialisation takes a message record (in the mailbox wrapper's
// build, byte arrays as CISO14230 takes them there).
#pragma once

#include <cstdint>

#include "protocols/rp1210/ISO14230.h"

class CISO9141 : public CISO14230 {
public:
    CISO9141(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CISO9141() override;

    // The channel manager's row: ISO9141 and its pin-switched code.
    static const SChannelClassRow& ClassRow();

    // The receive callback registered with the device.
    static void OnISO9141RxMessage(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

protected:
    const char* TraceFile() const override;
    uint32_t PinSwitchedID() const override;
    const char* ProtocolWord() const override;
    uint32_t PlainProtocolID() const override;
    PROTOCOL_RX_CALLBACK RxCallback() const override;
    bool IsContentValid(const PASSTHRU_MSG& stMsg) const override;
    PinCheck PinRule(bool bJ1939) const override;
    const SKLineParamRow* FindParam(uint32_t ulParameter) const override;
    bool IsApplicationParam(uint32_t ulParameter) const override;
    // The message record of the request (or none) and of the reply; in the
    // wrapper's forms the byte arrays of CISO14230.
    uint32_t InternalFastInit(void* pInput, void* pOutput) override;
    bool ServesApplicationFastInit() const override { return false; }
    bool AppliesDataRate() const override { return false; }
    // The message, mask and pattern each pass the size rule.
    bool IsRepeatRequestValid(const SREPEAT_MSG_REQUEST& stRequest) const override;
    uint8_t RecordHeaderByte(const PASSTHRU_MSG& stMsg) const override;
};
