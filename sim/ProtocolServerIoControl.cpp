// CProtocolServer: the IO_Control requests of the CAN and ISO 15765 servers
// (line settings, the ISO 15765-2 link settings per flow-control filter,
// mixed format) and their bus statistics.
#include "sim/CanBus.h"
#include "sim/ProtocolServer.h"
#include "sim/SerialServer.h"
#include "sim/WireCodec.h"

namespace kvxsim {

namespace {

constexpr uint8_t kSubCanStatistics = 0x0B;
constexpr uint8_t kSubIsoStatistics = 0x13;

// IO_Control sub-commands: the request's length and the only server type
// that takes it (0: every type of the kind).
struct SSubCommand {
    bool bIso;
    uint8_t ucSub;
    uint8_t ucLength;
    uint8_t ucOnlyType;
};

const SSubCommand kSubCommands[] = {
    // CAN kinds.
    {false, 1, 5, 0},                  // rate
    {false, 2, 2, 0},                  // loopback: the echo of own frames
    {false, 3, 2, 0},                  // sample point
    {false, 4, 2, 0},                  // SJW
    {false, 6, 2, 3},                  // single-wire resistor switch
    {false, 7, 5, 6},                  // CAN FD data-phase rate
    {false, 8, 2, 0},                  // kept
    {false, 9, 2, 0},                  // kept
    {false, 0x0A, 2, 0},               // the RP1210 host mode
    {false, kSubCanStatistics, 3, 0},  // bus statistics
    // ISO 15765 kinds.
    {true, 1, 5, 0},                  // rate
    {true, 2, 2, 0},                  // loopback
    {true, 3, 2, 0},                  // sample point
    {true, 4, 2, 0},                  // SJW
    {true, 5, 3, 0},                  // BS [value][fc]
    {true, 6, 3, 0},                  // STmin [value][fc]
    {true, 7, 4, 0},                  // BS_TX [value 2][fc]
    {true, 8, 4, 0},                  // STMIN_TX [value 2][fc]
    {true, 9, 3, 0},                  // WFT_MAX [value][fc]
    {true, 0x0A, 2, 0},               // mixed format
    {true, 0x0C, 2, 7},               // single-wire resistor switch
    {true, 0x0D, 5, 10},              // CAN FD data-phase rate
    {true, 0x0E, 2, 0},               // kept
    {true, 0x0F, 2, 10},              // TX_DL
    {true, 0x11, 3, 10},              // kept [value][fc]
    {true, 0x12, 2, 0},               // the RP1210 host mode
    {true, kSubIsoStatistics, 3, 0},  // bus statistics
};
constexpr uint8_t kSubRate = 1;
constexpr uint8_t kSubLoopback = 2;
constexpr uint8_t kSubCanDataPhaseRate = 7;
constexpr uint8_t kSubIsoDataPhaseRate = 0x0D;
constexpr uint8_t kSubBs = 5;
constexpr uint8_t kSubStMin = 6;
constexpr uint8_t kSubBsTx = 7;
constexpr uint8_t kSubStMinTx = 8;
constexpr uint8_t kSubWftMax = 9;
constexpr uint8_t kSubIsoTxDl = 0x0F;
constexpr uint8_t kSubMixedFormat = 0x0A;

}  // namespace

CProtocolServer::EResult CProtocolServer::IoControl(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply)
{
    if (vData.empty()) {
        return EResult::BadData;
    }
    const bool bIso = m_eFamily == EFamily::Iso;
    const SSubCommand* pSub = nullptr;
    for (const SSubCommand& sub : kSubCommands) {
        if (sub.bIso == bIso && sub.ucSub == vData[0] && (sub.ucOnlyType == 0 || sub.ucOnlyType == m_ucType)) {
            pSub = &sub;
        }
    }
    if (pSub == nullptr) {
        return EResult::Unknown;
    }
    if (vData.size() != pSub->ucLength) {
        return EResult::BadData;
    }
    if (pSub->ucSub == kSubRate && IsSingleWire() && m_env.pBus != nullptr && m_ulPins != 0) {
        // The single wire runs at one speed: a switch of one of its servers
        // (normal or high speed) moves the bus, which every server on the
        // wire then reports for a rate query.
        m_env.pBus->SetBusRate(SCanPort(m_env.nAdapter, 1, 0), CWireCodec::GetU32(&vData[1]));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (pSub->ucSub == (bIso ? kSubIsoStatistics : kSubCanStatistics)) {
        return BusStatistics(vData, vReply);
    }
    if (pSub->ucSub == kSubRate) {
        m_ulRate = CWireCodec::GetU32(&vData[1]);
    } else if (pSub->ucSub == kSubLoopback) {
        m_bLoopback = vData[1] != 0;
    } else if (pSub->ucSub == (bIso ? kSubIsoDataPhaseRate : kSubCanDataPhaseRate)) {
        m_ulDataPhaseRate = CWireCodec::GetU32(&vData[1]);
    } else if (bIso && pSub->ucSub == kSubMixedFormat) {
        m_ucMixedFormat = vData[1];
    } else if (bIso && pSub->ucSub == kSubIsoTxDl) {
        m_ucIsoTxDl = vData[1];
        for (auto& entry : m_mapLinkParams) {
            entry.second.ucTxDl = m_ucIsoTxDl;
        }
        for (auto& entry : m_mapLinks) {
            entry.second->SetParams(m_mapLinkParams[entry.first]);
        }
    } else if (bIso && pSub->ucSub >= kSubBs && pSub->ucSub <= kSubWftMax) {
        // [value][fc]: a setting of the link of that flow-control filter.
        const uint8_t ucFc = vData.back();
        CIsoTpLink::SParams& params = m_mapLinkParams[ucFc];
        params.ucTxDl = m_ucIsoTxDl;
        const uint16_t usWide = vData.size() == 4 ? CWireCodec::GetU16(&vData[1]) : 0;
        switch (pSub->ucSub) {
        case kSubBs:
            params.ucBs = vData[1];
            break;
        case kSubStMin:
            params.ucStMin = vData[1];
            break;
        case kSubBsTx:
            params.usBsTx = usWide;
            break;
        case kSubStMinTx:
            params.usStMinTx = usWide;
            break;
        default:
            params.ucWftMax = vData[1];
            break;
        }
        auto itLink = m_mapLinks.find(ucFc);
        if (itLink != m_mapLinks.end()) {
            itLink->second->SetParams(params);
        }
    }
    m_mapSettings[pSub->ucSub].assign(vData.begin() + 1, vData.end());
    return EResult::Reply;
}

CProtocolServer::EResult CProtocolServer::BusStatistics(const std::vector<uint8_t>& vData, std::vector<uint8_t>& vReply)
{
    const bool bRead = vData[1] != 0;
    const uint8_t ucStatistic = vData[2];
    if (vData[1] > 1 || !CBusStatistics::IsValid(ucStatistic)) {
        return EResult::BadData;
    }
    if (bRead) {
        vReply = {vData[0], ucStatistic};
        m_stats.Read(ucStatistic, vReply);
    } else {
        m_stats.Clear(ucStatistic);
    }
    return EResult::Reply;
}

void CProtocolServer::SetStatistic(uint8_t ucStatistic, uint32_t ulValue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stats.Set(static_cast<CBusStatistics::EId>(ucStatistic), ulValue);
}

void CProtocolServer::FillInfo(SServerInfo& info) const
{
    if (m_pSerial) {
        m_pSerial->FillInfo(info);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    info.bInitialized = m_bInitialized;
    info.vInitialize = m_vInitData;
    info.ulRate = m_ulRate;
    info.ulDataPhaseRate = m_ulDataPhaseRate;
    info.bLoopback = m_bLoopback;
    info.mapSettings = m_mapSettings;
    for (const auto& entry : m_mapLinkParams) {
        SLinkSettings& link = info.mapLinks[entry.first];
        link.ucBs = entry.second.ucBs;
        link.ucStMin = entry.second.ucStMin;
        link.usBsTx = entry.second.usBsTx;
        link.usStMinTx = entry.second.usStMinTx;
        link.ucWftMax = entry.second.ucWftMax;
    }
}

}  // namespace kvxsim
