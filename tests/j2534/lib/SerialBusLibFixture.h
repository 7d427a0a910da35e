// The fixture of the serial-bus channel tests through the loaded library
// (J1708, J2818, CCD): the library fixture with the simulator's default
// serial nodes on the lines, and reads and writes of whole messages.
#pragma once

#include <cstdint>
#include <vector>

#include "LibChannelFixture.h"
#include "platform/Time.h"

namespace j2534libtest {

// A message with its own buffer, large enough for any read.
struct SSerialMsg {
    std::vector<uint8_t> vecData;
    PASSTHRU_MSG stMsg{};

    SSerialMsg(uint32_t ulProtocolID, std::vector<uint8_t> vecBytes) : vecData(std::move(vecBytes))
    {
        const uint32_t ulSize = static_cast<uint32_t>(vecData.size());
        vecData.resize(4200);
        stMsg.ulProtocolID = ulProtocolID;
        stMsg.ulDataSize = ulSize;
        stMsg.ulExtraDataIndex = ulSize;
        stMsg.pucDataBuffer = vecData.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecData.size());
    }
    SSerialMsg(const SSerialMsg&) = delete;
    SSerialMsg& operator=(const SSerialMsg&) = delete;
    std::vector<uint8_t> Bytes() const { return {vecData.begin(), vecData.begin() + stMsg.ulDataSize}; }
};

class SerialBusLibFixture : public LibChannelFixture {
protected:
    void SetUp() override
    {
        LibChannelFixture::SetUp();
        m_sim.SetSerialNodes();
    }

    int32_t ConnectPins(uint32_t ulProtocolID, uint32_t ulConnector, std::vector<uint32_t> vecPins, uint32_t ulBaudRate,
                        uint32_t* pulChannelID, uint32_t ulFlags = 0)
    {
        RESOURCE_STRUCT stResource{ulConnector, static_cast<uint32_t>(vecPins.size()),
                                   vecPins.empty() ? nullptr : vecPins.data()};
        return Connect(m_ulDeviceID, ulProtocolID, ulFlags, ulBaudRate, stResource, pulChannelID);
    }
    int32_t Send(uint32_t ulChannelID, uint32_t ulProtocolID, std::vector<uint8_t> vecBytes)
    {
        SSerialMsg msg(ulProtocolID, std::move(vecBytes));
        uint32_t ulCount = 1;
        return QueueMsgs(ulChannelID, &msg.stMsg, &ulCount);
    }
    // A pass filter that takes every message.
    int32_t PassAll(uint32_t ulChannelID, uint32_t ulProtocolID)
    {
        SSerialMsg mask(ulProtocolID, {0x00});
        SSerialMsg pattern(ulProtocolID, {0x00});
        uint32_t ulFilterID = 0;
        return StartFilter(ulChannelID, PASS_FILTER, &mask.stMsg, &pattern.stMsg, &ulFilterID);
    }
    // The messages read within ulWaitMs, until ulCount have come.
    std::vector<PASSTHRU_MSG> ReadUntil(uint32_t ulChannelID, size_t nCount, std::vector<std::vector<uint8_t>>* pData,
                                        uint32_t ulWaitMs = kSerialWaitMs)
    {
        std::vector<PASSTHRU_MSG> vecRead;
        const uint32_t ulStart = plat::GetTickCount();
        while (vecRead.size() < nCount && plat::GetTickCount() - ulStart < ulWaitMs) {
            SSerialMsg msg(0, {});
            uint32_t ulNum = 1;
            if (ReadMsgs(ulChannelID, &msg.stMsg, &ulNum, 50) == STATUS_NOERROR && ulNum == 1) {
                vecRead.push_back(msg.stMsg);
                vecRead.back().pucDataBuffer = nullptr;
                if (pData != nullptr) {
                    pData->push_back(msg.Bytes());
                }
            }
        }
        return vecRead;
    }

    static constexpr uint32_t kSerialWaitMs = 3000;
};

}  // namespace j2534libtest
