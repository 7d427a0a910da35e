// The fixture of the library tests of the serial-line clients (J1708,
// J1850): the commands and messages of one client, its records read until
// the queue stays quiet, and the simulated lines: what the clients' servers
// put on them and what a node injects there (with the line's check byte).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "sim/SerialServer.h"

namespace fleetbridgelibtest {

class SerialLineLibFixture : public FleetbridgeLibFixture {
protected:
    using Bytes = std::vector<uint8_t>;

    static constexpr size_t kTimeStampSize = 4;
    static constexpr uint32_t kWaitMs = 10000;

    void SetUp() override
    {
        FleetbridgeLibFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_sim.ClearSerialNodes();
    }
    void TearDown() override
    {
        m_sim.ClearSerialNodes();
        FleetbridgeLibFixture::TearDown();
    }

    int16_t OpenClient(const std::string& strProtocol)
    {
        const int16_t nClient = Connect(strProtocol);
        EXPECT_TRUE(nClient >= 0 && nClient < 128) << strProtocol << ": connect answered " << nClient;
        return nClient;
    }
    int16_t Command(int16_t nCommand, int16_t nClient, Bytes vecBytes)
    {
        return SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()),
                           static_cast<int16_t>(vecBytes.size()));
    }
    int16_t Send(int16_t nClient, Bytes vecMessage)
    {
        return SendMessage(nClient, reinterpret_cast<char*>(vecMessage.data()), static_cast<int16_t>(vecMessage.size()),
                           0, 0);
    }
    // Every record (without its time stamp) that comes within the wait
    // after the one before; the first wait is the longer one.
    std::vector<Bytes> Drain(int16_t nClient, uint32_t ulFirstWaitMs = 2000, uint32_t ulQuietMs = 300)
    {
        std::vector<Bytes> vecRecords;
        uint32_t ulWait = ulFirstWaitMs;
        for (;;) {
            Bytes vecRecord;
            const bool bRead = devicetest::WaitUntil(
                [&]() {
                    Bytes vecBuffer(600, 0);
                    const int16_t nRead = ReadMessage(nClient, reinterpret_cast<char*>(vecBuffer.data()),
                                                      static_cast<int16_t>(vecBuffer.size()), 0);
                    if (nRead <= 0) {
                        return false;
                    }
                    vecBuffer.resize(static_cast<size_t>(nRead));
                    vecRecord = vecBuffer;
                    return true;
                },
                ulWait);
            if (!bRead || vecRecord.size() < kTimeStampSize) {
                return vecRecords;
            }
            vecRecords.emplace_back(vecRecord.begin() + kTimeStampSize, vecRecord.end());
            ulWait = ulQuietMs;
        }
    }

    size_t NextSerialIndex() const
    {
        const std::vector<kvxsim::SSerialMessage> vecTraffic = m_sim.SerialTraffic();
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }
    // What the clients' servers put on a line from nFrom on, without the
    // check byte.
    std::vector<Bytes> SentFrom(size_t nFrom) const
    {
        std::vector<Bytes> vecSent;
        for (const kvxsim::SSerialMessage& message : m_sim.SerialTraffic()) {
            if (message.nIndex >= nFrom && message.ucServerId != 0 && !message.vBytes.empty()) {
                vecSent.emplace_back(message.vBytes.begin(), message.vBytes.end() - 1);
            }
        }
        return vecSent;
    }
    // Sends the buffer and waits for its message on the line, which must be
    // vecOnLine (without the check byte); the line.
    kvxsim::SSerialLine SendAndFindLine(int16_t nClient, const Bytes& vecBuffer, const Bytes& vecOnLine)
    {
        const size_t nFrom = NextSerialIndex();
        EXPECT_EQ(Send(nClient, vecBuffer), 0);
        kvxsim::SSerialMessage sent;
        EXPECT_TRUE(m_sim.WaitForSerialMessage([](const kvxsim::SSerialMessage& m) { return m.ucServerId != 0; },
                                               kWaitMs, &sent, nFrom));
        EXPECT_EQ(Bytes(sent.vBytes.begin(), sent.vBytes.end() - (sent.vBytes.empty() ? 0 : 1)), vecOnLine);
        return sent.line;
    }
    // A node's message on the line, with the line's check byte added.
    void Inject(const kvxsim::SSerialLine& line, const Bytes& vecMessage)
    {
        kvxsim::SSerialMessage message;
        message.line = line;
        message.vBytes = kvxsim::CSerialServer::AddCheck(kvxsim::CSerialServer::CheckOf(line.eKind), vecMessage);
        m_sim.InjectSerialMessage(message);
    }
};

}  // namespace fleetbridgelibtest
