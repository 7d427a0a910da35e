// Mailbridge: the mailbox interface for applications. Declares the records an
// application hands to the library, the status values and the exports.
//
// Every record is packed and little-endian and is declared once over the
// width of its address fields:
//  - the plain name (MailBoxDesc, MailboxRecord, ...) is the record of this
//    platform: address fields are native pointers, so on 64-bit targets each
//    one takes eight bytes in the same place of the same field order;
//  - the name with "32" (MailBoxDesc32, ...) is the record of a 32-bit
//    application, whose addresses are 32-bit values. On a 32-bit target the
//    two names are the same type.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/PlatformDefs.h"

// ---- Status values of the exports --------------------------------------
enum : int32_t {
    MBX_SUCCESS = 0,
    MBX_ERR_RP1210_CALL = 1,            // the send, read or ioctl behind it failed, or no message was waiting
    MBX_ERR_PROTOCOL_NOT_SERVED = 2,    // protocol number not served by this call
    MBX_ERR_BIT_TIMING = 3,             // bit timing or baud-rate code not supported
    MBX_ERR_ID_SIZE = 4,                // identifier size or header size not supported
    MBX_ERR_DATA_COUNT = 5,             // data count too large
    MBX_ERR_UNKNOWN_MAILBOX = 6,        // mailbox not known, or protocol not served by this mailbox call
    MBX_ERR_NULL_MAILBOX = 9,           // null mailbox pointer
    MBX_ERR_LINK_NOT_INITIALISED = 10,  // data link not initialised, or no free mailbox
    MBX_ERR_REMOTE_DATA = 14,           // Remote-Data value other than 0 or 1
    MBX_ERR_RP1210_FAILED = 19,         // an RP1210 connect, command or ioctl failed
    MBX_ERR_NOT_SUPPORTED = 26,         // filter type, protocol of a configuration call or FInit mode
    MBX_ERR_INVALID_HANDLE = 33,        // handle not open or not the open one
};

// ---- The text of CheckDataLink ------------------------------------------
// Each version text read from the adapter is cut to MBX_VERSION_TEXT_MAX
// characters, so the whole text with its terminating 0 never takes more than
// MBX_CHECK_DATA_LINK_TEXT_SIZE bytes: a buffer of that size always holds it.
enum : uint32_t {
    MBX_VERSION_TEXT_MAX = 80,
    MBX_CHECK_DATA_LINK_TEXT_SIZE = 337,
};

// ---- Protocol numbers of the data links ---------------------------------
enum : uint8_t {
    MBX_PROTOCOL_J1708 = 1,
    MBX_PROTOCOL_CAN1 = 3,
    MBX_PROTOCOL_CAN2 = 7,
    MBX_PROTOCOL_ISO15765_1 = 8,
    MBX_PROTOCOL_ISO15765_2 = 9,
    MBX_PROTOCOL_ISO14230 = 12,
    MBX_PROTOCOL_ISO9141 = 13,
    MBX_PROTOCOL_CAN3 = 14,
    MBX_PROTOCOL_CAN4 = 15,
    MBX_PROTOCOL_ISO15765_3 = 16,
    MBX_PROTOCOL_ISO15765_4 = 17,
};

template <typename TAddr>
struct MailboxRecordT;
template <typename TAddr>
struct MailboxRecordExtT;
template <typename TAddr>
struct KeyBytesDataT;

// Address fields of a 32-bit application: plain 32-bit values.
struct MbxAddress32 {
    using RecordHandle = uint32_t;
    using RecordExtHandle = uint32_t;
    using AppRoutine = uint32_t;
    using AppRoutineExt = uint32_t;
    using FirstByteRoutine = uint32_t;
    using KeyBytesRoutine = uint32_t;
    using LinkRoutine = uint32_t;
    using DataPointer = uint32_t;
    using BytePointer = uint32_t;
};

