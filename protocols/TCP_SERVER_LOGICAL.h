// CTCP_SERVER_LOGICAL: vehicle Ethernet transport class for a TCP connection that the adapter side accepts (connect ids
// 0x12002 and 0x12005, messages 0x8207).
#pragma once

#include "protocols/EthernetTransport.h"

class CTCP_SERVER_LOGICAL : public CEthernetTransport {
public:
    CTCP_SERVER_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CTCP_SERVER_LOGICAL() override;
};
