// Protocol ids of vehicle Ethernet as the device layer tells them apart.
#pragma once

#include <cstdint>

// Gives the device code its Ethernet protocol ids and sorts an id into TCP client, TCP server or
// IP, each test accepting the IPv4 and the IPv6 variant. UDP and the Ethernet channel have no such
// test, so callers compare those ids directly.
enum : uint32_t {
    PROTOCOL_ETHERNET_CHANNEL = 0x8015,
    PROTOCOL_IPV4 = 0x8203,
    PROTOCOL_IPV6 = 0x8204,
    PROTOCOL_UDP_IPV4 = 0x12000,
    PROTOCOL_TCP_CLIENT_IPV4 = 0x12001,
    PROTOCOL_TCP_SERVER_IPV4 = 0x12002,
    PROTOCOL_UDP_IPV6 = 0x12003,
    PROTOCOL_TCP_CLIENT_IPV6 = 0x12004,
    PROTOCOL_TCP_SERVER_IPV6 = 0x12005,
};

inline bool IsTcpClientProtocol(uint32_t ulProtocolID)
{
    return ulProtocolID == PROTOCOL_TCP_CLIENT_IPV4 || ulProtocolID == PROTOCOL_TCP_CLIENT_IPV6;
}

inline bool IsTcpServerProtocol(uint32_t ulProtocolID)
{
    return ulProtocolID == PROTOCOL_TCP_SERVER_IPV4 || ulProtocolID == PROTOCOL_TCP_SERVER_IPV6;
}

inline bool IsIPProtocol(uint32_t ulProtocolID)
{
    return ulProtocolID == PROTOCOL_IPV4 || ulProtocolID == PROTOCOL_IPV6;
}
