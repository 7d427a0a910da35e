// The simulator's Ethernet and UDP servers on their own.
#include <gtest/gtest.h>

#include "sim/EthernetServer.h"
#include "sim/EthernetUdpServer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::CEthernetServer;

// One server runs through the whole table, so each expected configuration builds on the cases
// before it: the MAC case still sees the rate of 0 that the rate case set. The configuration reply
// is four bytes of rate, two zeros and six bytes of MAC address; 0x05F5E100 is a rate of
// 100000000. Keep the order when adding cases.
TEST(EthernetServerTest, RequestsChangeWhatGetConfigAnswers)
{
    struct SCase {
        const char* pszName;
        uint8_t ucCommand;
        Bytes vecData;
        bool bTaken;
        Bytes vecConfigAfter;  // empty: not looked at
    };
    const SCase aCases[] = {
        {"initial",
         CEthernetServer::kGetConfig,
         {},
         true,
         {0x05, 0xF5, 0xE1, 0x00, 0, 0, 0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}},
        {"initialize with pins and rate",
         CEthernetServer::kInitialize,
         {0, 0, 0, 1, 1, 0x00, 0x98, 0x96, 0x80},
         true,
         {0x00, 0x98, 0x96, 0x80, 0, 0, 0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}},
        {"rate",
         CEthernetServer::kIoControl,
         {1, 0, 0, 0, 0},
         true,
         {0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}},
        {"MAC", CEthernetServer::kIoControl, {2, 1, 2, 3, 4, 5, 6}, true, {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}},
        {"pull-up", CEthernetServer::kIoControl, {3, 0x12, 0x5C}, true, {}},
        {"short MAC", CEthernetServer::kIoControl, {2, 1, 2, 3}, false, {}},
        {"unknown sub-command", CEthernetServer::kIoControl, {9}, false, {}},
        {"short initialize", CEthernetServer::kInitialize, {1, 2}, false, {}},
        {"unknown command", 11, {}, false, {}},
    };
    CEthernetServer server;
    for (const SCase& c : aCases) {
        Bytes vecReply;
        EXPECT_EQ(c.bTaken, server.Handle(c.ucCommand, c.vecData, vecReply)) << c.pszName;
        if (!c.vecConfigAfter.empty()) {
            // The same vecReply was already passed to the call above, so Handle has to replace its
            // contents: appending would give the initial case 24 bytes in place of 12.
            ASSERT_TRUE(server.Handle(CEthernetServer::kGetConfig, {}, vecReply)) << c.pszName;
            EXPECT_EQ(c.vecConfigAfter, vecReply) << c.pszName;
        }
    }
    // 0x125C from the pull-up case is 4700, and the refused requests after it must leave it alone.
    EXPECT_EQ(4700, server.PullUp());
}

TEST(EthernetUdpServerTest, WritesAreKeptEmptyOnesRefused)
{
    kvxsim::CEthernetUdpServer server;
    Bytes vecReply;
    EXPECT_TRUE(server.Handle(kvxsim::CEthernetUdpServer::kWrite, {1, 2, 3}, vecReply));
    EXPECT_FALSE(server.Handle(kvxsim::CEthernetUdpServer::kWrite, {}, vecReply));
    EXPECT_FALSE(server.Handle(7, {1}, vecReply));
    // A single datagram shows that neither the empty write nor the unknown command 7 stored
    // anything. It is an ASSERT because the next line indexes the list.
    ASSERT_EQ(1u, server.Datagrams().size());
    EXPECT_EQ((Bytes{1, 2, 3}), server.Datagrams()[0]);
}

}  // namespace
