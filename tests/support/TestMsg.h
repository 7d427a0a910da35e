// Messages with their own data for the framework tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/J2534Defs.h"
#include "j2534/LastError.h"

namespace fw1test {

// A PASSTHRU_MSG that owns its data buffer.
class CMsg {
public:
    // The buffer size equals the data size, so a message that is to receive data must be built
    // with as many bytes as it should have room for.
    CMsg(uint32_t ulProtocolID, std::vector<uint8_t> vecData, uint32_t ulTxFlags = 0, uint32_t ulRxStatus = 0)
        : m_vecData(std::move(vecData))
    {
        m_stMsg = PASSTHRU_MSG{};
        m_stMsg.ulProtocolID = ulProtocolID;
        m_stMsg.ulTxFlags = ulTxFlags;
        m_stMsg.ulRxStatus = ulRxStatus;
        m_stMsg.ulDataSize = static_cast<uint32_t>(m_vecData.size());
        m_stMsg.pucDataBuffer = m_vecData.empty() ? nullptr : m_vecData.data();
        m_stMsg.ulDataBufferSize = static_cast<uint32_t>(m_vecData.size());
    }
    // Builds the message anew so that its pointer leads to its own vector; a memberwise copy would
    // point into the other object. Just the protocol, data, flags and receive status are taken
    // over, the remaining fields start at zero.
    CMsg(const CMsg& other)
        : CMsg(other.m_stMsg.ulProtocolID, other.m_vecData, other.m_stMsg.ulTxFlags, other.m_stMsg.ulRxStatus)
    {
    }
    CMsg& operator=(const CMsg&) = delete;

    PASSTHRU_MSG* Get() { return &m_stMsg; }
    const PASSTHRU_MSG* Get() const { return &m_stMsg; }

private:
    std::vector<uint8_t> m_vecData;
    PASSTHRU_MSG m_stMsg;
};

inline std::string LastErrorText()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// Polls the condition every millisecond, at most ulTimeoutMs.
inline bool WaitUntil(const std::function<bool()>& fnCondition, uint32_t ulTimeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    // The condition is tested before the deadline, so it runs at least once even with a timeout of
    // 0.
    while (!fnCondition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A fresh folder below the system's temporary folder.
inline std::filesystem::path MakeTempDir()
{
    std::random_device random;
    for (;;) {
        std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kvx_fw1_" + std::to_string(random()) + "_" + std::to_string(random()));
        // create_directory returns false when the folder already exists, and new random numbers
        // are drawn. Other errors throw, so they end the loop.
        if (std::filesystem::create_directory(dir))
            return dir;
    }
}

}  // namespace fw1test
