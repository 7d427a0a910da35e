// C_SocketModule: one TCP connection of a vehicle-Ethernet logical channel on
// the PC side of the adapter's network interface. The socket is bound to the
// interface's own address; a worker thread connects (client) or listens and
// accepts one peer (server), a receive thread hands every received block to
// the callback, Send writes, Un_Initialize shuts down. The module must stay in
// place while its threads run: it can be neither copied nor moved, and its
// holder keeps it by pointer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/NetSocket.h"
#include "platform/Thread.h"

class C_SocketModule;

// Events of the callback.
enum : uint32_t {
    SOCKET_EVENT_DATA = 1,     // a block of received data
    SOCKET_EVENT_FAILURE = 2,  // one byte: SOCKET_FAIL_*
};
// The byte of a failure event.
enum : uint8_t {
    SOCKET_FAIL_RECEIVE = 1,  // receive failed or the peer closed
    SOCKET_FAIL_CONNECT = 2,  // connect failed or timed out
    SOCKET_FAIL_LISTEN = 13,  // listen or accept failed
};
// Endpoint states.
enum : uint32_t {
    SOCKET_STATE_BOUND = 1,
    SOCKET_STATE_CONNECTED = 3,
    SOCKET_STATE_LISTENING = 4,
    SOCKET_STATE_CLOSED = 10,
};
// Roles.
enum : uint32_t { SOCKET_ROLE_NONE = 0, SOCKET_ROLE_CLIENT = 1, SOCKET_ROLE_SERVER = 2 };
// Results.
enum : uint32_t {
    SM_OK = 0,
    SM_BAD_ARGUMENTS = 1,
    SM_NO_SOCKET = 2,
    SM_NO_ADAPTER_ADDRESS = 3,
    SM_SOCKET_FAILED = 6,
    SM_CONNECT_FAILED = 7,
    SM_CONNECT_REFUSED = 8,
    SM_BIND_FAILED = 11,
    SM_THREAD_FAILED = 12,
    SM_LISTEN_FAILED = 13,
    SM_ACCEPT_FAILED = 14,
    SM_SEND_FAILED = 15,
};

// Called on the module's threads; pData is valid during the call only.
using SOCKET_CALLBACK = void (*)(void* pUserData, C_SocketModule* pModule, uint32_t ulEvent, const uint8_t* pData,
                                 uint32_t ulLength);

struct SOCKET_ENDPOINT {
    static constexpr size_t kAddressSize = 65;
    static constexpr uint32_t kUnset = 2;  // IPv6 field before Initialize

    plat::CNetSocket socket;
    uint32_t ulTTL = 128;
    uint16_t usPort = 0;
    uint32_t ulIPv6 = kUnset;
    std::string strAddress;
    std::string strScope;  // the interface of a link-local address
    uint32_t ulState = SOCKET_STATE_CLOSED;
};

class C_SocketModule {
public:
    static constexpr uint16_t kInitialLocalPort = 33;
    static constexpr uint32_t kConnectTimeoutMs = 5000;
    static constexpr uint32_t kReceiveBlock = 1500;
    // Creating and binding the socket is tried this often, kBindPauseMs apart.
    static constexpr uint32_t kBindTries = 10;
    static constexpr uint32_t kBindPauseMs = 200;
    // The threads look at their stop request this often.
    static constexpr uint32_t kPollMs = 100;

    C_SocketModule();
    virtual ~C_SocketModule();
    C_SocketModule(const C_SocketModule&) = delete;
    C_SocketModule& operator=(const C_SocketModule&) = delete;

    // ulType SOCKET_ROLE_CLIENT or SOCKET_ROLE_SERVER; ulIPVersion 0 IPv4,
    // 1 IPv6. The error text (and its length) of a failure goes to
    // pszError / *pulErrorLength when given.
    uint32_t Initialize(uint32_t ulType, const std::string& strInterface, uint32_t ulIPVersion,
                        const std::string& strRemoteAddress, uint16_t usRemotePort, uint16_t usLocalPort,
                        SOCKET_CALLBACK pfnCallback, void* pUserData, char* pszError, uint32_t* pulErrorLength);
    uint32_t Send(const uint8_t* pData, uint32_t ulLength, char* pszError, uint32_t* pulErrorLength);
    // Shuts the connection down and waits for both threads.
    uint32_t Un_Initialize();
    // The state of the connection's endpoint (the local one of a client, the
    // peer of a server); SM_NO_SOCKET with "Invalid Socket" without a role.
    uint32_t GetState(char* pszError, uint32_t* pulErrorLength);

    uint32_t Role() const { return m_ulRole; }
    void* UserData() const { return m_pUserData; }
    // The local endpoint's address text and port (for tests and logs).
    std::string LocalAddress() const;
    uint16_t LocalPort() const;
    // The state of the local endpoint (a server's listening socket).
    uint32_t LocalState() const;
    bool IsWorkerRunning() const;
    bool IsReceiveRunning() const;

private:
    uint32_t CreateBoundSocket(SOCKET_ENDPOINT& endpoint);
    uint32_t Connect();
    void ConnectThread(plat::CThread& self);
    void ReceiveThread(plat::CThread& self);
    void CloseEndpoint(SOCKET_ENDPOINT& endpoint);
    void Notify(uint32_t ulEvent, const uint8_t* pData, uint32_t ulLength);
    SOCKET_ENDPOINT& ConnectionEndpoint() { return m_ulRole == SOCKET_ROLE_SERVER ? m_peer : m_local; }

    uint32_t m_ulRole = SOCKET_ROLE_NONE;
    SOCKET_ENDPOINT m_local;
    SOCKET_ENDPOINT m_peer;
    std::string m_strRemoteAddress;
    uint16_t m_usRemotePort = 0;
    SOCKET_CALLBACK m_pfnCallback = nullptr;
    void* m_pUserData = nullptr;
    // Guards the endpoints' states and sockets between the caller's thread
    // (Send, GetState, Un_Initialize) and the module's threads.
    mutable std::mutex m_lock;
    plat::CThread m_worker;
    plat::CThread m_receiver;
};
