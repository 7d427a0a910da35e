/*
 * Forwards the calls of the driver's public class to a shared core object, which holds the
 * connection, the request slots and the receive thread. The request calls pack their arguments
 * into one XRB_OUTGOING and go through Transact, where a handler pointer tells the notifying form
 * from the waiting one. A running receive thread owns the core too, so the core can outlive the
 * driver.
 */
#include "device/XRB_Driver.h"

bool XRB_SendUnsolicited(XRB_Driver* pDriver, uint8_t ucCommand, uint8_t ucDestId, const uint8_t* pData,
                         uint16_t usLength)
{
    return pDriver != nullptr && pDriver->m_pCore->SendUnsolicited(ucCommand, ucDestId, pData, usLength);
}

XRB_Driver::XRB_Driver() : m_pCore(std::make_shared<XRB_DriverCore>()) {}

XRB_Driver::~XRB_Driver()
{
    // Dropping the pointer alone would not stop a receive thread that still owns the core; Release
    // does, and bars further callbacks.
    m_pCore->Release();
}

XRB_RESULT XRB_Driver::Open(XRB_RX_CALLBACK pfnCallback, void* pUserData, uint16_t usPort, uint16_t usAnswerCapacity,
                            uint16_t usReceiveCapacity, XRB_SEND_UNSOLICITED* ppfnSend)
{
    const XRB_RESULT eResult = m_pCore->Open(pfnCallback, pUserData, usPort, usAnswerCapacity, usReceiveCapacity);
    // On a failed open the caller's function pointer is left as it was.
    if (eResult == XRB_RESULT::OK && ppfnSend != nullptr) {
        *ppfnSend = &XRB_SendUnsolicited;
    }
    return eResult;
}

XRB_RESULT XRB_Driver::Close()
{
    return m_pCore->Close();
}

XRB_RESULT XRB_Driver::SendAndWait(uint8_t ucRequest, uint8_t ucResponse, uint8_t ucDestId, const uint8_t* pData,
                                   uint16_t usLength, uint8_t* pReply, uint16_t* pusReplyLength, uint16_t usTimeoutMs,
                                   bool bWait)
{
    return Transact(XRB_OUTGOING(ucRequest, ucResponse, ucDestId, pData, usLength), pReply, pusReplyLength, usTimeoutMs,
                    bWait);
}

XRB_RESULT XRB_Driver::SendAndNotify(uint8_t ucRequest, uint8_t ucResponse, uint8_t ucDestId, const uint8_t* pData,
                                     uint16_t usLength, XRB_REPLY_HANDLER fnDone)
{
    // The time-out of 1 is not waited for, because a handler makes Transact return right after the
    // send. bWait must be true: it gives the request a numbered slot, where the handler is kept.
    return Transact(XRB_OUTGOING(ucRequest, ucResponse, ucDestId, pData, usLength), nullptr, nullptr, 1, true, &fnDone);
}

XRB_RESULT XRB_Driver::AnswerDeviceRequest(uint8_t ucRequest, uint8_t ucDestId, uint16_t usLength, const uint8_t* pData)
{
    return m_pCore->AnswerDeviceRequest(ucRequest, ucDestId, usLength, pData);
}

XRB_RESULT XRB_Driver::SendFrame(const uint8_t* pMessage, uint16_t usLength)
{
    return m_pCore->SendFrame(pMessage, usLength);
}

void XRB_Driver::BuildHeader(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucDestId, uint16_t usLength,
                             const uint8_t* pData, uint8_t* pMessage, uint16_t* pusMessageLength) const
{
    m_pCore->BuildHeader(ucCommand, ucSequence, ucDestId, usLength, pData, pMessage, pusMessageLength);
}

// No length is checked here, so pMessage must hold at least a whole header. *ppData points into
// pMessage and lives only as long as it does.
void XRB_Driver::ParseHeader(const uint8_t* pMessage, uint8_t* pucCommand, uint8_t* pucSequence, uint8_t* pucSourceId,
                             uint8_t* pucDestId, uint16_t* pusLength, const uint8_t** ppData)
{
    const XRB_MessageHeader header = XRB_DecodeHeader(pMessage);
    *pucCommand = header.u1_XRB_Command;
    *pucSequence = header.u1_Sequence;
    *pucSourceId = header.u1_Source_Id;
    *pucDestId = header.u1_Dest_Id;
    *pusLength = header.u2_Input_Size;
    *ppData = pMessage + XRB_HEADER_SIZE;
}

bool XRB_Driver::HandleSegmentedTransfer()
{
    return m_pCore->HandleSegmentedTransfer();
}