// Address fields of this platform: native pointers.
struct MbxAddressNative {
    using RecordHandle = MailboxRecordT<MbxAddressNative>*;
    using RecordExtHandle = MailboxRecordExtT<MbxAddressNative>*;
    // Called with a (temporary) copy of the mailbox's record.
    using AppRoutine = void(KVX_API*)(MailboxRecordT<MbxAddressNative>* pRecord);
    using AppRoutineExt = void(KVX_API*)(MailboxRecordExtT<MbxAddressNative>* pRecord);
    // Called for a K-line first-byte indication with a record holding the
    // protocol and the time stamp.
    using FirstByteRoutine = void(KVX_API*)(MailboxRecordExtT<MbxAddressNative>* pRecord);
    using KeyBytesRoutine = void(KVX_API*)(KeyBytesDataT<MbxAddressNative>* pKeyBytes);
    // Routine addresses of a data link that are kept but never called.
    using LinkRoutine = void*;
    using DataPointer = void*;
    using BytePointer = uint8_t*;
};

#pragma pack(push, 1)

// The descriptor of a data link (InitDataLink).
template <typename TAddr>
struct DataLinkDescT {
    uint8_t Protocol;
    uint8_t Param0;  // CAN: bit-timing register 0; K-line: baud-rate code
    uint8_t Param1;  // CAN: bit-timing register 1
    uint8_t Param2;  // link flags
    uint8_t Param3;  // K-line: the byte of RP1210 ioctl 6
    uint8_t Param4;  // re-initialisation: 0x10 keep receive, 0x20 keep transmit mailboxes
    typename TAddr::LinkRoutine pfDataLinkError;
    typename TAddr::LinkRoutine pfTransmitVector;
    typename TAddr::LinkRoutine pfReceiveVector;
};

// The descriptor of a data link (InitDataLinkExt).
template <typename TAddr>
struct DataLinkDescExtT {
    uint8_t Protocol;
    uint8_t Param0;
    uint8_t Param1;
    uint8_t Param2;
    uint8_t Param3;
    uint8_t Param4;
    typename TAddr::LinkRoutine pfDataLinkError;
    typename TAddr::LinkRoutine pfTransmitVector;
    typename TAddr::LinkRoutine pfReceiveVector;
    typename TAddr::FirstByteRoutine pfFirstByteRoutine;
};

// The caller's descriptor of a plain mailbox (LoadMailBox).
template <typename TAddr>
struct MailBoxDescT {
    uint8_t Protocol;
    typename TAddr::RecordHandle hMailBox;  // out: the mailbox handle
    uint8_t RemoteData;                     // 1 transmit, 0 receive
    uint8_t TransType;
    uint8_t bResidentOrRelease;
    uint8_t BitIdSz;
    uint32_t MboxId;
    uint8_t CTSSrc;
    uint32_t MboxIdMsk;
    uint8_t FltrType;
    uint8_t TransUpEnable;
    uint8_t TSInh;
    uint8_t IDInh;
    uint8_t DataCntInh;
    uint8_t DataInh;
    uint8_t uchUnused1[5];
    uint32_t BroadcastTime;
    int16_t BroadcastCount;
    uint8_t uchUnused2[2];
    uint8_t Priority;
    uint8_t MID;
    uint8_t PID;
    uint8_t Mmask;
    uint8_t Pmask;
    uint8_t ExtPtr;
    uint16_t ExtOff;
    typename TAddr::AppRoutine pfApplicationRoutine;
    uint8_t uchUnused3[5];
    typename TAddr::DataPointer vpUserPointer;
    uint16_t DataCnt;
    typename TAddr::DataPointer vpData;
};

// The caller's descriptor of an extended mailbox (LoadMailBoxExt).
template <typename TAddr>
struct MailBoxDescExtT {
    uint8_t Protocol;
    typename TAddr::RecordExtHandle hMailBox;  // out: the mailbox handle
    uint8_t RemoteData;
    uint8_t TransType;
    uint8_t uchUnused1[2];
    uint8_t bResidentOrRelease;
    uint8_t BitIdSz;  // ISO 15765: 11 or 29; K-line: header size 1 to 4
    uint32_t MboxId;
    uint8_t uchUnused2;
    uint32_t FCId;  // flow-control identifier
    uint8_t DataPadInh;
    uint8_t bEAEnabled;
    uint32_t MboxIdMsk;
    uint8_t FltrType;
    uint8_t TransUpEnable;
    uint8_t TSInh;
    uint8_t IDInh;
    uint8_t DataCntInh;
    uint8_t DataInh;
    uint8_t uchUnused3[5];
    uint32_t BroadcastTime;
    int16_t BroadcastCount;
    uint8_t uchUnused4;
    uint8_t ExtPtr;
    uint16_t ExtOff;
    typename TAddr::AppRoutineExt pfApplicationRoutine;
    uint8_t uchUnused5[5];
    typename TAddr::DataPointer vpUserPointer;
    uint16_t DataCnt;
    typename TAddr::DataPointer vpData;
};

