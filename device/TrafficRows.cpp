// The tables of the traffic path and the layouts of its requests and events.
#include "device/TrafficRows.h"

#include <algorithm>
#include <cstring>

#include "device/XRB_Protocol.h"

namespace {

using S = ETrafficServer;
using R = ERxForm;
using F = EFilterLayout;
using T = ETxForm;

// Turns a protocol id into the form of its traffic, builds the request data for writes, periodic
// messages and filters, and decodes receive events into messages. A row of this table gives an id
// range its receive form, filter layout, transmit form, server and, where pins must be chosen, a
// pin name. The builders fill a caller's buffer and report the length used, with 0 or false for a
// refusal. DecodeRxEvent looks up the row, then takes the record list, the bare TCP block or the
// single message path, and calls the callback for each message found.
const STRAFFIC_ROW kRows[] = {
    {1, 1, R::Vpw, F::A, T::Plain, S::J1850Vpw, nullptr},
    {2, 2, R::Serial, F::A, T::Plain, S::J1850Pwm, nullptr},
    {3, 3, R::KLine, F::A, T::Plain, S::Iso9141, nullptr},
    {4, 4, R::KLine, F::A, T::KLine14230, S::Iso14230, nullptr},
    {5, 5, R::Can, F::B, T::Can, S::Can, nullptr},
    {6, 6, R::IsoMulti, F::C, T::Iso, S::Iso15765, nullptr},
    {7, 10, R::Serial, F::A, T::Sci, S::Sci, nullptr},
    {0x8002, 0x8002, R::KLine, F::A, T::Plain, S::Iso9141, "ISO9141_PS"},
    {0x8003, 0x8003, R::KLine, F::A, T::KLine14230, S::Iso14230, "ISO14230_PS"},
    {0x8004, 0x8004, R::Can, F::B, T::Can, S::Can, "CAN_PS"},
    {0x8005, 0x8005, R::IsoMulti, F::C, T::Iso, S::Iso15765, "ISO15765_PS"},
    {0x8007, 0x8007, R::IsoMultiSw, F::C, T::IsoSw, S::Iso15765, "SW_ISO15765_PS"},
    {0x8008, 0x8008, R::SwCan, F::B, T::SwCan, S::Can, "SW_CAN_PS"},
    {0x8009, 0x8009, R::Serial, F::A, T::Plain, S::GmUart, "GM_UART"},
    {0x800A, 0x800A, R::UartEcho, F::A, T::Ueb, S::Ueb, "UART_ECHO_BYTE_PS"},
    {0x800B, 0x800B, R::Serial, F::A, T::Plain, S::DiagH, "HONDA_DIAGH_PS"},
    {0x800C, 0x800C, R::J1939, F::J, T::J1939, S::J1939, "J1939_PS"},
    {0x800D, 0x800D, R::Serial, F::A, T::J1708, S::J1708, "J1708_PS"},
    {0x800F, 0x800F, R::FtCan, F::B, T::Can, S::Can, nullptr},
    {0x8010, 0x8010, R::IsoMultiFt, F::C, T::IsoFt, S::Iso15765, nullptr},
    {0x8011, 0x8011, R::CanFd, F::B, T::CanFd, S::Can, "CAN_FD_PS"},
    {0x8012, 0x8012, R::IsoMultiFd, F::C, T::IsoFd, S::Iso15765, "ISO15765_FD_PS"},
    {0x9000, 0x9004, R::Can, F::B, T::Can, S::Can, nullptr},
    {0x9280, 0x9284, R::IsoMulti, F::C, T::Iso, S::Iso15765, nullptr},
    {0x9300, 0x9300, R::SwCan, F::B, T::SwCan, S::Can, nullptr},
    {0x9380, 0x9380, R::IsoMultiSw, F::C, T::IsoSw, S::Iso15765, nullptr},
    {0x9480, 0x9481, R::FtCan, F::B, T::Can, S::Can, nullptr},
    {0x9500, 0x9501, R::IsoMultiFt, F::C, T::IsoFt, S::Iso15765, nullptr},
    {0x9580, 0x9581, R::Serial, F::A, T::Plain, S::GmUart, nullptr},
    {0x9600, 0x9600, R::UartEcho, F::A, T::Ueb, S::Ueb, nullptr},
    {0x9680, 0x9681, R::Serial, F::A, T::Plain, S::DiagH, nullptr},
    {0x9700, 0x9704, R::J1939, F::J, T::J1939, S::J1939, nullptr},
    {0x9780, 0x9780, R::Serial, F::A, T::J1708, S::J1708, nullptr},
    {0x9880, 0x9883, R::CanFd, F::B, T::CanFd, S::Can, nullptr},
    {0x9900, 0x9903, R::IsoMultiFd, F::C, T::IsoFd, S::Iso15765, nullptr},
    {0x11000, 0x11000, R::MultiPurpose, F::None, T::MultiPurpose, S::MultiPurpose, nullptr},
    {0x12000, 0x12000, R::Udp, F::None, T::Udp, S::Udp, nullptr},
    {0x12001, 0x12001, R::TcpClient, F::None, T::None, S::None, nullptr},
    {0x12002, 0x12002, R::TcpServer, F::None, T::None, S::None, nullptr},
    {0x12003, 0x12003, R::Udp, F::None, T::Udp, S::Udp, nullptr},
    {0x12004, 0x12004, R::TcpClient, F::None, T::None, S::None, nullptr},
    {0x12005, 0x12005, R::TcpServer, F::None, T::None, S::None, nullptr},
};

// Message flags of the requests and the receive status bits.
constexpr uint32_t kPadFrames = 0x40;
constexpr uint32_t kExtendedAddress = 0x80;
constexpr uint32_t k29BitId = 0x100;
constexpr uint32_t kNoChecksum = 0x200;
constexpr uint32_t kHighVoltage = 0x400;
// This bit and the next two serve both as transmit flags and as receive status, except that ESI is
// reported on receive alone.
constexpr uint32_t kCanFdBrs = 0x80000;
constexpr uint32_t kCanFdFormat = 0x100000;
constexpr uint32_t kCanFdEsi = 0x200000;
constexpr uint32_t kSciMode = 0x400000;
constexpr uint32_t kSciVoltage = 0x800000;
// The single-wire and J1939 status bits share the value 0x10000, as the fault-tolerant and J1939
// ones share 0x20000. Their meaning depends on the protocol id of the message.
constexpr uint32_t kSwCanHighVoltageRx = 0x10000;
constexpr uint32_t kFtCanLowSpeedRx = 0x20000;
constexpr uint32_t kJ1939ClaimedRx = 0x10000;
constexpr uint32_t kJ1939LostRx = 0x20000;
constexpr uint32_t kOtherClientEcho = 0x40000000;
// Two bits, 0x8 and 0x1, that are set together.
constexpr uint32_t kTxDone = 0x9;
constexpr uint8_t kNoWaitBit = 0x80;
// The option byte and the 29-bit byte come before the data, so 2 + 13 gives the 15.
constexpr uint32_t kJ1939NoWaitData = 13;  // a no-wait J1939 request is at most 15 bytes
constexpr uint32_t kJ1939NameSize = 8;
// 2 + 1 + 1 + 1 + 1 + 4 bytes. The record's length field does not count its own 2 bytes, so the
// smallest valid length is 8.
constexpr size_t kRecordHead = 10;  // length, spare, extension flags, flag, kind, time stamp

// Ids that the ISO 15765 rows send as raw CAN frames (byte "raw CAN" = 0).
bool IsCanId(uint32_t ulId)
{
    // Tested on the id in the message itself, which is how one ISO 15765 form can carry both kinds
    // of frame.
    return ulId == 5 || ulId == 0x8004 || (ulId >= 0x9000 && ulId <= 0x9004) || ulId == 0x8008 || ulId == 0x9300;
}
bool IsFtCanId(uint32_t ulId)
{
    return ulId == 0x800F || ulId == 0x9480 || ulId == 0x9481;
}
bool IsFdCanId(uint32_t ulId)
{
    return ulId == 0x8011 || (ulId >= 0x9880 && ulId <= 0x9883) || ulId == 0x8008 || ulId == 0x9300;
}

// Moves a flag from its place in the 32-bit word to its place in a request byte.
uint8_t Bit(uint32_t ulFlags, uint32_t ulMask, uint8_t ucBit)
{
    return (ulFlags & ulMask) != 0 ? ucBit : 0;
}

// The option byte of the serial forms.
uint8_t OptionByte(ETxForm eTx, uint32_t ulTxFlags)
{
    switch (eTx) {
    case ETxForm::KLine14230:
        return Bit(ulTxFlags, kNoChecksum, 1);
    case ETxForm::Sci:
        return static_cast<uint8_t>(Bit(ulTxFlags, kSciMode, 2) | Bit(ulTxFlags, kSciVoltage, 1));
    case ETxForm::J1708:
        // Bits 16 to 19 of the flags become the low four bits: 0x00050000 gives 5.
        return static_cast<uint8_t>((ulTxFlags >> 16) & 0x0Fu);
    default:
        return 0;
    }
}

// The bytes that the CAN and ISO 15765 forms put before the data; answers
// their count. Single-wire CAN marks high voltage in bit 1 of a write and in
// bit 3 of a periodic message.
size_t FamilyBytes(ETxForm eTx, const PASSTHRU_MSG& stMsg, bool bPeriodic, uint8_t* pOut)
{
    const uint32_t t = stMsg.ulTxFlags;
    // Flags 0x1C0 (29-bit, extended address, padding) give 1 | 2 | 4 = 7.
    const uint8_t ucIso =
        static_cast<uint8_t>(Bit(t, k29BitId, 1) | Bit(t, kExtendedAddress, 2) | Bit(t, kPadFrames, 4));
    switch (eTx) {
    case ETxForm::Can:
    case ETxForm::J1939:
        pOut[0] = Bit(t, k29BitId, 1);
        return 1;
    case ETxForm::SwCan:
        pOut[0] = static_cast<uint8_t>(Bit(t, k29BitId, 1) | Bit(t, kHighVoltage, bPeriodic ? 8 : 2));
        return 1;
    case ETxForm::CanFd:
        pOut[0] = static_cast<uint8_t>(Bit(t, k29BitId, 1) | Bit(t, kCanFdBrs, 2) | Bit(t, kCanFdFormat, 4));
        return 1;
    // Reached for periodic messages alone, since BuildWriteData turns this form away before it
    // gets here.
    case ETxForm::J1939Fd:
        pOut[0] = static_cast<uint8_t>(Bit(t, k29BitId, 1) | Bit(t, kCanFdBrs, 2));
        return 1;
    case ETxForm::Iso:
        pOut[0] = ucIso;
        // A message with id 5 gives 0 and one with id 6 gives 1. DecodeRecord reads the same
        // distinction back from the record's kind byte.
        pOut[1] = IsCanId(stMsg.ulProtocolID) ? 0 : 1;
        return 2;
    case ETxForm::IsoSw:
        pOut[0] = static_cast<uint8_t>(ucIso | Bit(t, kHighVoltage, 8));
        pOut[1] = IsCanId(stMsg.ulProtocolID) ? 0 : 1;
        return 2;
    case ETxForm::IsoFt:
        pOut[0] = ucIso;
        pOut[1] = IsFtCanId(stMsg.ulProtocolID) ? 0 : 1;
        return 2;
    case ETxForm::IsoFd:
        pOut[0] = static_cast<uint8_t>(ucIso | Bit(t, kCanFdBrs, 8) | Bit(t, kCanFdFormat, 16));
        pOut[1] = IsFdCanId(stMsg.ulProtocolID) ? 0 : 1;
        return 2;
    default:
        // Nothing is written, so the data follows the option byte directly.
        return 0;
    }
}

bool IsCanFamily(ETxForm eTx)
{
    // The forms whose option byte can ask for no waiting; the ISO 15765 forms are not among them.
    return eTx == ETxForm::Can || eTx == ETxForm::SwCan || eTx == ETxForm::CanFd || eTx == ETxForm::J1939;
}

// Appends the message's data when head + data fit the area.
bool AppendData(const PASSTHRU_MSG& stMsg, size_t nHead, uint16_t usArea, uint8_t* pData, uint16_t* pusLength)
{
    // The size is compared with the room left instead of being added to the head, so a huge
    // ulDataSize cannot wrap the sum. nHead must not exceed usArea, or the subtraction itself
    // would wrap. On failure *pusLength keeps its old value, though the head bytes may already be
    // in the buffer.
    if (stMsg.ulDataSize > usArea - nHead || (stMsg.ulDataSize != 0 && stMsg.pucDataBuffer == nullptr)) {
        return false;
    }
    // An empty message may come with a null buffer, which must not reach memcpy.
    if (stMsg.ulDataSize != 0) {
        std::memcpy(pData + nHead, stMsg.pucDataBuffer, stMsg.ulDataSize);
    }
    *pusLength = static_cast<uint16_t>(nHead + stMsg.ulDataSize);
    return true;
}

// ---- Receive events ---------------------------------------------------------------

bool IsMultiRecord(ERxForm eRx)
{
    // These events hold a counted list of records; the other forms hold one message per event.
    return eRx == ERxForm::IsoMulti || eRx == ERxForm::IsoMultiSw || eRx == ERxForm::IsoMultiFt ||
           eRx == ERxForm::IsoMultiFd;
}

// The CAN protocol id of a raw CAN frame on an ISO 15765 connection.
uint32_t RawCanProtocol(uint32_t ulProtocolID)
{
    switch (ulProtocolID) {
    case 6:
        return 5;
    case 0x8005:
        return 0x8004;
    case 0x8007:
        return 0x8008;
    case 0x9380:
        return 0x9300;
    case 0x8010:
        return 0x800F;
    case 0x8012:
        return 0x8011;
    default:
        break;
    }
    // The offset within the range is kept: 0x9282 becomes 0x9002.
    if (ulProtocolID >= 0x9280 && ulProtocolID <= 0x9284) {
        return ulProtocolID - 0x9280 + 0x9000;
    }
    if (ulProtocolID >= 0x9500 && ulProtocolID <= 0x9501) {
        return ulProtocolID - 0x9500 + 0x9480;
    }
    if (ulProtocolID >= 0x9900 && ulProtocolID <= 0x9903) {
        return ulProtocolID - 0x9900 + 0x9880;
    }
    // An id without a CAN counterpart is returned unchanged.
    return ulProtocolID;
}

// The length field of the record at nAt of a multi-record event when the
// record holds its head and fits the data; 0 when it does not.
size_t FittingRecord(const uint8_t* pData, uint16_t usLength, size_t nAt)
{
    // The two length bytes must be present before they are read; this also keeps the subtraction
    // below from going negative.
    if (usLength < nAt + 2) {
        return 0;
    }
    const size_t nRecord = XRB_GetBE16(pData + nAt);
    // The length must cover the remaining 8 head bytes and end within the event. With 20 bytes and
    // nAt 2, lengths 8 to 16 pass. As a valid length is at least 8, 0 is free to mean failure.
    return nRecord < kRecordHead - 2 || nRecord > usLength - nAt - 2 ? 0 : nRecord;
}

// Checks the records of a multi-record event: each record fits, and the
// records fill the data exactly.
bool MultiRecordsHold(const uint8_t* pData, uint16_t usLength)
{
    if (usLength < 2) {
        return false;
    }
    const uint16_t usCount = XRB_GetBE16(pData);
    size_t nAt = 2;
    // A count of 0 skips the loop and holds only if the event is exactly 2 bytes long.
    for (uint16_t n = 0; n < usCount; ++n) {
        const size_t nRecord = FittingRecord(pData, usLength, nAt);
        if (nRecord == 0) {
            return false;
        }
        nAt += 2 + nRecord;
    }
    return nAt == usLength;
}

// Needs a record that FittingRecord has accepted, since the head is read without further checks.
// The message points into the event's buffer and copies no data.
void DecodeRecord(ERxForm eRx, uint32_t ulProtocolID, const uint8_t* pRecord, size_t nMessage, SRX_MESSAGE& message)
{
    PASSTHRU_MSG& msg = message.stMsg;
    const uint8_t ucExtension = pRecord[3];
    const uint8_t ucFlag = pRecord[4];
    // Bit 0 or bit 1 marks a record about a sent message. Such a record also gets its transmit
    // flags rebuilt, while a received one leaves them 0.
    const bool bTx = (ucFlag & 0x03) != 0;
    // Kind 0 is a raw CAN frame on an ISO 15765 connection: id 6 is then reported as 5.
    msg.ulProtocolID = pRecord[5] == 0 ? RawCanProtocol(ulProtocolID) : ulProtocolID;
    msg.ulTimeStamp = XRB_GetBE32(pRecord + 6);
    msg.ulDataSize = static_cast<uint32_t>(nMessage);
    // An index equal to the data size means that there is no extra data.
    msg.ulExtraDataIndex = msg.ulDataSize;
    message.pData = pRecord + kRecordHead;
    message.bConfirmation = (ucFlag & 0x01) != 0;
    // Flag byte 0x06, for example, ends as TX_MSG_TYPE plus the 29-bit bit in the status, the
    // 29-bit bit in the transmit flags, and no confirmation.
    uint32_t ulRx = (ucFlag & 0x02) != 0 ? static_cast<uint32_t>(TX_MSG_TYPE) : 0u;
    uint32_t ulTx = 0;
    if ((ucFlag & 0x04) != 0) {
        ulRx |= k29BitId;
        ulTx |= bTx ? k29BitId : 0;
    }
    if ((ucFlag & 0x08) != 0) {
        ulRx |= ISO15765_EXT_ADDR;
        ulTx |= bTx ? kExtendedAddress : 0;
    }
    // The same bit has two meanings: padding was requested for a sent message, or padding was
    // wrong in a received one.
    if ((ucFlag & 0x10) != 0) {
        if (bTx) {
            ulTx |= kPadFrames;
        } else {
            ulRx |= ISO15765_PADDING_ERROR;
        }
    }
    if ((ucFlag & 0x20) != 0) {
        ulRx |= kTxDone;
    }
    if ((ucFlag & 0x40) != 0) {
        ulRx |= START_OF_MESSAGE;
        msg.ulExtraDataIndex = 0;
    }
    // The meaning of bit 7 depends on the form; plain IsoMulti ignores it.
    const bool bBit7 = (ucFlag & 0x80) != 0;
    switch (eRx) {
    case ERxForm::IsoMultiSw:
        ulRx |= bBit7 ? kSwCanHighVoltageRx : 0;
        ulTx |= bBit7 && bTx ? kHighVoltage : 0;
        break;
    case ERxForm::IsoMultiFt:
        ulRx |= bBit7 ? kFtCanLowSpeedRx : 0;
        break;
    case ERxForm::IsoMultiFd:
        ulRx |= bBit7 ? kCanFdBrs : 0;
        ulTx |= bBit7 && bTx ? kCanFdBrs : 0;
        // The extension byte carries the CAN FD bits for which the flag byte has no room. ESI has
        // no transmit flag to rebuild.
        ulRx |= (ucExtension & 0x01) != 0 ? kCanFdFormat : 0;
        ulTx |= (ucExtension & 0x01) != 0 && bTx ? kCanFdFormat : 0;
        ulRx |= (ucExtension & 0x02) != 0 ? kCanFdEsi : 0;
        break;
    default:
        break;
    }
    msg.ulRxStatus = ulRx;
    msg.ulTxFlags = ulTx;
}

// With WholeEvent the records are all checked first, so a bad event delivers nothing. With other
// bounds, the messages before a bad record have already been handed on when false is returned, and
// bytes after the last counted record are ignored.
bool DecodeMultiRecord(ERxForm eRx, uint32_t ulProtocolID, const uint8_t* pData, uint16_t usLength, ERxBounds eBounds,
                       const FnRxMessage& fnMessage)
{
    if (eBounds == ERxBounds::WholeEvent && !MultiRecordsHold(pData, usLength)) {
        return false;
    }
    if (usLength < 2) {
        return false;
    }
    const uint16_t usCount = XRB_GetBE16(pData);
    size_t nAt = 2;
    for (uint16_t n = 0; n < usCount; ++n) {
        const size_t nRecord = FittingRecord(pData, usLength, nAt);
        if (nRecord == 0) {
            return false;  // this record and those after it are dropped
        }
        SRX_MESSAGE message;
        // The length field leaves out its own 2 bytes, hence the + 2: a length of 12 gives 12 + 2
        // - 10 = 4 data bytes, and the minimum of 8 gives none.
        DecodeRecord(eRx, ulProtocolID, pData + nAt, nRecord + 2 - kRecordHead, message);
        fnMessage(message);
        nAt += 2 + nRecord;
    }
    return true;
}

// Where the flag byte, the time stamp and the message start in a
// single-message event (-1: none).
struct SSINGLE_LAYOUT {
    // Byte offsets from the start of the event; nMessage is also the smallest length that the form
    // accepts.
    int iFlag;
    int iTimeStamp;
    size_t nMessage;
};

SSINGLE_LAYOUT SingleLayout(ERxForm eRx)
{
    switch (eRx) {
    case ERxForm::Vpw:
    case ERxForm::KLine:
    case ERxForm::Serial:
        return {1, 2, 6};
    case ERxForm::Can:
    case ERxForm::SwCan:
    case ERxForm::FtCan:
    case ERxForm::CanFd:
    case ERxForm::J1939:
        // The time stamp takes bytes 3 to 6, so a 15-byte event holds 8 message bytes.
        return {2, 3, 7};
    case ERxForm::UartEcho:
        return {-1, 1, 5};
    case ERxForm::MultiPurpose:
    case ERxForm::Udp:
        return {1, -1, 2};
    default:
        return {-1, -1, 0};
    }
}

// The network forms report one id per kind whatever id they came in on: 0x12000 and 0x12003 both
// become 0x8205.
uint32_t FixedProtocol(ERxForm eRx, uint32_t ulProtocolID)
{
    switch (eRx) {
    case ERxForm::Udp:
        return 0x8205;
    case ERxForm::TcpClient:
        return 0x8206;
    case ERxForm::TcpServer:
        return 0x8207;
    default:
        return ulProtocolID;
    }
}

// The further flag bits of the single-message rows.
void SingleFlagBits(ERxForm eRx, uint8_t ucFlag, SRX_MESSAGE& message)
{
    PASSTHRU_MSG& msg = message.stMsg;
    const bool bTxType = (ucFlag & 0x02) != 0;
    // Here bit 1 alone decides whether transmit flags are rebuilt; unlike in DecodeRecord, a
    // confirmation bit by itself does not.
    const auto Set = [&](uint8_t ucBit, uint32_t ulRx, uint32_t ulTx) {
        if ((ucFlag & ucBit) != 0) {
            msg.ulRxStatus |= ulRx;
            msg.ulTxFlags |= bTxType ? ulTx : 0;
        }
    };
    switch (eRx) {
    case ERxForm::Vpw:
    case ERxForm::KLine:
        if ((ucFlag & 0x04) != 0) {
            // The status is assigned, not added to, so a TX_MSG_TYPE set earlier from bit 1 is
            // replaced.
            msg.ulRxStatus = eRx == ERxForm::Vpw ? RX_BREAK : START_OF_MESSAGE;
            msg.ulExtraDataIndex = 0;
        }
        break;
    case ERxForm::Can:
        Set(0x04, k29BitId, k29BitId);
        // The echo of another client has no transmit flag, hence the 0.
        Set(0x40, kOtherClientEcho, 0);
        break;
    case ERxForm::SwCan:
        Set(0x04, k29BitId, k29BitId);
        Set(0x08, kSwCanHighVoltageRx, kHighVoltage);
        break;
    case ERxForm::FtCan:
        Set(0x04, k29BitId, k29BitId);
        Set(0x08, kFtCanLowSpeedRx, 0);
        break;
    case ERxForm::CanFd:
        Set(0x04, k29BitId, k29BitId);
        Set(0x08, kCanFdBrs, kCanFdBrs);
        Set(0x10, kCanFdFormat, kCanFdFormat);
        Set(0x20, kCanFdEsi, 0);
        break;
    case ERxForm::J1939:
        Set(0x04, k29BitId, k29BitId);
        // When both bits are set, claimed wins. DecodeSingle has already made sure that the
        // address and the 8 NAME bytes are there.
        if ((ucFlag & 0x18) != 0) {
            // The address, then the node's NAME; handed on as the address alone.
            msg.ulRxStatus |= (ucFlag & 0x08) != 0 ? kJ1939ClaimedRx : kJ1939LostRx;
            message.ucIndication = (ucFlag & 0x08) != 0 ? J1939_ADDRESS_CLAIMED : J1939_ADDRESS_LOST;
            message.ucAddress = message.pData[0];
            // The NAME stays reachable through this pointer although ulDataSize is cut to 1 below.
            message.pName = message.pData + 1;
            msg.ulDataSize = 1;
            msg.ulExtraDataIndex = 0;
        }
        break;
    default:
        break;
    }
}

bool DecodeSingle(ERxForm eRx, uint32_t ulProtocolID, const uint8_t* pData, uint16_t usLength,
                  const FnRxMessage& fnMessage)
{
    SRX_MESSAGE message;
    PASSTHRU_MSG& msg = message.stMsg;
    msg.ulProtocolID = FixedProtocol(eRx, ulProtocolID);
    // An id without a row still produces one callback, with protocol id 0 and no data taken from
    // the event, and counts as success.
    if (eRx == ERxForm::None) {
        msg.ulProtocolID = 0;
        fnMessage(message);
        return true;
    }
    const SSINGLE_LAYOUT layout = SingleLayout(eRx);
    // Must come before the flag and time stamp are read, as both lie below nMessage.
    if (usLength < layout.nMessage) {
        return false;
    }
    const uint8_t ucFlag = layout.iFlag >= 0 ? pData[layout.iFlag] : 0;
    message.pData = pData + layout.nMessage;
    message.bConfirmation = (ucFlag & 0x01) != 0;
    msg.ulRxStatus = (ucFlag & 0x02) != 0 ? static_cast<uint32_t>(TX_MSG_TYPE) : 0u;
    // Forms without a time stamp report 0.
    msg.ulTimeStamp = layout.iTimeStamp >= 0 ? XRB_GetBE32(pData + layout.iTimeStamp) : 0;
    msg.ulDataSize = static_cast<uint32_t>(usLength - layout.nMessage);
    msg.ulExtraDataIndex = msg.ulDataSize;
    // Has to precede SingleFlagBits, which reads the address and points at the NAME without
    // checking the length. The data must hold at least 1 + 8 = 9 bytes.
    if (eRx == ERxForm::J1939 && (ucFlag & 0x18) != 0 && msg.ulDataSize < 1 + kJ1939NameSize) {
        return false;
    }
    SingleFlagBits(eRx, ucFlag, message);
    fnMessage(message);
    return true;
}

}  // namespace

