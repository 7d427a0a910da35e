/*
 * Turns the capture files of one channel into a single stream of records for the merge. Rewind
 * puts the stream at the first file; iReadRecord then opens files through iOpenNextFile as it
 * needs them, checks the bytes with DecodeRecord and leaves the result in the members behind the
 * accessors. File headers travel apart from the records: one stays pending until bTakeHeader
 * collects it. The record bytes share one buffer, so pointers from the accessors describe the
 * current record only until the next read.
 */
#include "logshift/CaptureMergeChannel.h"

#include <cstring>
#include <utility>

namespace {

uint32_t ulLe32(const uint8_t* puc)
{
    // Shifting byte by byte gives the same number on any host and needs no alignment. The casts
    // come first because a top byte of 0x80 or more would otherwise be shifted into the sign bit
    // of an int.
    return static_cast<uint32_t>(puc[0]) | (static_cast<uint32_t>(puc[1]) << 8) |
           (static_cast<uint32_t>(puc[2]) << 16) | (static_cast<uint32_t>(puc[3]) << 24);
}

uint32_t ulBe32(const uint8_t* puc)
{
    return (static_cast<uint32_t>(puc[0]) << 24) | (static_cast<uint32_t>(puc[1]) << 16) |
           (static_cast<uint32_t>(puc[2]) << 8) | static_cast<uint32_t>(puc[3]);
}

uint16_t usBe16(const uint8_t* puc)
{
    return static_cast<uint16_t>((puc[0] << 8) | puc[1]);
}

}  // namespace

void CCaptureMergeChannel::DecodeHeader(const uint8_t* pucHeader, SCaptureHeader& sHeader)
{
    sHeader.lUtcSeconds = static_cast<int32_t>(ulLe32(pucHeader));
    sHeader.ulTriggerStamp = ulLe32(pucHeader + 4);
    sHeader.ucChannel = pucHeader[8];
    const char* pszType = reinterpret_cast<const char*>(pucHeader + 9);
    // A type text that fills all 11 bytes has no terminator, so the search is bounded: 9 + 11 ends
    // exactly at the 20-byte header.
    const void* pvEnd = std::memchr(pszType, 0, 11);
    size_t uiTypeLength = pvEnd != nullptr ? static_cast<size_t>(static_cast<const char*>(pvEnd) - pszType) : 11;
    sHeader.strType.assign(pszType, uiTypeLength);
}

int CCaptureMergeChannel::DecodeRecord(const uint8_t* puc, size_t uiAvailable, bool bGps, size_t& uiUsed,
                                       SCaptureRecord& sRecord)
{
    if (uiAvailable < kulLengthWord) {
        uiUsed = kulLengthWord;
        return kiNeedMore;
    }
    const uint32_t ulLength = ulLe32(puc);
    // A record must hold its fixed part and must fit the record buffer;
    // anything else is refused before a byte of it is read.
    if (ulLength < kulRecordFixed || ulLength > kulMaxRecord) {
        return LOGSHIFT_ERR_LINE;
    }
    // Set before the availability test, so that a caller answered kiNeedMore knows the full size:
    // a length word of 28 gives 32.
    uiUsed = kulLengthWord + static_cast<size_t>(ulLength);
    if (uiAvailable < uiUsed) {
        return kiNeedMore;
    }
    const uint8_t* pucBody = puc + kulLengthWord;
    const uint8_t ucIdLength = pucBody[0];
    const uint16_t usDataLength = usBe16(pucBody + 2);
    const uint8_t ucExtraLength = pucBody[4];
    // Keeps identifier, data and extra bytes inside the record. Lengths 4, 8 and 0 need 16 + 12 =
    // 28 bytes; a longer record passes too, its remaining bytes unused here.
    if (kulRecordFixed + ucIdLength + usDataLength + ucExtraLength > ulLength) {
        return LOGSHIFT_ERR_LINE;
    }
    if (bGps && ucIdLength == 0 && ulLength < kulGpsBinarySize) {
        return LOGSHIFT_ERR_LINE;
    }
    sRecord.pucBody = pucBody;
    sRecord.ulLength = ulLength;
    sRecord.ucIdLength = ucIdLength;
    sRecord.usDataLength = usDataLength;
    sRecord.ucExtraLength = ucExtraLength;
    sRecord.ucFlags = pucBody[5];
    sRecord.ulStamp = ulBe32(pucBody + 8);
    return LOGSHIFT_OK;
}

CCaptureMergeChannel::CCaptureMergeChannel(std::string strKey) : m_strKey(std::move(strKey))
{
    // Sized once for the largest accepted record, 4 + 4112 bytes, so iReadRecord never has to grow
    // it.
    m_aucRecord.resize(kulLengthWord + kulMaxRecord);
}