// A plain mailbox: the library's record, and the copy it hands out as the
// mailbox handle and to the application routine.
template <typename TAddr>
struct MailboxRecordT {
    uint8_t bProtocol;
    uint8_t uchUnused1;
    uint8_t bBitIdentSize;
    uint8_t uchUnused2[3];
    uint32_t dwMailBoxIdent;
    uint8_t uchUnused3;
    uint32_t dwMailBoxIdentMask;
    uint8_t bFilterType;
    uint8_t bTransmit;
    uint8_t uchUnused4[2];
    typename TAddr::AppRoutine pfApplicationRoutine;
    uint8_t uchUnused5[4];
    uint32_t dwTimeStamp;
    uint32_t dwConfirmTime;
    uint32_t dwBroadcastTime;
    int16_t iBroadcastCount;
    uint16_t wDataCount;
    uint8_t uchData[2055];
    uint8_t bPriority;
    uint8_t bMID;
    uint8_t bPID;
    uint8_t bMIDMask;
    uint8_t bPIDMask;
    uint8_t bExtendedPtrMode;
    uint16_t wExtendedOffset;
    uint8_t uchUnused6[3];
    typename TAddr::DataPointer vpData;
    typename TAddr::DataPointer vpUserPointer;
};

// An extended mailbox (ISO 15765 and K-line data links).
template <typename TAddr>
struct MailboxRecordExtT {
    uint8_t bProtocol;
    uint8_t uchUnused1;
    uint8_t bIdentSize;
    uint8_t uchUnused2;
    uint32_t dwMailBoxIdent;
    uint8_t uchUnused3;
    uint32_t dwFCIdent;
    uint32_t dwMailBoxIdentMask;
    uint8_t bFilterType;
    uint8_t bTransmit;
    uint8_t uchUnused4[4];
    typename TAddr::AppRoutineExt pfApplicationRoutine;
    uint8_t uchUnused5[4];
    uint32_t dwTimeStamp;
    uint32_t dwConfirmTime;
    uint32_t dwBroadcastTime;
    int16_t iBroadcastCount;
    uint16_t wDataCount;
    uint8_t uchData[4133];
    uint8_t bDataPadInhibit;
    uint8_t bEAEnabled;
    uint8_t uchUnused6;
    uint8_t bExtendedPtrMode;
    uint16_t wExtendedOffset;
    uint8_t uchUnused7[3];
    typename TAddr::DataPointer vpData;
    typename TAddr::DataPointer vpUserPointer;
};

// The argument of FInit.
template <typename TAddr>
struct FInitDataT {
    uint8_t Mode;                                       // 1 fast initialisation, 2 five-baud initialisation
    typename TAddr::BytePointer pRequest;               // byte 0 the length, then the request (five-baud: the address)
    typename TAddr::KeyBytesRoutine pfReceiveKeyBytes;  // gets the response, or null
};

// What pfReceiveKeyBytes is called with.
template <typename TAddr>
struct KeyBytesDataT {
    uint16_t wCount;
    typename TAddr::BytePointer pBytes;
};

// ConfigureProtocol on ISO 14230 and ISO 9141.
struct KLineProtocolParams {
    uint16_t wP1_MAX;
    uint16_t wP3_MIN;
    uint16_t wP4_MIN;
    uint16_t wW0;
    uint16_t wW1;
    uint16_t wW2;
    uint16_t wW3;
    uint16_t wW4;
    uint16_t wW5;
    uint16_t wTIDLE;
    uint16_t wTINIL;
    uint16_t wTWUP;
};

// ConfigureProtocol on the other protocols.
struct ISO15765ProtocolParams {
    uint8_t bISO15765_BS;
    uint8_t bISO15765_STMIN;
    uint16_t wBS_TX;
    uint16_t wSTMIN_TX;
    uint8_t bWFTMAX;
    uint16_t wBSTimer;
};

