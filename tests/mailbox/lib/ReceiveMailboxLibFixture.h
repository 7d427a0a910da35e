// The fixture of the receive-mailbox tests through the loaded library: an
// open handle, data links, mailbox descriptors, and application routines
// that keep what they were called with. Routines are plain functions of the
// application, so each keeps its calls in a log of its own, by number.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "MailbridgeLibFixture.h"
#include "MbxStatusNames.h"

namespace mailbridgelibtest {

constexpr uint32_t kRxWaitMs = 10000;

// What one application routine was called with, in order. A hook, when set,
// runs inside the routine (after the call is kept).
class CRoutineLog {
public:
    void Add(const MailboxRecord* pRecord)
    {
        std::function<void()> fnHook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vecPlain.push_back(*pRecord);
            fnHook = m_fnHook;
        }
        if (fnHook) {
            fnHook();
        }
    }
    void Add(const MailboxRecordExt* pRecord)
    {
        std::function<void()> fnHook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vecExt.push_back(*pRecord);
            fnHook = m_fnHook;
        }
        if (fnHook) {
            fnHook();
        }
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecPlain.size() + m_vecExt.size();
    }
    bool WaitForCount(size_t nCount, uint32_t ulTimeoutMs = kRxWaitMs) const
    {
        return devicetest::WaitUntil([&]() { return Count() >= nCount; }, ulTimeoutMs);
    }
    std::vector<MailboxRecord> Plain() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecPlain;
    }
    std::vector<MailboxRecordExt> Ext() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecExt;
    }
    void SetHook(std::function<void()> fnHook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fnHook = std::move(fnHook);
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecPlain.clear();
        m_vecExt.clear();
        m_fnHook = nullptr;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<MailboxRecord> m_vecPlain;
    std::vector<MailboxRecordExt> m_vecExt;
    std::function<void()> m_fnHook;
};

constexpr size_t kRoutineCount = 4;
inline CRoutineLog g_aRoutineLogs[kRoutineCount];

template <size_t N>
void KVX_API PlainRoutine(MailboxRecord* pRecord)
{
    g_aRoutineLogs[N].Add(pRecord);
}
template <size_t N>
void KVX_API ExtRoutine(MailboxRecordExt* pRecord)
{
    g_aRoutineLogs[N].Add(pRecord);
}

class ReceiveMailboxLibFixture : public MailbridgeLibFixture {
protected:
    void SetUp() override
    {
        for (CRoutineLog& log : g_aRoutineLogs) {
            log.Reset();
        }
        MailbridgeLibFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        if (pfnInitKVX == nullptr || pfnInitDataLink == nullptr || pfnLoadMailBox == nullptr ||
            pfnUnloadMailBox == nullptr) {
            GTEST_SKIP() << "the handle, data-link and loading exports are not there yet";
        }
        ASSERT_MBX(MBX_SUCCESS, pfnInitKVX(&m_wHandle, 1));
    }
    void TearDown() override
    {
        if (pfnRestoreKVX != nullptr) {
            pfnRestoreKVX();
        }
        MailbridgeLibFixture::TearDown();  // the library unloads: no routine runs after it
        for (CRoutineLog& log : g_aRoutineLogs) {
            log.Reset();
        }
    }

    // A CAN data link at 500 kbit/s (bit timing 0x00, 0x1C); J1939 with
    // bJ1939 (Param2 bit 1).
    void InitCan(uint8_t ucProtocol, bool bJ1939 = false)
    {
        DataLinkDesc stLink{};
        stLink.Protocol = ucProtocol;
        stLink.Param0 = 0x00;
        stLink.Param1 = 0x1C;
        stLink.Param2 = bJ1939 ? 0x02 : 0x00;
        ASSERT_MBX(MBX_SUCCESS, pfnInitDataLink(m_wHandle, &stLink));
    }

