// Socket addresses of either family (internal to the platform layer): the
// BSD socket records that both backends' sockets use, built from and read
// into texts and ports the same way on every system.
#pragma once

#if defined(_WIN32)
#include "platform/win32/Win32Handle.h"

#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>

namespace plat {

// An address of either family with its length.
struct SSOCKET_ADDRESS {
    sockaddr_storage stStorage{};
    int nLength = 0;
};

// The address of the family with the port; an empty text is the any
// address, a non-zero scope the interface of a link-local IPv6 address.
// False when the text is no address of that family.
bool MakeSocketAddress(bool bIpv6, const std::string& strAddress, uint16_t usPort, uint32_t ulScopeId,
                       SSOCKET_ADDRESS& address);
// The port of an IPv4 or IPv6 address (0 for another family).
uint16_t SocketAddressPort(const sockaddr_storage& stAddress);
// The text of an IPv4 or IPv6 address (empty for another family).
std::string SocketAddressText(const sockaddr_storage& stAddress);

}  // namespace plat
