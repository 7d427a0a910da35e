// The application records laid out byte by byte as an application of each
// width does, read and written through the declared field names.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "mailbox/Mailbridge.h"
#include "mailbox/RecordLayout32.h"

namespace {

// Chooses which offset column describes the native records. A 32-bit build of this test lays its
// own records out like the 32-bit form, so there both checks use nOffset32.
constexpr bool bNative64 = sizeof(void*) == 8;

// Brings a field to one comparable type. The argument is taken by value because many fields sit at
// odd offsets, such as MboxId at 9, and a reference to one could be misaligned.
template <typename T>
uint64_t AsValue(T value)
{
    // The branch must be resolved at compile time, since std::make_unsigned_t does not compile for
    // a pointer type. Function pointers count as pointers here too.
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    } else {
        // Going through the unsigned type of the same width prevents sign extension: an int16_t of
        // -2 gives 0xFFFE, not 0xFFFFFFFFFFFFFFFE. A bool field would not compile here.
        return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    }
}

// The inverse of AsValue. Bits above the width of T are dropped, so callers pass a value already
// cut to the field's width.
template <typename T>
T FromValue(uint64_t ullValue)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<uintptr_t>(ullValue));
    } else {
        return static_cast<T>(ullValue);
    }
}

// One field of a record: its offsets for a 32-bit application and on 64-bit
// targets, its width (0 for an address), and access by its name in both forms.
template <typename TRecord32, typename TRecord>
struct FieldRow {
    const char* pszName;
    size_t nOffset32;
    size_t nOffset64;
    // The 0 is resolved to 4 bytes for the 32-bit form and to sizeof(void*) for the native one, so
    // one row serves both forms.
    size_t nWidth;
    // Plain function pointers suffice because the lambdas that fill them capture nothing. Each
    // generic lambda is converted once to the signature for the 32-bit record and once to the
    // native one.
    uint64_t (*pfRead32)(const TRecord32&);
    uint64_t (*pfRead)(const TRecord&);
    void (*pfWrite32)(TRecord32&, uint64_t);
    void (*pfWrite)(TRecord&, uint64_t);
};

// The name is pasted as an expression, so an array element such as uchData[0] works as well as a
// plain member. For an element, decltype yields a reference, which is why WRITE_FIELD strips it
// before naming the type for FromValue.
#define READ_FIELD(name) [](const auto& stRec) { return AsValue(stRec.name); }
#define WRITE_FIELD(name)                                                                \
    [](auto& stRec, uint64_t ullValue) {                                                 \
        stRec.name = FromValue<std::remove_reference_t<decltype(stRec.name)>>(ullValue); \
    }
