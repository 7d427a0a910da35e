/*
 * Stores each non-empty Write payload in order of arrival, to be read through Datagrams(), and
 * refuses other requests.
 */
#include "sim/EthernetUdpServer.h"

namespace kvxsim {

bool CEthernetUdpServer::Handle(uint8_t ucCommand, const std::vector<uint8_t>& vecData, std::vector<uint8_t>& vecReply)
{
    vecReply.clear();
    if (ucCommand != kWrite || vecData.empty()) {
        return false;
    }
    m_vecDatagrams.push_back(vecData);
    return true;
}

}  // namespace kvxsim
