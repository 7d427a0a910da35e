// The rules of a CAN FD channel and of ISO 15765 on CAN FD that do not
// depend on the build: pins, rates, the data-phase rate (whose absence stops
// the traffic), parameter ids and the message checks. The J2534 classes and
// their RP1210 forms both call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/J2534Defs.h"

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
// STATUS_NOERROR while a data-phase rate is set; else ERR_FAILED with the
// last-error text pszNotSetText, logged under pszFile and pszFunction (on an
// API thread only: the receive thread leaves the client's text alone).
uint32_t CheckCANFDDataPhaseRateSet(uint32_t ulRate, const char* pszFile, const char* pszFunction,
                                    const char* pszNotSetText);
// GET_CONFIG of the data-phase rate: *pulValue, or ERR_FAILED with the
// last-error text pszNotSetText (logged under pszFile) while none is set.
uint32_t LoadCANFDDataPhaseRate(uint32_t ulRate, const char* pszFile, const char* pszNotSetText, uint32_t* pulValue);
// The CAN code whose data-log texts a CAN FD code shares (CAN_PS for
// CAN_FD_PS, CAN_CH1.. for FD_CAN_CH1..); 0 for any other code.
uint32_t CANFDLogCodeOf(uint32_t ulCode);
// The J2534 form's pin pairs: the CAN rules, with the CAN FD pairs only.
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
// The J1962 pin pair against a list of the CAN FD pairs that a build
// serves, after the CAN range rules.
uint32_t CheckCANFDJ1962PinsIn(uint32_t ulPins, const uint32_t* pulPairs, size_t nPairs);
// The trace line of a failed CAN FD message check (an ECANMsgCheck value or
// CANFD_MSG_BAD_FD_TX_FLAGS), under the source name pszFile.
void LogCANFDMsgCheck(const char* pszFile, const char* pszFunction, const char* pszCheck, uint32_t ulCheck,
                      const PASSTHRU_MSG& stMsg);

// The ISO 15765 ids on CAN FD.
constexpr uint32_t ISO15765_FD_PS_CODE = 0x8012;  // ISO15765_FD_PS
constexpr uint32_t ISO15765_FD_CH1 = 0x9900;      // ISO15765_FD_CH1; CH2 .. CH12 follow
constexpr uint32_t ISO15765_FD_CH12 = 0x990B;
constexpr uint32_t ISO15765_FD_MAX_MSG_SIZE = 4128;  // identifier and 4124 bytes
constexpr uint32_t ISO15765_FD_DEFAULT_TX_DL = 64;

// The CAN FD id beside an ISO 15765 FD id (CAN_FD_PS for ISO15765_FD_PS,
// FD_CAN_CH1 + n for ISO15765_FD_CH1 + n); 0 for any other id.
uint32_t ISO15765FDCounterpart(uint32_t ulProtocolID);
// An ISO 15765 message in CAN FD frames: the header for ulFlags, at most
// ISO15765_FD_MAX_MSG_SIZE bytes.
bool IsISO15765FDMsgSize(uint32_t ulDataSize, uint32_t ulFlags);
// The longest message in CAN FD frames that goes in one single frame: a
// single frame of the transmit data length carries that length less 2 bytes
// (beyond 8); else the classic limit.
uint32_t ISO15765FDSingleFrameLimit(uint32_t ulTxDataLength);
