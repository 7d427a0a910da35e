// The firmware's UDP server (server type 0x21): the datagrams that the UDP
// channels of vehicle Ethernet write (Write, command 5).
#pragma once

#include <cstdint>
#include <vector>

namespace kvxsim {

class CEthernetUdpServer {
public:
    enum : uint8_t { kWrite = 5 };

    // Serves one request; false for a request it does not take.
    bool Handle(uint8_t ucCommand, const std::vector<uint8_t>& vecData, std::vector<uint8_t>& vecReply);

    const std::vector<std::vector<uint8_t>>& Datagrams() const { return m_vecDatagrams; }

private:
    std::vector<std::vector<uint8_t>> m_vecDatagrams;
};

}  // namespace kvxsim