// ---- Rows ------------------------------------------------------------------------

const STRAFFIC_ROW* FindTrafficRow(uint32_t ulProtocolID)
{
    // Both ends of a range are included and the first match wins. The ranges do not overlap at
    // present, so their order does not matter; a new row should keep it so.
    for (const STRAFFIC_ROW& row : kRows) {
        if (ulProtocolID >= row.ulFirstId && ulProtocolID <= row.ulLastId) {
            return &row;
        }
    }
    // Ids in the gaps, such as 0x8006, end here. Callers must handle null: DecodeRxEvent treats it
    // as form None, PinsMissing as nothing missing.
    return nullptr;
}

// Periodic messages carry less than writes for some forms: J1708 loses its option bits by becoming
// Plain, and J1939 shares the one-byte CAN head. None means that the form cannot be sent
// periodically.
ETxForm PeriodicForm(ETxForm eTx)
{
    switch (eTx) {
    case ETxForm::J1708:
        return ETxForm::Plain;
    case ETxForm::J1939:
        return ETxForm::Can;
    case ETxForm::Ueb:
    case ETxForm::MultiPurpose:
    case ETxForm::Udp:
        return ETxForm::None;
    default:
        return eTx;
    }
}

bool PinsMissing(uint32_t ulProtocolID, uint32_t ulJ1962Pins, uint32_t ulJ1939Pins, bool bPeriodic)
{
    const STRAFFIC_ROW* pRow = FindTrafficRow(ulProtocolID);
    // A row without a pin name needs no pin choice, so nothing can be missing.
    if (pRow == nullptr || pRow->pszPinName == nullptr) {
        return false;
    }
    // 0x8008 accepts J1962 pins alone, and 0x8007 does so for writes. With just J1939 pins set,
    // 0x8007 is therefore missing pins for a write but not for a periodic message.
    const bool bJ1962Only = ulProtocolID == 0x8008 || (!bPeriodic && ulProtocolID == 0x8007);
    return bJ1962Only ? ulJ1962Pins == 0 : ulJ1962Pins == 0 && ulJ1939Pins == 0;
}