// The argument of ConfigureTransportProtocol.
struct TransportProtocolParams {
    uint8_t bProtocol;
    uint16_t wBAM_TO;
    uint16_t wBAM_TXtime;
    uint16_t wBAM_DataTXtime;
    uint16_t wRTS_Retry;
    uint16_t wRTS_RetryTransTime;
    uint16_t wRTS_TXto;
    uint16_t wRTS_TXTransTime;
    uint16_t wRTS_RXtoData;
    uint16_t wRTS_RXtoCmd;
    uint8_t bRTS_RXCTScnt;
    uint8_t bRTS_TXCTScnt;
};

// The comm record of InitCommLink.
struct CommLinkParams {
    uint8_t Comm;
    uint8_t Baud;
    uint8_t Polled;
};

#pragma pack(pop)

// The records of this platform.
using DataLinkDesc = DataLinkDescT<MbxAddressNative>;
using DataLinkDescExt = DataLinkDescExtT<MbxAddressNative>;
using MailBoxDesc = MailBoxDescT<MbxAddressNative>;
using MailBoxDescExt = MailBoxDescExtT<MbxAddressNative>;
using MailboxRecord = MailboxRecordT<MbxAddressNative>;
using MailboxRecordExt = MailboxRecordExtT<MbxAddressNative>;
using FInitData = FInitDataT<MbxAddressNative>;
using KeyBytesData = KeyBytesDataT<MbxAddressNative>;

// The records of a 32-bit application (the same types on a 32-bit target).
template <template <typename> class TRecord>
using MbxRecord32 = std::conditional_t<sizeof(void*) == 4, TRecord<MbxAddressNative>, TRecord<MbxAddress32>>;
using DataLinkDesc32 = MbxRecord32<DataLinkDescT>;
using DataLinkDescExt32 = MbxRecord32<DataLinkDescExtT>;
using MailBoxDesc32 = MbxRecord32<MailBoxDescT>;
using MailBoxDescExt32 = MbxRecord32<MailBoxDescExtT>;
using MailboxRecord32 = MbxRecord32<MailboxRecordT>;
using MailboxRecordExt32 = MbxRecord32<MailboxRecordExtT>;
using FInitData32 = MbxRecord32<FInitDataT>;
using KeyBytesData32 = MbxRecord32<KeyBytesDataT>;

using MBX_APP_ROUTINE = MbxAddressNative::AppRoutine;
using MBX_APP_ROUTINE_EXT = MbxAddressNative::AppRoutineExt;
using MBX_FIRST_BYTE_ROUTINE = MbxAddressNative::FirstByteRoutine;
using MBX_KEY_BYTES_ROUTINE = MbxAddressNative::KeyBytesRoutine;

// ---- Exports (the ordinals of the Windows build in brackets) -----------
// The handle is 16 bits wide; protocol numbers and update flags are read as
// their low 8 bits. Arguments the library does not read are pointer-sized.
KVX_EXPORT int32_t KVX_API CheckDataLink(uint16_t wHandle, char* pszText);                                  // 1
KVX_EXPORT int32_t KVX_API ClearArea(uint16_t wHandle, uintptr_t uUnused);                                  // 3
KVX_EXPORT int32_t KVX_API ConfigureProtocol(uint16_t wHandle, uint8_t bProtocol, void* pParams);           // 4
KVX_EXPORT int32_t KVX_API ConfigureTransportProtocol(uint16_t wHandle, TransportProtocolParams* pParams);  // 5
KVX_EXPORT int32_t KVX_API DisableDataLink(uint16_t wHandle, uint8_t bProtocol);                            // 6
KVX_EXPORT int32_t KVX_API EnableTimerInterrupt(uint16_t wHandle, uintptr_t uUnused);                       // 7
KVX_EXPORT int32_t KVX_API FInit(uint16_t wHandle, FInitData* pFInitData);                                  // 8
KVX_EXPORT int32_t KVX_API GetCANBusLoad(uint16_t wHandle, uintptr_t uUnused);                              // 9
KVX_EXPORT int32_t KVX_API GetCANErrorCounters(uint16_t wHandle, uintptr_t uUnused1, uintptr_t uUnused2,
                                               uintptr_t uUnused3, uintptr_t uUnused4);  // 10
