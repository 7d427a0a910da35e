// Helpers of the channel-class tests: a message that owns its data, the fake
// device keeping each SET_CONFIG entry it is handed, and the data log read
// back as fields.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/J2534Defs.h"
#include "common/ProtocolBase.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"

namespace kvxtest {

// A message with its own data; copies point at their own copy.
struct STestMsg {
    PASSTHRU_MSG stMsg{};
    std::vector<uint8_t> vecData;

    explicit STestMsg(std::vector<uint8_t> vecBytes, uint32_t ulRxStatus = 0, uint32_t ulProtocolID = CAN,
                      uint32_t ulTxFlags = 0)
        : vecData(std::move(vecBytes))
    {
        stMsg.ulProtocolID = ulProtocolID;
        stMsg.ulRxStatus = ulRxStatus;
        stMsg.ulTxFlags = ulTxFlags;
        stMsg.ulTimeStamp = 1234;
        stMsg.ulDataSize = static_cast<uint32_t>(vecData.size());
        stMsg.ulExtraDataIndex = stMsg.ulDataSize;
        stMsg.pucDataBuffer = vecData.data();
        stMsg.ulDataBufferSize = stMsg.ulDataSize;
    }
    STestMsg(const STestMsg& other) : stMsg(other.stMsg), vecData(other.vecData)
    {
        stMsg.pucDataBuffer = vecData.data();
    }
    STestMsg& operator=(const STestMsg&) = delete;
};

// The fake device, also keeping the SCONFIG of each SET_CONFIG it is given.
class CConfigDevice : public CFakeDevice {
public:
    uint32_t vIoctl(uint32_t ulIndex, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        if (ulIoctlID == SET_CONFIG && pInput != nullptr) {
            std::lock_guard<std::mutex> guard(m_mutexConfigs);
            m_vecConfigs.push_back(*static_cast<const SCONFIG*>(pInput));
        }
        return CFakeDevice::vIoctl(ulIndex, ulIoctlID, pInput, pOutput);
    }
    std::vector<SCONFIG> SetConfigs() const
    {
        std::lock_guard<std::mutex> guard(m_mutexConfigs);
        return m_vecConfigs;
    }

private:
    mutable std::mutex m_mutexConfigs;
    std::vector<SCONFIG> m_vecConfigs;
};

// Everything the channel has queued, read one message at a time into
// buffers of nBufferSize bytes.
inline std::vector<STestMsg> ReadAllMsgs(CProtocolBase& channel, size_t nBufferSize)
{
    std::vector<STestMsg> vecRead;
    for (;;) {
        STestMsg msg(std::vector<uint8_t>(nBufferSize, 0));
        uint32_t ulCount = 1;
        if (channel.vReadMsgs(&msg.stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
            return vecRead;
        }
        msg.vecData.resize(msg.stMsg.ulDataSize);
        vecRead.push_back(msg);
    }
}

inline uint32_t SetConfigEntries(CProtocolBase& channel, std::vector<SCONFIG> vecConfigs)
{
    SCONFIG_LIST stList = {static_cast<uint32_t>(vecConfigs.size()), vecConfigs.data()};
    return channel.vIoctl(SET_CONFIG, &stList, nullptr);
}

// The value of one parameter, or the GET_CONFIG status when it is not
// STATUS_NOERROR.
inline uint32_t GetConfigValue(CProtocolBase& channel, uint32_t ulParameter)
{
    SCONFIG stConfig = {ulParameter, 0xDEADBEEF};
    SCONFIG_LIST stList = {1, &stConfig};
    const uint32_t ulResult = channel.vIoctl(GET_CONFIG, &stList, nullptr);
    return ulResult == STATUS_NOERROR ? stConfig.ulValue : ulResult;
}

inline uint32_t StartFilterOf(CProtocolBase& channel, uint32_t ulType, const STestMsg& mask, const STestMsg& pattern)
{
    uint32_t ulId = 0;
    return channel.vStartMsgFilter(ulType, &mask.stMsg, &pattern.stMsg, nullptr, &ulId);
}

// The traffic lines of a data log, each as its six fields (channel,
// protocol, Rx or Tx, time stamp, identifier, data) without their padding.
inline std::vector<std::vector<std::string>> ReadDataLogLines(const std::string& strPath)
{
    std::vector<std::vector<std::string>> vecLines;
    for (const std::string& strLine : ReadLines(strPath)) {
        std::vector<std::string> vecFields;
        size_t nStart = 0;
        for (int i = 0; i < 6; ++i) {
            const size_t nEnd = i < 5 ? strLine.find(", ", nStart) : std::string::npos;
            std::string strField = strLine.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
            strField.erase(strField.find_last_not_of(' ') + 1);
            vecFields.push_back(strField);
            if (nEnd == std::string::npos)
                break;
            nStart = nEnd + 2;
        }
        if (vecFields.size() == 6 && (vecFields[2] == "Rx" || vecFields[2] == "Tx")) {
            vecLines.push_back(vecFields);
        }
    }
    return vecLines;
}

}  // namespace kvxtest
