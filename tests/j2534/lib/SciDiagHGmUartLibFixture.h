// The fixture of the SCI, DIAG-H and GM UART tests through the loaded
// library: the simulator's serial peers installed, a channel's connect with
// its pins, messages sent and read back, and what went on the simulated
// lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "LibChannelFixture.h"
#include "sim/SerialBus.h"
#include "support/TestMsg.h"

namespace j2534libtest {

class SerialLineLibFixture : public LibChannelFixture {
protected:
    static constexpr uint8_t kInitialize = 1;
    static constexpr uint8_t kUninitialize = 3;
    static constexpr uint8_t kWrite = 5;
    static constexpr uint8_t kIoControl = 19;
    static constexpr uint32_t kReadWaitMs = 5000;

    void SetUp() override
    {
        LibChannelFixture::SetUp();
        m_sim.SetSerialNodes();
    }
    int32_t ConnectLine(uint32_t ulProtocolID, std::vector<uint32_t> vecPins, uint32_t ulBaudRate,
                        uint32_t* pulChannelID, uint32_t ulFlags = 0)
    {
        RESOURCE_STRUCT stResource{1, static_cast<uint32_t>(vecPins.size()), vecPins.data()};
        return Connect(m_ulDeviceID, ulProtocolID, ulFlags, ulBaudRate, stResource, pulChannelID);
    }
    // A pass filter of one byte with mask 0: every message of a byte or more.
    void PassAll(uint32_t ulChannelID, uint32_t ulProtocolID)
    {
        fw1test::CMsg zero(ulProtocolID, {0});
        uint32_t ulFilter = 0;
        ASSERT_STATUS(STATUS_NOERROR, StartFilter(ulChannelID, PASS_FILTER, zero.Get(), zero.Get(), &ulFilter))
            << LastError();
    }
    int32_t Send(uint32_t ulChannelID, uint32_t ulProtocolID, const std::vector<uint8_t>& vecData,
                 uint32_t ulTxFlags = 0)
    {
        fw1test::CMsg msg(ulProtocolID, vecData, ulTxFlags);
        uint32_t ulCount = 1;
        return QueueMsgs(ulChannelID, msg.Get(), &ulCount);
    }
    // The next message of the channel (protocol id and data); false when
    // none came within kReadWaitMs.
    bool ReadOne(uint32_t ulChannelID, uint32_t* pulProtocolID, std::vector<uint8_t>* pvecData)
    {
        fw1test::CMsg msg(0, std::vector<uint8_t>(4200));
        for (uint32_t ulWaited = 0; ulWaited < kReadWaitMs; ulWaited += 100) {
            uint32_t ulCount = 1;
            if (ReadMsgs(ulChannelID, msg.Get(), &ulCount, 100) == STATUS_NOERROR && ulCount == 1) {
                *pulProtocolID = msg.Get()->ulProtocolID;
                pvecData->assign(msg.Get()->pucDataBuffer, msg.Get()->pucDataBuffer + msg.Get()->ulDataSize);
                return true;
            }
        }
        return false;
    }
    // A message sent with loopback off comes back as no echo; with loopback
    // on, its echo (TX_MSG_TYPE) is read under the application's protocol id
    // ulReadID.
    void ExpectEchoOnlyWithLoopback(uint32_t ulChannelID, uint32_t ulSendID, uint32_t ulReadID,
                                    kvxsim::ESerialKind eKind, const std::vector<uint8_t>& vecFirst,
                                    const std::vector<uint8_t>& vecSecond)
    {
        ASSERT_STATUS(STATUS_NOERROR, Send(ulChannelID, ulSendID, vecFirst)) << LastError();
        // Queued messages go out later: the first is on the line before loopback goes on.
        ASSERT_TRUE(SeenOnLine(eKind, vecFirst));
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulChannelID, 0x31, 1)) << LastError();
        ASSERT_STATUS(STATUS_NOERROR, Send(ulChannelID, ulSendID, vecSecond)) << LastError();
        fw1test::CMsg msg(0, std::vector<uint8_t>(4200));
        for (uint32_t ulWaited = 0; ulWaited < kReadWaitMs; ulWaited += 100) {
            uint32_t ulCount = 1;
            if (ReadMsgs(ulChannelID, msg.Get(), &ulCount, 100) != STATUS_NOERROR || ulCount != 1) {
                continue;
            }
            const PASSTHRU_MSG& stRead = *msg.Get();
            const std::vector<uint8_t> vecRead(stRead.pucDataBuffer, stRead.pucDataBuffer + stRead.ulDataSize);
            if ((stRead.ulRxStatus & TX_MSG_TYPE) == 0) {
                continue;  // a node's answer
            }
            ASSERT_NE(vecRead, vecFirst) << "echoed without loopback";
            EXPECT_EQ(vecRead, vecSecond);
            EXPECT_EQ(stRead.ulProtocolID, ulReadID);
            return;
        }
        ADD_FAILURE() << "no echo with loopback";
    }
    // Waits for a message of the host's on a line of the kind.
    bool SeenOnLine(kvxsim::ESerialKind eKind, const std::vector<uint8_t>& vecBytes, size_t nFrom = 0)
    {
        return m_sim.WaitForSerialMessage(
            [&](const kvxsim::SSerialMessage& message) {
                return message.line.eKind == eKind && message.ucServerId != 0 && message.vBytes == vecBytes;
            },
            kReadWaitMs, nullptr, nFrom);
    }
    // A request sent as ulSendID goes on a line of the kind unchanged, and
    // the controller's answer is read as ulReadID.
    void ExpectAnswered(uint32_t ulChannelID, uint32_t ulSendID, uint32_t ulReadID, kvxsim::ESerialKind eKind,
                        const std::vector<uint8_t>& vecRequest, const std::vector<uint8_t>& vecAnswer)
    {
        ASSERT_STATUS(STATUS_NOERROR, Send(ulChannelID, ulSendID, vecRequest)) << LastError();
        EXPECT_TRUE(SeenOnLine(eKind, vecRequest)) << "the line adds nothing to the host's bytes";
        uint32_t ulProtocolID = 0;
        std::vector<uint8_t> vecRead;
        ASSERT_TRUE(ReadOne(ulChannelID, &ulProtocolID, &vecRead));
        EXPECT_EQ(ulProtocolID, ulReadID);
        EXPECT_EQ(vecRead, vecAnswer);
    }
    // The request as a periodic message: answered again and again until stopped.
    void ExpectPeriodicAnswered(uint32_t ulChannelID, uint32_t ulProtocolID, const std::vector<uint8_t>& vecRequest,
                                const std::vector<uint8_t>& vecAnswer)
    {
        fw1test::CMsg msg(ulProtocolID, vecRequest);
        uint32_t ulPeriodic = 0;
        ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(ulChannelID, msg.Get(), &ulPeriodic, 50)) << LastError();
        for (int i = 0; i < 2; ++i) {
            uint32_t ulReadID = 0;
            std::vector<uint8_t> vecRead;
            ASSERT_TRUE(ReadOne(ulChannelID, &ulReadID, &vecRead)) << "answer " << i;
            EXPECT_EQ(vecRead, vecAnswer);
        }
        ASSERT_STATUS(STATUS_NOERROR, StopPeriodic(ulChannelID, ulPeriodic));
    }
    // The connect's Initialize: [0, 0, 0, flags][rate].
    void ExpectInitialize(uint8_t ucFlags, uint32_t ulBaudRate)
    {
        const auto vecInit = Sent(kInitialize);
        ASSERT_EQ(vecInit.size(), 1u);
        EXPECT_EQ(vecInit[0].vData,
                  (std::vector<uint8_t>{0, 0, 0, ucFlags, static_cast<uint8_t>(ulBaudRate >> 24),
                                        static_cast<uint8_t>(ulBaudRate >> 16), static_cast<uint8_t>(ulBaudRate >> 8),
                                        static_cast<uint8_t>(ulBaudRate)}));
    }
    void ExpectDisconnectCloses(uint32_t ulChannelID)
    {
        ASSERT_STATUS(STATUS_NOERROR, Disconnect(ulChannelID));
        EXPECT_EQ(Sent(kUninitialize).size(), 1u);
        EXPECT_TRUE(ProtocolServers().empty());
    }
    // One SET_CONFIG entry, its answer and the IO_Control data that it
    // sends the line's server (empty: nothing goes to the adapter).
    struct SParamCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        int32_t lResult;
        std::vector<uint8_t> vecIoControl;
    };
    // The cases in order (the server's records keep earlier values); an
    // accepted value is what GET_CONFIG gives afterwards.
    void ExpectParameters(uint32_t ulChannelID, const std::vector<SParamCase>& vecCases)
    {
        for (const SParamCase& c : vecCases) {
            SCOPED_TRACE(::testing::Message()
                         << "parameter 0x" << std::hex << c.ulParameter << " value 0x" << c.ulValue);
            m_sim.ClearRequests();
            const uint32_t ulBefore = GetConfigOrZero(ulChannelID, c.ulParameter);
            ASSERT_STATUS(c.lResult, SetConfig(ulChannelID, c.ulParameter, c.ulValue)) << LastError();
            const auto vecSent = Sent(kIoControl);
            if (c.vecIoControl.empty()) {
                EXPECT_TRUE(vecSent.empty());
            } else {
                ASSERT_EQ(vecSent.size(), 1u);
                EXPECT_EQ(vecSent[0].vData, c.vecIoControl);
            }
            EXPECT_EQ(GetConfigOrZero(ulChannelID, c.ulParameter), c.lResult == STATUS_NOERROR ? c.ulValue : ulBefore);
        }
    }
    // The adapter refuses the IO_Control: the value is not kept.
    void ExpectRefusedValueNotKept(uint32_t ulChannelID, uint32_t ulParameter, uint32_t ulValue)
    {
        SCOPED_TRACE(::testing::Message() << "parameter 0x" << std::hex << ulParameter);
        const uint32_t ulBefore = GetConfig(ulChannelID, ulParameter);
        ASSERT_NE(ulBefore, ulValue);
        m_sim.AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kIoControl), kvxsim::EFault::ErrorReply));
        EXPECT_NE(SetConfig(ulChannelID, ulParameter, ulValue), STATUS_NOERROR);
        EXPECT_EQ(GetConfig(ulChannelID, ulParameter), ulBefore);
        m_sim.ClearFaults();
    }
    // The servers open in the adapter as (type, channel) pairs, the system
    // manager's left out.
    std::vector<std::pair<uint8_t, uint8_t>> ProtocolServers() const
    {
        std::vector<std::pair<uint8_t, uint8_t>> vec;
        for (const kvxsim::SServerInfo& server : m_sim.OpenServers()) {
            if (server.ucType != kSysMngrType) {
                vec.emplace_back(server.ucType, server.ucChannel);
            }
        }
        return vec;
    }

private:
    static constexpr uint8_t kSysMngrType = 13;

    // GET_CONFIG of one parameter; 0 for one the channel does not know.
    uint32_t GetConfigOrZero(uint32_t ulChannelID, uint32_t ulParameter)
    {
        SCONFIG stConfig{ulParameter, 0};
        SCONFIG_LIST stList{1, &stConfig};
        return Ioctl(ulChannelID, GET_CONFIG, &stList, nullptr) == STATUS_NOERROR ? stConfig.ulValue : 0;
    }
};

}  // namespace j2534libtest
