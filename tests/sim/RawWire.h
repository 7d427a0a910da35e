// The host side of the simulator's wire formats for its tests: a raw TCP
// client with its own tiny encoder of the control and command frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Socket.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Given to each receive call separately, so the head and the rest of one frame each get their own
// wait.
inline constexpr uint32_t kWaitMs = 3000;

// Adds modulo 256: the bytes 05 00 01 FF add up to 0x105 and give 0x05.
inline uint8_t Sum8(const Bytes& vBytes)
{
    unsigned uSum = 0;
    for (uint8_t uc : vBytes) {
        uSum += uc;
    }
    return static_cast<uint8_t>(uSum);
}

// [type][len BE16][payload][sum]
inline Bytes ControlFrame(uint8_t ucType, const Bytes& vPayload)
{
    Bytes v{ucType, static_cast<uint8_t>(vPayload.size() >> 8), static_cast<uint8_t>(vPayload.size())};
    v.insert(v.end(), vPayload.begin(), vPayload.end());
    // The sum is taken before it is appended, so it covers the type and length bytes but not
    // itself.
    v.push_back(Sum8(v));
    return v;
}

// [0x02][len BE16][cmd][seq][src][dst][size BE16][data][sum]
inline Bytes HostFrame(uint8_t ucCmd, uint8_t ucSeq, uint8_t ucSrc, uint8_t ucDst, const Bytes& vData)
{
    // The 6 counts cmd, seq, src, dst and the two size bytes, not the sum. Two data bytes give a
    // length of 8 and a frame of 3 + 8 + 1 = 12 bytes.
    const size_t nLen = vData.size() + 6;
    Bytes v{0x02,  static_cast<uint8_t>(nLen >> 8),         static_cast<uint8_t>(nLen),        ucCmd, ucSeq, ucSrc,
            ucDst, static_cast<uint8_t>(vData.size() >> 8), static_cast<uint8_t>(vData.size())};
    v.insert(v.end(), vData.begin(), vData.end());
    v.push_back(Sum8(v));
    return v;
}

inline Bytes Text(const std::string& str)
{
    return Bytes(str.begin(), str.end());
}

struct SMessage {
    uint8_t ucStart = 0;
    uint8_t ucCmd = 0;
    uint8_t ucSeq = 0;
    uint8_t ucSrc = 0;
    uint8_t ucDst = 0;
    Bytes vData;
    bool bSumOk = false;
};

class CRawClient {
public:
    bool Connect(uint16_t usPort) { return m_socket.Connect("127.0.0.1", usPort, 2000); }
    bool Send(const Bytes& v) { return m_socket.SendAll(v.data(), v.size()); }
    void Close() { m_socket.Close(); }

    // With pbSumOk null, a wrong sum makes the read fail; otherwise the verdict goes to *pbSumOk
    // and the read succeeds. A receive that falls short writes none of the outputs.
    bool ReadControl(uint8_t& ucType, Bytes& vPayload, bool* pbSumOk = nullptr)
    {
        Bytes vHead(3);
        if (m_socket.RecvAll(vHead.data(), 3, kWaitMs) != 3) {
            return false;
        }
        const size_t nLen = (static_cast<size_t>(vHead[1]) << 8) | vHead[2];
        // The extra byte is the sum, so vRest.back() exists even for an empty payload.
        Bytes vRest(nLen + 1);
        if (m_socket.RecvAll(vRest.data(), vRest.size(), kWaitMs) != vRest.size()) {
            return false;
        }
        ucType = vHead[0];
        vPayload.assign(vRest.begin(), vRest.end() - 1);
        Bytes vAll = vHead;
        vAll.insert(vAll.end(), vPayload.begin(), vPayload.end());
        const bool bSumOk = Sum8(vAll) == vRest.back();
        if (pbSumOk != nullptr) {
            *pbSumOk = bSumOk;
        }
        return pbSumOk != nullptr || bSumOk;
    }

    // ulTimeoutMs bounds only the wait for the head; once that has arrived, the rest gets kWaitMs.
    // When this returns false, msg is unchanged.
    bool ReadMessage(SMessage& msg, uint32_t ulTimeoutMs = kWaitMs)
    {
        Bytes vHead(3);
        if (m_socket.RecvAll(vHead.data(), 3, ulTimeoutMs) != 3) {
            return false;
        }
        const size_t nLen = (static_cast<size_t>(vHead[1]) << 8) | vHead[2];
        Bytes vRest(nLen + 1);
        // The length is tested first because the fixed fields below index vRest[0] to vRest[5].
        if (nLen < 6 || m_socket.RecvAll(vRest.data(), vRest.size(), kWaitMs) != vRest.size()) {
            return false;
        }
        Bytes vAll = vHead;
        vAll.insert(vAll.end(), vRest.begin(), vRest.end() - 1);
        msg.ucStart = vHead[0];
        msg.ucCmd = vRest[0];
        msg.ucSeq = vRest[1];
        msg.ucSrc = vRest[2];
        msg.ucDst = vRest[3];
        const size_t nSize = (static_cast<size_t>(vRest[4]) << 8) | vRest[5];
        // A mismatch fails the test but not the read: vData is cut by the frame length, not by the
        // size field.
        EXPECT_EQ(nSize + 6, nLen) << "size field disagrees with the frame";
        msg.vData.assign(vRest.begin() + 6, vRest.end() - 1);
        msg.bSumOk = Sum8(vAll) == vRest.back();
        return true;
    }

    // A request and its reply, which must be well formed. Receive events
    // (0xEF, sequence 0) that the servers send meanwhile are passed over,
    // or kept in *pvEvents.
    SMessage Transact(uint8_t ucCmd, uint8_t ucSeq, uint8_t ucSrc, uint8_t ucDst, const Bytes& vData,
                      std::vector<SMessage>* pvEvents = nullptr)
    {
        SMessage msg;
        EXPECT_TRUE(Send(HostFrame(ucCmd, ucSeq, ucSrc, ucDst, vData)));
        bool bRead = false;
        // The sequence tells a reply from an event, so a 0xEF message with a nonzero sequence ends
        // the loop as the reply.
        while ((bRead = ReadMessage(msg)) && msg.ucCmd == 0xEF && msg.ucSeq == 0) {
            if (pvEvents != nullptr) {
                pvEvents->push_back(msg);
            }
        }
        EXPECT_TRUE(bRead) << "no reply to command " << int(ucCmd);
        // The reply's command is not checked here, so a caller can also test for a refusal.
        EXPECT_EQ(msg.ucStart, 0x14);
        EXPECT_TRUE(msg.bSumOk);
        EXPECT_EQ(msg.ucSeq, ucSeq);
        return msg;
    }

    // The caller sizes v beforehand; its size is the number of bytes to read.
    bool ReadRaw(Bytes& v) { return m_socket.RecvAll(v.data(), v.size(), kWaitMs) == v.size(); }

    // True when the peer closed the connection (within the wait).
    bool SeesClose()
    {
        uint8_t ac[256];
        // Data still arriving is discarded, and each receive uses up one of the 100 rounds. A
        // silent open connection gives false after about 10 seconds (100 × 100 ms).
        for (int i = 0; i < 100; ++i) {
            const int iRead = m_socket.Recv(ac, sizeof(ac), 100);
            if (iRead == plat::CTcpSocket::kRecvClosed || iRead == plat::CTcpSocket::kRecvError) {
                return true;
            }
        }
        return false;
    }

private:
    plat::CTcpSocket m_socket;
};

}  // namespace simtest
