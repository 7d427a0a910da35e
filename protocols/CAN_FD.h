// CCAN_FD: the channel class of CAN FD (protocol id CAN_FD_PS). It is a CCAN
// with longer frames and a second, faster bit rate for the data phase: its
// own pins, rates, message forms, parameters and receive callback
// OnCAN_FDRx; disconnect, the stops and the clear ioctls are CCAN's.
//
// The data-phase rate lives in the base's m_ulDataPhaseBaudRate, which the
// logical channels of the connection take over; CANFD_NO_DATA_PHASE_RATE
// there means that none is set, and the channel then refuses traffic.
#pragma once

#include <cstdint>
#include <mutex>

#include "protocols/CAN.h"

constexpr uint32_t CANFD_FORMAT = 0x100000;              // CAN_FD_FORMAT: the frame is a CAN FD frame
constexpr uint32_t CANFD_BRS = 0x80000;                  // CAN_FD_BRS: the data phase at the data-phase rate
constexpr uint32_t CANFD_NO_DATA_PHASE_RATE = 10000000;  // no data-phase rate set
constexpr uint32_t CANFD_CH1 = 0x9880;                   // FD_CAN_CH1; FD_CAN_CH2 .. FD_CAN_CH12 follow
constexpr uint32_t CANFD_CH12 = 0x988B;
constexpr uint32_t CANFD_PARAM_DATA_PHASE_RATE = 0x805C;
constexpr uint32_t CANFD_PARAM_TX_DATA_LENGTH = 0x805D;  // the ISO 15765 FD transmit data length
constexpr uint32_t CANFD_PARAM_2B = 0x2B;
constexpr uint32_t CANFD_MAX_MSG_SIZE = 68;           // identifier and 64 data bytes
constexpr uint32_t CANFD_MSG_BAD_FD_TX_FLAGS = 7171;  // "717a": transmit flags off the list

// ---- Rules that do not depend on the build ---------------------------------------------

// The adapter's CAN FD channel of the J1962 pins: 6/14, 12/13 or 1/9. Zero
// for any other connector or pair; only the first two resources are read.
uint32_t FindCANFDChannel(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulPins);
// Arbitration rates of a CAN FD connection.
bool IsCANFDConnectRate(uint32_t ulBaudRate);
// The CAN FD frame lengths that a transmit data length (TX_DL) may take.
bool IsCANFDTxDataLength(uint32_t ulValue);
// True for a data-phase rate of the list that is not below the arbitration rate.
bool IsCANFDDataPhaseRate(uint32_t ulDataPhaseRate, uint32_t ulArbitrationRate);
// The size of a message (identifier included): with bFdFormat 4 to 12, 16,
// 20, 24, 28, 36, 52 or 68, else 4 to 12.
bool IsCANFDMsgSize(uint32_t ulDataSize, bool bFdFormat);
// DATA_RATE while ulDataPhaseRate is set (CANFD_NO_DATA_PHASE_RATE: not set).
uint32_t CheckCANFDDataRate(uint32_t ulValue, uint32_t ulDataPhaseRate);
// The data-phase rate beside the arbitration rate ulDataRate.
uint32_t CheckCANFDDataPhaseRate(uint32_t ulValue, uint32_t ulDataRate);
// Checks a data-phase rate and, when it passes, stores it in *pulRate under
// rxGate (the receive callbacks read it).
uint32_t SetCANFDDataPhaseRate(std::mutex& rxGate, uint32_t* pulRate, uint32_t ulValue, uint32_t ulDataRate);
// GET_CONFIG of the data-phase rate: *pulValue, or ERR_FAILED with the
// last-error text pszNotSetText (logged under pszFile) while none is set.
uint32_t LoadCANFDDataPhaseRate(uint32_t ulRate, const char* pszFile, const char* pszNotSetText, uint32_t* pulValue);
// The CAN code whose data-log texts a CAN FD code shares (CAN_PS for
// CAN_FD_PS, CAN_CH1.. for FD_CAN_CH1..); 0 for any other code.
uint32_t CANFDLogCodeOf(uint32_t ulCode);
// Pin pairs of the RP1210 forms: the CAN rules, with the CAN FD pairs only.
uint32_t CheckCANFDJ1962Pins(uint32_t ulPins);
uint32_t CheckCANFDJ1939Pins(uint32_t ulPins);
// The vendor alias of a parameter id (0x10010 to 0x10013), or the id itself.
uint32_t CANFDParameterOf(uint32_t ulParameter);
// A message to send (or with bFilterMessage a filter mask or pattern): the
// CAN checks with the FD sizes and transmit flags. The answer is an
// ECANMsgCheck value or CANFD_MSG_BAD_FD_TX_FLAGS.
uint32_t CheckCANFDMsg(const PASSTHRU_MSG& stMsg, bool bFilterMessage, uint32_t ulConnectFlags);
// A received frame, whose receive status tells its format.
uint32_t CheckCANFDMsgRx(const PASSTHRU_MSG& stMsg, uint32_t ulConnectFlags);

class CCAN_FD : public CCAN {
public:
    CCAN_FD(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CCAN_FD() override;

    // The channel manager's row: CAN_FD_PS, two channels at a time.
    static const SChannelClassRow& ClassRow();

    // The pins select the adapter's channel; the third resource word, when
    // the list has one, is the data-phase rate.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;

    static void OnCAN_FDRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel);

    bool IsMsgValid(const PASSTHRU_MSG* pMsg, bool bFilterMessage) override;
    bool IsMsgValidRx(const PASSTHRU_MSG* pMsg) override;

    uint32_t GetConfig(SCONFIG_LIST* pList) override;
    // The caller's list stays as it was given; the adapter gets each entry
    // under its standard id.
    uint32_t SetConfig(SCONFIG_LIST* pList) override;

    uint32_t SetDataRate(uint32_t ulValue);
    uint32_t SetDataPhaseRate(uint32_t ulValue);
    uint32_t CheckJ1962Pins(uint32_t ulPins);
    uint32_t CheckJ1939Pins(uint32_t ulPins);

protected:
    uint32_t MsgProtocolID() const override { return CAN_FD_PS; }
    const char* ProtocolWord() const override { return "CAN_FD"; }
    bool IsPinGuarded() const override;
    bool IsTrafficGuarded() const override { return !IsDataPhaseRateSet() || IsPinGuarded(); }
    bool IsInterfaceWriteGuarded() const override { return !IsDataPhaseRateSet(); }
    // Periodic messages are classic frames.
    uint32_t CheckPeriodicMsg(const char* pszFunction, const PASSTHRU_MSG* pMsg) override;
    bool TakesFramesLocked() const override;
    void FormatChannelText(uint32_t ulCode, char* pszChannel, char* pszProtocol, size_t nSize) const override;
    const char* RxCallbackName() const override { return "OnCAN_FDRx()"; }
    void KeepConnectValuesLocked() override;

private:
    bool IsDataPhaseRateSet() const { return m_ulDataPhaseBaudRate != CANFD_NO_DATA_PHASE_RATE; }
    uint32_t SetOneConfig(SCONFIG* pConfig);
    // Keeps a value the adapter took; the parameter is one SetOneConfig knows.
    void KeepConfig(uint32_t ulParameter, uint32_t ulValue);

    uint32_t m_ulConnectDataPhaseRate;  // of the connect under way
};
