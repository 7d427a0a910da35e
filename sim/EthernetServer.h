// The firmware's Ethernet server (server type 29): the vehicle Ethernet port
// of the adapter. Initialize takes the port's rate, IO_Control sets the rate
// (1), the MAC address (2) or the activation pull-up (3), Get_Config answers
// the rate (0: no link), two settings bytes and the MAC address.
#pragma once

#include <cstdint>
#include <vector>

namespace kvxsim {

class CEthernetServer {
public:
    enum : uint8_t { kInitialize = 1, kUninitialize = 3, kIoControl = 5, kGetConfig = 7 };
    enum : uint8_t { kIocDataRate = 1, kIocMacAddress = 2, kIocPullUp = 3 };
    static constexpr uint8_t kDefaultMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
    static constexpr uint32_t kDefaultRate = 100000000;

    // Serves one request; false for data it does not take (a bad-data reply).
    bool Handle(uint8_t ucCommand, const std::vector<uint8_t>& vecData, std::vector<uint8_t>& vecReply);

    uint32_t Rate() const { return m_ulRate; }
    uint16_t PullUp() const { return m_usPullUp; }

private:
    uint32_t m_ulRate = kDefaultRate;
    uint8_t m_aucMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
    uint16_t m_usPullUp = 0;
    uint8_t m_ucSetting4 = 0;
    uint8_t m_ucSetting5 = 0;
};

}  // namespace kvxsim
