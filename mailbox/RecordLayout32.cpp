/*
 * Reads and writes little-endian values at byte offsets in a record image, and makes the build
 * fail when a record's layout moves. Records that hold addresses exist in two forms: the "32" form
 * has 4-byte addresses on every platform, the native form has the platform's own. The checks below
 * pin sizes and offsets of both forms, so code that reaches fields by offset can rely on them.
 * They produce no code at run time.
 */
#include "mailbox/RecordLayout32.h"

#include <type_traits>

#include "mailbox/Mailbridge.h"

namespace mbx {

// Stores the lowest byte first whatever the platform's own byte order: 0x1234 in 2 bytes becomes
// 34 12. Higher bytes that do not fit nWidth are dropped. nWidth may be at most 4, and the caller
// must make sure that nOffset + nWidth lies within the image, as nothing is checked here. Going
// byte by byte also allows odd offsets.
void PutLe(uint8_t* pImage, size_t nOffset, size_t nWidth, uint32_t ulValue)
{
    for (size_t i = 0; i < nWidth; ++i) {
        pImage[nOffset + i] = static_cast<uint8_t>(ulValue >> (8U * i));
    }
}

// The counterpart of PutLe, with the same limits on width and offset. Missing high bytes read as
// zero, so a 2-byte FF FF gives 0x0000FFFF; a signed field needs its own conversion afterwards.
uint32_t GetLe(const uint8_t* pImage, size_t nOffset, size_t nWidth)
{
    uint32_t ulValue = 0;
    for (size_t i = 0; i < nWidth; ++i) {
        // Widened before the shift: a plain byte would be promoted to int, and a shift by 24 could
        // reach its sign bit.
        ulValue |= static_cast<uint32_t>(pImage[nOffset + i]) << (8U * i);
    }
    return ulValue;
}

}  // namespace mbx

// ---- The layouts, checked on every build ---------------------------------
// MBX_PIN(record, field, offset of a 32-bit application, offset of 64-bit
// targets): the "32" form holds the first everywhere; the native form holds
// the second on 64-bit targets and the first on 32-bit ones.
namespace {
// Follows the width of an address in this build, so the choice is settled at compile time.
constexpr bool bNative64 = sizeof(void*) == 8;
// NativeLayout knows only two cases; any other address width stops the build rather than being
// taken for 32-bit.
static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "addresses are 4 or 8 bytes wide");

// The offset or size of this platform's form.
constexpr size_t NativeLayout(size_t nValue32, size_t nValue64)
{
    return bNative64 ? nValue64 : nValue32;
}
}  // namespace