KVX_EXPORT int32_t KVX_API GetConnectStatus(uint16_t wHandle, uintptr_t uUnused);        // 11
KVX_EXPORT int32_t KVX_API GetSerialNumber(uint16_t wHandle, uintptr_t uUnused);         // 14
KVX_EXPORT int32_t KVX_API GoToLoader(void);                                             // 15
KVX_EXPORT int32_t KVX_API InitCommLink(uint16_t* pwHandle, CommLinkParams* pComm);      // 16
KVX_EXPORT int32_t KVX_API InitKVX(uint16_t* pwHandle, int16_t iDeviceId);               // 17
KVX_EXPORT int32_t KVX_API InitDataLink(uint16_t wHandle, DataLinkDesc* pDesc);          // 18
KVX_EXPORT int32_t KVX_API InitDataLinkExt(uint16_t wHandle, DataLinkDescExt* pDesc);    // 19
KVX_EXPORT int32_t KVX_API InitDisplay(uint16_t wHandle, uintptr_t uUnused);             // 20
KVX_EXPORT int32_t KVX_API InitPCCard(uintptr_t uUnused1, uintptr_t uUnused2);           // 21
KVX_EXPORT int32_t KVX_API InitTCP_IP(uintptr_t uUnused1, uintptr_t uUnused2);           // 22
KVX_EXPORT int32_t KVX_API InitTCP_IPListen(uintptr_t uUnused1, uintptr_t uUnused2);     // 23
KVX_EXPORT int32_t KVX_API InitUSBLink(uint16_t* pwHandle, uintptr_t uUnused);           // 24
KVX_EXPORT int32_t KVX_API LoadKVXBuffer(uintptr_t uUnused1, uintptr_t uUnused2, uintptr_t uUnused3,
                                         uintptr_t uUnused4);                                     // 25
KVX_EXPORT int32_t KVX_API LoadMailBox(uint16_t wHandle, MailBoxDesc* pDesc);                     // 26
KVX_EXPORT int32_t KVX_API LoadMailBoxExt(uint16_t wHandle, MailBoxDescExt* pDesc);               // 27
KVX_EXPORT int32_t KVX_API LoadTimer(uint16_t wHandle, uintptr_t uUnused);                        // 28
KVX_EXPORT int32_t KVX_API PauseTimer(void);                                                      // 29
KVX_EXPORT int32_t KVX_API ReadArea(uintptr_t uUnused1, uintptr_t uUnused2, uintptr_t uUnused3);  // 30
KVX_EXPORT int32_t KVX_API ReadCRP(uint16_t wHandle, uintptr_t uUnused);                          // 31
KVX_EXPORT int32_t KVX_API ReadKVXBuffer(uintptr_t uUnused1, uintptr_t uUnused2, uintptr_t uUnused3,
                                         uintptr_t uUnused4);                                       // 32
KVX_EXPORT int32_t KVX_API ReadKVXChecksum(uint16_t wHandle, uintptr_t uUnused);                    // 33
KVX_EXPORT int32_t KVX_API ReadDataLink(uint16_t wHandle, uintptr_t uUnused1, uintptr_t uUnused2);  // 34
KVX_EXPORT int32_t KVX_API ReadVoltage(uint16_t wHandle, uintptr_t uUnused1, uintptr_t uUnused2,
                                       uintptr_t uUnused3);                                                  // 35
