// Messages, a test channel and waits for the RP1210 framework tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/J2534Defs.h"
#include "common/rp1210/CircBuffer.h"
#include "common/rp1210/ProtocolBase.h"
#include "rp1210/LastError.h"
#include "tests/device/SimTestSupport.h"

namespace rp1210test {

// A message record of this build that owns its data buffer.
class CMsg {
public:
    CMsg(uint32_t ulProtocolID, std::vector<uint8_t> vecData, uint32_t ulTxFlags = 0, uint32_t ulRxStatus = 0,
         uint32_t ulBufferSize = 0)
        : m_vecData(std::move(vecData)), m_stMsg()
    {
        const uint32_t ulSize = static_cast<uint32_t>(m_vecData.size());
        if (ulBufferSize > ulSize) {
            m_vecData.resize(ulBufferSize);
        }
        m_stMsg.ulProtocolID = ulProtocolID;
        m_stMsg.ulTxFlags = ulTxFlags;
        m_stMsg.ulRxStatus = ulRxStatus;
        m_stMsg.ulDataSize = ulSize;
        m_stMsg.pucDataBuffer = m_vecData.empty() ? nullptr : m_vecData.data();
        m_stMsg.ulDataBufferSize = static_cast<uint32_t>(m_vecData.size());
    }
    CMsg(const CMsg&) = delete;
    CMsg& operator=(const CMsg&) = delete;

    PASSTHRU_MSG* Get() { return &m_stMsg; }
    const PASSTHRU_MSG* Get() const { return &m_stMsg; }
    // The data bytes as the record now says (ulDataSize of them, cut to the buffer).
    std::vector<uint8_t> Bytes() const
    {
        const uint32_t ulSize =
            m_stMsg.ulDataSize < m_vecData.size() ? m_stMsg.ulDataSize : static_cast<uint32_t>(m_vecData.size());
        return std::vector<uint8_t>(m_vecData.begin(), m_vecData.begin() + ulSize);
    }

private:
    std::vector<uint8_t> m_vecData;
    PASSTHRU_MSG m_stMsg;
};

// A byte array of this build that owns its bytes (null pointer when empty).
struct SByteArray {
    std::vector<uint8_t> vecBytes;
    SBYTE_ARRAY stArray{};
    explicit SByteArray(std::vector<uint8_t> vecIn) : vecBytes(std::move(vecIn))
    {
        stArray.ulNumOfBytes = static_cast<uint32_t>(vecBytes.size());
        stArray.pucBytePtr = vecBytes.empty() ? nullptr : vecBytes.data();
    }
    SByteArray(const SByteArray&) = delete;
    SByteArray& operator=(const SByteArray&) = delete;
};

inline std::string LastErrorText()
{
    char szText[RP1210_LAST_ERROR_SIZE + 16] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// The polling wait of the device tests serves these tests too.
using devicetest::WaitUntil;

// A channel whose receive callback queues every message in its receive ring,
// as the channel classes do; it shows the base's members to the tests.
class CTestChannel : public CProtocolBase {
public:
    CTestChannel() : CProtocolBase(nullptr, nullptr, nullptr) {}
    ~CTestChannel() override = default;

    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulTxQueueSize = 0, uint32_t ulRxQueueSize = 0)
    {
        return vConnect(ulProtocolID, 0, 500000, ulTxQueueSize, ulRxQueueSize, &CTestChannel::RxCallback, this);
    }
    static void RxCallback(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
    {
        CTestChannel* pThis = static_cast<CTestChannel*>(pChannel);
        pThis->m_pRxBuffer->Write(pMsg, pMsg->ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
    bool HasFilterTable() const { return m_pFilterMsg != nullptr; }
    bool HasPeriodicTable() const { return m_pPeriodicMsg != nullptr; }
    bool IsAborted() const { return m_bAbort; }
};

}  // namespace rp1210test
