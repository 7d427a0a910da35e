// A fake device of the RP1210 build for the framework tests: it records what
// the channels ask of it, answers with scripted results, and hands received
// messages to a connection's registered callback. The channel base creates
// and deletes it through the factory installed by Install().
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/rp1210/ProtocolBase.h"
#include "common/rp1210/ProtocolManager.h"
#include "device/rp1210/DeviceBase.h"
#include "platform/Event.h"
#include "rp1210/FleetbridgeApp.h"

namespace rp1210test {

class CFakeDevice : public CDeviceBase {
public:
    struct SConnection {
        uint32_t ulProtocolID;
        PROTOCOL_RX_CALLBACK pfnCallback;
        CProtocolBase* pChannel;
        bool bConnected;
    };

    // What every fake device of the test shares: the channel base deletes
    // the device, so the test looks at this record instead.
    struct SScript {
        uint32_t ulOpenResult = STATUS_NOERROR;
        uint32_t ulConnectResult = STATUS_NOERROR;
        uint32_t ulWriteResult = STATUS_NOERROR;
        bool bFactoryFails = false;
        int nCreated = 0;
        int nDeleted = 0;
        std::vector<std::string> vecCalls;  // "open None", "close", "connect 0x10102", "stopfilter 7", ...
        std::mutex lock;
        // A write waits for this while bHoldWrites is set.
        std::atomic<bool> bHoldWrites{false};
        plat::CEvent writeRelease{true, false};
        std::atomic<int> nWritesStarted{0};
        // The rates every channel runs at (0: autobaud not settled).
        std::atomic<uint32_t> ulCurrentRate{500000};
        std::atomic<uint32_t> ulCurrentDataPhaseRate{2000000};
        // Ioctls in detail: the answer of an id (unlisted: STATUS_NOERROR),
        // the milliseconds that ioctl 0x10101 reports, and what each ioctl
        // got: a SET_CONFIG entry as parameter and value, the byte array of
        // the address and connection ioctls (0x8009, 0x800A, 0x10008) as its
        // bytes.
        std::map<uint32_t, uint32_t> mapIoctlResults;
        uint32_t ulDeviceTimeMs = 0;
        struct SIoctl {
            uint32_t ulIoctlID;
            SCONFIG stConfig;
            std::vector<uint8_t> vecBytes;
        };
        std::vector<SIoctl> vecIoctls;

        // Back to the record of a fresh process: no results scripted, nothing
        // counted or recorded, writes neither held nor released.
        void Reset()
        {
            std::lock_guard<std::mutex> guard(lock);
            ulOpenResult = STATUS_NOERROR;
            ulConnectResult = STATUS_NOERROR;
            ulWriteResult = STATUS_NOERROR;
            bFactoryFails = false;
            nCreated = 0;
            nDeleted = 0;
            vecCalls.clear();
            bHoldWrites = false;
            writeRelease.Reset();
            nWritesStarted = 0;
            ulCurrentRate = 500000;
            ulCurrentDataPhaseRate = 2000000;
            mapIoctlResults.clear();
            ulDeviceTimeMs = 0;
            vecIoctls.clear();
        }
        void Record(const std::string& strCall)
        {
            std::lock_guard<std::mutex> guard(lock);
            vecCalls.push_back(strCall);
        }
        std::vector<std::string> Calls()
        {
            std::lock_guard<std::mutex> guard(lock);
            return vecCalls;
        }
        // The position of the first call, or -1.
        int IndexOf(const std::string& strCall)
        {
            std::lock_guard<std::mutex> guard(lock);
            for (size_t i = 0; i < vecCalls.size(); ++i) {
                if (vecCalls[i] == strCall) {
                    return static_cast<int>(i);
                }
            }
            return -1;
        }
    };