// ---- Request data ---------------------------------------------------------------

uint16_t BuildFilterData(EFilterLayout eLayout, uint32_t ulFilterType, const PASSTHRU_MSG& stMask,
                         const PASSTHRU_MSG& stPattern, const PASSTHRU_MSG* pFlowControl, uint8_t* pData)
{
    const uint32_t M = stMask.ulDataSize;
    const uint32_t P = stPattern.ulDataSize;
    const bool bIso = eLayout == EFilterLayout::C || eLayout == EFilterLayout::IsoPattern;
    // A flow control message given with another filter type or a non-ISO layout is ignored.
    const bool bFlowControl = bIso && ulFilterType == FLOW_CONTROL_FILTER && pFlowControl != nullptr;
    const uint32_t F = bFlowControl ? (pFlowControl->ulDataSize & 0xFFFFu) : 0;
    // The mask size has to fit its one-byte field. The 4 is the longest head: kind, zero byte,
    // flag byte and mask size. A return of 0 means that no filter data was built.
    if (M > 0xFF || (M != 0 && stMask.pucDataBuffer == nullptr) || (P != 0 && stPattern.pucDataBuffer == nullptr) ||
        (F != 0 && pFlowControl->pucDataBuffer == nullptr) || 4 + P + M + F > kFilterAreaSize) {
        return 0;
    }
    // Pass and type 4 keep their number. On the ISO layouts anything else except block becomes 3,
    // and what is left becomes 2.
    uint8_t ucKind = 2;
    if (ulFilterType == PASS_FILTER || ulFilterType == 4) {
        ucKind = static_cast<uint8_t>(ulFilterType);
    } else if (bIso && ulFilterType != BLOCK_FILTER) {
        ucKind = 3;
    }
    const uint32_t t = stPattern.ulTxFlags;
    size_t nAt = 0;
    pData[nAt++] = ucKind;
    switch (eLayout) {
    case EFilterLayout::None:
        return 0;
    case EFilterLayout::A:
        break;
    case EFilterLayout::B:
        pData[nAt++] = Bit(t, k29BitId, 1);
        break;
    case EFilterLayout::C: {
        // Layout C takes the padding bit from the flow control message, so it stays 0 without one;
        // IsoPattern takes it from the pattern.
        const uint32_t fc = bFlowControl ? pFlowControl->ulTxFlags : 0;
        pData[nAt++] = 0;
        pData[nAt++] = static_cast<uint8_t>(Bit(t, k29BitId, 1) | Bit(t, kExtendedAddress, 2) | Bit(fc, kPadFrames, 4));
        break;
    }
    case EFilterLayout::IsoPattern:
        pData[nAt++] = 0;
        pData[nAt++] = static_cast<uint8_t>(Bit(t, k29BitId, 1) | Bit(t, kExtendedAddress, 2) | Bit(t, kPadFrames, 4));
        break;
    case EFilterLayout::J1939Padded:
        pData[nAt++] = Bit(t, k29BitId, 1);
        // A short mask is sent as 5 pattern bytes and 5 mask bytes filled up with zeros, which
        // makes 3 + 5 + 5 = 13. A mask of 5 or more takes the common tail below.
        if (M < 5) {
            pData[nAt++] = 5;
            std::memset(pData + nAt, 0, 10);
            if (P != 0) {
                std::memcpy(pData + nAt, stPattern.pucDataBuffer, std::min<uint32_t>(P, 5));
            }
            if (M != 0) {
                std::memcpy(pData + nAt + 5, stMask.pucDataBuffer, M);
            }
            return 13;
        }
        break;
    case EFilterLayout::J: {
        pData[nAt++] = Bit(t, k29BitId, 1);
        if (M < 5) {
            pData[nAt++] = 5;
            std::memset(pData + nAt, 0, 10);
            std::memcpy(pData + nAt, stPattern.pucDataBuffer, std::min<uint32_t>(P, 5));
            std::memcpy(pData + nAt + 5, stMask.pucDataBuffer, M);
            // Offsets 7 and 12 are the fifth pattern byte and the fifth mask byte; both are forced
            // to 0xFF whatever the caller passed.
            pData[7] = 0xFF;
            pData[12] = 0xFF;
            return 13;
        }
        pData[nAt++] = static_cast<uint8_t>(M);
        std::memcpy(pData + nAt, stPattern.pucDataBuffer, P);
        std::memcpy(pData + nAt + P, stMask.pucDataBuffer, M);
        const size_t nLength = nAt + P + M;
        pData[7] = 0xFF;  // within the pattern or the mask, since M is 5 or more
        if (3 + P + 4 < nLength) {
            // The mask starts at 3 + P, so this is its fifth byte: offset 13 for a 6-byte pattern.
            pData[3 + P + 4] = 0xFF;
        }
        return static_cast<uint16_t>(nLength);
    }
    }
    // The common tail is mask size, pattern, mask and flow control. The pattern's size is not sent
    // separately. Layout C with 4 bytes of each gives 4 + 12 = 16 bytes.
    pData[nAt++] = static_cast<uint8_t>(M);
    if (P != 0) {
        std::memcpy(pData + nAt, stPattern.pucDataBuffer, P);
    }
    nAt += P;
    if (M != 0) {
        std::memcpy(pData + nAt, stMask.pucDataBuffer, M);
    }
    nAt += M;
    if (F != 0) {
        std::memcpy(pData + nAt, pFlowControl->pucDataBuffer, F);
        nAt += F;
    }
    return static_cast<uint16_t>(nAt);
}

