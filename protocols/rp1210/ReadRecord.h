// CReadRecord, RP1210 build: the read record that a channel's receive
// callback builds for the client: the time stamp (4 bytes, most significant
// first), the echo byte while the echo setting is on (1: the channel's own
// transmission, 0: received), then the protocol part that the class appends.
//
// The record is built in a buffer of its own, of the size the class gives,
// and never grows past it: an append that does not fit marks the record
// overflowed and leaves it as it was, and such a record is never delivered
// (CRxGatedChannel::DeliverRecordLocked) nor copied back.
#pragma once

#include <cstdint>
#include <vector>

#include "common/J2534Defs.h"

enum : uint32_t {
    READRECORD_TIME_STAMP_SIZE = 4,
    READRECORD_ECHO_SIZE = 1,
    // The bytes before the protocol part at most.
    READRECORD_HEAD_MAX = READRECORD_TIME_STAMP_SIZE + READRECORD_ECHO_SIZE,
};

class CReadRecord {
public:
    // stSource: the received message, whose header the record keeps and
    // whose time stamp leads the record. bEchoSetting: the channel's echo
    // setting; bEcho: the message is the channel's own transmission.
    // ulCapacity: the whole record's room, head included.
    CReadRecord(const PASSTHRU_MSG& stSource, bool bEchoSetting, bool bEcho, uint32_t ulCapacity);

    void Append(uint8_t ucByte);
    void Append(const uint8_t* pucBytes, uint32_t ulCount);
    // ulValue, most significant byte first, in ulCount bytes (1 to 4).
    void AppendBigEndian(uint32_t ulValue, uint32_t ulCount);

    bool IsOverflowed() const { return m_bOverflowed; }
    uint32_t Size() const { return static_cast<uint32_t>(m_vecData.size()); }
    const uint8_t* Data() const { return m_vecData.data(); }

    // The record as a message: the source's header with the record's data;
    // ulExtraDataIndex is the record's size.
    PASSTHRU_MSG Message();
    // The record copied back into pMsg's own buffer, whose room is ulRoom
    // bytes (the device's data size plus the room it leaves behind), with
    // ulDataSize and ulExtraDataIndex set; false (pMsg unchanged) when it
    // does not fit or the record overflowed.
    bool CopyTo(PASSTHRU_MSG* pMsg, uint32_t ulRoom) const;

private:
    PASSTHRU_MSG m_stHeader;
    std::vector<uint8_t> m_vecData;
    uint32_t m_ulCapacity;
    bool m_bOverflowed;
};
