#include "protocols/SWCANSpeedWorker.h"

#include <utility>

#include "platform/Time.h"

namespace {

// The request bytes after an address, in a message (its size ends with
// them) or in a raw single frame (after the frame's length byte, which
// gives their count).
struct SSpeedRequestRow {
    uint8_t aucBytes[2];
    uint32_t ulLength;
    ESWSpeedRequest eRequest;
};
const SSpeedRequestRow kSpeedRequests[] = {
    {{0xA5, 0x02}, 2, ESWSpeedRequest::ProgrammingMode},
    {{0xA5, 0x03}, 2, ESWSpeedRequest::HighSpeed},
    {{0x20, 0x00}, 1, ESWSpeedRequest::NormalSpeed},
};

// The request that the bytes at ulOffset make: a message's payload when
// bSingleFrame is false, else a single frame (its length byte first).
ESWSpeedRequest FindRequestAt(const PASSTHRU_MSG& stMsg, uint32_t ulOffset, bool bSingleFrame)
{
    const uint8_t* pucData = stMsg.pucDataBuffer;
    const uint32_t ulStart = bSingleFrame ? ulOffset + 1 : ulOffset;
    for (const SSpeedRequestRow& row : kSpeedRequests) {
        const uint32_t ulEnd = ulStart + row.ulLength;
        if (bSingleFrame ? stMsg.ulDataSize < ulEnd || pucData[ulOffset] != row.ulLength : stMsg.ulDataSize != ulEnd) {
            continue;
        }
        bool bSame = true;
        for (uint32_t i = 0; i < row.ulLength; ++i) {
            bSame = bSame && pucData[ulStart + i] == row.aucBytes[i];
        }
        if (bSame) {
            return row.eRequest;
        }
    }
    return ESWSpeedRequest::None;
}

}  // namespace

ESWSpeedRequest FindSWSpeedRequest(const PASSTHRU_MSG& stMsg, bool bISO15765)
{
    if ((stMsg.ulRxStatus & CAN_29BIT_ID) != 0 || stMsg.pucDataBuffer == nullptr || stMsg.ulDataSize < 5) {
        return ESWSpeedRequest::None;
    }
    const uint8_t* pucData = stMsg.pucDataBuffer;
    // The functional request with the extended address 0xFE on 0x101, or a
    // physical request to one of the nodes 0x241 .. 0x25F.
    const bool bFunctional = pucData[2] == 0x01 && pucData[3] == 0x01;
    const bool bPhysical = pucData[2] == 0x02 && pucData[3] >= 0x41 && pucData[3] <= 0x5F;
    if (bISO15765) {
        if ((stMsg.ulRxStatus & ISO15765_ADDR_TYPE) != 0) {
            return bFunctional && pucData[4] == 0xFE ? FindRequestAt(stMsg, 5, false) : ESWSpeedRequest::None;
        }
        return bPhysical ? FindRequestAt(stMsg, 4, false) : ESWSpeedRequest::None;
    }
    if (bFunctional) {
        return pucData[4] == 0xFE && stMsg.ulDataSize > 5 ? FindRequestAt(stMsg, 5, true) : ESWSpeedRequest::None;
    }
    return bPhysical ? FindRequestAt(stMsg, 4, true) : ESWSpeedRequest::None;
}

CSWCANSpeedWorker::CSWCANSpeedWorker(CSwitch fnSwitch)
    : m_fnSwitch(std::move(fnSwitch)),
      m_bHSRequest(false),
      m_bNSRequest(false),
      m_bProgrammingMode(false),
      m_bAllowed(false),
      m_bStop(false),
      m_bStarted(false)
{
}

CSWCANSpeedWorker::~CSWCANSpeedWorker()
{
    Stop();
}

void CSWCANSpeedWorker::Request(bool bHighSpeed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RequestLocked(bHighSpeed);
}

void CSWCANSpeedWorker::RequestLocked(bool bHighSpeed)
{
    if (!m_bAllowed) {
        return;
    }
    if (bHighSpeed) {
        m_bHSRequest = true;
    } else {
        m_bNSRequest = true;
    }
    if (!m_bStarted) {
        m_bStop = false;
        m_bStarted = m_thread.Start([this](plat::CThread&) { Run(); }, plat::ThreadPriority::Highest);
    }
    m_wake.notify_all();
}

void CSWCANSpeedWorker::Inspect(const PASSTHRU_MSG& stMsg, bool bISO15765)
{
    const ESWSpeedRequest eRequest = FindSWSpeedRequest(stMsg, bISO15765);
    if (eRequest == ESWSpeedRequest::None) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (eRequest) {
    case ESWSpeedRequest::ProgrammingMode:
        m_bProgrammingMode = m_bAllowed;
        break;
    case ESWSpeedRequest::HighSpeed:
        if (m_bProgrammingMode) {
            m_bProgrammingMode = false;
            RequestLocked(true);
        }
        break;
    default:  // the return to normal speed
        m_bProgrammingMode = false;
        RequestLocked(false);
        break;
    }
}

void CSWCANSpeedWorker::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStop || m_bHSRequest || m_bNSRequest; });
        if (m_bStop) {
            return;
        }
        lock.unlock();
        plat::SleepMs(1);
        lock.lock();
        if (m_bStop) {
            return;
        }
        // A request for high speed that came during the wait still wins.
        const bool bHighSpeed = m_bHSRequest;
        lock.unlock();
        m_fnSwitch(bHighSpeed);
        lock.lock();
        m_bHSRequest = false;
        m_bNSRequest = false;
    }
}

void CSWCANSpeedWorker::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bAllowed = false;
        m_bStop = true;
        m_bHSRequest = false;
        m_bNSRequest = false;
        m_bProgrammingMode = false;
    }
    m_wake.notify_all();
    // The worker ends at its next wait; a switch it runs finishes first. It
    // is never abandoned: it would use the channel after it is freed.
    (void)m_thread.Join(0xFFFFFFFFu);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStarted = false;
}

void CSWCANSpeedWorker::Allow()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bAllowed = true;
    m_bStop = false;
    m_bProgrammingMode = false;
}

bool CSWCANSpeedWorker::IsStopping() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStop;
}
