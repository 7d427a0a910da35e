// The control channel: the TCP connection to the local router (127.0.0.1,
// port 7501 unless the setting KVX_ROUTER_PORT says otherwise) and its read
// thread, which hands the router's replies to the waiting caller.
//
// The discovery reply and its event are process-wide; an open or close reply
// goes through the connection's own reply event and status fields. A new
// connection (Open) gets a new reply event and a new read thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class IDeviceLog;
class CTraceLogFile;
namespace plat {
class CThread;
}

// States of the read thread.
enum : uint32_t {
    READ_THREAD_RUNNING = 0,
    READ_THREAD_STOP = 1,
    READ_THREAD_DEAD = 2,
};

class CControlChannel {
public:
    static constexpr uint16_t kDefaultServerPort = 7501;  // DEVICE_SERVER_PORT
    static constexpr size_t kReadThreadStackSize = 16384;
    static constexpr uint32_t kReadThreadStopWaitMs = 1000;
    static constexpr uint32_t kLengthPolls = 50;
    static constexpr uint32_t kBodyPolls = 500;

    enum class EOpenResult { Ok, Socket, Connect, Thread };

    // The device whose vLog the read thread writes through.
    explicit CControlChannel(IDeviceLog* pLogOwner);
    ~CControlChannel();
    CControlChannel(const CControlChannel&) = delete;
    CControlChannel& operator=(const CControlChannel&) = delete;

    // The router's port: KVX_ROUTER_PORT, else 7501.
    static uint16_t ServerPort();

    // Creates the reply event and the socket, connects, starts the read
    // thread (state dead until a request is sent) and resets the discovery
    // event. A failure leaves nothing open.
    EOpenResult Open();
    bool IsOpen() const;
    // Sends the whole frame; answers the bytes that went out (fewer than the
    // frame's on failure).
    size_t Send(const std::vector<uint8_t>& vecFrame);

    uint32_t ReadThreadState() const;
    // A request has been sent: the read thread counts as running.
    void SetReadThreadRunning();

    // Open and close replies.
    void ResetReply();  // resets the event and clears the status
    // True when a reply came within the time; false at once when the router
    // has closed the connection.
    bool WaitReply(uint32_t ulTimeoutMs);
    uint8_t DeviceOpenStatus() const;
    uint16_t CommandPort() const;

    // Ends the read thread when it runs: shuts the socket down, asks it to
    // stop and waits at most 1000 ms. The four trace lines ("<prefix>
    // dying", "... dying delay", "... dying forced", "... dead") go straight
    // to the trace logger under the given file and function texts.
    void StopReadThread(CTraceLogFile* pTraceLog, const char* pszFile, const char* pszFunction, const char* pszPrefix);
    // Stops the read thread without trace lines, shuts down and closes the
    // socket and drops the reply event.
    void Close();

    // ---- The process-wide discovery reply -------------------------------
    // The event starts signalled (as each device's constructor creates it).
    static void InitDiscoveryEvent();
    static void ResetDiscoveryEvent();
    static bool WaitDiscoveryReply(uint32_t ulTimeoutMs);
    // The held 0x10 frame (type, length, status, records, sum); empty when none.
    static std::vector<uint8_t> HeldDiscoveryReply();
    static void ReleaseDiscoveryReply();

    struct SReadContext;  // shared with the read thread

private:
    static void ReadThread(std::shared_ptr<SReadContext> pContext);
    void EndThread(uint32_t ulWaitMs, bool* pbForced);

    IDeviceLog* m_pLogOwner;
    std::shared_ptr<SReadContext> m_pContext;
    std::unique_ptr<plat::CThread> m_pThread;
};
