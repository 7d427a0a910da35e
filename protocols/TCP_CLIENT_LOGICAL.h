// CTCP_CLIENT_LOGICAL: vehicle Ethernet transport class for a TCP connection that the adapter side opens (connect ids
// 0x12001 and 0x12004, messages 0x8206).
#pragma once

#include "protocols/EthernetTransport.h"

class CTCP_CLIENT_LOGICAL : public CEthernetTransport {
public:
    CTCP_CLIENT_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CTCP_CLIENT_LOGICAL() override;
};
