/*
 * Turns router requests into byte frames and decodes the frames that come back, keeping no state
 * between calls. Each request builder only assembles a payload; Build puts the head in front and
 * the sum behind. On the way in, ParseReply judges the start of a receive buffer and tells the
 * caller how many bytes to wait for or to consume. A discovery reply's port records are split
 * separately by ParseDiscoveryPorts, which needs the whole frame, head included.
 */
#include "device/ControlFrame.h"

#include <cstring>

uint8_t CControlFrame::Sum(const uint8_t* pBytes, size_t nSize)
{
    uint32_t ulSum = 0;
    for (size_t i = 0; i < nSize; ++i) {
        ulSum += pBytes[i];
    }
    return static_cast<uint8_t>(ulSum & 0xFFu);
}

// The length field has 16 bits, so the payload must not exceed 65535 bytes.
std::vector<uint8_t> CControlFrame::Build(uint8_t ucType, const uint8_t* pPayload, size_t nPayload)
{
    std::vector<uint8_t> vecFrame;
    vecFrame.reserve(nPayload + kOverhead);
    vecFrame.push_back(ucType);
    vecFrame.push_back(static_cast<uint8_t>((nPayload >> 8) & 0xFFu));
    vecFrame.push_back(static_cast<uint8_t>(nPayload & 0xFFu));
    // BuildClose passes a null payload with size 0, which must not reach the pointer arithmetic.
    if (nPayload > 0) {
        vecFrame.insert(vecFrame.end(), pPayload, pPayload + nPayload);
    }
    // Must come last, since the sum covers the head as well as the payload.
    vecFrame.push_back(Sum(vecFrame.data(), vecFrame.size()));
    return vecFrame;
}

std::vector<uint8_t> CControlFrame::BuildDiscovery(int32_t lModelSelector, uint8_t ucPortType)
{
    // Port type, four vendor characters, a 0 byte and four product characters, neither text with
    // its own terminator. Selector 1 and port type 1 give 00 00 0A 01 31 46 43 39 00 38 31 33 41
    // and the sum DB.
    uint8_t aucPayload[10];
    aucPayload[0] = ucPortType;
    std::memcpy(&aucPayload[1], kUsbVendorId, 4);
    aucPayload[5] = 0;
    std::memcpy(&aucPayload[6], ProductId(lModelSelector), 4);
    return Build(CONTROL_DISCOVERY, aucPayload, sizeof(aucPayload));
}

std::vector<uint8_t> CControlFrame::BuildOpen(const char* pszDevicePath, uint8_t ucPortType)
{
    const size_t nPath = std::strlen(pszDevicePath);
    std::vector<uint8_t> vecPayload;
    vecPayload.reserve(nPath + 2);
    vecPayload.push_back(ucPortType);
    vecPayload.insert(vecPayload.end(), pszDevicePath, pszDevicePath + nPath);
    vecPayload.push_back(0);
    return Build(CONTROL_DEVICE_OPEN, vecPayload.data(), vecPayload.size());
}

std::vector<uint8_t> CControlFrame::BuildClose()
{
    return Build(CONTROL_DEVICE_CLOSE, nullptr, 0);
}

namespace {

struct SAdapterModel {
    const char* pszProductId;  // USB product id text of the discovery request
    const char* pszName;       // model of the display name
};

// Selectors 1 to 3; 0 and every other value take the last entry.
const SAdapterModel kModels[] = {
    {"813A", "KVX ZV"},
    {"82BE", "Corvat"},
    {"82BF", "Moriel"},
    {"8139", "Ternova"},
};

const SAdapterModel& ModelOf(int32_t lModelSelector)
{
    // The range test keeps the index inside the table: 2 reads entry 1, while -1 or 4 reads entry
    // 3.
    return lModelSelector >= 1 && lModelSelector <= 3 ? kModels[lModelSelector - 1] : kModels[3];
}

}  // namespace