// Builds a filter that lets everything through: kind 1, size 1, one zero pattern byte and one zero
// mask byte, which compares no bits. The bytes follow layouts A and B of BuildFilterData.
uint16_t BuildPassAllFilterData(uint32_t ulProtocolID, uint32_t ulFlags, uint8_t* pData)
{
    const uint32_t id = ulProtocolID;
    if ((id >= 1 && id <= 4) || (id >= 7 && id <= 10) || id == 0x8002 || id == 0x8003) {
        const uint8_t aucPassAll[4] = {0x01, 0x01, 0x00, 0x00};
        std::memcpy(pData, aucPassAll, sizeof(aucPassAll));
        return 4;
    }
    if (id == 5 || id == 0x8004 || (id >= 0x9000 && id <= 0x9004) || id == 0x8008 || id == 0x9300) {
        // The CAN ids have the 29-bit byte between kind and size, so the flags decide which id
        // length is meant.
        const uint8_t aucPassAll[5] = {0x01, Bit(ulFlags, k29BitId, 1), 0x01, 0x00, 0x00};
        std::memcpy(pData, aucPassAll, sizeof(aucPassAll));
        return 5;
    }
    // Other ids, the ISO 15765 and J1939 ones among them, get no pass-all data.
    return 0;
}

// The data is the interval in 4 bytes, the option byte, the form's own bytes and the message: 8
// bytes on CAN make 5 + 1 + 8 = 14. The result is 0 both for a form without periodic messages and
// for a message that does not fit.
uint16_t BuildPeriodicData(ETxForm eTx, const PASSTHRU_MSG& stMsg, uint32_t ulTimeInterval, uint8_t* pData)
{
    const ETxForm ePeriodic = PeriodicForm(eTx);
    if (ePeriodic == ETxForm::None) {
        return 0;
    }
    XRB_PutBE32(ulTimeInterval, pData);
    // Uses the periodic form, not eTx, so a J1708 message gets 0 here.
    pData[4] = OptionByte(ePeriodic, stMsg.ulTxFlags);
    const size_t nHead = 5 + FamilyBytes(ePeriodic, stMsg, true, pData + 5);
    uint16_t usLength = 0;
    return AppendData(stMsg, nHead, kPeriodicAreaSize, pData, &usLength) ? usLength : 0;
}

