/*
 * Builds IPv4 and IPv6 socket addresses from text and port, and reads port and text back out. Both
 * families travel in a sockaddr_storage whose ss_family tells the readers which record lies
 * inside. The records are copied with memcpy in both directions rather than reached through a cast
 * pointer, which keeps to the aliasing rules. Ports are in network byte order inside the record
 * and in host order outside.
 */
#include "platform/SocketAddress.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#endif

#include <cstring>

namespace plat {

bool MakeSocketAddress(bool bIpv6, const std::string& strAddress, uint16_t usPort, uint32_t ulScopeId,
                       SSOCKET_ADDRESS& address)
{
    // Cleared first, so a failed call leaves a zeroed address of length 0.
    address = SSOCKET_ADDRESS();
    if (bIpv6) {
        sockaddr_in6 stAddress{};
        stAddress.sin6_family = AF_INET6;
        stAddress.sin6_port = htons(usPort);
        // An empty text skips the parse and leaves the zeroed address, which is the any address.
        if (!strAddress.empty() && inet_pton(AF_INET6, strAddress.c_str(), &stAddress.sin6_addr) != 1) {
            return false;
        }
        stAddress.sin6_scope_id = ulScopeId;
        std::memcpy(&address.stStorage, &stAddress, sizeof(stAddress));
        address.nLength = static_cast<int>(sizeof(stAddress));
        return true;
    }
    sockaddr_in stAddress{};
    stAddress.sin_family = AF_INET;
    stAddress.sin_port = htons(usPort);
    if (!strAddress.empty() && inet_pton(AF_INET, strAddress.c_str(), &stAddress.sin_addr) != 1) {
        return false;
    }
    std::memcpy(&address.stStorage, &stAddress, sizeof(stAddress));
    address.nLength = static_cast<int>(sizeof(stAddress));
    return true;
}

uint16_t SocketAddressPort(const sockaddr_storage& stAddress)
{
    if (stAddress.ss_family == AF_INET6) {
        sockaddr_in6 stIpv6{};
        std::memcpy(&stIpv6, &stAddress, sizeof(stIpv6));
        return ntohs(stIpv6.sin6_port);
    }
    if (stAddress.ss_family == AF_INET) {
        sockaddr_in stIpv4{};
        std::memcpy(&stIpv4, &stAddress, sizeof(stIpv4));
        return ntohs(stIpv4.sin_port);
    }
    return 0;
}

std::string SocketAddressText(const sockaddr_storage& stAddress)
{
    // Large enough for either family's text, and zeroed so that another family gives an empty
    // string.
    char szText[INET6_ADDRSTRLEN] = {};
    if (stAddress.ss_family == AF_INET6) {
        sockaddr_in6 stIpv6{};
        std::memcpy(&stIpv6, &stAddress, sizeof(stIpv6));
        inet_ntop(AF_INET6, &stIpv6.sin6_addr, szText, sizeof(szText));
    } else if (stAddress.ss_family == AF_INET) {
        sockaddr_in stIpv4{};
        std::memcpy(&stIpv4, &stAddress, sizeof(stIpv4));
        inet_ntop(AF_INET, &stIpv4.sin_addr, szText, sizeof(szText));
    }
    return szText;
}

}  // namespace plat