KVX_EXPORT int32_t KVX_API ReceiveMailBox(uint16_t wHandle, MailboxRecord* pMailBox);                        // 36
KVX_EXPORT int32_t KVX_API ReceiveMailBoxExt(uint16_t wHandle, MailboxRecordExt* pMailBox);                  // 37
KVX_EXPORT int32_t KVX_API RequestTimerValue(uint16_t wHandle, uintptr_t uUnused);                           // 38
KVX_EXPORT int32_t KVX_API ResetKVX(uint16_t wHandle, uintptr_t uUnused);                                    // 39
KVX_EXPORT int32_t KVX_API RestoreCommLink(void);                                                            // 40
KVX_EXPORT int32_t KVX_API RestoreKVX(void);                                                                 // 41
KVX_EXPORT int32_t KVX_API RestoreDataLink(uint16_t wHandle, uintptr_t uUnused);                             // 42
KVX_EXPORT int32_t KVX_API RestorePCCard(void);                                                              // 43
KVX_EXPORT int32_t KVX_API RestoreTCP_IP(void);                                                              // 44
KVX_EXPORT int32_t KVX_API RestoreUSBLink(void);                                                             // 45
KVX_EXPORT int32_t KVX_API ResumeTimer(void);                                                                // 46
KVX_EXPORT int32_t KVX_API SendBuffer(uint16_t wHandle, uintptr_t uUnused);                                  // 47
KVX_EXPORT int32_t KVX_API SetBaudRate(uint16_t wHandle, uintptr_t uUnused);                                 // 48
KVX_EXPORT int32_t KVX_API SetDecodeCallback(uint16_t wHandle, uintptr_t uUnused);                           // 49
KVX_EXPORT int32_t KVX_API SetINIFile(const char* pszFileName);                                              // 50
KVX_EXPORT int32_t KVX_API StoreDataLink(uint16_t wHandle, uintptr_t uUnused);                               // 51
KVX_EXPORT int32_t KVX_API SuspendTimerInterrupt(void);                                                      // 52
KVX_EXPORT int32_t KVX_API TransmitMailBox(uint16_t wHandle, MailboxRecord* pMailBox);                       // 53
KVX_EXPORT int32_t KVX_API TransmitMailBoxAsync(uint16_t wHandle, MailboxRecord* pMailBox);                  // 54
KVX_EXPORT int32_t KVX_API TransmitMailBoxAsyncExt(uint16_t wHandle, MailboxRecordExt* pMailBox);            // 55
KVX_EXPORT int32_t KVX_API TransmitMailBoxExt(uint16_t wHandle, MailboxRecordExt* pMailBox);                 // 56
KVX_EXPORT int32_t KVX_API UnloadMailBox(uint16_t wHandle, MailboxRecord* pMailBox);                         // 57
KVX_EXPORT int32_t KVX_API UnloadMailBoxExt(uint16_t wHandle, MailboxRecordExt* pMailBox);                   // 58
KVX_EXPORT int32_t KVX_API UpdateReceiveMailBox(uint16_t wHandle, MailboxRecord* pMailBox, uint8_t bFlags);  // 59
KVX_EXPORT int32_t KVX_API UpdateReceiveMailBoxAsync(uint16_t wHandle, MailboxRecord* pMailBox,
                                                     uintptr_t uUnused);  // 60
KVX_EXPORT int32_t KVX_API UpdateReceiveMailBoxAsyncExt(uint16_t wHandle, MailboxRecordExt* pMailBox,
                                                        uintptr_t uUnused);  // 61
KVX_EXPORT int32_t KVX_API UpdateReceiveMailBoxExt(uint16_t wHandle, MailboxRecordExt* pMailBox,
                                                   uint8_t bFlags);                                           // 62
KVX_EXPORT int32_t KVX_API UpdateTransMailBoxData(uint16_t wHandle, MailboxRecord* pMailBox);                 // 63
KVX_EXPORT int32_t KVX_API UpdateTransMailBoxDataAsync(uint16_t wHandle, MailboxRecord* pMailBox);            // 64
KVX_EXPORT int32_t KVX_API UpdateTransmitMailBox(uint16_t wHandle, MailboxRecord* pMailBox, uint8_t bFlags);  // 65
KVX_EXPORT int32_t KVX_API UpdateTransmitMailBoxAsync(uint16_t wHandle, MailboxRecord* pMailBox,
                                                      uintptr_t uUnused);  // 66
KVX_EXPORT int32_t KVX_API UpdateTransmitMailBoxAsyncExt(uint16_t wHandle, MailboxRecordExt* pMailBox,
                                                         uintptr_t uUnused);  // 67
KVX_EXPORT int32_t KVX_API UpdateTransmitMailBoxExt(uint16_t wHandle, MailboxRecordExt* pMailBox,
                                                    uint8_t bFlags);                             // 68
KVX_EXPORT int32_t KVX_API WriteArea(uint16_t wHandle, uintptr_t uUnused1, uintptr_t uUnused2);  // 69
KVX_EXPORT int32_t KVX_API WriteDisplay(uint16_t wHandle, uintptr_t uUnused);                    // 70
