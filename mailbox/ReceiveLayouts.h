// The receive side's message forms, between the RP1210 layer and the
// mailbox records:
//   - the filter records that the receive mailboxes install with the layer's
//     filter commands;
//   - the read records that the layer hands the receive callback (time
//     stamp, echo byte, protocol part), taken apart;
//   - which mailbox a received message or an echo belongs to, by the fields
//     that built the mailbox's filter or message;
//   - the copy of a receive mailbox filled from a message.
// Pure functions of their inputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mailbox/Mailbridge.h"

// The protocol part of a channel's read records.
enum class MBX_RX_LAYOUT : uint8_t {
    None,      // a channel the mailboxes do not serve
    J1708,     // MID, PID, data
    Can,       // type, identifier (2 or 4 bytes), data
    J1939,     // PGN (3 bytes), how/priority, source, destination, data
    Iso15765,  // indication, type, identifier, extended address, data
    KLine,     // one byte, header, data
};

enum : uint32_t {
    MBX_RX_TIME_STAMP_SIZE = 4,
    // Time stamp and echo byte: the head of every read record, and the whole
    // of a K-line first-byte indication.
    MBX_RX_HEAD_SIZE = 5,
    MBX_FILTER_RECORD_MAX = 11,
    MBX_J1939_FILTER_SIZE = 10,
    MBX_CAN_FILTER_SIZE = 9,
    MBX_ISO15765_FILTER_SIZE = 11,
    MBX_KLINE_HEADER_MAX = 4,
    MBX_ISO15765_INDICATION_MESSAGE = 0,
    MBX_ISO15765_INDICATION_FIRST_FRAME = 2,
};

// The mailbox protocol number and the read-record layout of a channel's
// protocol id; protocol 0 and MBX_RX_LAYOUT::None for an id the mailboxes
// do not serve.
struct SMbxRxChannel {
    uint8_t ucProtocol = 0;
    MBX_RX_LAYOUT eLayout = MBX_RX_LAYOUT::None;
};
SMbxRxChannel MbxRxChannel(uint32_t ulProtocolID);

// True for the layouts whose mailboxes are extended records (ISO 15765 and
// the K-line).
inline bool MbxIsExtendedLayout(MBX_RX_LAYOUT eLayout)
{
    return eLayout == MBX_RX_LAYOUT::Iso15765 || eLayout == MBX_RX_LAYOUT::KLine;
}

// ---- Filter records --------------------------------------------------------
struct SMbxFilterRecord {
    uint8_t aucBytes[MBX_FILTER_RECORD_MAX] = {};
    uint8_t ucSize = 0;
};

// J1939: pattern (identifier bits 24-31, PF, PS, source, destination 0),
// then the mask in the same order. bPdu1 moves PS and its mask to the
// destination when the mask names PF and PF is below 240.
SMbxFilterRecord MbxJ1939FilterRecord(uint32_t ulIdent, uint32_t ulMask, bool bPdu1);
// CAN: type (0 11-bit, 1 29-bit), mask and identifier big-endian.
SMbxFilterRecord MbxCanFilterRecord(bool b29Bit, uint32_t ulIdent, uint32_t ulMask);
// J1708: MID, PID, MID mask, PID mask; without the PID bytes with bNoPid.
SMbxFilterRecord MbxJ1708FilterRecord(uint8_t ucMID, uint8_t ucPID, uint8_t ucMIDMask, uint8_t ucPIDMask, bool bNoPid);
// ISO 15765: type (0/1, +2 extended address, +0x80 padding), identifier,
// extended address, flow-control identifier, extended address again.
SMbxFilterRecord MbxIso15765FilterRecord(bool b29Bit, uint32_t ulIdent, uint32_t ulFCIdent, bool bExtAddress,
                                         uint8_t ucExtAddress, bool bPadding);
// K-line: the low ucHeaderSize bytes of the header, then of the mask, both
// big-endian; ucHeaderSize 1 to MBX_KLINE_HEADER_MAX.
SMbxFilterRecord MbxKLineFilterRecord(uint8_t ucHeaderSize, uint32_t ulHeader, uint32_t ulMask);