// clang-format off
#define FIELD(name, off32, off64, width) \
    {#name, off32, off64, width, READ_FIELD(name), READ_FIELD(name), WRITE_FIELD(name), WRITE_FIELD(name)}
// clang-format on
#define ADDRESS(name, off32, off64) FIELD(name, off32, off64, 0)

// The layouts as applications see them.
using DataLinkRow = FieldRow<DataLinkDesc32, DataLinkDesc>;
// Offsets agree up to the first address, then drift by 4 for each address passed: 6, 10, 14 with
// 4-byte addresses become 6, 14, 22 with 8-byte ones.
const std::vector<DataLinkRow> kDataLinkDesc = {
    FIELD(Protocol, 0, 0, 1),         FIELD(Param0, 1, 1, 1),
    FIELD(Param1, 2, 2, 1),           FIELD(Param2, 3, 3, 1),
    FIELD(Param3, 4, 4, 1),           FIELD(Param4, 5, 5, 1),
    ADDRESS(pfDataLinkError, 6, 6),   ADDRESS(pfTransmitVector, 10, 14),
    ADDRESS(pfReceiveVector, 14, 22),
};

using DataLinkExtRow = FieldRow<DataLinkDescExt32, DataLinkDescExt>;
const std::vector<DataLinkExtRow> kDataLinkDescExt = {
    FIELD(Protocol, 0, 0, 1),         FIELD(Param0, 1, 1, 1),
    FIELD(Param1, 2, 2, 1),           FIELD(Param2, 3, 3, 1),
    FIELD(Param3, 4, 4, 1),           FIELD(Param4, 5, 5, 1),
    ADDRESS(pfDataLinkError, 6, 6),   ADDRESS(pfTransmitVector, 10, 14),
    ADDRESS(pfReceiveVector, 14, 22), ADDRESS(pfFirstByteRoutine, 18, 30),
};

using DescRow = FieldRow<MailBoxDesc32, MailBoxDesc>;
// hMailBox at offset 1 already shifts everything after it by 4. The shift grows to 8 after
// pfApplicationRoutine (vpUserPointer 54 and 62) and to 12 after vpUserPointer (DataCnt 58 and
// 70). Offsets not covered by a row, such as 24 to 28 in the 32-bit form, are expected to stay
// zero.
const std::vector<DescRow> kMailBoxDesc = {
    FIELD(Protocol, 0, 0, 1),
    ADDRESS(hMailBox, 1, 1),
    FIELD(RemoteData, 5, 9, 1),
    FIELD(TransType, 6, 10, 1),
    FIELD(bResidentOrRelease, 7, 11, 1),
    FIELD(BitIdSz, 8, 12, 1),
    FIELD(MboxId, 9, 13, 4),
    FIELD(CTSSrc, 13, 17, 1),
    FIELD(MboxIdMsk, 14, 18, 4),
    FIELD(FltrType, 18, 22, 1),
    FIELD(TransUpEnable, 19, 23, 1),
    FIELD(TSInh, 20, 24, 1),
    FIELD(IDInh, 21, 25, 1),
    FIELD(DataCntInh, 22, 26, 1),
    FIELD(DataInh, 23, 27, 1),
    FIELD(BroadcastTime, 29, 33, 4),
    FIELD(BroadcastCount, 33, 37, 2),
    FIELD(Priority, 37, 41, 1),
    FIELD(MID, 38, 42, 1),
    FIELD(PID, 39, 43, 1),
    FIELD(Mmask, 40, 44, 1),
    FIELD(Pmask, 41, 45, 1),
    FIELD(ExtPtr, 42, 46, 1),
    FIELD(ExtOff, 43, 47, 2),
    ADDRESS(pfApplicationRoutine, 45, 49),
    ADDRESS(vpUserPointer, 54, 62),
    FIELD(DataCnt, 58, 70, 2),
    ADDRESS(vpData, 60, 72),
};

using DescExtRow = FieldRow<MailBoxDescExt32, MailBoxDescExt>;
// Not the plain descriptor with fields appended: bResidentOrRelease is at 9 instead of 7, and FCId
// comes in before the mask, so offsets can't be carried over from kMailBoxDesc.
const std::vector<DescExtRow> kMailBoxDescExt = {
    FIELD(Protocol, 0, 0, 1),
    ADDRESS(hMailBox, 1, 1),
    FIELD(RemoteData, 5, 9, 1),
    FIELD(TransType, 6, 10, 1),
    FIELD(bResidentOrRelease, 9, 13, 1),
    FIELD(BitIdSz, 10, 14, 1),
    FIELD(MboxId, 11, 15, 4),
    FIELD(FCId, 16, 20, 4),
    FIELD(DataPadInh, 20, 24, 1),
    FIELD(bEAEnabled, 21, 25, 1),
    FIELD(MboxIdMsk, 22, 26, 4),
    FIELD(FltrType, 26, 30, 1),
    FIELD(TransUpEnable, 27, 31, 1),
    FIELD(TSInh, 28, 32, 1),
    FIELD(IDInh, 29, 33, 1),
    FIELD(DataCntInh, 30, 34, 1),
    FIELD(DataInh, 31, 35, 1),
    FIELD(BroadcastTime, 37, 41, 4),
    FIELD(BroadcastCount, 41, 45, 2),
    FIELD(ExtPtr, 44, 48, 1),
    FIELD(ExtOff, 45, 49, 2),
    ADDRESS(pfApplicationRoutine, 47, 51),
    ADDRESS(vpUserPointer, 56, 64),
    FIELD(DataCnt, 60, 72, 2),
    ADDRESS(vpData, 62, 74),
};

using RecordRow = FieldRow<MailboxRecord32, MailboxRecord>;
// The first and last elements of uchData pin both ends of the array: 43 + 2054 = 2097, directly
// before bPriority at 2098. A changed array length moves every row after it.
const std::vector<RecordRow> kMailboxRecord = {
    FIELD(bProtocol, 0, 0, 1),
    FIELD(bBitIdentSize, 2, 2, 1),
    FIELD(dwMailBoxIdent, 6, 6, 4),
    FIELD(dwMailBoxIdentMask, 11, 11, 4),
    FIELD(bFilterType, 15, 15, 1),
    FIELD(bTransmit, 16, 16, 1),
    ADDRESS(pfApplicationRoutine, 19, 19),
    FIELD(dwTimeStamp, 27, 31, 4),
    FIELD(dwConfirmTime, 31, 35, 4),
    FIELD(dwBroadcastTime, 35, 39, 4),
    FIELD(iBroadcastCount, 39, 43, 2),
    FIELD(wDataCount, 41, 45, 2),
    FIELD(uchData[0], 43, 47, 1),
    FIELD(uchData[2054], 2097, 2101, 1),
    FIELD(bPriority, 2098, 2102, 1),
    FIELD(bMID, 2099, 2103, 1),
    FIELD(bPID, 2100, 2104, 1),
    FIELD(bMIDMask, 2101, 2105, 1),
    FIELD(bPIDMask, 2102, 2106, 1),
    FIELD(bExtendedPtrMode, 2103, 2107, 1),
    FIELD(wExtendedOffset, 2104, 2108, 2),
    ADDRESS(vpData, 2109, 2113),
    ADDRESS(vpUserPointer, 2113, 2121),
};

using RecordExtRow = FieldRow<MailboxRecordExt32, MailboxRecordExt>;
// The data array is pinned in the same way, 47 + 4132 = 4179 with bDataPadInhibit next at 4180.
// The identifier starts at 4 here, against 6 in the plain record.
const std::vector<RecordExtRow> kMailboxRecordExt = {
    FIELD(bProtocol, 0, 0, 1),
    FIELD(bIdentSize, 2, 2, 1),
    FIELD(dwMailBoxIdent, 4, 4, 4),
    FIELD(dwFCIdent, 9, 9, 4),
    FIELD(dwMailBoxIdentMask, 13, 13, 4),
    FIELD(bFilterType, 17, 17, 1),
    FIELD(bTransmit, 18, 18, 1),
    ADDRESS(pfApplicationRoutine, 23, 23),
    FIELD(dwTimeStamp, 31, 35, 4),
    FIELD(dwConfirmTime, 35, 39, 4),
    FIELD(dwBroadcastTime, 39, 43, 4),
    FIELD(iBroadcastCount, 43, 47, 2),
    FIELD(wDataCount, 45, 49, 2),
    FIELD(uchData[0], 47, 51, 1),
    FIELD(uchData[4132], 4179, 4183, 1),
    FIELD(bDataPadInhibit, 4180, 4184, 1),
    FIELD(bEAEnabled, 4181, 4185, 1),
    FIELD(bExtendedPtrMode, 4183, 4187, 1),
    FIELD(wExtendedOffset, 4184, 4188, 2),
    ADDRESS(vpData, 4189, 4193),
    ADDRESS(vpUserPointer, 4193, 4201),
};

using FInitRow = FieldRow<FInitData32, FInitData>;
const std::vector<FInitRow> kFInitData = {
    FIELD(Mode, 0, 0, 1),
    ADDRESS(pRequest, 1, 1),
    ADDRESS(pfReceiveKeyBytes, 5, 9),
};

using KeyBytesRow = FieldRow<KeyBytesData32, KeyBytesData>;
// The only address comes last, so both offset columns agree and the two forms differ just in the
// width of pBytes.
const std::vector<KeyBytesRow> kKeyBytesData = {
    FIELD(wCount, 0, 0, 2),
    ADDRESS(pBytes, 2, 2),
};

// A value of the row's width that differs from every other row's and has no
// zero byte, so that a field read at a wrong place or width shows.
uint64_t RowValue(size_t nRow, size_t nWidth)
{
    // Adding 1 to every byte per row keeps the bytes nonzero for row indexes up to 126; at 127 the
    // top byte 0x81 would wrap to zero. Row 3 at width 2 gives 0x2718 + 0x0303 = 0x2A1B.
    const uint64_t ullPattern = 0x8172635445362718ULL + 0x0101010101010101ULL * nRow;
    // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined.
    return nWidth >= 8 ? ullPattern : (ullPattern & ((1ULL << (8U * nWidth)) - 1U));
}

// Writes the low byte first, so comparing the result with a native record presumes a little-endian
// host. The width may be at most 8.
void PutLe64(std::vector<uint8_t>& vImage, size_t nOffset, size_t nWidth, uint64_t ullValue)
{
    for (size_t i = 0; i < nWidth; ++i) {
        // The checked access makes a row that reaches past the end of the record throw and fail
        // the test instead of writing outside the image.
        vImage.at(nOffset + i) = static_cast<uint8_t>(ullValue >> (8U * i));
    }
}

// Image built at the 32-bit offsets (bWide false) or at this platform's
// (bWide true), with every row's value in place.
template <typename TRow>
std::vector<uint8_t> BuildImage(const std::vector<TRow>& vRows, size_t nSize, bool bWide)
{
    std::vector<uint8_t> vImage(nSize, 0);
    for (size_t i = 0; i < vRows.size(); ++i) {
        const TRow& stRow = vRows[i];
        // Offset and address width must switch together. For hMailBox a wide image on a 64-bit
        // host holds 8 bytes from offset 1, a 32-bit image 4 bytes from the same place.
        const size_t nOffset = bWide && bNative64 ? stRow.nOffset64 : stRow.nOffset32;
        const size_t nWidth = stRow.nWidth != 0 ? stRow.nWidth : (bWide ? sizeof(void*) : 4U);
        PutLe64(vImage, nOffset, nWidth, RowValue(i, nWidth));
    }
    return vImage;
}

// Checks both directions against images built from the table alone, never from the record's own
// members. A field without a row is zero on both sides and goes unnoticed, so a new field needs a
// row of its own.
template <typename TRecord32, typename TRecord>
void CheckRecord(const std::vector<FieldRow<TRecord32, TRecord>>& vRows)
{
    // A 32-bit application's image read through the fields of the 32-bit form.
    const std::vector<uint8_t> vImage32 = BuildImage(vRows, sizeof(TRecord32), false);
    const auto stRecord32 = mbx::FromImage32<TRecord32>(vImage32.data());
    // This platform's image read through the native fields.
    const std::vector<uint8_t> vImage = BuildImage(vRows, sizeof(TRecord), true);
    TRecord stRecord;
    // Copying the bytes in avoids reading the vector's storage through a record pointer, and it
    // fills the whole record, which was left uninitialized until here.
    std::memcpy(&stRecord, vImage.data(), sizeof(TRecord));

    // The other way: every field written by name into zeroed records.
    TRecord32 stWritten32{};
    // Both records must start zeroed, because the images hold zero wherever no row applies and are
    // compared in full below.
    TRecord stWritten{};
    for (size_t i = 0; i < vRows.size(); ++i) {
        const auto& stRow = vRows[i];
        // Adds the field's name to a failure, which would otherwise show only two numbers.
        SCOPED_TRACE(stRow.pszName);
        // An address row expects different values in the two forms: as row 1, hMailBox is
        // 0x46372819 in 4 bytes but 0x8273645546372819 in 8.
        const size_t nWidth32 = stRow.nWidth != 0 ? stRow.nWidth : 4U;
        const size_t nWidth = stRow.nWidth != 0 ? stRow.nWidth : sizeof(void*);
        EXPECT_EQ(RowValue(i, nWidth32), stRow.pfRead32(stRecord32)) << "32-bit layout";
        EXPECT_EQ(RowValue(i, nWidth), stRow.pfRead(stRecord)) << "native layout";
        stRow.pfWrite32(stWritten32, RowValue(i, nWidth32));
        stRow.pfWrite(stWritten, RowValue(i, nWidth));
    }
    std::vector<uint8_t> vOut32(sizeof(TRecord32));
    mbx::ToImage32(stWritten32, vOut32.data());
    // Comparing whole images also catches a write that spills into bytes without a row, which
    // reading the fields back one by one would not show.
    EXPECT_EQ(vImage32, vOut32) << "32-bit record written through its fields";
    std::vector<uint8_t> vOut(sizeof(TRecord));
    std::memcpy(vOut.data(), &stWritten, sizeof(TRecord));
    EXPECT_EQ(vImage, vOut) << "native record written through its fields";
}

TEST(MailboxRecordLayoutTest, DataLinkDescriptorsAtTheirOffsets)
{
    CheckRecord(kDataLinkDesc);
    CheckRecord(kDataLinkDescExt);
}

TEST(MailboxRecordLayoutTest, MailboxDescriptorsAtTheirOffsets)
{
    CheckRecord(kMailBoxDesc);
    CheckRecord(kMailBoxDescExt);
}

TEST(MailboxRecordLayoutTest, MailboxRecordsAtTheirOffsets)
{
    CheckRecord(kMailboxRecord);
    CheckRecord(kMailboxRecordExt);
}

TEST(MailboxRecordLayoutTest, FInitRecordsAtTheirOffsets)
{
    CheckRecord(kFInitData);
    CheckRecord(kKeyBytesData);
}

// Addresses of a 32-bit application are handled as plain values on any host:
// the four address fields of a mailbox descriptor land at their offsets, the
// bytes around them stay as they were.
TEST(MailboxRecordLayoutTest, AddressesOfA32BitRecordAsPlainValues)
{
    struct AddressCase {
        size_t nOffset;
        uint32_t ulAddress;
    };
    // Two of the values, 0xDEADBEEF and 0x80000001, have the top bit set, so a sign extension on
    // the way through a wider type would show.
    const AddressCase astCases[] = {
        {offsetof(MailBoxDesc32, hMailBox), 0x00401000U},
        {offsetof(MailBoxDesc32, pfApplicationRoutine), 0x7FFE1234U},
        {offsetof(MailBoxDesc32, vpUserPointer), 0xDEADBEEFU},
        {offsetof(MailBoxDesc32, vpData), 0x80000001U},
    };
    // A nonzero fill makes any neighbouring byte that gets cleared or overwritten visible.
    std::vector<uint8_t> vImage(sizeof(MailBoxDesc32), 0xA5);
    // The descriptor is a copy, so the later PutLe calls change only vImage, which thereby becomes
    // the expected result.
    auto stDesc = mbx::FromImage32<MailBoxDesc32>(vImage.data());
    for (const AddressCase& stCase : astCases) {
        mbx::SetAddr32(stDesc, stCase.nOffset, stCase.ulAddress);
        mbx::PutLe(vImage.data(), stCase.nOffset, 4, stCase.ulAddress);
    }
    // Reading starts only after all four addresses are set, so one that overwrote another would be
    // noticed.
    for (const AddressCase& stCase : astCases) {
        EXPECT_EQ(stCase.ulAddress, mbx::GetAddr32(stDesc, stCase.nOffset)) << "offset " << stCase.nOffset;
    }
    std::vector<uint8_t> vOut(sizeof(MailBoxDesc32));
    mbx::ToImage32(stDesc, vOut.data());
    EXPECT_EQ(vImage, vOut);
    // The literal 60 ties the offsetof values used above to the byte position that kMailBoxDesc
    // gives for vpData.
    EXPECT_EQ(0x80000001U, mbx::GetLe(vOut.data(), 60, 4));
    // Bytes 58 and 59 lie between vpUserPointer, which ends at 57, and vpData at 60, so an address
    // written too wide or misplaced would damage the fill here.
    EXPECT_EQ(0xA5A5U, mbx::GetLe(vOut.data(), 58, 2)) << "DataCnt beside vpData untouched";
}

}  // namespace
