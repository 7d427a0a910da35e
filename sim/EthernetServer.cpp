/*
 * Keeps the port's rate, MAC address and pull-up as the requests set them, and reports rate and
 * MAC through Get_Config. Uninitialize changes nothing, so the values last as long as the object.
 */
#include "sim/EthernetServer.h"

#include "sim/WireCodec.h"

namespace kvxsim {

bool CEthernetServer::Handle(uint8_t ucCommand, const std::vector<uint8_t>& vecData, std::vector<uint8_t>& vecReply)
{
    vecReply.clear();
    switch (ucCommand) {
    case kInitialize:
        // ..., rate: the last four bytes.
        if (vecData.size() < 4) {
            return false;
        }
        // Counted from the end, so the fields before the rate may have any length.
        m_ulRate = CWireCodec::GetU32(&vecData[vecData.size() - 4]);
        return true;
    case kUninitialize:
        return true;
    case kIoControl:
        if (vecData.size() == 5 && vecData[0] == kIocDataRate) {
            m_ulRate = CWireCodec::GetU32(&vecData[1]);
            return true;
        }
        if (vecData.size() == 7 && vecData[0] == kIocMacAddress) {
            for (size_t i = 0; i < 6; ++i) {
                m_aucMac[i] = vecData[1 + i];
            }
            return true;
        }
        if (vecData.size() == 3 && vecData[0] == kIocPullUp) {
            // High byte first: 01 2C gives 300.
            m_usPullUp = static_cast<uint16_t>((vecData[1] << 8) | vecData[2]);
            return true;
        }
        return false;
    case kGetConfig:
        // Twelve bytes in all: rate (4), two settings, MAC (6).
        CWireCodec::PutU32(vecReply, m_ulRate);
        vecReply.push_back(m_ucSetting4);
        vecReply.push_back(m_ucSetting5);
        vecReply.insert(vecReply.end(), m_aucMac, m_aucMac + 6);
        return true;
    default:
        return false;
    }
}

}  // namespace kvxsim
