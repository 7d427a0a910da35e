// One channel of a capture-file merge: the capture files of one channel key,
// read one record at a time in file order.
//
// Capture file layout (all multi-byte numbers with explicit byte order):
//   header, 20 bytes:
//     0  int32 LE   trigger date and time, seconds since 1970-01-01 UTC
//     4  uint32 LE  trigger time stamp, 10 us units
//     8  uint8      channel number
//     9  char[11]   channel type text, zero padded ("can", "gps", ...)
//   records: uint32 LE length N, then N bytes:
//     0  uint8      identifier length L1
//     2  uint16 BE  data length L2
//     4  uint8      extra length L3
//     5  uint8      flags, 0x40 = received
//     8  uint32 BE  time stamp, 10 us units
//     16 ...        L1 identifier bytes, L2 data bytes, L3 extra bytes
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "logshift/Logshift.h"

// What one capture-file header holds.
struct SCaptureHeader {
    int32_t lUtcSeconds = 0;
    uint32_t ulTriggerStamp = 0;
    uint8_t ucChannel = 0;
    std::string strType;
};

// One record as DecodeRecord found it at the front of a buffer.
struct SCaptureRecord {
    const uint8_t* pucBody = nullptr;  // the record after its length word
    uint32_t ulLength = 0;             // bytes of the body
    uint8_t ucIdLength = 0;
    uint16_t usDataLength = 0;
    uint8_t ucExtraLength = 0;
    uint8_t ucFlags = 0;
    uint32_t ulStamp = 0;
};

class CCaptureMergeChannel {
public:
    // Largest record (the length word excluded) that a channel accepts.
    static constexpr uint32_t kulMaxRecord = 4112;
    static constexpr uint32_t kulRecordFixed = 16;
    static constexpr uint32_t kulHeaderSize = 20;
    static constexpr uint32_t kulGpsBinarySize = 80;

    static constexpr uint32_t kulLengthWord = 4;
    // DecodeRecord's answer when the buffer holds only part of the record.
    static constexpr int kiNeedMore = -1;

    // The fields of a 20-byte file header.
    static void DecodeHeader(const uint8_t* pucHeader, SCaptureHeader& sHeader);
    // Decodes the record (length word first) at the front of uiAvailable
    // bytes, on a GPS channel when bGps:
    //   LOGSHIFT_OK a record: uiUsed is its size with the length word, at most
    //               uiAvailable; sRecord points into the buffer;
    //   kiNeedMore  the buffer holds only part of it: uiUsed is the size it
    //               needs (more than uiAvailable);
    //   LOGSHIFT_ERR_LINE (the merge's answer) a length shorter than the fixed part or longer than
    //               kulMaxRecord (known from the length word alone), lengths
    //               that do not fit the size, a GPS position cut short.
    static int DecodeRecord(const uint8_t* puc, size_t uiAvailable, bool bGps, size_t& uiUsed, SCaptureRecord& sRecord);

    explicit CCaptureMergeChannel(std::string strKey);
    ~CCaptureMergeChannel();
    CCaptureMergeChannel(const CCaptureMergeChannel&) = delete;
    CCaptureMergeChannel& operator=(const CCaptureMergeChannel&) = delete;

    const std::string& strKey() const { return m_strKey; }
    void AddFile(const std::string& strName) { m_astrFiles.push_back(strName); }

    // Starts again at the first file (folder: capture folder, may be empty).
    void Rewind(const std::string& strFolder);

    // Reads the next record, moving to the channel's next file at the end of
    // one (an empty file is passed over). Answers LOGSHIFT_OK (a record, or
    // the channel is finished: bFinished()), LOGSHIFT_ERR_LINE (a short,
    // malformed or oversize record, or a short file header) or
    // LOGSHIFT_ERR_INPUT (a file that cannot be opened).
    int iReadRecord();

    // True once after each file header that iReadRecord has read.
    bool bTakeHeader(SCaptureHeader& sHeader);

    void Close();

    bool bFinished() const { return m_bFinished; }
    bool bGps() const { return m_bGps; }
    bool bCan() const { return m_bCan; }
    int iChannelNumber() const { return m_iChannel; }

    // The current record.
    uint32_t ulStamp() const { return m_ulStamp; }
    bool bRx() const { return (m_ucFlags & 0x40) != 0; }
    uint8_t ucIdLength() const { return m_ucIdLength; }
    uint16_t usDataLength() const { return m_usDataLength; }
    uint8_t ucExtraLength() const { return m_ucExtraLength; }
    const uint8_t* pucId() const { return pucRecord() + kulRecordFixed; }
    const uint8_t* pucData() const { return pucId() + m_ucIdLength; }
    const uint8_t* pucExtra() const { return pucData() + m_usDataLength; }
    const uint8_t* pucRecord() const { return m_aucRecord.data() + kulLengthWord; }

private:
    int iOpenNextFile();

    std::string m_strKey;
    std::string m_strFolder;
    std::vector<std::string> m_astrFiles;
    size_t m_uiNextFile = 0;
    std::FILE* m_pFile = nullptr;
    bool m_bFinished = false;
    bool m_bHeaderPending = false;
    bool m_bKindSet = false;
    bool m_bGps = false;
    bool m_bCan = true;
    int m_iChannel = 0;
    SCaptureHeader m_sHeader;

    std::vector<uint8_t> m_aucRecord;  // the current record with its length word
    uint8_t m_ucIdLength = 0;
    uint16_t m_usDataLength = 0;
    uint8_t m_ucExtraLength = 0;
    uint8_t m_ucFlags = 0;
    uint32_t m_ulStamp = 0;
};