bool BuildWriteData(ETxForm eTx, const PASSTHRU_MSG& stMsg, bool bNoWait, uint8_t* pData, uint16_t* pusLength)
{
    switch (eTx) {
    case ETxForm::None:
    case ETxForm::J1939Fd:
        return false;
    // This form has no head at all, not even the option byte.
    case ETxForm::Ueb:
        return AppendData(stMsg, 0, kWriteAreaSize, pData, pusLength);
    default:
        break;
    }
    pData[0] = OptionByte(eTx, stMsg.ulTxFlags);
    // These forms have an option byte of 0, so replacing it loses nothing. A J1939 message above
    // 13 bytes is still built, but without the no-wait bit.
    if (IsCanFamily(eTx) && bNoWait && (eTx != ETxForm::J1939 || stMsg.ulDataSize <= kJ1939NoWaitData)) {
        pData[0] = kNoWaitBit;
    }
    const size_t nHead = 1 + FamilyBytes(eTx, stMsg, false, pData + 1);
    return AppendData(stMsg, nHead, kWriteAreaSize, pData, pusLength);
}

// ---- Receive events ---------------------------------------------------------------

bool DecodeRxEvent(uint32_t ulProtocolID, const uint8_t* pData, uint16_t usLength, const FnRxMessage& fnMessage,
                   ERxBounds eBounds)
{
    // Tested before the pointer, so an empty event may come with null.
    if (usLength == 0) {
        return true;  // a write's reply without data: nothing to hand on
    }
    if (pData == nullptr) {
        return false;
    }
    const STRAFFIC_ROW* pRow = FindTrafficRow(ulProtocolID);
    const ERxForm eRx = pRow != nullptr ? pRow->eRx : ERxForm::None;
    if (IsMultiRecord(eRx)) {
        // eBounds matters on this path alone.
        return DecodeMultiRecord(eRx, ulProtocolID, pData, usLength, eBounds, fnMessage);
    }
    // A TCP event has no head: the whole block is the message, without flags or a time stamp.
    if (eRx == ERxForm::TcpClient || eRx == ERxForm::TcpServer) {
        SRX_MESSAGE message;
        message.stMsg.ulProtocolID = FixedProtocol(eRx, ulProtocolID);
        message.stMsg.ulDataSize = usLength;
        message.stMsg.ulExtraDataIndex = usLength;
        message.pData = pData;
        fnMessage(message);
        return true;
    }
    return DecodeSingle(eRx, ulProtocolID, pData, usLength, fnMessage);
}
