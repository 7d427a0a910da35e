// CUDP_LOGICAL: vehicle Ethernet transport class for UDP datagrams (connect ids 0x12000 and 0x12003, messages 0x8205).
#pragma once

#include "protocols/EthernetTransport.h"

class CUDP_LOGICAL : public CEthernetTransport {
public:
    CUDP_LOGICAL(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog);
    ~CUDP_LOGICAL() override;
};
