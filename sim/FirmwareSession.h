// One opened adapter port: the firmware's command channel on an ephemeral
// TCP port. One host connection is served at a time; when it ends the
// registration and the servers go, and the next connection is accepted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Socket.h"
#include "platform/Thread.h"
#include "sim/AdapterSim.h"
#include "sim/CommandFrameParser.h"
#include "sim/Firmware.h"

namespace kvxsim {

class CHostLink;
class CSimCore;

class CFirmwareSession {
public:
    CFirmwareSession(CSimCore& core, size_t nAdapter, uint32_t ulSerial, const SAdapterConfig& config,
                     const std::map<uint8_t, uint32_t>& mapAnalog);
    ~CFirmwareSession();  // Close()
    CFirmwareSession(const CFirmwareSession&) = delete;
    CFirmwareSession& operator=(const CFirmwareSession&) = delete;

    // Listens on an ephemeral port and starts serving; the port or 0.
    uint16_t Open();
    // Stops listening, ends the host connection and joins the thread. With
    // bLetHostFinish the connection is first served until the host ends it
    // (or it is quiet for a while), so that what the host sent before it
    // asked for the close is still handled.
    void Close(bool bLetHostFinish = false);

    size_t Adapter() const { return m_nAdapter; }
    uint32_t Serial() const { return m_ulSerial; }
    uint16_t Port() const { return m_usPort; }
    // The running number of the current host connection; 0 when none.
    uint32_t ConnectionNumber() const;
    std::shared_ptr<CHostLink> Link() const;
    bool DropConnection();
    uint8_t ClientId() const;
    std::vector<SServerInfo> Servers() const;
    void SetAnalogValue(uint8_t ucPin, uint32_t ulValue);

private:
    void Run();
    void Serve(const std::shared_ptr<CHostLink>& pLink);
    void HandleMessage(const std::shared_ptr<CHostLink>& pLink, const SHostMessage& message);

    CSimCore& m_core;
    size_t m_nAdapter;
    uint32_t m_ulSerial;
    plat::CTcpSocket m_listener;
    uint16_t m_usPort = 0;
    plat::CThread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFinishing{false};  // no new connection; serve until the host is quiet, m_llFinishBy at most
    std::atomic<int64_t> m_llFinishBy{0};

    mutable std::mutex m_mutex;  // firmware state and the current link
    CFirmware m_firmware;
    std::shared_ptr<CHostLink> m_pLink;
};

}  // namespace kvxsim
