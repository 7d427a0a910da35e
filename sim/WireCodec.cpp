/*
 * Builds whole frames in a fresh byte vector and sorts command bytes into requests and responses,
 * with no state between calls. Both encoders append their header fields in wire order, then the
 * payload, and last run Sum over all bytes pushed so far. The checksum therefore covers the start
 * or type byte and the length fields too, and nothing may be appended after it.
 */
#include "sim/WireCodec.h"

#include <algorithm>

#include "sim/AdapterSim.h"

namespace kvxsim {

uint8_t CWireCodec::Sum(const uint8_t* pBytes, size_t nCount)
{
    uint32_t ulSum = 0;
    for (size_t i = 0; i < nCount; ++i) {
        ulSum += pBytes[i];
    }
    return static_cast<uint8_t>(ulSum & 0xFFu);
}

std::vector<uint8_t> CWireCodec::EncodeControl(uint8_t ucType, const std::vector<uint8_t>& vPayload)
{
    std::vector<uint8_t> vFrame;
    vFrame.reserve(vPayload.size() + 4);
    vFrame.push_back(ucType);
    PutU16(vFrame, static_cast<uint16_t>(vPayload.size()));
    vFrame.insert(vFrame.end(), vPayload.begin(), vPayload.end());
    vFrame.push_back(Sum(vFrame.data(), vFrame.size()));
    return vFrame;
}

std::vector<uint8_t> CWireCodec::EncodeCommand(uint8_t ucStart, uint8_t ucCommand, uint8_t ucSequence, uint8_t ucSource,
                                               uint8_t ucDest, const std::vector<uint8_t>& vData)
{
    // Cut before the length fields are written, so that both lengths agree with the bytes copied
    // below.
    const size_t nData = std::min(vData.size(), kMaxMessageData);
    std::vector<uint8_t> vFrame;
    vFrame.reserve(nData + kHeaderSize + 4);
    vFrame.push_back(ucStart);
    // Counts the six header bytes and the data, but not the start byte, itself or the checksum: 3
    // data bytes give 9 here and a frame of 13 bytes.
    PutU16(vFrame, static_cast<uint16_t>(nData + kHeaderSize));
    vFrame.push_back(ucCommand);
    vFrame.push_back(ucSequence);
    vFrame.push_back(ucSource);
    vFrame.push_back(ucDest);
    PutU16(vFrame, static_cast<uint16_t>(nData));
    vFrame.insert(vFrame.end(), vData.begin(), vData.begin() + static_cast<std::ptrdiff_t>(nData));
    vFrame.push_back(Sum(vFrame.data(), vFrame.size()));
    return vFrame;
}

bool CWireCodec::IsRequest(uint8_t ucCommand)
{
    if (ucCommand == 0xFF) {
        return false;
    }
    if (ucCommand < 0xE0) {
        return (ucCommand & 1u) != 0;
    }
    if (ucCommand == 0xE0) {
        return true;
    }
    return (ucCommand & 1u) == 0;
}

bool CWireCodec::ResponseOf(uint8_t ucRequest, uint8_t* pucResponse)
{
    // On false the output is left untouched. Otherwise 0x01 gives 0x02, and 0xE2 gives 0xE1.
    if (!IsRequest(ucRequest) || ucRequest == 0xE0) {
        return false;
    }
    *pucResponse = ucRequest < 0xE0 ? static_cast<uint8_t>(ucRequest + 1) : static_cast<uint8_t>(ucRequest - 1);
    return true;
}

void CWireCodec::PutU16(std::vector<uint8_t>& vOut, uint16_t usValue)
{
    vOut.push_back(static_cast<uint8_t>(usValue >> 8));
    vOut.push_back(static_cast<uint8_t>(usValue & 0xFFu));
}

void CWireCodec::PutU32(std::vector<uint8_t>& vOut, uint32_t ulValue)
{
    vOut.push_back(static_cast<uint8_t>(ulValue >> 24));
    vOut.push_back(static_cast<uint8_t>((ulValue >> 16) & 0xFFu));
    vOut.push_back(static_cast<uint8_t>((ulValue >> 8) & 0xFFu));
    vOut.push_back(static_cast<uint8_t>(ulValue & 0xFFu));
}

uint16_t CWireCodec::GetU16(const uint8_t* pBytes)
{
    return static_cast<uint16_t>((pBytes[0] << 8) | pBytes[1]);
}

uint32_t CWireCodec::GetU32(const uint8_t* pBytes)
{
    // Each byte is widened to unsigned first: as a promoted int, 0x80 shifted by 24 would not fit.
    return (static_cast<uint32_t>(pBytes[0]) << 24) | (static_cast<uint32_t>(pBytes[1]) << 16) |
           (static_cast<uint32_t>(pBytes[2]) << 8) | static_cast<uint32_t>(pBytes[3]);
}

}  // namespace kvxsim
