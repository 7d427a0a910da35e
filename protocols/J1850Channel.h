// CJ1850Channel: what the two J1850 channel classes, CJ1850VPW and
// CJ1850PWM, do alike. A J1850 channel connects one link of the J1962
// connector at one of the link's bit rates, keeps a small parameter table
// whose every accepted value goes to the adapter, checks each message on
// every way in and out with its class's rule, and queues what its receive
// callback takes. The adapter adds and checks the CRC; the messages carry
// header and data only.
//
// The receive callbacks run on the device's receive thread, behind the gate
// of CRxGatedChannel: the data rate, the loopback flag, the filter table and
// the rings are handed over and read under m_rxGate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "protocols/J1850Rules.h"
#include "protocols/RxGatedChannel.h"

// One configuration parameter of a J1850 class: its check, and where the
// class keeps it (both called under m_rxGate).
template <class TChannel>
struct SJ1850ParamRow {
    uint32_t ulParameter;
    uint32_t (*pfnCheck)(uint32_t ulValue);
    void (TChannel::*pfnStoreLocked)(uint32_t ulValue);
    uint32_t (TChannel::*pfnLoadLocked)() const;
};

class CJ1850Channel : public CRxGatedChannel {
public:
    ~CJ1850Channel() override = default;

    // ---- The channel interface -------------------------------------------
    // Checks the connector, the pins and the rate of the class's link, then
    // connects with the protocol id, the flags and the rate unchanged.
    uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                      PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor) override;
    // The rest of the interface is the gated channel's, with the hooks below;
    // the interface's write also needs TxFlags 0 in every message.
    using CProtocolBase::vIoctl;
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput) override;

    // ---- Added operations of the physical channel ---------------------------
    // Without the TxFlags test.
    using CRxGatedChannel::vWriteMsgs;
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vStartPeriodicMsgs(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval);

    // The class's check of a message to send.
    virtual bool IsMsgValid(const PASSTHRU_MSG* pMsg) = 0;

    virtual uint32_t GetConfig(SCONFIG_LIST* pList) = 0;
    virtual uint32_t SetConfig(SCONFIG_LIST* pList) = 0;

    // The rate that GET_CONFIG DATA_RATE answers.
    uint32_t GetDataRate();

