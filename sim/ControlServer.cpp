/*
 * Accepts host connections on the loopback address and answers their discovery, open and close
 * requests. The accept thread gives each connection an SConnection and a thread running Serve,
 * which cuts the stream into frames for HandleFrame. Sessions and adapters belong to the core; a
 * connection only remembers the session it opened, so that ClosePort can give it back. m_mutex
 * guards the connection list, while m_bStop and closed links end the threads.
 */
#include "sim/ControlServer.h"

#include <chrono>
#include <string>

#include "platform/Event.h"
#include "sim/HostLink.h"
#include "sim/SimCore.h"
#include "sim/WireCodec.h"

namespace kvxsim {

namespace {

// Longest single wait in Accept or Recv, and so about the time a thread needs to notice m_bStop.
constexpr uint32_t kPollMs = 50;
constexpr int64_t kStallMs = 1000;
// Longest payload taken from the host: an open carries a path of at most
// a few hundred characters.
constexpr size_t kMaxPayload = 2048;

constexpr uint8_t kDiscovery = 0x00;
constexpr uint8_t kOpen = 0x01;
constexpr uint8_t kClose = 0x03;
// A reply's type is the request's plus this: an open (0x01) is answered with 0x11, a close (0x03)
// with 0x13.
constexpr uint8_t kReplyOffset = 0x10;

constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusFailed = 1;     // bad request, unknown or refused port
constexpr uint8_t kStatusInUse = 2;      // the port is open already
constexpr uint8_t kStatusNoChannel = 3;  // the command channel could not be set up

const char kVendorId[] = "1FC9";
const char kPathPrefix[] = "\\\\.\\";  // backslash, backslash, point, backslash

int64_t NowMs()
{
    // The steady clock does not jump when the system time is set, so the stall time stays right.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CControlServer::CControlServer(CSimCore& core) : m_core(core) {}

CControlServer::~CControlServer()
{
    Stop();
}

bool CControlServer::Start(uint16_t usPort)
{
    if (m_acceptThread.IsRunning()) {
        return false;
    }
    if (!m_listener.Listen("127.0.0.1", usPort)) {
        return false;
    }
    // Taken from the listener and not from usPort, so Port() gives the port really bound.
    m_usPort = m_listener.LocalPort();
    m_bStop = false;
    m_acceptThread.Start([this](plat::CThread&) { AcceptLoop(); });
    return true;
}

void CControlServer::Stop()
{
    // The order matters. The accept thread is joined first so that no connection can be added
    // afterwards; then closing the links gets the serving threads out of their loops, and only
    // then are they joined.
    m_bStop = true;
    m_acceptThread.Join(plat::kInfinite);
    DropConnections();
    ReapFinished(true);
    m_listener.Close();
    m_usPort = 0;
}

void CControlServer::DropConnections()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& pConn : m_lstConnections) {
        // Only the link is closed here. The connection's own thread then leaves Serve, gives the
        // session back and sets bDone; the entry stays in the list until it is reaped.
        pConn->pLink->Close();
    }
}

void CControlServer::ReapFinished(bool bAll)
{
    // Finished entries are moved out under the lock and joined after it is released, so a slow
    // thread does not hold up DropConnections.
    std::list<std::unique_ptr<SConnection>> lstDone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_lstConnections.begin(); it != m_lstConnections.end();) {
            if (bAll || (*it)->bDone.load()) {
                lstDone.push_back(std::move(*it));
                it = m_lstConnections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& pConn : lstDone) {
        pConn->thread.Join(plat::kInfinite);
    }
}

void CControlServer::AcceptLoop()
{
    while (!m_bStop) {
        ReapFinished(false);
        std::unique_ptr<plat::CTcpSocket> pSocket = m_listener.Accept(kPollMs);
        if (!pSocket) {
            continue;
        }
        auto pConn = std::make_unique<SConnection>();
        pConn->pLink = std::make_shared<CHostLink>(std::move(pSocket), m_core.NextControlConnection());
        // The raw pointer stays valid for the thread: the SConnection is on the heap, moving its
        // unique_ptr does not move it, and ReapFinished joins the thread before destroying it.
        SConnection* pRaw = pConn.get();
        // Held over start and insertion, so that DropConnections sees the connection with its
        // thread already started.
        std::lock_guard<std::mutex> lock(m_mutex);
        pRaw->thread.Start([this, pRaw](plat::CThread&) {
            Serve(*pRaw);
            pRaw->bDone = true;
        });
        m_lstConnections.push_back(std::move(pConn));
    }
}

void CControlServer::Serve(SConnection& conn)
{
    std::vector<uint8_t> vBuffer;
    std::vector<uint8_t> vRead(4096);
    int64_t llLastData = NowMs();
    while (!m_bStop && conn.pLink->IsOpen()) {
        const int iRead = conn.pLink->Recv(vRead.data(), vRead.size(), kPollMs);
        if (iRead == plat::CTcpSocket::kRecvTimeout) {
            // A partial frame is dropped after more than 1000 ms without data. Each read restarts
            // the time, so a slow but steady sender is not cut off.
            if (!vBuffer.empty() && NowMs() - llLastData > kStallMs) {
                m_core.CountBadFrames(1);
                vBuffer.clear();
            }
            continue;
        }
        if (iRead <= 0) {
            break;
        }
        vBuffer.insert(vBuffer.end(), vRead.begin(), vRead.begin() + iRead);
        llLastData = NowMs();
        // One read may bring several frames or a part of one. A frame is [type][length, 2
        // bytes][payload][checksum], so its size is the length plus 4, and an empty payload gives
        // 4 bytes.
        while (vBuffer.size() >= 3) {
            const size_t nLength = CWireCodec::GetU16(&vBuffer[1]);
            if (nLength > kMaxPayload) {
                // No start byte to resynchronise on: give the connection up.
                m_core.CountBadFrames(1);
                conn.pLink->Close();
                vBuffer.clear();
                break;
            }
            if (vBuffer.size() < nLength + 4) {
                break;
            }
            std::vector<uint8_t> vFrame(vBuffer.begin(), vBuffer.begin() + static_cast<std::ptrdiff_t>(nLength + 4));
            vBuffer.erase(vBuffer.begin(), vBuffer.begin() + static_cast<std::ptrdiff_t>(nLength + 4));
            // The frame has already left the buffer, so after a bad sum parsing goes on with the
            // next one; the host gets no reply.
            if (CWireCodec::Sum(vFrame.data(), nLength + 3) != vFrame.back()) {
                m_core.CountBadFrames(1);
                continue;
            }
            HandleFrame(conn, vFrame);
        }
    }
    // Reached on every way out of the loop, so the session is given back even when the host went
    // without sending a close.
    conn.pLink->Close();
    ClosePort(conn);
}

void CControlServer::HandleFrame(SConnection& conn, const std::vector<uint8_t>& vFrame)
{
    SControlRequest request;
    request.ulConnection = conn.pLink->Number();
    request.ucType = vFrame[0];
    // Leaves out the type and length in front and the checksum at the end.
    request.vPayload.assign(vFrame.begin() + 3, vFrame.end() - 1);
    request.vFrame = vFrame;

    // As on the command channel, the fault is taken before the request shows
    // in the log.
    const uint8_t ucType = request.ucType;
    // Other types are still recorded, but they use up no fault and get no answer.
    const bool bRouterRequest = ucType == kDiscovery || ucType == kOpen || ucType == kClose;
    SRequest probe;
    probe.ucCommand = ucType;
    probe.vData = request.vPayload;
    SFault fault;
    const bool bFault = bRouterRequest && m_core.TakeFault(probe, true, fault);
    m_core.RecordControlRequest(request);
    if (!bRouterRequest) {
        return;  // not a request of the router
    }
    if (bFault && fault.eKind == EFault::DropConnection) {
        // The session is not closed here; Serve does it once its loop ends.
        conn.pLink->Close();
        return;
    }
    std::vector<uint8_t> vReply;
    if (bFault && fault.eKind == EFault::ErrorReply) {
        vReply.push_back(fault.vData.empty() ? kStatusFailed : fault.vData[0]);
    } else if (ucType == kDiscovery) {
        vReply = Discover(request.vPayload);
    } else if (ucType == kOpen) {
        vReply = OpenPort(conn, request.vPayload);
    } else if (!request.vPayload.empty()) {
        vReply.push_back(kStatusFailed);  // a close carries no payload: not a close
    } else {
        // Read before ClosePort, which clears the flag; a close with nothing open is answered as
        // failed.
        const bool bWasOpen = conn.bOpened;
        // The host has sent its last requests on the command channel before
        // this close: they are handled before the channel goes.
        ClosePort(conn, true);
        vReply.push_back(bWasOpen ? kStatusOk : kStatusFailed);
    }
    // A fault of a kind not handled above leaves the reply's content as it is and goes to
    // DeliverReply with it.
    m_core.DeliverReply(conn.pLink, CWireCodec::EncodeControl(static_cast<uint8_t>(ucType + kReplyOffset), vReply),
                        bFault ? &fault : nullptr, false);
}

// The payload is exactly 10 bytes: 1 + 4 + 1 + 4. The reply is the status, then type, name and a 0
// byte for each matching port: one port "AB" of type 1 gives 00 01 41 42 00. No match still gives
// the OK status alone.
std::vector<uint8_t> CControlServer::Discover(const std::vector<uint8_t>& vPayload) const
{
    // [port type]["1FC9"][0][product id, 4 characters]
    if (vPayload.size() != 10 || std::string(vPayload.begin() + 1, vPayload.begin() + 5) != kVendorId ||
        vPayload[5] != 0 || vPayload[0] > 2) {
        return {kStatusFailed};
    }
    const uint8_t ucWanted = vPayload[0];
    const std::string strProduct(vPayload.begin() + 6, vPayload.end());
    std::vector<uint8_t> vReply{kStatusOk};
    for (const SAdapterConfig& adapter : m_core.Adapters()) {
        if (adapter.strProductId != strProduct) {
            continue;
        }
        // Type 0 lists every port; 1 and 2 only the ports of that kind.
        if (ucWanted != 0 && adapter.ucPortType != ucWanted) {
            continue;
        }
        vReply.push_back(adapter.ucPortType);
        vReply.insert(vReply.end(), adapter.strPortName.begin(), adapter.strPortName.end());
        vReply.push_back(0);
    }
    return vReply;
}

std::vector<uint8_t> CControlServer::OpenPort(SConnection& conn, const std::vector<uint8_t>& vPayload)
{
    // [port type][device path][0]
    if (vPayload.size() < 2 || vPayload.back() != 0) {
        return {kStatusFailed};
    }
    // A connection holds one port at a time; it must close that one before opening another.
    if (conn.bOpened) {
        return {kStatusInUse};
    }
    const uint8_t ucType = vPayload[0];
    std::string strPath(vPayload.begin() + 1, vPayload.end() - 1);
    // The host names the port as a device path: the prefix is part of the
    // format, and a bare port name is refused so that a host leaving it out
    // is caught.
    const std::string strPrefix(kPathPrefix);
    // A path shorter than the prefix compares unequal too, so the erase below removes exactly the
    // four prefix characters.
    if (strPath.compare(0, strPrefix.size(), strPrefix) != 0) {
        return {kStatusFailed};
    }
    strPath.erase(0, strPrefix.size());
    const std::vector<SAdapterConfig> vAdapters = m_core.Adapters();
    for (size_t i = 0; i < vAdapters.size(); ++i) {
        const SAdapterConfig& adapter = vAdapters[i];
        // Type and name must both match; type 0 is no wildcard here, unlike in Discover.
        if (adapter.ucPortType != ucType || adapter.strPortName != strPath) {
            continue;
        }
        if (!adapter.bOpenable) {
            return {kStatusFailed};
        }
        if (m_core.IsCommandChannelOpen(i)) {
            return {kStatusInUse};
        }
        uint32_t ulSerial = 0;
        // Port 0 means that no session came about, so the connection is marked open only after
        // this check.
        const uint16_t usPort = m_core.OpenSession(i, ulSerial);
        if (usPort == 0) {
            return {kStatusNoChannel};
        }
        conn.bOpened = true;
        conn.nAdapter = i;
        conn.ulSessionSerial = ulSerial;
        // The reply is the OK status followed by the 16-bit port of the command channel.
        std::vector<uint8_t> vReply{kStatusOk};
        CWireCodec::PutU16(vReply, usPort);
        return vReply;
    }
    return {kStatusFailed};
}

void CControlServer::ClosePort(SConnection& conn, bool bLetHostFinish)
{
    // The flag makes a second call do nothing, as when Serve ends after the host has already sent
    // its close.
    if (conn.bOpened) {
        conn.bOpened = false;
        m_core.CloseSession(conn.nAdapter, conn.ulSessionSerial, bLetHostFinish);
    }
}

}  // namespace kvxsim
