// Feeds host requests of any content to the simulator's protocol servers
// (CAN, ISO 15765, CAN FD, J1939, K-line) and vehicle frames to their bus.
// Besides memory safety it checks what the host may rely on: a started
// filter or periodic message answers one id, which stops it; a refusal
// changes nothing that the reply shows; no frame that the servers put on the
// bus breaks the CAN rules; every receive event has its layout whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/CanBus.h"
#include "sim/ProtocolServer.h"

using kvxsim::CCanBus;
using kvxsim::CProtocolServer;
using kvxsim::SCanFrame;

namespace {

struct SServerRow {
    uint8_t ucType;
    bool bCanEvents;     // events in the CAN form: [0 0][flags][time 4][message]
    bool bIsoEvents;     // events of records
    size_t nMaxMessage;  // the longest message of a CAN-form event
};

const SServerRow kServers[] = {
    {4, true, false, 4 + 8},  {8, false, true, 0},  {6, true, false, 4 + 64},
    {23, true, false, 5 + 8}, {1, false, false, 0},
};

void Check(bool bOk)
{
    if (!bOk) {
        std::abort();
    }
}

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void CheckEvent(const SServerRow& row, const std::vector<uint8_t>& vEvent)
{
    if (row.bCanEvents) {
        Check(vEvent.size() >= 11 && vEvent.size() - 7 <= row.nMaxMessage);
    } else if (row.bIsoEvents) {
        Check(vEvent.size() >= 2);
        const size_t nCount = (static_cast<size_t>(vEvent[0]) << 8) | vEvent[1];
        size_t nPos = 2;
        for (size_t i = 0; i < nCount; ++i) {
            Check(nPos + 2 <= vEvent.size());
            const size_t nLength = (static_cast<size_t>(vEvent[nPos]) << 8) | vEvent[nPos + 1];
            Check(nLength >= 8 + 4 && nPos + 2 + nLength <= vEvent.size());
            nPos += 2 + nLength;
        }
        Check(nPos == vEvent.size());
    }
}

void CheckFrame(const SCanFrame& frame)
{
    Check(frame.ulId <= (frame.b29Bit ? 0x1FFFFFFFu : 0x7FFu));
    Check(frame.vData.size() <= (frame.bFdFormat ? 64u : 8u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // One bus for the process: its scheduler thread lives as long.
    static CCanBus* const pBus = new CCanBus();
    pBus->ClearTraffic();
    pBus->SetConfirmInWriteReply(nSize > 0 && (pData[0] & 1u) != 0);

    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> vEvents;
    kvxsim::SServerEnv env;
    env.pBus = pBus;
    env.fnSendEvent = [&vEvents](uint8_t ucId, const std::vector<uint8_t>& vData) {
        vEvents.emplace_back(ucId, vData);
    };
    std::vector<std::shared_ptr<CProtocolServer>> vServers;
    for (size_t i = 0; i < sizeof(kServers) / sizeof(kServers[0]); ++i) {
        vServers.push_back(std::make_shared<CProtocolServer>(env, static_cast<uint8_t>(i + 1), kServers[i].ucType, 1));
        pBus->Register(vServers.back());
    }

    // Input: records [selector][command][length][data]; a selector with bit 7
    // injects a vehicle frame [id 4][29-bit][data] instead.
    size_t nPos = 1;
    while (nPos + 3 <= nSize) {
        const uint8_t ucSelector = pData[nPos];
        const uint8_t ucCommand = pData[nPos + 1];
        const size_t nLength = pData[nPos + 2];
        nPos += 3;
        if (nPos + nLength > nSize) {
            break;
        }
        const std::vector<uint8_t> vData(pData + nPos, pData + nPos + nLength);
        nPos += nLength;
        if ((ucSelector & 0x80) != 0) {
            if (vData.size() >= 5) {
                SCanFrame frame;
                frame.ulId = Be32(vData.data()) & 0x1FFFFFFFu;
                frame.b29Bit = (vData[4] & 1u) != 0;
                frame.bFdFormat = (vData[4] & 2u) != 0;
                frame.vData.assign(vData.begin() + 5, vData.end());
                pBus->Inject(frame);
            }
            continue;
        }
        const size_t nServer = ucSelector % vServers.size();
        std::vector<uint8_t> vReply;
        std::vector<CProtocolServer::FnAction> vAfter;
        const CProtocolServer::EResult eResult = vServers[nServer]->Handle(ucCommand, vData, vReply, vAfter);
        if (eResult != CProtocolServer::EResult::Reply) {
            Check(vReply.empty() && vAfter.empty());
            continue;
        }
        if (ucCommand == 13 || ucCommand == 7) {
            // Start_Filter and Start_Periodic: one id, which stops it again
            // when the next byte says so. The periodic job is not started.
            Check(vReply.size() == 1 && vReply[0] != 0);
            if (nPos < nSize && (pData[nPos] & 1u) != 0) {
                std::vector<uint8_t> vStopReply;
                std::vector<CProtocolServer::FnAction> vNone;
                Check(vServers[nServer]->Handle(ucCommand + 2, vReply, vStopReply, vNone) ==
                      CProtocolServer::EResult::Reply);
            }
            continue;
        }
        for (const auto& fnAction : vAfter) {
            fnAction();
        }
    }

    for (const SCanFrame& frame : pBus->Traffic()) {
        CheckFrame(frame);
    }
    for (const auto& event : vEvents) {
        Check(event.first >= 1 && event.first <= vServers.size());
        CheckEvent(kServers[event.first - 1], event.second);
    }
    for (const auto& pServer : vServers) {
        pServer->Close();
    }
    return 0;
}