CCaptureMergeChannel::~CCaptureMergeChannel()
{
    Close();
}

void CCaptureMergeChannel::Close()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

void CCaptureMergeChannel::Rewind(const std::string& strFolder)
{
    // The key and the list of file names survive, so a second pass reads the same files in the
    // same order.
    Close();
    m_strFolder = strFolder;
    m_uiNextFile = 0;
    m_bFinished = false;
    m_bHeaderPending = false;
    m_bKindSet = false;
    m_bGps = false;
    m_bCan = true;
    m_iChannel = 0;
    m_ucIdLength = 0;
    m_usDataLength = 0;
    m_ucExtraLength = 0;
    m_ucFlags = 0;
    m_ulStamp = 0;
}

bool CCaptureMergeChannel::bTakeHeader(SCaptureHeader& sHeader)
{
    if (!m_bHeaderPending) {
        return false;
    }
    m_bHeaderPending = false;
    sHeader = m_sHeader;
    return true;
}

int CCaptureMergeChannel::iOpenNextFile()
{
    const std::string& strName = m_astrFiles[m_uiNextFile++];
    std::string strPath = m_strFolder.empty() ? strName : m_strFolder + "/" + strName;
    m_pFile = std::fopen(strPath.c_str(), "rb");
    if (m_pFile == nullptr) {
        return LOGSHIFT_ERR_INPUT;
    }
    uint8_t aucHeader[kulHeaderSize];
    const size_t uiRead = std::fread(aucHeader, 1, sizeof(aucHeader), m_pFile);
    if (uiRead == 0) {
        // An empty file holds nothing of the channel: go on with the next one.
        Close();
        // LOGSHIFT_OK with m_pFile null is how iReadRecord recognises the empty file and loops on.
        return LOGSHIFT_OK;
    }
    if (uiRead != sizeof(aucHeader)) {
        Close();
        return LOGSHIFT_ERR_LINE;
    }
    DecodeHeader(aucHeader, m_sHeader);

    m_iChannel = m_sHeader.ucChannel;
    // The first header read fixes whether the channel is GPS, until Rewind. m_bCan works
    // differently: one file of another type clears it for the rest of the pass.
    if (!m_bKindSet) {
        m_bKindSet = true;
        m_bGps = m_sHeader.strType == "gps";
    }
    if (m_sHeader.strType != "can") {
        m_bCan = false;
    }
    m_bHeaderPending = true;
    return LOGSHIFT_OK;
}

int CCaptureMergeChannel::iReadRecord()
{
    if (m_bFinished) {
        return LOGSHIFT_OK;
    }
    for (;;) {
        if (m_pFile == nullptr) {
            if (m_uiNextFile >= m_astrFiles.size()) {
                m_bFinished = true;
                return LOGSHIFT_OK;
            }
            int iResult = iOpenNextFile();
            if (iResult != LOGSHIFT_OK) {
                return iResult;
            }
            if (m_pFile == nullptr) {
                continue;
            }
        }
        // The length word first: it tells how much more the record needs.
        uint8_t* pucBuffer = m_aucRecord.data();
        if (std::fread(pucBuffer, 1, kulLengthWord, m_pFile) != kulLengthWord) {
            // End of this file: go on with the next one.
            Close();
            continue;
        }
        size_t uiUsed = 0;
        SCaptureRecord sRecord;
        // With only the length word at hand this never yields a record: it either refuses the
        // length or asks for the rest. An oversize length is therefore refused before the read
        // below could overrun the buffer.
        int iResult = DecodeRecord(pucBuffer, kulLengthWord, m_bGps, uiUsed, sRecord);
        if (iResult == kiNeedMore) {
            const size_t uiRest = uiUsed - kulLengthWord;
            if (std::fread(pucBuffer + kulLengthWord, 1, uiRest, m_pFile) != uiRest) {
                return LOGSHIFT_ERR_LINE;
            }
            iResult = DecodeRecord(pucBuffer, uiUsed, m_bGps, uiUsed, sRecord);
        }
        if (iResult != LOGSHIFT_OK) {
            return LOGSHIFT_ERR_LINE;
        }
        m_ucIdLength = sRecord.ucIdLength;
        m_usDataLength = sRecord.usDataLength;
        m_ucExtraLength = sRecord.ucExtraLength;
        m_ucFlags = sRecord.ucFlags;
        m_ulStamp = sRecord.ulStamp;
        return LOGSHIFT_OK;
    }
}
