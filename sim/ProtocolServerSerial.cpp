// CProtocolServer: the serial server types, which CSerialServer serves.
#include "sim/ProtocolServer.h"
#include "sim/SerialServer.h"

namespace kvxsim {

// Passes a request to m_pSerial and translates the CSerialServer result into CProtocolServer's own
// result type, while the reply and follow-up actions come back through vReply and vAfter. The
// switch has no default: NotMine leaves it by break, so the final return also covers a value that
// no case names.
CProtocolServer::EResult CProtocolServer::HandleSerial(uint8_t ucCommand, const std::vector<uint8_t>& vData,
                                                       std::vector<uint8_t>& vReply, std::vector<FnAction>& vAfter)
{
    switch (m_pSerial->Handle(ucCommand, vData, vReply, vAfter)) {
    case CSerialServer::EResult::Reply:
        return EResult::Reply;
    case CSerialServer::EResult::BadData:
        return EResult::BadData;
    case CSerialServer::EResult::Unknown:
        return EResult::Unknown;
    case CSerialServer::EResult::NoFreeId:
        return EResult::NoFreeId;
    case CSerialServer::EResult::NotReady:
        return EResult::NotReady;
    case CSerialServer::EResult::NoAnswer:
        return EResult::NoAnswer;
    case CSerialServer::EResult::NotMine:
        break;
    }
    return EResult::NotMine;
}

}  // namespace kvxsim
