// A client receive callback for the tests of the mailbox build: it notes
// every record it is handed (header fields, the read record's bytes, the
// channel and the calling thread) for the test to look at.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "device/rp1210/DeviceBase.h"

namespace mailboxlayertest {

struct SDelivered {
    uint32_t ulProtocolID;
    uint32_t ulRxStatus;
    uint32_t ulTimeStamp;
    uint32_t ulDataSize;
    uint32_t ulExtraDataIndex;
    std::vector<uint8_t> vecRecord;
    CProtocolBase* pChannel;
    std::thread::id thread;
};

class CDeliveryRecorder {
public:
    // The callback to hand to the connect.
    static void Record(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
    {
        const uint8_t* pucData = pMsg->pucDataBuffer;
        SDelivered seen{
            pMsg->ulProtocolID, pMsg->ulRxStatus,          pMsg->ulTimeStamp,
            pMsg->ulDataSize,   pMsg->ulExtraDataIndex,    std::vector<uint8_t>(pucData, pucData + pMsg->ulDataSize),
            pChannel,           std::this_thread::get_id()};
        std::lock_guard<std::mutex> guard(Lock());
        Seen().push_back(seen);
    }
    static std::vector<SDelivered> Delivered()
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Seen();
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Seen().clear();
    }

private:
    static std::mutex& Lock()
    {
        static auto* s_pLock = new std::mutex();
        return *s_pLock;
    }
    static std::vector<SDelivered>& Seen()
    {
        static auto* s_pSeen = new std::vector<SDelivered>();
        return *s_pSeen;
    }
};

}  // namespace mailboxlayertest
