// The protocol rows of the RP1210 device: which firmware server each
// protocol id connects, the Initialize layout it sends (the CAN layouts add
// 8 to the mode byte on every server of the CAN family), the defaults it
// resets, and the logger mailboxes a connect opens. The row type and the
// request builders are those of the J2534 device (device/ConnectionRows.h).
#pragma once

#include <cstdint>

#include "device/ConnectionRows.h"

// The data-phase rate of the CAN FD Initialize.
constexpr uint32_t kRp1210DataPhaseRate = 2000000;
// The connect rate that asks the adapter to detect the bus rate.
constexpr uint32_t kRp1210RateDetect = 0xFFFFFFFF;
constexpr uint32_t kRp1210NullProtocol = 0x10102;

// The row of a protocol id that the RP1210 device serves; null for any other.
// EConnectKind::Server opens its server now; PinSwitched and MultiPurpose
// keep the connect flags and rate for a later physical connection;
// Recorded (the NULL protocol) takes an entry without a server.
const SPROTOCOL_ROW* FindRp1210ProtocolRow(uint32_t ulProtocolID);
// The rows, for walks over the table.
const SPROTOCOL_ROW* Rp1210ProtocolRows(uint32_t* pulCount);

// The IO_Control sub-command that switches the host mode of a server after
// its Initialize (CAN and J1939 0x0A, ISO 15765 0x12); 0 for other servers.
uint8_t Rp1210HostModeSub(uint8_t ucServerType);
// The servers whose refused rate detection may count as a success.
bool Rp1210MayForceSuccess(uint8_t ucServerType);
// Connections kept without a server until their pins are set: a disconnect
// before that succeeds.
bool Rp1210WaitsForPins(uint32_t ulProtocolID);
// Whether the connect of this row opens its logger mailboxes (11-bit and
// 29-bit on the CAN family, J1708 on J1708); what switching data logging on
// later adds is the row's eLogger.
bool Rp1210ConnectOpensLoggers(const SPROTOCOL_ROW& row, uint32_t ulKind);
// The Start_Filter data of a logger the connect opens (at most 16 bytes):
// the J1939 servers take the CAN layout here.
uint16_t Rp1210ConnectLoggerFilter(const SPROTOCOL_ROW& row, uint32_t ulKind, uint8_t* pData);