// Pastes 32 onto the record name to reach the fixed form, then checks the native one. Each use
// supplies the last semicolon. The message names the record but not the field, which shows from
// the line that fails.
#define MBX_PIN(record, field, off32, off64)                             \
    static_assert(offsetof(record##32, field) == (off32), #record "32"); \
    static_assert(offsetof(record, field) == NativeLayout(off32, off64), #record)
// The total size catches what offsets cannot: bytes added behind the last pinned field.
#define MBX_SIZE(record, size32, size64)                         \
    static_assert(sizeof(record##32) == (size32), #record "32"); \
    static_assert(sizeof(record) == NativeLayout(size32, size64), #record)

// The records are packed: the first address sits at offset 6 without padding. Six single bytes and
// three addresses give 6 + 3 * 4 = 18 or 6 + 3 * 8 = 30.
MBX_SIZE(DataLinkDesc, 18, 30);
MBX_PIN(DataLinkDesc, Protocol, 0, 0);
MBX_PIN(DataLinkDesc, Param0, 1, 1);
MBX_PIN(DataLinkDesc, Param1, 2, 2);
MBX_PIN(DataLinkDesc, Param2, 3, 3);
MBX_PIN(DataLinkDesc, Param3, 4, 4);
MBX_PIN(DataLinkDesc, Param4, 5, 5);
MBX_PIN(DataLinkDesc, pfDataLinkError, 6, 6);
MBX_PIN(DataLinkDesc, pfTransmitVector, 10, 14);
MBX_PIN(DataLinkDesc, pfReceiveVector, 14, 22);

// The same start as DataLinkDesc with a fourth address at the end: 18 + 4 = 22, or 30 + 8 = 38.
MBX_SIZE(DataLinkDescExt, 22, 38);
MBX_PIN(DataLinkDescExt, Protocol, 0, 0);
MBX_PIN(DataLinkDescExt, Param0, 1, 1);
MBX_PIN(DataLinkDescExt, Param4, 5, 5);
MBX_PIN(DataLinkDescExt, pfDataLinkError, 6, 6);
MBX_PIN(DataLinkDescExt, pfTransmitVector, 10, 14);
MBX_PIN(DataLinkDescExt, pfReceiveVector, 14, 22);
MBX_PIN(DataLinkDescExt, pfFirstByteRoutine, 18, 30);

// Four address-wide fields make the native form 4 * 4 = 16 bytes longer on 64-bit targets. Each
// one moves what follows by 4 more: RemoteData by 4, vpUserPointer by 8, DataCnt by 12. A field
// added or resized here shifts every later pin in both columns.
MBX_SIZE(MailBoxDesc, 64, 80);
MBX_PIN(MailBoxDesc, Protocol, 0, 0);
MBX_PIN(MailBoxDesc, hMailBox, 1, 1);
MBX_PIN(MailBoxDesc, RemoteData, 5, 9);
MBX_PIN(MailBoxDesc, TransType, 6, 10);
MBX_PIN(MailBoxDesc, bResidentOrRelease, 7, 11);
MBX_PIN(MailBoxDesc, BitIdSz, 8, 12);
MBX_PIN(MailBoxDesc, MboxId, 9, 13);
MBX_PIN(MailBoxDesc, CTSSrc, 13, 17);
MBX_PIN(MailBoxDesc, MboxIdMsk, 14, 18);
MBX_PIN(MailBoxDesc, FltrType, 18, 22);
MBX_PIN(MailBoxDesc, TransUpEnable, 19, 23);
MBX_PIN(MailBoxDesc, TSInh, 20, 24);
MBX_PIN(MailBoxDesc, IDInh, 21, 25);
MBX_PIN(MailBoxDesc, DataCntInh, 22, 26);
MBX_PIN(MailBoxDesc, DataInh, 23, 27);
MBX_PIN(MailBoxDesc, BroadcastTime, 29, 33);
MBX_PIN(MailBoxDesc, BroadcastCount, 33, 37);
MBX_PIN(MailBoxDesc, Priority, 37, 41);
MBX_PIN(MailBoxDesc, MID, 38, 42);
MBX_PIN(MailBoxDesc, PID, 39, 43);
MBX_PIN(MailBoxDesc, Mmask, 40, 44);
MBX_PIN(MailBoxDesc, Pmask, 41, 45);
MBX_PIN(MailBoxDesc, ExtPtr, 42, 46);
MBX_PIN(MailBoxDesc, ExtOff, 43, 47);
MBX_PIN(MailBoxDesc, pfApplicationRoutine, 45, 49);
MBX_PIN(MailBoxDesc, vpUserPointer, 54, 62);
MBX_PIN(MailBoxDesc, DataCnt, 58, 70);
MBX_PIN(MailBoxDesc, vpData, 60, 72);

// The same four address-wide fields as in MailBoxDesc, hence again 16 bytes between the forms. The
// fields between them sit at other offsets, so the two descriptors cannot be read through each
// other.
MBX_SIZE(MailBoxDescExt, 66, 82);
MBX_PIN(MailBoxDescExt, Protocol, 0, 0);
MBX_PIN(MailBoxDescExt, hMailBox, 1, 1);
MBX_PIN(MailBoxDescExt, RemoteData, 5, 9);
MBX_PIN(MailBoxDescExt, TransType, 6, 10);
MBX_PIN(MailBoxDescExt, bResidentOrRelease, 9, 13);
MBX_PIN(MailBoxDescExt, BitIdSz, 10, 14);
MBX_PIN(MailBoxDescExt, MboxId, 11, 15);
MBX_PIN(MailBoxDescExt, FCId, 16, 20);
MBX_PIN(MailBoxDescExt, DataPadInh, 20, 24);
MBX_PIN(MailBoxDescExt, bEAEnabled, 21, 25);
MBX_PIN(MailBoxDescExt, MboxIdMsk, 22, 26);
MBX_PIN(MailBoxDescExt, FltrType, 26, 30);
MBX_PIN(MailBoxDescExt, TransUpEnable, 27, 31);
MBX_PIN(MailBoxDescExt, TSInh, 28, 32);
MBX_PIN(MailBoxDescExt, IDInh, 29, 33);
MBX_PIN(MailBoxDescExt, DataCntInh, 30, 34);
MBX_PIN(MailBoxDescExt, DataInh, 31, 35);
MBX_PIN(MailBoxDescExt, BroadcastTime, 37, 41);
MBX_PIN(MailBoxDescExt, BroadcastCount, 41, 45);
MBX_PIN(MailBoxDescExt, ExtPtr, 44, 48);
MBX_PIN(MailBoxDescExt, ExtOff, 45, 49);
MBX_PIN(MailBoxDescExt, pfApplicationRoutine, 47, 51);
MBX_PIN(MailBoxDescExt, vpUserPointer, 56, 64);
MBX_PIN(MailBoxDescExt, DataCnt, 60, 72);
MBX_PIN(MailBoxDescExt, vpData, 62, 74);

// Three addresses here, so the forms differ by 12 bytes. Everything up to pfApplicationRoutine has
// the same offset in both; behind it the offsets differ by 4, and from vpUserPointer by 8.
MBX_SIZE(MailboxRecord, 2117, 2129);
MBX_PIN(MailboxRecord, bProtocol, 0, 0);
MBX_PIN(MailboxRecord, bBitIdentSize, 2, 2);
MBX_PIN(MailboxRecord, dwMailBoxIdent, 6, 6);
MBX_PIN(MailboxRecord, dwMailBoxIdentMask, 11, 11);
MBX_PIN(MailboxRecord, bFilterType, 15, 15);
MBX_PIN(MailboxRecord, bTransmit, 16, 16);
MBX_PIN(MailboxRecord, pfApplicationRoutine, 19, 19);
MBX_PIN(MailboxRecord, dwTimeStamp, 27, 31);
MBX_PIN(MailboxRecord, dwConfirmTime, 31, 35);
MBX_PIN(MailboxRecord, dwBroadcastTime, 35, 39);
MBX_PIN(MailboxRecord, iBroadcastCount, 39, 43);
MBX_PIN(MailboxRecord, wDataCount, 41, 45);
MBX_PIN(MailboxRecord, uchData, 43, 47);
MBX_PIN(MailboxRecord, bPriority, 2098, 2102);
MBX_PIN(MailboxRecord, bMID, 2099, 2103);
MBX_PIN(MailboxRecord, bPID, 2100, 2104);
MBX_PIN(MailboxRecord, bMIDMask, 2101, 2105);
MBX_PIN(MailboxRecord, bPIDMask, 2102, 2106);
MBX_PIN(MailboxRecord, bExtendedPtrMode, 2103, 2107);
MBX_PIN(MailboxRecord, wExtendedOffset, 2104, 2108);
MBX_PIN(MailboxRecord, vpData, 2109, 2113);
MBX_PIN(MailboxRecord, vpUserPointer, 2113, 2121);
// The data area fills the space up to bPriority: 43 + 2055 = 2098, or 47 + 2055 = 2102. Code that
// limits a copy by the size of uchData depends on this length.
static_assert(sizeof(MailboxRecord::uchData) == 2055, "MailboxRecord data area");

// Also three addresses and 12 bytes of difference, but with a larger data area and its own field
// order.
MBX_SIZE(MailboxRecordExt, 4197, 4209);
MBX_PIN(MailboxRecordExt, bProtocol, 0, 0);
MBX_PIN(MailboxRecordExt, bIdentSize, 2, 2);
MBX_PIN(MailboxRecordExt, dwMailBoxIdent, 4, 4);
MBX_PIN(MailboxRecordExt, dwFCIdent, 9, 9);
MBX_PIN(MailboxRecordExt, dwMailBoxIdentMask, 13, 13);
MBX_PIN(MailboxRecordExt, bFilterType, 17, 17);
MBX_PIN(MailboxRecordExt, bTransmit, 18, 18);
MBX_PIN(MailboxRecordExt, pfApplicationRoutine, 23, 23);
MBX_PIN(MailboxRecordExt, dwTimeStamp, 31, 35);
MBX_PIN(MailboxRecordExt, dwConfirmTime, 35, 39);
MBX_PIN(MailboxRecordExt, dwBroadcastTime, 39, 43);
MBX_PIN(MailboxRecordExt, iBroadcastCount, 43, 47);
MBX_PIN(MailboxRecordExt, wDataCount, 45, 49);
MBX_PIN(MailboxRecordExt, uchData, 47, 51);
MBX_PIN(MailboxRecordExt, bDataPadInhibit, 4180, 4184);
MBX_PIN(MailboxRecordExt, bEAEnabled, 4181, 4185);
MBX_PIN(MailboxRecordExt, bExtendedPtrMode, 4183, 4187);
MBX_PIN(MailboxRecordExt, wExtendedOffset, 4184, 4188);
MBX_PIN(MailboxRecordExt, vpData, 4189, 4193);
MBX_PIN(MailboxRecordExt, vpUserPointer, 4193, 4201);
// Reaches up to bDataPadInhibit: 47 + 4133 = 4180, or 51 + 4133 = 4184.
static_assert(sizeof(MailboxRecordExt::uchData) == 4133, "MailboxRecordExt data area");

// One byte and two addresses: 1 + 2 * 4 = 9, or 1 + 2 * 8 = 17.
MBX_SIZE(FInitData, 9, 17);
MBX_PIN(FInitData, Mode, 0, 0);
MBX_PIN(FInitData, pRequest, 1, 1);
MBX_PIN(FInitData, pfReceiveKeyBytes, 5, 9);

// A 2-byte count and one address: 2 + 4 = 6, or 2 + 8 = 10.
MBX_SIZE(KeyBytesData, 6, 10);
MBX_PIN(KeyBytesData, wCount, 0, 0);
MBX_PIN(KeyBytesData, pBytes, 2, 2);

// A 32-bit target has one form of each record.
static_assert(bNative64 || std::is_same_v<MailBoxDesc32, MailBoxDesc>, "one form on 32-bit targets");
static_assert(bNative64 || std::is_same_v<MailboxRecordExt32, MailboxRecordExt>, "one form on 32-bit targets");
// The opposite case: on 64-bit targets the two names must be distinct types, or a record of a
// 32-bit application would be read with 8-byte addresses.
static_assert(!bNative64 || !std::is_same_v<MailBoxDesc32, MailBoxDesc>, "two forms on 64-bit targets");

// Records without addresses: one layout everywhere.
static_assert(sizeof(KLineProtocolParams) == 24, "KLineProtocolParams");
// The first and last pins bracket the run of fields between them; TWUP at 22 leaves 2 bytes up to
// the size of 24.
static_assert(offsetof(KLineProtocolParams, wW0) == 6, "KLineProtocolParams W0");
static_assert(offsetof(KLineProtocolParams, wTWUP) == 22, "KLineProtocolParams TWUP");
static_assert(sizeof(ISO15765ProtocolParams) == 9, "ISO15765ProtocolParams");
static_assert(offsetof(ISO15765ProtocolParams, wBS_TX) == 2, "ISO15765ProtocolParams BS_TX");
static_assert(offsetof(ISO15765ProtocolParams, bWFTMAX) == 6, "ISO15765ProtocolParams WFTMAX");
// A 16-bit value at an odd offset: with natural alignment it would move to 8 and the record would
// grow past 9 bytes.
static_assert(offsetof(ISO15765ProtocolParams, wBSTimer) == 7, "ISO15765ProtocolParams BSTimer");
static_assert(sizeof(TransportProtocolParams) == 21, "TransportProtocolParams");
// Again an odd offset, which holds only while the record stays packed.
static_assert(offsetof(TransportProtocolParams, wBAM_DataTXtime) == 5, "TransportProtocolParams BAM DataTXtime");
static_assert(offsetof(TransportProtocolParams, wRTS_RetryTransTime) == 9, "TransportProtocolParams RetryTransTime");
static_assert(offsetof(TransportProtocolParams, wRTS_TXto) == 11, "TransportProtocolParams TXto");
static_assert(offsetof(TransportProtocolParams, wRTS_RXtoData) == 15, "TransportProtocolParams RXtoData");
static_assert(offsetof(TransportProtocolParams, wRTS_RXtoCmd) == 17, "TransportProtocolParams RXtoCmd");
// The last byte of the record: 20 + 1 = 21.
static_assert(offsetof(TransportProtocolParams, bRTS_TXCTScnt) == 20, "TransportProtocolParams TXCTScnt");
static_assert(sizeof(CommLinkParams) == 3, "CommLinkParams");