    // A receive descriptor of either form.
    template <typename TDesc, typename TRoutine>
    static TDesc RxDescriptor(uint8_t ucProtocol, uint8_t ucIdSize, uint32_t ulIdent, uint32_t ulMask,
                              TRoutine pfRoutine, uint16_t wDataCount, void* pvData)
    {
        TDesc stDesc{};
        stDesc.Protocol = ucProtocol;
        stDesc.RemoteData = 0;
        stDesc.BitIdSz = ucIdSize;
        stDesc.MboxId = ulIdent;
        stDesc.MboxIdMsk = ulMask;
        stDesc.pfApplicationRoutine = pfRoutine;
        stDesc.DataCnt = wDataCount;
        stDesc.vpData = pvData;
        return stDesc;
    }
    static MailBoxDesc RxDesc(uint8_t ucProtocol, uint8_t ucIdSize, uint32_t ulIdent, uint32_t ulMask,
                              MBX_APP_ROUTINE pfRoutine, uint16_t wDataCount = 8, void* pvData = nullptr)
    {
        return RxDescriptor<MailBoxDesc>(ucProtocol, ucIdSize, ulIdent, ulMask, pfRoutine, wDataCount, pvData);
    }
    // A transmit descriptor of a plain mailbox; its data (which the caller
    // keeps while the mailbox is loaded) through the data pointer.
    static MailBoxDesc TxDesc(uint8_t ucProtocol, uint8_t ucIdSize, uint32_t ulIdent, std::vector<uint8_t>& vecData,
                              int16_t nCount, MBX_APP_ROUTINE pfRoutine = nullptr)
    {
        MailBoxDesc stDesc{};
        stDesc.Protocol = ucProtocol;
        stDesc.RemoteData = 1;
        stDesc.BitIdSz = ucIdSize;
        stDesc.MboxId = ulIdent;
        stDesc.BroadcastCount = nCount;
        stDesc.BroadcastTime = 20;
        stDesc.pfApplicationRoutine = pfRoutine;
        stDesc.DataCnt = static_cast<uint16_t>(vecData.size());
        stDesc.vpData = vecData.empty() ? nullptr : vecData.data();
        return stDesc;
    }
    // Loads a descriptor; the handle, or null when the load failed.
    MailboxRecord* Load(MailBoxDesc stDesc)
    {
        const int32_t lStatus = pfnLoadMailBox(m_wHandle, &stDesc);
        EXPECT_MBX(MBX_SUCCESS, lStatus);
        return lStatus == MBX_SUCCESS ? stDesc.hMailBox : nullptr;
    }

    bool Inject(const kvxsim::SCanPort& port, uint32_t ulId, bool b29Bit, const std::vector<uint8_t>& vecData,
                uint32_t* pulTimeStamp = nullptr)
    {
        kvxsim::SCanFrame frame;
        frame.port = port;
        frame.ulId = ulId;
        frame.b29Bit = b29Bit;
        frame.vData = vecData;
        const size_t nFrom = NextCanIndex();
        if (!m_sim.InjectCanFrame(frame)) {
            return false;
        }
        if (pulTimeStamp != nullptr) {
            for (const kvxsim::SCanFrame& sent : m_sim.CanTraffic()) {
                if (sent.nIndex >= nFrom && sent.ucServerId == 0 && sent.ulId == ulId) {
                    *pulTimeStamp = sent.ulTimeStamp;
                }
            }
        }
        return true;
    }
    size_t NextCanIndex() const
    {
        const std::vector<kvxsim::SCanFrame> vecTraffic = m_sim.CanTraffic();
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }
    // The frames of an id that the adapter's servers sent since nFrom.
    std::vector<kvxsim::SCanFrame> SentFrames(uint32_t ulId, size_t nFrom) const
    {
        std::vector<kvxsim::SCanFrame> vecFound;
        for (const kvxsim::SCanFrame& frame : m_sim.CanTraffic()) {
            if (frame.nIndex >= nFrom && frame.ucServerId != 0 && frame.ulId == ulId) {
                vecFound.push_back(frame);
            }
        }
        return vecFound;
    }
    size_t NextRequestIndex() const
    {
        const std::vector<kvxsim::SRequest> vecRequests = m_sim.Requests();
        return vecRequests.empty() ? 0 : vecRequests.back().nIndex + 1;
    }
    // The requests of a command since nFrom.
    std::vector<kvxsim::SRequest> RequestsOf(uint8_t ucCommand, size_t nFrom) const
    {
        std::vector<kvxsim::SRequest> vecFound;
        for (const kvxsim::SRequest& request : m_sim.Requests()) {
            if (request.nIndex >= nFrom && request.ucCommand == ucCommand) {
                vecFound.push_back(request);
            }
        }
        return vecFound;
    }

    uint16_t m_wHandle = 0;
};

}  // namespace mailbridgelibtest
