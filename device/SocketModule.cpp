// C_SocketModule over the platform's vehicle-Ethernet sockets.
#include "device/SocketModule.h"

#include <cstring>

#include "device/IPModule.h"
#include "platform/Time.h"

namespace {

constexpr const char* kTextNoAddress = "Ivalid Adapter Address";
constexpr const char* kTextThreadFailed = "Socket Thread create failed";
constexpr const char* kTextBadParameters = "Invalid Parameters";
constexpr const char* kTextInvalidSocket = "Invalid Socket";
constexpr const char* kTextSendFailed = "Socket Failed";

// The error buffers of the callers hold at least this much.
constexpr size_t kErrorTextSize = 32;

// Writes the text and its length; a null pointer leaves either one out. At most 31 characters and
// a terminator are copied, while the length is that of the whole text. The longest text here has
// 27 characters, so the two agree.
void SetError(const char* pszText, char* pszError, uint32_t* pulErrorLength)
{
    if (pszError != nullptr) {
        std::strncpy(pszError, pszText, kErrorTextSize - 1);
        pszError[kErrorTextSize - 1] = '\0';
    }
    if (pulErrorLength != nullptr) {
        *pulErrorLength = static_cast<uint32_t>(std::strlen(pszText));
    }
}

// The IPv6 address of the interface that the last IPv6 mode asks for.
bool PickIPv6Address(const std::vector<plat::SNET_IPV6_ADDRESS>& vecAddresses, uint32_t ulMode,
                     plat::SNET_IPV6_ADDRESS& stPicked)
{
    uint32_t ulOrigin = 0;
    switch (ulMode) {
    case IPV6_MODE_STATIC:
        ulOrigin = plat::NET_ORIGIN_MANUAL;
        break;
    case IPV6_MODE_ROUTER:
        ulOrigin = plat::NET_ORIGIN_ROUTER;
        break;
    case IPV6_MODE_LINK_LOCAL:
    case IPV6_MODE_LINK_LOCAL_ROUTER:
        ulOrigin = plat::NET_ORIGIN_LINK_LOCAL;
        break;
    default:
        return false;
    }
    for (const plat::SNET_IPV6_ADDRESS& stAddress : vecAddresses) {
        // The first address with the wanted origin wins. Tentative addresses count too, although
        // duplicate detection still runs on them; the repeated bind in Initialize gives them time
        // to settle.
        if (stAddress.ulOrigin == ulOrigin &&
            (stAddress.ulDadState == plat::NET_DAD_TENTATIVE || stAddress.ulDadState == plat::NET_DAD_PREFERRED)) {
            stPicked = stAddress;
            return true;
        }
    }
    return false;
}

void ResetEndpoint(SOCKET_ENDPOINT& endpoint)
{
    endpoint.socket.Close();
    endpoint.ulState = SOCKET_STATE_CLOSED;
    endpoint.strAddress.clear();
    endpoint.strScope.clear();
    endpoint.ulIPv6 = SOCKET_ENDPOINT::kUnset;
    endpoint.ulTTL = kInitialDefaultTTL;
    endpoint.usPort = 0;
}

}  // namespace

C_SocketModule::C_SocketModule()
{
    m_local.ulTTL = g_ulDefaultTTL.load();
    m_local.usPort = kInitialLocalPort;
}

C_SocketModule::~C_SocketModule()
{
    Un_Initialize();
}