// The extended address that an ISO 15765 receive mailbox's filter names: the
// first byte of the mailbox's data (from the data pointer when set).
uint8_t MbxMailboxExtAddress(const MailboxRecordExt& stRecord);

// ---- Read records ------------------------------------------------------------
struct SMbxRxMessage {
    uint32_t ulTimeStampUs = 0;
    bool bEcho = false;
    uint8_t ucIdentSize = 0;  // 11 or 29; K-line: header bytes
    uint32_t ulIdent = 0;     // identifier (J1939: rebuilt from its parts); K-line: header
    uint8_t ucMID = 0;        // J1708
    uint8_t ucPID = 0;
    uint8_t ucIndication = 0;  // ISO 15765
    bool bExtAddress = false;  // ISO 15765 types 2 and 3
    uint8_t ucExtAddress = 0;
    const uint8_t* pucData = nullptr;  // into the record
    uint32_t ulDataCount = 0;
};

// Takes a read record of ulSize bytes apart. J1708 reads no PID with
// bJ1708NoPid; the K-line header has ucHeaderSize bytes (the mailbox's).
// False when the record is shorter than its layout, or is something no
// mailbox takes (another ISO 15765 indication or type, a K-line first-byte
// indication).
bool MbxParseRxRecord(MBX_RX_LAYOUT eLayout, const uint8_t* pucRecord, uint32_t ulSize, bool bJ1708NoPid,
                      uint8_t ucHeaderSize, SMbxRxMessage& message);

// The time stamp of a read record (at least MBX_RX_TIME_STAMP_SIZE bytes).
uint32_t MbxRxTimeStamp(const uint8_t* pucRecord);
// True for the echo of an own message (a record of at least MBX_RX_HEAD_SIZE
// bytes).
inline bool MbxRxIsEcho(const uint8_t* pucRecord)
{
    return pucRecord[MBX_RX_TIME_STAMP_SIZE] != 0;
}
// A K-line record that is only the head: the first-byte indication.
inline bool MbxRxIsFirstByte(MBX_RX_LAYOUT eLayout, uint32_t ulSize)
{
    return eLayout == MBX_RX_LAYOUT::KLine && ulSize == MBX_RX_HEAD_SIZE;
}

// ---- Which mailbox -----------------------------------------------------------
// A received message is admitted by a receive mailbox whose identifier and
// mask (J1708: MID and PID with their masks; K-line: header and mask; ISO
// 15765: identifier and extended address) name it. J1939 compares no
// priority, as the layer's J1939 filter does not. ucExtAddress: the extended
// address of the mailbox's ISO 15765 filter.
bool MbxRxAdmits(const MailboxRecord& stRecord, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message, bool bJ1708NoPid);
bool MbxRxAdmitsExt(const MailboxRecordExt& stRecord, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message,
                    uint8_t ucExtAddress);
// An echo belongs to a transmit mailbox whose identifier (J1708: MID and PID;
// K-line: header) equals the echo's.
bool MbxEchoMatches(const MailboxRecord& stRecord, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message,
                    bool bJ1708NoPid);
bool MbxEchoMatchesExt(const MailboxRecordExt& stRecord, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message);

// ---- The receive copy --------------------------------------------------------
// Fills the copy of a receive mailbox from a message: identifier fields,
// time stamp (plain: ms; extended: µs), data count and data. The data is cut
// to the copy's data area; the count is what was copied.
void MbxFillRxCopy(MailboxRecord& stCopy, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message);
void MbxFillRxCopyExt(MailboxRecordExt& stCopy, MBX_RX_LAYOUT eLayout, const SMbxRxMessage& message);
// How many bytes go through a mailbox's data pointer: the copy's count, at
// most the mailbox's own data count.
inline uint32_t MbxDataPointerCount(uint32_t ulCopied, uint16_t wMailboxCount)
{
    return ulCopied < wMailboxCount ? ulCopied : wMailboxCount;
}
