// The host side of the CAN servers for the simulator's tests: a raw host
// client that opens protocol servers, sets them up and reads their receive
// events, with the encoders and decoders of their layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/RawWire.h"

namespace simtest {

using kvxsim::CAdapterSim;
using kvxsim::SCanFrame;
using kvxsim::SCanPort;

inline constexpr uint8_t kErrorReply = 0xFF;
inline constexpr uint8_t kReceiveEvent = 0xEF;
// Reasons of the simulator's error replies.
inline constexpr uint8_t kReasonUnknown = 1;
inline constexpr uint8_t kReasonBadData = 2;
inline constexpr uint8_t kReasonNotInitialized = 6;

inline constexpr uint8_t kTypeIso9141 = 1;
inline constexpr uint8_t kTypeCan = 4;
inline constexpr uint8_t kTypeCanFd = 6;
inline constexpr uint8_t kTypeIso15765 = 8;
inline constexpr uint8_t kTypeJ1939 = 23;

// Server requests.
inline constexpr uint8_t kInitialize = 1;
inline constexpr uint8_t kUninitialize = 3;
inline constexpr uint8_t kWrite = 5;
inline constexpr uint8_t kStartPeriodic = 7;
inline constexpr uint8_t kStopPeriodic = 9;
inline constexpr uint8_t kStopAllPeriodic = 11;
inline constexpr uint8_t kStartFilter = 13;
inline constexpr uint8_t kStopFilter = 15;
inline constexpr uint8_t kStopAllFilter = 17;
inline constexpr uint8_t kIoControl = 19;
inline constexpr uint8_t kServerOpen = 0xFA;
inline constexpr uint8_t kServerClose = 0xF8;

inline Bytes Be32(uint32_t ul)
{
    return {static_cast<uint8_t>(ul >> 24), static_cast<uint8_t>(ul >> 16), static_cast<uint8_t>(ul >> 8),
            static_cast<uint8_t>(ul)};
}

inline uint32_t GetBe32(const Bytes& v, size_t n)
{
    return (uint32_t(v.at(n)) << 24) | (uint32_t(v.at(n + 1)) << 16) | (uint32_t(v.at(n + 2)) << 8) | v.at(n + 3);
}

inline Bytes Cat(Bytes v, const Bytes& vMore)
{
    v.insert(v.end(), vMore.begin(), vMore.end());
    return v;
}

// Initialize data: [0 0 0 flags][rate] (+ data-phase rate).
inline Bytes InitData(uint8_t ucFlags, uint32_t ulRate)
{
    return Cat({0, 0, 0, ucFlags}, Be32(ulRate));
}

// Write data of a CAN server: [0][29-bit and FD bits][id][data].
inline Bytes CanWrite(uint8_t ucFlags, uint32_t ulId, const Bytes& vData)
{
    return Cat(Cat({0, ucFlags}, Be32(ulId)), vData);
}

// A CAN-form receive event: [0 0][flags][time 4][id 4][data].
struct SCanEvent {
    uint8_t ucServer = 0;
    uint8_t ucFlags = 0;
    uint32_t ulId = 0;
    Bytes vData;
};

// One record of an ISO 15765 receive event.
struct SIsoRecord {
    uint8_t ucFlags = 0;
    uint8_t ucKind = 0;
    Bytes vBytes;
};

class CCanHost {
public:
    CCanHost(CAdapterSim& sim, size_t nAdapter) : m_sim(sim), m_nAdapter(nAdapter) {}

    void Connect()
    {
        const uint16_t usPort = m_sim.OpenCommandChannel(m_nAdapter);
        ASSERT_NE(usPort, 0);
        ASSERT_TRUE(m_client.Connect(usPort));
        const SMessage reply = m_client.Transact(0xFE, NextSeq(), 0xFF, 0xFE, {});
        ASSERT_EQ(reply.vData.size(), 1u);
        m_ucClient = reply.vData[0];
    }

    SMessage Request(uint8_t ucCmd, uint8_t ucDest, const Bytes& vData)
    {
        return m_client.Transact(ucCmd, NextSeq(), m_ucClient, ucDest, vData, &m_vEvents);
    }

    // A request that must succeed; its reply data.
    Bytes Ok(uint8_t ucCmd, uint8_t ucDest, const Bytes& vData)
    {
        const SMessage reply = Request(ucCmd, ucDest, vData);
        const int iResponse = ucCmd < 0xE0 ? ucCmd + 1 : ucCmd - 1;
        EXPECT_EQ(reply.ucCmd, iResponse) << "request " << int(ucCmd) << " refused: " << Hex(reply.vData);
        return reply.vData;
    }

    uint8_t Open(uint8_t ucType, uint8_t ucChannel)
    {
        const Bytes vReply = Ok(kServerOpen, 0xFE, {ucType, ucChannel, 1});
        return vReply.empty() ? 0 : vReply[0];
    }