// Chooses the local address, binds a socket to it and leaves the connecting to a worker thread.
// SM_OK therefore means bound, not connected: a later connect or listen failure arrives through
// the callback, and GetState tells when the connection stands.
uint32_t C_SocketModule::Initialize(uint32_t ulType, const std::string& strInterface, uint32_t ulIPVersion,
                                    const std::string& strRemoteAddress, uint16_t usRemotePort, uint16_t usLocalPort,
                                    SOCKET_CALLBACK pfnCallback, void* pUserData, char* pszError,
                                    uint32_t* pulErrorLength)
{
    // Running threads use the same endpoints, so a second start is refused until they have ended.
    if (strInterface.empty() || pszError == nullptr || (ulType == SOCKET_ROLE_CLIENT && strRemoteAddress.empty()) ||
        IsWorkerRunning() || IsReceiveRunning()) {
        return SM_BAD_ARGUMENTS;
    }
    std::string strAddress;
    std::string strScope;
    if (ulIPVersion == 0) {
        IPV4_ADDRESS_ANSWER stAnswer;
        if (!FindAdapterInfo(strInterface, stAnswer)) {
            SetError(kTextNoAddress, pszError, pulErrorLength);
            return SM_NO_ADAPTER_ADDRESS;
        }
        strAddress = plat::NetAddressText(false, stAnswer.aucAddress);
    } else {
        std::vector<plat::SNET_IPV6_ADDRESS> vecAddresses;
        plat::SNET_IPV6_ADDRESS stPicked;
        if (!FindAdapterAddresses(strInterface, vecAddresses) ||
            !PickIPv6Address(vecAddresses, g_ulIPv6Mode.load(), stPicked)) {
            SetError(kTextNoAddress, pszError, pulErrorLength);
            return SM_NO_ADAPTER_ADDRESS;
        }
        strAddress = plat::NetAddressText(true, stPicked.aucAddress);
        // A link-local address is valid on one link only, so the bind and the connect need the
        // interface as its scope.
        if (stPicked.ulOrigin == plat::NET_ORIGIN_LINK_LOCAL) {
            strScope = strInterface;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_local.ulIPv6 = ulIPVersion == 0 ? 0 : 1;
        m_local.strAddress = strAddress.substr(0, SOCKET_ENDPOINT::kAddressSize - 1);
        m_local.strScope = strScope;
        if (ulType == SOCKET_ROLE_CLIENT || ulType == SOCKET_ROLE_SERVER) {
            m_ulRole = ulType;
        }
        m_strRemoteAddress = strRemoteAddress;
        m_local.usPort = usLocalPort;
    }
    // The address may still be settling on the interface: a bounded number of tries.
    uint32_t ulResult = SM_BIND_FAILED;
    // Each try starts with a fresh socket, since CreateBoundSocket closes it on failure. The lock
    // is taken and released within each try, so the pause does not block other callers.
    for (uint32_t ulTry = 0; ulTry < kBindTries; ++ulTry) {
        ulResult = CreateBoundSocket(m_local);
        if (ulResult == SM_OK) {
            break;
        }
        plat::SleepMs(kBindPauseMs);
    }
    if (ulResult != SM_OK) {
        return ulResult;
    }
    // Written before the worker starts, because the worker reads them without the lock.
    m_usRemotePort = usRemotePort;
    m_pfnCallback = pfnCallback;
    m_pUserData = pUserData;
    if (!m_worker.Start([this](plat::CThread& self) { ConnectThread(self); })) {
        SetError(kTextThreadFailed, pszError, pulErrorLength);
        return SM_THREAD_FAILED;
    }
    return SM_OK;
}

uint32_t C_SocketModule::CreateBoundSocket(SOCKET_ENDPOINT& endpoint)
{
    std::lock_guard<std::mutex> lock(m_lock);
    plat::CNetSocket& socket = endpoint.socket;
    if (!socket.Open(endpoint.ulIPv6 == 1, false)) {
        return SM_SOCKET_FAILED;
    }
    if (!socket.SetReuseAddress()) {
        socket.Close();
        return SM_SOCKET_FAILED;
    }
    if (!socket.Bind(endpoint.strAddress, endpoint.usPort, endpoint.strScope) || !socket.SetHopLimit(endpoint.ulTTL)) {
        socket.Close();
        return SM_BIND_FAILED;
    }
    endpoint.ulState = SOCKET_STATE_BOUND;
    return SM_OK;
}

uint32_t C_SocketModule::Connect()
{
    // Runs without the lock, because it may block for up to kConnectTimeoutMs and GetState or
    // LocalState must answer meanwhile. Only the result is stored under the lock.
    const plat::ENetConnect eResult =
        m_local.socket.Connect(m_strRemoteAddress, m_usRemotePort, kConnectTimeoutMs, m_local.strScope);
    std::lock_guard<std::mutex> lock(m_lock);
    switch (eResult) {
    case plat::ENetConnect::Ok:
        m_local.ulState = SOCKET_STATE_CONNECTED;
        return SM_OK;
    case plat::ENetConnect::Refused:
        m_local.socket.Close();
        m_local.ulState = SOCKET_STATE_CLOSED;
        return SM_CONNECT_REFUSED;
    default:
        m_local.socket.Close();
        m_local.ulState = SOCKET_STATE_CLOSED;
        return SM_CONNECT_FAILED;
    }
}

// Makes one connection and ends: a client connects out, a server listens and takes a single peer.
// A working connection is handed to the receive thread; a failed one is reported by an event with
// a one-byte reason. With any other role the thread ends without doing anything.
void C_SocketModule::ConnectThread(plat::CThread& self)
{
    bool bConnected = false;
    if (m_ulRole == SOCKET_ROLE_CLIENT) {
        bConnected = Connect() == SM_OK;
        if (!bConnected) {
            const uint8_t ucFailure = SOCKET_FAIL_CONNECT;
            Notify(SOCKET_EVENT_FAILURE, &ucFailure, 1);
        }
    } else if (m_ulRole == SOCKET_ROLE_SERVER) {
        bool bListening = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            bListening = m_local.socket.Listen();
            m_local.ulState = bListening ? SOCKET_STATE_LISTENING : SOCKET_STATE_CLOSED;
        }
        // One peer is accepted; the wait ends with the stop request.
        int iAccepted = 0;
        // Accept answers 0 when kPollMs passes without a peer, which gives the stop request a
        // turn; a positive answer is a peer and a negative one a failure.
        while (bListening && iAccepted == 0 && !self.StopRequested()) {
            iAccepted = m_local.socket.Accept(m_peer.socket, kPollMs);
        }
        if (iAccepted > 0) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_peer.ulIPv6 = m_local.ulIPv6;
            m_peer.ulState = SOCKET_STATE_CONNECTED;
            bConnected = true;
        } else if (!self.StopRequested()) {
            // A failed listen or accept is a failure of the connection, never data.
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_local.ulState = SOCKET_STATE_CLOSED;
                m_peer.ulState = SOCKET_STATE_CLOSED;
            }
            const uint8_t ucFailure = SOCKET_FAIL_LISTEN;
            Notify(SOCKET_EVENT_FAILURE, &ucFailure, 1);
        }
    }
    // A stop that came in meanwhile must not lead to a new thread. Un_Initialize relies on this,
    // as it joins the worker before it stops the receiver.
    if (bConnected && !self.StopRequested()) {
        // Started under the lock: the caller's thread looks at it under the lock too.
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_receiver.Start([this](plat::CThread& receiver) { ReceiveThread(receiver); })) {
            ConnectionEndpoint().ulState = SOCKET_STATE_CLOSED;
        }
    }
}