    static SScript& Script()
    {
        static SScript* s_pScript = new SScript();
        return *s_pScript;
    }
    static CFakeDevice* Current() { return static_cast<CFakeDevice*>(g_pDevice); }
    // The channel base creates its device through this factory from now on.
    static void Install()
    {
        CProtocolBase::SetDeviceFactory([](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* {
            return Script().bFactoryFails ? nullptr : new CFakeDevice();
        });
    }

    CFakeDevice() { ++Script().nCreated; }
    ~CFakeDevice() override { ++Script().nDeleted; }

    // Hands a message to every connection of the protocol id (as the receive
    // dispatch does); the data buffer leaves the spare bytes behind it.
    void Inject(uint32_t ulConnection, const PASSTHRU_MSG& stMsg)
    {
        std::vector<uint8_t> vecBuffer(stMsg.ulDataSize + DEVICE_RX_SPARE_BYTES);
        const uint8_t* pucData = stMsg.pucDataBuffer;
        for (uint32_t i = 0; i < stMsg.ulDataSize; ++i) {
            vecBuffer[i] = pucData[i];
        }
        PASSTHRU_MSG stCopy = stMsg;
        stCopy.pucDataBuffer = vecBuffer.data();
        stCopy.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
        const SConnection& connection = m_vecConnections.at(ulConnection - 1);
        connection.pfnCallback(&stCopy, connection.pChannel);
    }
    const std::vector<SConnection>& Connections() const { return m_vecConnections; }
    const std::vector<std::vector<uint8_t>>& Writes() const { return m_vecWrites; }
    const std::vector<uint32_t>& WriteFlags() const { return m_vecWriteFlags; }

    uint32_t vOpenDirect(SDISCOVERED_DEVICE*) override { return ERR_NOT_SUPPORTED; }
    uint32_t vOpenDevice(SDISCOVERED_DEVICE* pRecord) override
    {
        Script().Record("open " + std::to_string(pRecord->ulPortType) + " " + pRecord->szDevicePath);
        return Script().ulOpenResult;
    }
    uint32_t vCloseDevice() override
    {
        Script().Record("close");
        return STATUS_NOERROR;
    }
    uint32_t vConnectProtocol(uint32_t ulProtocolID, uint32_t, uint32_t, PROTOCOL_RX_CALLBACK pfnRxCallback,
                              CProtocolBase* pChannel, uint32_t* pulConnectionIndex, uint32_t) override
    {
        Script().Record("connect " + Hex(ulProtocolID));
        if (Script().ulConnectResult != STATUS_NOERROR) {
            return Script().ulConnectResult;
        }
        m_vecConnections.push_back(SConnection{ulProtocolID, pfnRxCallback, pChannel, true});
        *pulConnectionIndex = static_cast<uint32_t>(m_vecConnections.size());
        return STATUS_NOERROR;
    }
    uint32_t vDisconnectProtocol(uint32_t ulConnectionIndex) override
    {
        Script().Record("disconnect " + std::to_string(ulConnectionIndex));
        m_vecConnections.at(ulConnectionIndex - 1).bConnected = false;
        return STATUS_NOERROR;
    }
    uint32_t vWriteMsgs(uint32_t, PASSTHRU_MSG* pMsg, uint32_t*) override
    {
        ++Script().nWritesStarted;
        if (Script().bHoldWrites) {
            Script().writeRelease.Wait(plat::kInfinite);
        }
        const uint8_t* pucData = pMsg->pucDataBuffer;
        {
            std::lock_guard<std::mutex> guard(Script().lock);
            m_vecWrites.emplace_back(pucData, pucData + pMsg->ulDataSize);
            m_vecWriteFlags.push_back(pMsg->ulTxFlags);
        }
        return Script().ulWriteResult;
    }
    uint32_t vStartPeriodic(uint32_t, const PASSTHRU_MSG*, uint32_t, uint32_t* pulPeriodicID) override
    {
        *pulPeriodicID = ++m_ulNextPeriodicID;
        Script().Record("startperiodic " + std::to_string(*pulPeriodicID));
        return STATUS_NOERROR;
    }
    uint32_t vStopPeriodic(uint32_t, uint32_t ulPeriodicID) override
    {
        Script().Record("stopperiodic " + std::to_string(ulPeriodicID));
        return STATUS_NOERROR;
    }
    uint32_t vStartFilter(uint32_t, uint32_t, const PASSTHRU_MSG*, const PASSTHRU_MSG*, const PASSTHRU_MSG*,
                          uint32_t* pulFilterID) override
    {
        *pulFilterID = ++m_ulNextFilterID;
        Script().Record("startfilter " + std::to_string(*pulFilterID));
        return STATUS_NOERROR;
    }
    uint32_t vStopFilter(uint32_t, uint32_t ulFilterID, uint32_t) override
    {
        Script().Record("stopfilter " + std::to_string(ulFilterID));
        return STATUS_NOERROR;
    }
    uint32_t vIoctl(uint32_t, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        Script().Record("ioctl " + Hex(ulIoctlID));
        SScript& script = Script();
        std::lock_guard<std::mutex> guard(script.lock);
        SScript::SIoctl stSeen = {ulIoctlID, {}, {}};
        if (ulIoctlID == SET_CONFIG && pInput != nullptr) {
            stSeen.stConfig = *static_cast<const SCONFIG*>(pInput);
        } else if ((ulIoctlID == 0x8009 || ulIoctlID == 0x800A || ulIoctlID == 0x10008) && pInput != nullptr) {
            const auto* pArray = static_cast<const SBYTE_ARRAY*>(pInput);
            if (pArray->pucBytePtr != nullptr) {
                stSeen.vecBytes.assign(pArray->pucBytePtr, pArray->pucBytePtr + pArray->ulNumOfBytes);
            }
        }
        script.vecIoctls.push_back(stSeen);
        if (ulIoctlID == kDeviceTimeIoctl && pOutput != nullptr) {
            *static_cast<uint32_t*>(pOutput) = script.ulDeviceTimeMs;
        }
        const auto it = script.mapIoctlResults.find(ulIoctlID);
        return it == script.mapIoctlResults.end() ? static_cast<uint32_t>(STATUS_NOERROR) : it->second;
    }

    // ---- Not used by the framework --------------------------------------
    uint32_t vStartAllPassFilter(uint32_t, uint32_t) override { return ERR_NOT_SUPPORTED; }
    uint32_t vStopAllPassFilter(uint32_t) override { return ERR_NOT_SUPPORTED; }
    uint32_t vGetRevision(uint32_t, char*) override { return ERR_NOT_SUPPORTED; }
    uint32_t vGetSerialNum(uint32_t, char*) override { return ERR_NOT_SUPPORTED; }
    uint32_t vGetBrandID(uint32_t, char*) override { return ERR_NOT_SUPPORTED; }
    uint32_t vGetBLVersion(uint32_t, char*) override { return ERR_NOT_SUPPORTED; }
    uint32_t vGetHWVersion(uint32_t, char*) override { return ERR_NOT_SUPPORTED; }
    uint32_t vGetCRPStatus(uint32_t*) override { return ERR_NOT_SUPPORTED; }
    uint32_t vGetSelfTestErrorCode(uint32_t*, uint8_t*) override { return ERR_NOT_SUPPORTED; }
    uint32_t vGetSelfTestErrorDesc(uint32_t, char*) override { return ERR_NOT_SUPPORTED; }
    uint32_t vReset() override { return ERR_NOT_SUPPORTED; }
    uint32_t vSetSessionBluetoothDiscovery() override { return ERR_NOT_SUPPORTED; }
    uint32_t vEnableBluetoothDiscovery() override { return ERR_NOT_SUPPORTED; }
    uint32_t vDisableBluetoothDiscovery() override { return ERR_NOT_SUPPORTED; }
    uint32_t vWriteJWString(uint32_t, const char*) override { return ERR_NOT_SUPPORTED; }
    uint32_t vReadJWString(uint32_t, char*) override { return ERR_NOT_SUPPORTED; }
    uint32_t vStopAllPeriodic(uint32_t) override { return ERR_NOT_SUPPORTED; }
    uint32_t vStopAllFilter(uint32_t) override { return ERR_NOT_SUPPORTED; }
    uint32_t vProgrammingVoltage(uint32_t, uint32_t, uint32_t) override { return ERR_NOT_SUPPORTED; }
    bool vIsDeviceConnected(bool) override { return true; }
    bool vSetDataLogging(bool) override { return true; }
    bool vIsTrafficDetected(uint32_t, uint32_t) override { return false; }
    bool vIsEthernetLinkup(uint32_t) override { return false; }
    uint32_t vIoctl10004() override { return ERR_NOT_SUPPORTED; }
    uint32_t vIoctl10005() override { return ERR_NOT_SUPPORTED; }
    uint32_t vPingBT(bool) override { return ERR_NOT_SUPPORTED; }
    uint32_t vBTDiscovery(bool) override { return ERR_NOT_SUPPORTED; }
    uint32_t vQFMSetting(bool) override { return ERR_NOT_SUPPORTED; }
    uint32_t vStartPeriodicVoltage(uint32_t, PERIODIC_VOLTAGE_CALLBACK, uint32_t*) override
    {
        return ERR_NOT_SUPPORTED;
    }
    uint32_t vStopPeriodicVoltage(uint32_t) override { return ERR_NOT_SUPPORTED; }
    uint32_t vDataStorage(uint32_t, uint32_t*, uint32_t) override { return ERR_NOT_SUPPORTED; }
    void vLog(const char*, uint32_t, const char*, ...) override {}
    bool vCanReadChannel(uint32_t) override { return true; }
    uint32_t vGetCurrentRate(uint32_t) const override { return Script().ulCurrentRate; }
    uint32_t vGetCurrentDataPhaseRate(uint32_t) const override { return Script().ulCurrentDataPhaseRate; }
    uint32_t vDiscoverDevices(int32_t, uint32_t, std::vector<SDISCOVERED_DEVICE>&) override
    {
        return ERR_NOT_SUPPORTED;
    }

    static std::string Hex(uint32_t ulValue)
    {
        char szText[16];
        std::snprintf(szText, sizeof(szText), "0x%X", ulValue);
        return szText;
    }

private:
    std::vector<SConnection> m_vecConnections;
    static constexpr uint32_t kDeviceTimeIoctl = 0x10101;  // the adapter's time in milliseconds

    std::vector<std::vector<uint8_t>> m_vecWrites;
    std::vector<uint32_t> m_vecWriteFlags;
    uint32_t m_ulNextPeriodicID = 0;
    uint32_t m_ulNextFilterID = 0;
};

// Enters a connected channel (which the manager then deletes) into the
// client table as a connect does, in the lowest free slot; its client id.
inline int16_t EnterClient(CProtocolBase* pChannel, uint32_t ulProtocolID, const char* pszProtocol)
{
    const uint32_t ulClient = g_ProtocolManager.FindFreeChannel();
    g_ProtocolManager.m_pProtocolObj[ulClient] = pChannel;
    g_ProtocolManager.m_lProtocolID[ulClient] = static_cast<int32_t>(ulProtocolID);
    theApp.m_ulClientProtocol[ulClient] = ulProtocolID;
    std::snprintf(theApp.m_szClientProtocol[ulClient], RP1210_CLIENT_PROTOCOL_SIZE, "%s", pszProtocol);
    theApp.m_ulClientCount = theApp.m_ulClientCount.load() + 1;
    return static_cast<int16_t>(ulClient);
}

// The fixture of the tests that run against the fake: every test starts from
// a clean record with the fake's factory installed, and no write is left
// held behind it.
class CFakeDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFakeDevice::Script().Reset();
        CFakeDevice::Install();
    }
    void TearDown() override { CFakeDevice::Script().writeRelease.Set(); }
};

}  // namespace rp1210test
