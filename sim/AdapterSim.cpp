/*
 * Passes the calls of CAdapterSim on to one CSimCore, which holds the simulator's state. Little is
 * decided on the way: the flag that tells control-channel faults from command-channel ones, the
 * addressing of the two system-manager messages, and the matching rule of SRequestFilter. The core
 * is made with the object and stopped before it is destroyed, so the forwarding methods use it
 * without a check.
 */
#include "sim/AdapterSim.h"

#include "sim/SimCore.h"

namespace kvxsim {

namespace {

// Source of the two messages built below. No opened server shares it, since server ids end at
// 0xFD.
constexpr uint8_t kSystemManagerId = 0xFE;
constexpr uint8_t kFirmwareEvent = 0xF1;
constexpr uint8_t kDeviceDisconnected = 0xF5;

}  // namespace

// All four fields must agree, and any negative field agrees with everything. A filter with
// iCommand 0xFA and the rest at -1 therefore takes every Server_Open, whatever its destination or
// data.
bool SRequestFilter::operator()(const SRequest& request) const
{
    // The test for empty data comes before vData[0] is read. A request without data thus never
    // matches a filter that names a sub-command, not even sub-command 0.
    return (iCommand < 0 || iCommand == request.ucCommand) && (iDest < 0 || iDest == request.ucDest) &&
           (iSequence < 0 || iSequence == request.ucSequence) &&
           (iSubCommand < 0 || (!request.vData.empty() && iSubCommand == request.vData[0]));
}

CAdapterSim::CAdapterSim() : m_pCore(std::make_unique<CSimCore>()) {}

// Defined here and not in the header, because unique_ptr needs the complete CSimCore to delete it
// and the header only declares that class.
CAdapterSim::~CAdapterSim()
{
    m_pCore->Stop();
}

bool CAdapterSim::Start(uint16_t usPort)
{
    return m_pCore->Start(usPort);
}

void CAdapterSim::Stop()
{
    m_pCore->Stop();
}

uint16_t CAdapterSim::ControlPort() const
{
    return m_pCore->ControlPort();
}

// The index is unsigned, so kCurrentAdapter has no meaning here: the channel must be named by its
// place in the adapter list.
uint16_t CAdapterSim::OpenCommandChannel(size_t nAdapter)
{
    return m_pCore->OpenCommandChannel(nAdapter);
}

void CAdapterSim::CloseCommandChannel(size_t nAdapter)
{
    m_pCore->CloseCommandChannel(nAdapter);
}

void CAdapterSim::SetAdapters(const std::vector<SAdapterConfig>& vAdapters)
{
    m_pCore->SetAdapters(vAdapters);
}

std::vector<SAdapterConfig> CAdapterSim::Adapters() const
{
    return m_pCore->Adapters();
}

void CAdapterSim::SetRequireRegistration(bool bRequire)
{
    m_pCore->SetRequireRegistration(bRequire);
}

void CAdapterSim::SetRequestHook(FnRequestHook fnHook)
{
    // The hook was taken by value, so moving it on spares a second copy of whatever it captured.
    m_pCore->SetRequestHook(std::move(fnHook));
}

void CAdapterSim::SetAnalogValue(uint8_t ucPin, uint32_t ulValue)
{
    m_pCore->SetAnalogValue(ucPin, ulValue);
}

void CAdapterSim::AddFault(const SFault& fault)
{
    // False marks a command-channel fault, matched against decoded requests.
    m_pCore->AddFault(fault, false);
}

void CAdapterSim::AddControlFault(const SFault& fault)
{
    // True marks a control-channel fault, where filter.iCommand is compared with the frame type.
    m_pCore->AddFault(fault, true);
}

void CAdapterSim::ClearFaults()
{
    m_pCore->ClearFaults();
}

size_t CAdapterSim::ReleaseHeldReplies(size_t nMax)
{
    return m_pCore->ReleaseHeldReplies(nMax);
}

size_t CAdapterSim::HeldReplyCount() const
{
    return m_pCore->HeldReplyCount();
}

void CAdapterSim::SetSplitWrites(size_t nChunkSize, uint32_t ulGapMs)
{
    m_pCore->SetSplitWrites(nChunkSize, ulGapMs);
}

bool CAdapterSim::DropConnection(int iAdapter)
{
    return m_pCore->DropConnection(iAdapter);
}

void CAdapterSim::DropControlConnections()
{
    m_pCore->DropControlConnections();
}

void CAdapterSim::SetSegmentSize(size_t nSize)
{
    // The upper limit kMaxSegmentSize works out at 4148 - 4 = 4144 bytes.
    m_pCore->SetSegmentSize(nSize);
}

bool CAdapterSim::SendEvent(uint8_t ucServerId, const std::vector<uint8_t>& vData, int iAdapter)
{
    return m_pCore->SendEvent(ucServerId, vData, iAdapter);
}

bool CAdapterSim::SendSegmentedEvent(uint8_t ucServerId, uint8_t ucEventId, const std::vector<uint8_t>& vData,
                                     int iAdapter)
{
    return m_pCore->SendSegmentedEvent(ucServerId, ucEventId, vData, iAdapter);
}

// Goes out with sequence 0, as an unsolicited message does, and is addressed to the client id that
// the host registered. The data are the characters alone: "OK" sends two bytes, with no
// terminator.
bool CAdapterSim::SendFirmwareEvent(const std::string& strText, int iAdapter)
{
    return m_pCore->SendMessage(kFirmwareEvent, 0, kSystemManagerId, m_pCore->ClientId(iAdapter),
                                std::vector<uint8_t>(strText.begin(), strText.end()), iAdapter);
}

bool CAdapterSim::SendDisconnect(const std::string& strText, int iAdapter)
{
    // Built like the firmware event and differs only in the command. It just tells the host of a
    // disconnect; DropConnection is the call that ends the connection.
    return m_pCore->SendMessage(kDeviceDisconnected, 0, kSystemManagerId, m_pCore->ClientId(iAdapter),
                                std::vector<uint8_t>(strText.begin(), strText.end()), iAdapter);
}

bool CAdapterSim::SendMessage(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucSource, uint8_t ucDest,
                              const std::vector<uint8_t>& vData, int iAdapter)
{
    // Data may be at most 65535 - 6 = 65529 bytes, as the message header shares the 16-bit frame
    // length.
    return m_pCore->SendMessage(ucCommand, ucSequence, ucSource, ucDest, vData, iAdapter);
}

bool CAdapterSim::SendRaw(const std::vector<uint8_t>& vBytes, int iAdapter)
{
    // No start byte, length or sum is added, so a caller that wants a valid frame must supply them
    // itself.
    return m_pCore->SendRaw(vBytes, iAdapter);
}

std::vector<SRequest> CAdapterSim::Requests() const
{
    return m_pCore->Requests();
}

std::vector<SControlRequest> CAdapterSim::ControlRequests() const
{
    return m_pCore->ControlRequests();
}

void CAdapterSim::ClearRequests()
{
    m_pCore->ClearRequests();
}

bool CAdapterSim::WaitForRequest(const std::function<bool(const SRequest&)>& fnMatch, uint32_t ulTimeoutMs,
                                 SRequest* pFound, size_t nFrom)
{
    // Indexes go on after ClearRequests, so passing the nIndex of an earlier request plus 1 as
    // nFrom finds only later ones. With nFrom 0 a request already in the list ends the wait at
    // once.
    return m_pCore->WaitForRequest(fnMatch, ulTimeoutMs, pFound, nFrom);
}

bool CAdapterSim::WaitForControlRequest(const std::function<bool(const SControlRequest&)>& fnMatch,
                                        uint32_t ulTimeoutMs, SControlRequest* pFound, size_t nFrom)
{
    return m_pCore->WaitForControlRequest(fnMatch, ulTimeoutMs, pFound, nFrom);
}

bool CAdapterSim::WaitForHostConnection(uint32_t ulTimeoutMs, int iAdapter)
{
    return m_pCore->WaitForHostConnection(ulTimeoutMs, iAdapter);
}

bool CAdapterSim::IsHostConnected(int iAdapter) const
{
    return m_pCore->IsHostConnected(iAdapter);
}

bool CAdapterSim::IsCommandChannelOpen(size_t nAdapter) const
{
    return m_pCore->IsCommandChannelOpen(nAdapter);
}

uint8_t CAdapterSim::ClientId(int iAdapter) const
{
    // Answers 0xFF without a registration, and the two system-manager messages above then carry
    // that as their destination.
    return m_pCore->ClientId(iAdapter);
}

std::vector<SServerInfo> CAdapterSim::OpenServers(int iAdapter) const
{
    return m_pCore->OpenServers(iAdapter);
}

uint32_t CAdapterSim::BadFramesReceived() const
{
    return m_pCore->BadFramesReceived();
}

uint32_t CAdapterSim::ControlConnectionCount() const
{
    return m_pCore->ControlConnectionCount();
}

uint32_t CAdapterSim::CommandConnectionCount() const
{
    return m_pCore->CommandConnectionCount();
}

}  // namespace kvxsim