    // Everything that the simulator sent before the reply to a request
    // that goes after all earlier work of the session.
    void Sync() { Request(kIoControl, 0xFE, {}); }

    // The receive events of a server that arrived so far (record-1 events,
    // their data after the record byte), taken out of the list.
    std::vector<Bytes> Take(uint8_t ucServer)
    {
        std::vector<Bytes> vTaken;
        auto it = m_vEvents.begin();
        while (it != m_vEvents.end()) {
            if (it->ucSrc == ucServer && it->ucCmd == kReceiveEvent) {
                EXPECT_FALSE(it->vData.empty());
                EXPECT_EQ(it->vData.at(0), 1) << "whole events have record 1";
                vTaken.emplace_back(it->vData.begin() + 1, it->vData.end());
                it = m_vEvents.erase(it);
            } else {
                ++it;
            }
        }
        return vTaken;
    }

    // Waits for the next event of the server (one that another thread may send).
    bool WaitEvent(uint8_t ucServer, Bytes& vEvent, uint32_t ulTimeoutMs = simtest::kWaitMs)
    {
        for (;;) {
            for (auto it = m_vEvents.begin(); it != m_vEvents.end(); ++it) {
                if (it->ucSrc == ucServer && it->ucCmd == kReceiveEvent && !it->vData.empty()) {
                    vEvent.assign(it->vData.begin() + 1, it->vData.end());
                    m_vEvents.erase(it);
                    return true;
                }
            }
            SMessage msg;
            if (!m_client.ReadMessage(msg, ulTimeoutMs)) {
                return false;
            }
            m_vEvents.push_back(msg);
        }
    }

    static SCanEvent DecodeCan(uint8_t ucServer, const Bytes& vEvent)
    {
        SCanEvent event;
        event.ucServer = ucServer;
        EXPECT_GE(vEvent.size(), 11u);
        if (vEvent.size() >= 11) {
            event.ucFlags = vEvent[2];
            event.ulId = GetBe32(vEvent, 7);
            event.vData.assign(vEvent.begin() + 11, vEvent.end());
        }
        return event;
    }

    static std::vector<SIsoRecord> DecodeIso(const Bytes& vEvent)
    {
        std::vector<SIsoRecord> vRecords;
        EXPECT_GE(vEvent.size(), 2u);
        const size_t nCount = (static_cast<size_t>(vEvent.at(0)) << 8) | vEvent.at(1);
        size_t nPos = 2;
        for (size_t i = 0; i < nCount; ++i) {
            const size_t nLength = (static_cast<size_t>(vEvent.at(nPos)) << 8) | vEvent.at(nPos + 1);
            SIsoRecord record;
            record.ucFlags = vEvent.at(nPos + 4);
            record.ucKind = vEvent.at(nPos + 5);
            record.vBytes.assign(vEvent.begin() + static_cast<std::ptrdiff_t>(nPos + 10),
                                 vEvent.begin() + static_cast<std::ptrdiff_t>(nPos + 2 + nLength));
            nPos += 2 + nLength;
            vRecords.push_back(record);
        }
        EXPECT_EQ(nPos, vEvent.size()) << "records fill the event";
        return vRecords;
    }

    // The ids of the CAN-form events of a server, in order.
    std::vector<uint32_t> CanIds(uint8_t ucServer)
    {
        std::vector<uint32_t> vIds;
        for (const Bytes& vEvent : Take(ucServer)) {
            vIds.push_back(DecodeCan(ucServer, vEvent).ulId);
        }
        return vIds;
    }

    static std::string Hex(const Bytes& v)
    {
        std::string str;
        char sz[4];
        for (uint8_t uc : v) {
            std::snprintf(sz, sizeof(sz), "%02X ", uc);
            str += sz;
        }
        return str;
    }

private:
    uint8_t NextSeq()
    {
        m_ucSeq = static_cast<uint8_t>(m_ucSeq == 0xFF ? 1 : m_ucSeq + 1);
        return m_ucSeq;
    }

    CAdapterSim& m_sim;
    size_t m_nAdapter;
    CRawClient m_client;
    uint8_t m_ucClient = 0;
    uint8_t m_ucSeq = 0;
    std::vector<SMessage> m_vEvents;
};

// A server that the host opened, with what it made of its set-up requests.
inline kvxsim::SServerInfo ServerInfo(const CAdapterSim& sim, uint8_t ucId)
{
    for (const kvxsim::SServerInfo& info : sim.OpenServers()) {
        if (info.ucId == ucId) {
            return info;
        }
    }
    ADD_FAILURE() << "server " << int(ucId) << " not open";
    return {};
}

inline SCanFrame Frame(uint32_t ulId, const Bytes& vData, bool b29Bit = false, SCanPort port = SCanPort())
{
    SCanFrame frame;
    frame.port = port;
    frame.ulId = ulId;
    frame.b29Bit = b29Bit;
    frame.vData = vData;
    return frame;
}

}  // namespace simtest