protected:
    // pszSource names the class in its trace lines and in front of its
    // last-error texts; ulProtocolID is the id of its messages.
    CJ1850Channel(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, const char* pszSource, uint32_t ulProtocolID,
                  const SJ1850Link& stLink, PROTOCOL_RX_CALLBACK pfnRxCallback);

    // ---- The rules a class changes ----------------------------------------------
    // Under m_rxGate, once a connection stands: the class's own connect values.
    virtual void KeepConnectValuesLocked() {}
    // The size of a filter's mask or pattern, checked with their TxFlags.
    virtual bool IsFilterMsgSize(uint32_t ulDataSize) const
    {
        (void)ulDataSize;
        return true;
    }
    // ---- The hooks of the logged operations ------------------------------------
    const char* TraceSource() const override { return m_pszSource; }
    // ERR_MSG_PROTOCOL_ID or ERR_INVALID_MSG; the interface's write also
    // needs TxFlags 0.
    uint32_t CheckTxBatch(const char* pszFunction, const PASSTHRU_MSG* pMsgs, const uint32_t* pulNumMsgs,
                          bool bPhysicalForm) override;
    uint32_t CheckPeriodicTx(const char* pszFunction, const PASSTHRU_MSG* pMsg, bool bPhysicalForm) override;
    const char* FlowControlRefusalWord() const override { return m_pszSource; }
    bool IsFilterTxValid(const PASSTHRU_MSG& stMask, const PASSTHRU_MSG& stPattern) const override;
    // The class's own ioctls beside the configuration and clear ioctls: true
    // with *pulResult when the id is one of them.
    virtual bool RunClassIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t* pulResult) = 0;

    // ---- Configuration ----------------------------------------------------------
    uint32_t LoadDataRateLocked() const { return m_ulBaudRate; }
    void StoreDataRateLocked(uint32_t ulValue) { m_ulBaudRate = ulValue; }
    uint32_t LoadLoopbackLocked() const { return m_ucLoopback != 0 ? 1 : 0; }
    void StoreLoopbackLocked(uint32_t ulValue) { m_ucLoopback = ulValue != 0 ? 1 : 0; }

    template <class TChannel, size_t N>
    static const SJ1850ParamRow<TChannel>* FindParamRow(const SJ1850ParamRow<TChannel> (&aRows)[N],
                                                        uint32_t ulParameter)
    {
        for (const SJ1850ParamRow<TChannel>& row : aRows) {
            if (row.ulParameter == ulParameter) {
                return &row;
            }
        }
        return nullptr;
    }
    // SET_CONFIG: each entry is checked, handed to the adapter and kept only
    // when the adapter took it, so that GET_CONFIG tells what the adapter uses.
    template <class TChannel, size_t N>
    uint32_t SetConfigRows(TChannel* pChannel, const SJ1850ParamRow<TChannel> (&aRows)[N], SCONFIG_LIST* pList)
    {
        return ForEachConfig(pList, m_pszSource, [&](SCONFIG& stConfig) {
            LogSetConfigEntry(stConfig);
            const SJ1850ParamRow<TChannel>* pRow = FindParamRow(aRows, stConfig.ulParameter);
            if (pRow == nullptr) {
                return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
            }
            uint32_t ulResult = pRow->pfnCheck(stConfig.ulValue);
            if (ulResult == STATUS_NOERROR) {
                ulResult = SendConfig(&stConfig, m_pszSource);
            }
            if (ulResult == STATUS_NOERROR) {
                std::lock_guard<std::mutex> gate(m_rxGate);
                (pChannel->*pRow->pfnStoreLocked)(stConfig.ulValue);
            }
            return ulResult;
        });
    }
    template <class TChannel, size_t N>
    uint32_t GetConfigRows(const TChannel* pChannel, const SJ1850ParamRow<TChannel> (&aRows)[N], SCONFIG_LIST* pList)
    {
        return ForEachConfig(pList, m_pszSource, [&](SCONFIG& stConfig) {
            const SJ1850ParamRow<TChannel>* pRow = FindParamRow(aRows, stConfig.ulParameter);
            if (pRow == nullptr) {
                return static_cast<uint32_t>(ERR_NOT_SUPPORTED);
            }
            {
                std::lock_guard<std::mutex> gate(m_rxGate);
                stConfig.ulValue = (pChannel->*pRow->pfnLoadLocked)();
            }
            LogGetConfigEntry(stConfig);
            return static_cast<uint32_t>(STATUS_NOERROR);
        });
    }
    // The setters of the RP1210 form: check, then keep, without the adapter.
    template <class TChannel, size_t N>
    uint32_t SetParamRow(TChannel* pChannel, const SJ1850ParamRow<TChannel> (&aRows)[N], uint32_t ulParameter,
                         uint32_t ulValue)
    {
        const SJ1850ParamRow<TChannel>* pRow = FindParamRow(aRows, ulParameter);
        if (pRow == nullptr) {
            return ERR_NOT_SUPPORTED;
        }
        const uint32_t ulResult = pRow->pfnCheck(ulValue);
        if (ulResult == STATUS_NOERROR) {
            std::lock_guard<std::mutex> gate(m_rxGate);
            (pChannel->*pRow->pfnStoreLocked)(ulValue);
        }
        return ulResult;
    }
    void LogSetConfigEntry(const SCONFIG& stConfig) const;
    void LogGetConfigEntry(const SCONFIG& stConfig) const;

    // ---- Receiving (under m_rxGate) -------------------------------------------
    // Writes the message into the receive ring.
    void QueueLocked(PASSTHRU_MSG* pMsg);
    // An echo of a sent message, queued only with loopback on: true when the
    // message was one.
    bool TakeEchoLocked(PASSTHRU_MSG* pMsg, const char* pszSource, const char* pszFunction);
    // Any other message: queued when the channel has filters, bValid holds
    // and the filters pass it.
    void QueueFilteredLocked(PASSTHRU_MSG* pMsg, bool bValid);

    // An ioctl that the device carries out on the channel's connection.
    uint32_t DeviceIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
    {
        return CProtocolBase::vIoctl(ulIoctlID, pInput, pOutput);
    }

    const char* const m_pszSource;
    const uint32_t m_ulClassProtocolID;
    const SJ1850Link& m_stLink;
    const PROTOCOL_RX_CALLBACK m_pfnRxCallback;
};
