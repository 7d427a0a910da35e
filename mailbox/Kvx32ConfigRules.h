// The pure parts of the configuration exports: which parameters a
// configuration record sets and in which order, the run of such a list, the
// version and capability text of CheckDataLink and the byte dumps of FInit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/BuildRecords.h"
#include "mailbox/Mailbridge.h"

// ConfigureProtocol on ISO 14230 and ISO 9141: P1_MAX, P3_MIN, P4_MIN,
// TIDLE, TINIL, TWUP, W0, W1 to W5, in this order.
std::array<SCONFIG, 12> KLineTimingList(const KLineProtocolParams& stParams);
// ConfigureProtocol on the other protocols: ISO15765_BS, ISO15765_STMIN,
// ISO15765_WFT_MAX, BS_TX, STMIN_TX, in this order (wBSTimer is only logged).
std::array<SCONFIG, 5> Iso15765ParamList(const ISO15765ProtocolParams& stParams);
// ConfigureTransportProtocol: J1939 T1 (RXtoData), T2 (RXtoCmd), T3 (TXto),
// T4 (RetryTransTime) and the broadcast gap (DataTXtime), in this order.
std::array<SCONFIG, 5> J1939TransportList(const TransportProtocolParams& stParams);

// Sets each parameter through fnSet in order; the first result of 128 or
// more ends the run with MBX_ERR_RP1210_CALL (what was set before stays
// set). MBX_SUCCESS when every call succeeds.
int32_t RunConfigList(const SCONFIG* pList, size_t nCount, const std::function<int16_t(const SCONFIG&)>& fnSet);

// The text of CheckDataLink into pszText (MBX_CHECK_DATA_LINK_TEXT_SIZE
// bytes at most, terminator included): "Halden,", the library version, ",",
// the hardware version, ",", the firmware version, each cut to
// MBX_VERSION_TEXT_MAX characters, then the capability list ending
// "Bluetooth" for a Bluetooth adapter, else "USB 2.0". Answers the length.
size_t ComposeLinkCheckText(const char* pszDllVersion, const char* pszHardwareVersion, const char* pszFirmwareVersion,
                            bool bBluetooth, char* pszText);
// Device ids from 160 on name a Bluetooth adapter.
bool IsBluetoothDevice(int32_t lDeviceID);

// A byte dump of FInit: at most 50 bytes as "%02X ", then "..." when more.
std::string ByteDump(const uint8_t* pucBytes, size_t nCount);