const char* CControlFrame::ProductId(int32_t lModelSelector)
{
    return ModelOf(lModelSelector).pszProductId;
}

const char* CControlFrame::ModelName(int32_t lModelSelector)
{
    return ModelOf(lModelSelector).pszName;
}

std::string CControlFrame::DisplayName(int32_t lModelSelector, uint32_t ulPortType, const char* pszSerial)
{
    std::string strName = ModelName(lModelSelector);
    strName += ulPortType == 2 ? "-BT-" : "-USB-";
    // A null serial leaves the name ending at the hyphen, as in "KVX ZV-USB-".
    strName += pszSerial != nullptr ? pszSerial : "";
    return strName;
}

EControlParse CControlFrame::ParseReply(const uint8_t* pData, size_t nSize, size_t* pnFrame, SCONTROL_REPLY* pReply)
{
    *pReply = SCONTROL_REPLY();
    // The length can't be read yet, so only the head is asked for; a later call with those bytes
    // reports the full size.
    if (nSize < kHeadSize) {
        *pnFrame = kHeadSize;
        return EControlParse::NeedMore;
    }
    const size_t nPayload = (static_cast<size_t>(pData[1]) << 8) | pData[2];
    *pnFrame = nPayload + kOverhead;
    if (nSize < *pnFrame) {
        return EControlParse::NeedMore;
    }
    const uint8_t ucType = pData[0];
    // Tested before the sum, so a skipped frame's sum is never checked.
    if (ucType != CONTROL_DISCOVERY_REPLY && ucType != CONTROL_OPEN_REPLY && ucType != CONTROL_CLOSE_REPLY) {
        return EControlParse::Skipped;
    }
    pReply->ucType = ucType;
    // Both sums are stored before the comparison, so after BadSum the caller can still read them,
    // while status and port keep their defaults.
    pReply->ucCalculatedSum = Sum(pData, kHeadSize + nPayload);
    pReply->ucReceivedSum = pData[kHeadSize + nPayload];
    if (pReply->ucCalculatedSum != pReply->ucReceivedSum) {
        return EControlParse::BadSum;
    }
    const uint8_t* pPayload = pData + kHeadSize;
    pReply->ucStatus = nPayload >= 1 ? pPayload[0] : 0;
    // For example 11 00 03 00 1D 4C 7D has status 0 and port 0x1D4C, which is 7500.
    if (ucType == CONTROL_OPEN_REPLY && pReply->ucStatus == 0 && nPayload >= 3) {
        pReply->bCommandPort = true;
        pReply->usCommandPort = static_cast<uint16_t>((pPayload[1] << 8) | pPayload[2]);
    }
    return EControlParse::Reply;
}

std::vector<SCONTROL_PORT> CControlFrame::ParseDiscoveryPorts(const std::vector<uint8_t>& vecFrame)
{
    std::vector<SCONTROL_PORT> vecPorts;
    // The smallest usable frame has a status byte between head and sum. Neither type nor sum is
    // checked here.
    if (vecFrame.size() < kOverhead + 1) {
        return vecPorts;
    }
    const size_t nPayload = (static_cast<size_t>(vecFrame[1]) << 8) | vecFrame[2];
    if (vecFrame.size() < nPayload + kOverhead || nPayload < 1) {
        return vecPorts;
    }
    size_t nPos = kHeadSize + 1;  // after the status byte
    const size_t nEnd = kHeadSize + nPayload;
    while (nPos < nEnd) {
        SCONTROL_PORT port;
        port.ucPortType = vecFrame[nPos++];
        // The end test stops an unterminated name before the sum byte; the step below may then
        // pass nEnd, which also ends the outer loop.
        while (nPos < nEnd && vecFrame[nPos] != 0) {
            port.strPortName.push_back(static_cast<char>(vecFrame[nPos++]));
        }
        ++nPos;  // the 0 byte
        vecPorts.push_back(port);
    }
    return vecPorts;
}
