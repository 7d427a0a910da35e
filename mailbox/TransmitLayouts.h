// The messages that transmit mailboxes hand to RP1210_SendMessage, built
// from a mailbox record, and the checks a record's identifier size and data
// count pass before any message is built from it (at loading, and on every
// later use of a caller's copy).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mailbox/Mailbridge.h"

// How the messages of a data link are laid out.
enum class MBX_TX_LAYOUT : uint8_t {
    None,      // a protocol number without transmit mailboxes of that form
    J1708,     // priority, MID, PID (unless the no-PID flag), data
    Can,       // 0 + 2-byte identifier, or 1 + 4-byte identifier, data
    J1939,     // PGN (3 bytes, little-endian), priority, source, destination, data
    Iso15765,  // type, 4-byte identifier, extended address, data
    KLine,     // header size, header bytes, data
};

// Plain mailboxes serve J1708 and the CAN numbers, extended ones ISO 15765
// and the K-line.
bool IsPlainMailboxProtocol(uint8_t ucProtocol);
bool IsExtendedMailboxProtocol(uint8_t ucProtocol);
bool IsCanProtocol(uint8_t ucProtocol);
bool IsIso15765Protocol(uint8_t ucProtocol);
bool IsKLineProtocol(uint8_t ucProtocol);

// The layout of a protocol number's messages; bJ1939: its CAN link was
// initialised as J1939.
MBX_TX_LAYOUT TransmitLayoutOf(uint8_t ucProtocol, bool bJ1939);

// The largest data counts a transmit mailbox takes.
constexpr uint16_t kMbxMaxJ1708Data = 2048;
constexpr uint16_t kMbxMaxJ1939Data = 1785;
constexpr uint16_t kMbxMaxCanData = 8;
constexpr uint16_t kMbxMaxKLineData = 4128;
constexpr uint16_t kMbxMaxIso15765Data = 4097;  // one more with extended addressing
constexpr uint8_t kMbxMaxKLineHeader = 4;

// The longest message any layout builds (ISO 15765 and K-line: data and
// five bytes in front; the rest are shorter).
constexpr size_t kMbxMaxTxMessage = 4136;

// The identifier (header) size and data count checks of a transmit mailbox:
// MBX_SUCCESS, MBX_ERR_ID_SIZE or MBX_ERR_DATA_COUNT (the size first).
// bEAEnabled counts as one extra data byte on ISO 15765, whatever its value.
int32_t CheckTransmitFields(MBX_TX_LAYOUT eLayout, uint8_t ucIdSize, uint16_t wDataCount, uint8_t ucEAEnabled);

// Builds the message of a record into pBuffer (nSize bytes, at least
// kMbxMaxTxMessage) and answers its length; 0 when the layout is not one of
// the record's form or the record fails CheckTransmitFields. The data comes
// from the record's data pointer when it is set, else from its data area.
// bNoPid: the J1708 link leaves out the PID.
size_t BuildTransmitMessage(const MailboxRecord& stRecord, MBX_TX_LAYOUT eLayout, bool bNoPid, uint8_t* pBuffer,
                            size_t nSize);
size_t BuildTransmitMessage(const MailboxRecordExt& stRecord, MBX_TX_LAYOUT eLayout, bool bNoPid, uint8_t* pBuffer,
                            size_t nSize);