// Reads until a stop, a failure or the end of the stream, waiting at most kPollMs at a time so
// that a stop is noticed. The lock is not held while waiting, which lets Send work in parallel.
// The block is reused for each read, so the callback has to copy what it wants to keep.
void C_SocketModule::ReceiveThread(plat::CThread& self)
{
    SOCKET_ENDPOINT& endpoint = ConnectionEndpoint();
    uint8_t aucBlock[kReceiveBlock];
    while (!self.StopRequested()) {
        const int iRead = endpoint.socket.Receive(aucBlock, sizeof(aucBlock), kPollMs);
        if (iRead == plat::CNetSocket::kReceiveTimeout) {
            continue;
        }
        if (iRead > 0) {
            Notify(SOCKET_EVENT_DATA, aucBlock, static_cast<uint32_t>(iRead));
            continue;
        }
        // Failed, or the peer closed the connection.
        {
            std::lock_guard<std::mutex> lock(m_lock);
            endpoint.ulState = SOCKET_STATE_CLOSED;
            endpoint.socket.Close();
        }
        const uint8_t ucFailure = SOCKET_FAIL_RECEIVE;
        Notify(SOCKET_EVENT_FAILURE, &ucFailure, 1);
        break;
    }
}

// Runs the callback on the worker or the receive thread. Its callers do not hold m_lock at that
// point, so a callback may use Send or GetState, which take that lock. Un_Initialize waits for
// both threads and so belongs on another one.
void C_SocketModule::Notify(uint32_t ulEvent, const uint8_t* pData, uint32_t ulLength)
{
    if (m_pfnCallback != nullptr) {
        m_pfnCallback(m_pUserData, this, ulEvent, pData, ulLength);
    }
}

