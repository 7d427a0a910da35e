#include "logshift/CaptureMergeChannel.h"

#include <cstring>
#include <utility>

namespace {

uint32_t ulLe32(const uint8_t* puc)
{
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

} // namespace

CCaptureMergeChannel::CCaptureMergeChannel(std::string strKey) : m_strKey(std::move(strKey))
{
    m_aucRecord.resize(kulMaxRecord);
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
        return 9;
    }
    uint8_t aucHeader[kulHeaderSize];
    const size_t uiRead = std::fread(aucHeader, 1, sizeof(aucHeader), m_pFile);
    if (uiRead == 0) {
        // An empty file holds nothing of the channel: go on with the next one.
        Close();
        return 0;
    }
    if (uiRead != sizeof(aucHeader)) {
        Close();
        return 5;
    }
    m_sHeader.lUtcSeconds = static_cast<int32_t>(ulLe32(aucHeader));
    m_sHeader.ulTriggerStamp = ulLe32(aucHeader + 4);
    m_sHeader.ucChannel = aucHeader[8];
    const char* pszType = reinterpret_cast<const char*>(aucHeader + 9);
    const void* pvEnd = std::memchr(pszType, 0, 11);
    size_t uiTypeLength = pvEnd != nullptr ? static_cast<size_t>(static_cast<const char*>(pvEnd) - pszType) : 11;
    m_sHeader.strType.assign(pszType, uiTypeLength);

    m_iChannel = m_sHeader.ucChannel;
    if (!m_bKindSet) {
        m_bKindSet = true;
        m_bGps = m_sHeader.strType == "gps";
    }
    if (m_sHeader.strType != "can") {
        m_bCan = false;
    }
    m_bHeaderPending = true;
    return 0;
}

int CCaptureMergeChannel::iReadRecord()
{
    if (m_bFinished) {
        return 0;
    }
    for (;;) {
        if (m_pFile == nullptr) {
            if (m_uiNextFile >= m_astrFiles.size()) {
                m_bFinished = true;
                return 0;
            }
            int iResult = iOpenNextFile();
            if (iResult != 0) {
                return iResult;
            }
            if (m_pFile == nullptr) {
                continue;
            }
        }
        uint8_t aucLength[4];
        if (std::fread(aucLength, 1, sizeof(aucLength), m_pFile) != sizeof(aucLength)) {
            // End of this file: go on with the next one.
            Close();
            continue;
        }
        uint32_t ulLength = ulLe32(aucLength);
        // A record must hold its fixed part and must fit the record buffer;
        // anything else is refused before a byte of it is read.
        if (ulLength < kulRecordFixed || ulLength > kulMaxRecord) {
            return 5;
        }
        if (std::fread(m_aucRecord.data(), 1, ulLength, m_pFile) != ulLength) {
            return 5;
        }
        const uint8_t* puc = m_aucRecord.data();
        uint8_t ucIdLength = puc[0];
        uint16_t usDataLength = usBe16(puc + 2);
        uint8_t ucExtraLength = puc[4];
        if (kulRecordFixed + ucIdLength + usDataLength + ucExtraLength > ulLength) {
            return 5;
        }
        if (m_bGps && ucIdLength == 0 && ulLength < kulGpsBinarySize) {
            return 5;
        }
        m_ucIdLength = ucIdLength;
        m_usDataLength = usDataLength;
        m_ucExtraLength = ucExtraLength;
        m_ucFlags = puc[5];
        m_ulStamp = ulBe32(puc + 8);
        return 0;
    }
}
