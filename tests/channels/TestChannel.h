// A small channel class for the framework's tests: the base class's work plus
// a receive callback that stores into the receive ring, a few windows on the
// class-wide pump state, and a row of its own for the channel manager.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/ChannelClassRow.h"
#include "common/CircBuffer.h"
#include "common/J2534Defs.h"
#include "common/LogCall.h"
#include "common/ProtocolBase.h"
#include "j2534/LastError.h"
#include "support/FakeDevice.h"

namespace fw2test {

// Protocol ids that only the test channel serves: no class of the library
// serves them and no resource rule of the manager names them.
enum : uint32_t {
    TEST_PROTOCOL = 0x20000,
    TEST_PROTOCOL_MAX_CHANNELS = 3,
};

class CTestChannel : public CProtocolBase {
public:
    explicit CTestChannel(CDeviceBase* pDevice) : CProtocolBase(pDevice, &g_TraceLog, nullptr) {}
    CTestChannel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog = nullptr)
        : CProtocolBase(pDevice, pTraceLog, pDataLog), m_pGivenTraceLog(pTraceLog), m_pGivenDataLog(pDataLog)
    {
    }

    // Serves TEST_PROTOCOL on PassThruConnect, TEST_PROTOCOL_MAX_CHANNELS at once.
    static const SChannelClassRow& ClassRow()
    {
        static constexpr SChannelProtocolRange kIDs[] = {{TEST_PROTOCOL, TEST_PROTOCOL, TEST_PROTOCOL_MAX_CHANNELS}};
        static constexpr SChannelClassRow kRow = {"CTestChannel", false, kIDs, 1,
                                                  &CreateChannelWithDataLog<CTestChannel>};
        return kRow;
    }
    // The loggers that the constructor was given, when it was given any.
    CTraceLogFile* m_pGivenTraceLog = nullptr;
    CDataLogFile* m_pGivenDataLog = nullptr;

    uint32_t Connect(uint32_t ulProtocolID = CAN, void* pvDescriptor = nullptr)
    {
        RESOURCE_STRUCT stResource = {1, 0, nullptr};
        return vConnect(ulProtocolID, 0, 500000, stResource, &OnRx, this, pvDescriptor);
    }

    static void OnRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
    {
        static_cast<CTestChannel*>(pChannel)->Inject(*pMsg);
    }
    // Plays the receive dispatch: the message goes into the receive ring.
    void Inject(const PASSTHRU_MSG& stMsg)
    {
        m_pRxBuffer->Write(&stMsg, stMsg.ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
    }
    void InjectBytes(const std::vector<uint8_t>& vecBytes)
    {
        PASSTHRU_MSG stMsg = {};
        std::vector<uint8_t> vecCopy = vecBytes;
        stMsg.pucDataBuffer = vecCopy.data();
        stMsg.ulDataSize = stMsg.ulDataBufferSize = static_cast<uint32_t>(vecCopy.size());
        Inject(stMsg);
    }

    CCircBuffer* RxRing() const { return m_pRxBuffer; }
    CCircBuffer* TxRing() const { return m_pTxBuffer; }
    bool HasPeriodicTable() const { return m_pPeriodicMsg != nullptr; }
    bool HasFilterTable() const { return m_pFilterMsg != nullptr; }
    const ISO15765_CHANNEL_DESCRIPTOR& FlowControlDescriptor() const { return m_stFlowControl; }

    static plat::CEvent* PumpLock() { return PumpDatabaseLockForTest(); }
    // Without channel objects the pump's events (and its lock) are gone.
    static size_t PumpEntryCount()
    {
        if (PumpLock() == nullptr) {
            return g_PumpDatabase().size();
        }
        PumpLock()->Wait(plat::kInfinite);
        const size_t n = g_PumpDatabase().size();
        PumpLock()->Set();
        return n;
    }
    static bool PumpHasKey(uint32_t ulKey)
    {
        PumpLock()->Wait(plat::kInfinite);
        const bool b = g_PumpDatabase().count(ulKey) != 0;
        PumpLock()->Set();
        return b;
    }
};

// A message with its own data.
struct STestMsg {
    PASSTHRU_MSG stMsg{};
    std::vector<uint8_t> vecData;

    explicit STestMsg(std::vector<uint8_t> vecBytes, uint32_t ulProtocolID = CAN, uint32_t ulBufferSize = 0)
        : vecData(std::move(vecBytes))
    {
        const uint32_t ulSize = static_cast<uint32_t>(vecData.size());
        if (ulBufferSize > vecData.size()) {
            vecData.resize(ulBufferSize);
        }
        stMsg.ulProtocolID = ulProtocolID;
        stMsg.ulDataSize = ulSize;
        stMsg.pucDataBuffer = vecData.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecData.size());
    }
    STestMsg(const STestMsg& other) : stMsg(other.stMsg), vecData(other.vecData)
    {
        stMsg.pucDataBuffer = vecData.data();
    }
};

// Receive records with data buffers of the given sizes.
struct SReadBuffers {
    std::vector<PASSTHRU_MSG> vecMsgs;
    std::vector<std::vector<uint8_t>> vecData;

    explicit SReadBuffers(std::vector<uint32_t> vecSizes) : vecMsgs(vecSizes.size()), vecData(vecSizes.size())
    {
        for (size_t i = 0; i < vecSizes.size(); ++i) {
            vecData[i].assign(vecSizes[i], 0xEE);
            vecMsgs[i] = PASSTHRU_MSG{};
            vecMsgs[i].pucDataBuffer = vecData[i].empty() ? nullptr : vecData[i].data();
            vecMsgs[i].ulDataBufferSize = vecSizes[i];
        }
    }
    SReadBuffers(size_t nCount, uint32_t ulSize) : SReadBuffers(std::vector<uint32_t>(nCount, ulSize)) {}
    std::vector<uint8_t> Data(size_t i) const
    {
        const uint32_t ulLen = std::min(vecMsgs[i].ulDataSize, vecMsgs[i].ulDataBufferSize);
        return std::vector<uint8_t>(vecData[i].begin(), vecData[i].begin() + ulLen);
    }
};

inline std::string LastErrorText()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

}  // namespace fw2test