uint32_t C_SocketModule::Send(const uint8_t* pData, uint32_t ulLength, char* pszError, uint32_t* pulErrorLength)
{
    if (pData == nullptr || ulLength == 0) {
        SetError(kTextBadParameters, pszError, pulErrorLength);
        return SM_BAD_ARGUMENTS;
    }
    // Held through the whole send, so that two senders cannot mix their data and the receive
    // thread cannot close the socket in between.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ulRole == SOCKET_ROLE_NONE) {
        SetError(kTextInvalidSocket, pszError, pulErrorLength);
        return SM_NO_SOCKET;
    }
    SOCKET_ENDPOINT& endpoint = ConnectionEndpoint();
    // A failed send marks the connection closed but leaves the socket itself open; the receive
    // thread or Un_Initialize closes it. From then on Send fails without touching the socket.
    if (endpoint.ulState != SOCKET_STATE_CONNECTED || endpoint.socket.Send(pData, ulLength) < 0) {
        endpoint.ulState = SOCKET_STATE_CLOSED;
        SetError(kTextSendFailed, pszError, pulErrorLength);
        return SM_SEND_FAILED;
    }
    return SM_OK;
}

// Ends a connection in a fixed order: shut down the sending side, stop and join the worker, then
// the receiver, and close the sockets last. The threads wait on the sockets without the lock, so
// closing them earlier would pull them away during a call.
uint32_t C_SocketModule::Un_Initialize()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A connection's sending side is shut down; a listening or still
        // connecting socket is the worker's until it ends.
        if (m_local.ulState == SOCKET_STATE_CONNECTED) {
            m_local.socket.ShutdownSend();
        }
        m_local.ulState = SOCKET_STATE_CLOSED;
        // The peer's socket is the worker's until it marks the peer connected.
        if (m_peer.ulState == SOCKET_STATE_CONNECTED) {
            m_peer.socket.ShutdownSend();
            m_peer.ulState = SOCKET_STATE_CLOSED;
        }
    }
    // The worker may start the receive thread: it ends first.
    m_worker.RequestStop();
    // Long enough for a connect that has just begun plus two polls. The lock is free here, since
    // the worker takes it to finish.
    m_worker.Join(kConnectTimeoutMs + 2 * kPollMs);
    m_receiver.RequestStop();
    m_receiver.Join(2 * kPollMs + kConnectTimeoutMs);
    std::lock_guard<std::mutex> lock(m_lock);
    CloseEndpoint(m_local);
    CloseEndpoint(m_peer);
    return SM_OK;
}

void C_SocketModule::CloseEndpoint(SOCKET_ENDPOINT& endpoint)
{
    ResetEndpoint(endpoint);
}

uint32_t C_SocketModule::GetState(char* pszError, uint32_t* pulErrorLength)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ulRole == SOCKET_ROLE_NONE) {
        SetError(kTextInvalidSocket, pszError, pulErrorLength);
        return SM_NO_SOCKET;
    }
    return ConnectionEndpoint().ulState;
}

std::string C_SocketModule::LocalAddress() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_local.strAddress;
}

uint16_t C_SocketModule::LocalPort() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // When port 0 was asked for, the system picks one at the bind and the open socket has to be
    // asked for it. Without an open socket the stored port is reported.
    return m_local.socket.IsOpen() ? m_local.socket.LocalPort() : m_local.usPort;
}

uint32_t C_SocketModule::LocalState() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // For a server this is the listening side: it stays SOCKET_STATE_LISTENING while the accepted
    // peer is connected.
    return m_local.ulState;
}

bool C_SocketModule::IsWorkerRunning() const
{
    return m_worker.IsRunning();
}

bool C_SocketModule::IsReceiveRunning() const
{
    // The worker starts the receiver under this lock, hence the lock here. The mutex is not
    // recursive, so call this without holding it.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_receiver.IsRunning();
}
