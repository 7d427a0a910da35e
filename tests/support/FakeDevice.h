// CFakeDevice: a recording stand-in for the device, for the channel framework's
// tests. Every slot records its call (name, 32-bit arguments, copies of the
// messages it was given) and answers what the test set for that name (0 by
// default). A call can be delayed, blocked until the test releases it, or
// handed to a hook that answers in its place. Filter and periodic slots are
// handed out like the adapter does: the lowest free slot from 0.
//
// Header-only so that every test program can include it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceBase.h"

namespace kvxtest {

// A message as the fake saw it: the nine fields (pointer cleared) and the data.
struct SRecordedMsg {
    // The message's header fields as given, ulDataSize included. Because the pointer is cleared, a
    // test reads the bytes from vecData. If a message claims 5 bytes but has a null buffer,
    // stMsg.ulDataSize stays 5 while vecData is empty.
    PASSTHRU_MSG stMsg{};
    std::vector<uint8_t> vecData;

    // Takes a deep copy, so the record stays valid after the caller reuses or frees its message
    // and buffer. A null pMsg gives a value-initialised record, which on its own looks like an
    // empty message; SDeviceCall::bMsgPresent tells the two apart.
    static SRecordedMsg From(const PASSTHRU_MSG* pMsg)
    {
        SRecordedMsg rec;
        if (pMsg != nullptr) {
            rec.stMsg = *pMsg;
            // The copied pointer still refers to the caller's buffer, so it must not outlive this
            // call inside the record.
            rec.stMsg.pucDataBuffer = nullptr;
            if (pMsg->pucDataBuffer != nullptr && pMsg->ulDataSize > 0) {
                rec.vecData.assign(pMsg->pucDataBuffer, pMsg->pucDataBuffer + pMsg->ulDataSize);
            }
        }
        return rec;
    }
};

// One slot call. Begin fills the name, arguments and messages, Finish sets the result and appends
// it to the log. A hook gets it by reference in between, so its changes to the arguments or
// messages are recorded too.
struct SDeviceCall {
    std::string strName;                // the slot's name, e.g. "vStartFilter"
    std::vector<uint32_t> vecArgs;      // the 32-bit arguments in order
    std::vector<SRecordedMsg> vecMsgs;  // the messages given (null ones recorded empty)
    // Tells a null message pointer from an empty message, by position. For vStartFilter the order
    // is mask, pattern, flow control, so a filter without flow control gives {true, true, false}.
    bool bMsgPresent[3] = {false, false, false};
    uint32_t ulResult = 0;  // what the fake answered
};

// One formatted vLog line. These are kept apart from the recorded calls.
struct SDeviceLogLine {
    std::string strFunction;
    uint32_t ulLevel;
    std::string strText;
};

class CFakeDevice : public CDeviceBase {
public:
    // A hook answers in place of the fake's default (it runs without the
    // fake's lock held, on the caller's thread) and may fill out-arguments
    // through the call's pointers; it sees the recorded call.
    using Hook = std::function<uint32_t(SDeviceCall& call)>;

    CFakeDevice() : CDeviceBase(nullptr, nullptr) {}
    // Lifts every block, so that a call still waiting in Finish wakes now and not at the end of
    // its maximum wait.
    ~CFakeDevice() override { ReleaseAll(); }

    // ---- Test controls ------------------------------------------------------
    void SetResult(const std::string& strName, uint32_t ulResult)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The answer stays in force for every later call of the name until it is set again. For a
        // bool slot it takes precedence over SetBoolResult, since Finish uses the bool value only
        // as its default.
        m_mapResults[strName] = ulResult;
    }
    // For the bool slots (vIsDeviceConnected, vIsEthernetLinkup, ...).
    void SetBoolResult(const std::string& strName, bool bResult)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_mapBoolResults[strName] = bResult;
    }
    void SetHook(const std::string& strName, Hook fnHook)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Replaces an earlier hook of the name. An empty Hook switches hooking off again, because
        // Finish tests the function before calling it. A call that is already running its hook
        // keeps its own copy.
        m_mapHooks[strName] = std::move(fnHook);
    }
    void SetDelay(const std::string& strName, uint32_t ulMilliseconds)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The delay comes on top of a block: a call held for 200 ms with a delay of 50 ms takes at
        // least 250 ms. Setting 0 turns the delay off.
        m_mapDelays[strName] = ulMilliseconds;
    }
    // Calls of the name wait (at most ulMaxWaitMs each) until Unblock.
    void Block(const std::string& strName, uint32_t ulMaxWaitMs = 10000)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Only calls that reach the check in Finish after this are held. When the maximum wait
        // runs out, the call goes on and answers normally; the timeout is not reported as an
        // error.
        m_mapBlocked[strName] = ulMaxWaitMs;
    }
    void Unblock(const std::string& strName)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_mapBlocked.erase(strName);
        }
        // Waiters for different names and for call counts share one condition variable, so all
        // must be woken and each checks its own predicate.
        m_cond.notify_all();
    }
    void ReleaseAll()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_mapBlocked.clear();
        }
        m_cond.notify_all();
    }
    // Waits until at least ulCount calls of the name have begun (bounded).
    bool WaitForCalls(const std::string& strName, size_t ulCount, uint32_t ulTimeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(ulTimeoutMs),
                               [&] { return EnteredLocked(strName) >= ulCount; });
    }
    // The out-value that the next call of the name hands out (slot number,
    // connection index), in place of the automatic one.
    void QueueOutValue(const std::string& strName, uint32_t ulValue)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Values are handed out first in, first out, one for each successful call that has
        // somewhere to put it. Only vConnectProtocol, vStartPeriodic and vStartFilter read this
        // queue; values queued under another name stay unused.
        m_mapOutValues[strName].push_back(ulValue);
    }

    // Returns a copy of the finished calls, so the test can walk it while other threads go on
    // calling. The order is that of completion: if A begins and is blocked while B runs through, B
    // is listed before A.
    std::vector<SDeviceCall> Calls() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_vecCalls;
    }
    std::vector<SDeviceCall> CallsOf(const std::string& strName) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<SDeviceCall> vec;
        for (const auto& call : m_vecCalls) {
            if (call.strName == strName)
                vec.push_back(call);
        }
        return vec;
    }
    // Counts finished calls only. While a call is blocked, WaitForCalls already counts it and this
    // does not.
    size_t CountOf(const std::string& strName) const { return CallsOf(strName).size(); }
    std::vector<SDeviceLogLine> LogLines() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_vecLog;
    }
    // Resets the records only. Results, hooks, delays, blocks, queued out-values, active slots and
    // the next connection number stay as they are. A call in progress is still appended when it
    // finishes, although its entry count has been wiped.
    void ClearCalls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_vecCalls.clear();
        m_mapEntered.clear();
        m_vecLog.clear();
    }
    // Device filter and periodic slots currently handed out.
    std::set<uint32_t> ActiveFilterSlots() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_setFilters;
    }
    std::set<uint32_t> ActivePeriodicSlots() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_setPeriodics;
    }
    // What vConnectProtocol registered, so that a test can play the receive
    // dispatch.
    PROTOCOL_RX_CALLBACK RxCallback() const { return m_pfnRxCallback; }
    CProtocolBase* RxChannel() const { return m_pRxChannel; }

    // ---- Slots -------------------------------------------------------------
    uint32_t vOpenDevice(SDISCOVERED_DEVICE* pDevice) override
    {
        SDeviceCall call = Begin("vOpenDevice", {}, {});
        // Both overloads are recorded under the same name, and so share results, hooks and blocks.
        // The first argument tells them apart: 0 here, 1 for the request form.
        call.vecArgs.push_back(0);  // form: discovered record
        (void)pDevice;
        return Finish(call);
    }
    uint32_t vOpenDevice(SOPEN_DEVICE_REQUEST* pRequest) override
    {
        SDeviceCall call = Begin("vOpenDevice", {1}, {});  // form: by name
        (void)pRequest;
        return Finish(call);
    }
    uint32_t vCloseDevice() override { return Finish(Begin("vCloseDevice", {}, {})); }
    uint32_t vConnectProtocol(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulConnector,
                              uint32_t ulNumOfResources, uint32_t* pulResourceList, PROTOCOL_RX_CALLBACK pfnRxCallback,
                              CProtocolBase* pChannel, uint32_t* pulConnectionIndex, void* pvDescriptor) override
    {
        // The five fixed arguments come first and the resources follow from index 5. With two
        // resources 6 and 14 the list has seven entries, ending in 6, 14. A null list adds none,
        // though the count given is still recorded.
        std::vector<uint32_t> vecArgs{ulProtocolID, ulFlags, ulBaudRate, ulConnector, ulNumOfResources};
        for (uint32_t i = 0; pulResourceList != nullptr && i < ulNumOfResources; ++i) {
            vecArgs.push_back(pulResourceList[i]);
        }
        SDeviceCall call = Begin("vConnectProtocol", vecArgs, {});
        (void)pvDescriptor;
        uint32_t ulResult = Finish(call);
        // Registration follows Finish, so a failed connect leaves the earlier callback and channel
        // in place, and a hook on this name still sees the earlier ones. Each successful connect
        // replaces the pair.
        if (ulResult == STATUS_NOERROR) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_pfnRxCallback = pfnRxCallback;
            m_pRxChannel = pChannel;
            // The automatic number is used up even when a queued value replaces it. With 9 queued
            // before the first connect, that connect returns 9 and the next one returns 2, not 1.
            if (pulConnectionIndex != nullptr) {
                *pulConnectionIndex = TakeOutValue("vConnectProtocol", m_ulNextConnection++);
            }
        }
        return ulResult;
    }
    uint32_t vStartAllPassFilter(uint32_t ulIndex, uint32_t ulFlags) override
    {
        return Finish(Begin("vStartAllPassFilter", {ulIndex, ulFlags}, {}));
    }
    uint32_t vStopAllPassFilter(uint32_t ulIndex) override
    {
        return Finish(Begin("vStopAllPassFilter", {ulIndex}, {}));
    }
    uint32_t vDisconnectProtocol(uint32_t ulIndex) override
    {
        return Finish(Begin("vDisconnectProtocol", {ulIndex}, {}));
    }
    uint32_t vGetRevision(uint32_t ulDeviceID, char* pszFw, char* pszLib, char* pszApi) override
    {
        uint32_t ulResult = Finish(Begin("vGetRevision", {ulDeviceID}, {}));
        // The texts are written after Finish, so on success they replace whatever a hook put in
        // the same buffers. On an error the caller's buffers are left untouched.
        if (ulResult == STATUS_NOERROR) {
            CopyText(pszFw, "1.0.0", DEVICE_TEXT_SIZE);
            CopyText(pszLib, "5.0.0", DEVICE_TEXT_SIZE);
            CopyText(pszApi, "05.00", DEVICE_TEXT_SIZE);
        }
        return ulResult;
    }
    uint32_t vGetSerialNum(uint32_t ulDeviceID, char* pszText) override
    {
        return FinishText(Begin("vGetSerialNum", {ulDeviceID}, {}), pszText, "FAKE0001", DEVICE_TEXT_SIZE);
    }
    uint32_t vGetBrandID(uint32_t ulDeviceID, char* pszText) override
    {
        return FinishText(Begin("vGetBrandID", {ulDeviceID}, {}), pszText, "FAKE", DEVICE_BRAND_ID_SIZE);
    }
    uint32_t vGetBLVersion(uint32_t ulDeviceID, char* pszText) override
    {
        return FinishText(Begin("vGetBLVersion", {ulDeviceID}, {}), pszText, "1.0", DEVICE_TEXT_SIZE);
    }
    uint32_t vGetHWVersion(uint32_t ulDeviceID, char* pszText) override
    {
        return FinishText(Begin("vGetHWVersion", {ulDeviceID}, {}), pszText, "1.0", DEVICE_TEXT_SIZE);
    }
    uint32_t vGetCRPStatus(uint32_t* pulLevel) override
    {
        uint32_t ulResult = Finish(Begin("vGetCRPStatus", {}, {}));
        if (ulResult == STATUS_NOERROR && pulLevel != nullptr)
            *pulLevel = 0;
        return ulResult;
    }
    uint32_t vGetSelfTestErrorCode(uint32_t* pulCount, uint8_t* pucCodes) override
    {
        uint32_t ulResult = Finish(Begin("vGetSelfTestErrorCode", {}, {}));
        (void)pucCodes;
        if (ulResult == STATUS_NOERROR && pulCount != nullptr)
            *pulCount = 0;
        return ulResult;
    }
    uint32_t vGetSelfTestErrorDesc(uint32_t ulCode, char* pszText) override
    {
        return FinishText(Begin("vGetSelfTestErrorDesc", {ulCode}, {}), pszText, "", DEVICE_TEXT_SIZE);
    }
    uint32_t vReset() override { return Finish(Begin("vReset", {}, {})); }
    uint32_t vSetSessionBluetoothDiscovery() override { return Finish(Begin("vSetSessionBluetoothDiscovery", {}, {})); }
    uint32_t vEnableBluetoothDiscovery() override { return Finish(Begin("vEnableBluetoothDiscovery", {}, {})); }
    uint32_t vDisableBluetoothDiscovery() override { return Finish(Begin("vDisableBluetoothDiscovery", {}, {})); }
    uint32_t vWriteJWString(uint32_t ulDeviceID, const char* pszText) override
    {
        (void)pszText;
        return Finish(Begin("vWriteJWString", {ulDeviceID}, {}));
    }
    uint32_t vReadJWString(uint32_t ulDeviceID, char* pszText) override
    {
        return FinishText(Begin("vReadJWString", {ulDeviceID}, {}), pszText, "", DEVICE_TEXT_SIZE);
    }
    uint32_t vWriteMsgs(uint32_t ulIndex, PASSTHRU_MSG* pMsg, uint32_t* pulFlag) override
    {
        // The flag is read before the call is held or delayed, so the record shows what the caller
        // passed in. The fake itself does not write it back; a null pointer is recorded as 0.
        return Finish(Begin("vWriteMsgs", {ulIndex, pulFlag != nullptr ? *pulFlag : 0}, {pMsg}));
    }
    uint32_t vStartPeriodic(uint32_t ulIndex, const PASSTHRU_MSG* pMsg, uint32_t ulTimeInterval,
                            uint32_t* pulPeriodicID) override
    {
        // The call is recorded before its slot is taken. A test on another thread can therefore
        // see the call in Calls() a moment before ActivePeriodicSlots() shows the slot.
        uint32_t ulResult = Finish(Begin("vStartPeriodic", {ulIndex, ulTimeInterval}, {pMsg}));
        if (ulResult == STATUS_NOERROR && pulPeriodicID != nullptr) {
            std::lock_guard<std::mutex> guard(m_mutex);
            *pulPeriodicID = TakeSlot("vStartPeriodic", m_setPeriodics);
        }
        return ulResult;
    }
    uint32_t vStopPeriodic(uint32_t ulIndex, uint32_t ulPeriodicID) override
    {
        uint32_t ulResult = Finish(Begin("vStopPeriodic", {ulIndex, ulPeriodicID}, {}));
        if (ulResult == STATUS_NOERROR) {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Stopping a slot that is not active changes nothing and still gives the set result; a
            // test that needs an error must set one.
            m_setPeriodics.erase(ulPeriodicID);
        }
        return ulResult;
    }
    uint32_t vStopAllPeriodic(uint32_t ulIndex) override
    {
        uint32_t ulResult = Finish(Begin("vStopAllPeriodic", {ulIndex}, {}));
        if (ulResult == STATUS_NOERROR) {
            std::lock_guard<std::mutex> guard(m_mutex);
            // One set serves all connections, so this empties it whatever ulIndex is.
            m_setPeriodics.clear();
        }
        return ulResult;
    }
    uint32_t vStartFilter(uint32_t ulIndex, uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                          const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                          uint32_t* pulFilterID) override
    {
        uint32_t ulResult = Finish(Begin("vStartFilter", {ulIndex, ulFilterType}, {pMask, pPattern, pFlowControl}));
        // Without an out-pointer no slot is taken and a queued value stays in the queue for the
        // next call.
        if (ulResult == STATUS_NOERROR && pulFilterID != nullptr) {
            std::lock_guard<std::mutex> guard(m_mutex);
            *pulFilterID = TakeSlot("vStartFilter", m_setFilters);
        }
        return ulResult;
    }
    uint32_t vStopFilter(uint32_t ulIndex, uint32_t ulFilterID, uint32_t ulUnused) override
    {
        uint32_t ulResult = Finish(Begin("vStopFilter", {ulIndex, ulFilterID, ulUnused}, {}));
        if (ulResult == STATUS_NOERROR) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_setFilters.erase(ulFilterID);
        }
        return ulResult;
    }
    uint32_t vStopAllFilter(uint32_t ulIndex) override
    {
        uint32_t ulResult = Finish(Begin("vStopAllFilter", {ulIndex}, {}));
        if (ulResult == STATUS_NOERROR) {
            std::lock_guard<std::mutex> guard(m_mutex);
            // As with the periodics, filter slots are not kept by connection. Filters started on
            // connections 1 and 2 get slots 0 and 1, and stopping all on either connection clears
            // both.
            m_setFilters.clear();
        }
        return ulResult;
    }
    uint32_t vIoctl(uint32_t ulIndex, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        (void)pInput;
        (void)pOutput;
        // Only the connection and the ioctl's number are recorded, because the type behind the
        // pointers depends on the ioctl. CSetConfigDevice below reads the input of SET_CONFIG.
        return Finish(Begin("vIoctl", {ulIndex, ulIoctlID}, {}));
    }
    uint32_t vProgrammingVoltage(uint32_t ulDeviceID, uint32_t ulPin, uint32_t ulVoltage) override
    {
        return Finish(Begin("vProgrammingVoltage", {ulDeviceID, ulPin, ulVoltage}, {}));
    }
    bool vIsDeviceConnected(bool bLog) override
    {
        return FinishBool(Begin("vIsDeviceConnected", {bLog ? 1u : 0u}, {}));
    }
    bool vSetDataLogging(bool bOn) override { return FinishBool(Begin("vSetDataLogging", {bOn ? 1u : 0u}, {})); }
    bool vIsTrafficDetected(uint32_t ulIndex, uint32_t ulInterval) override
    {
        return FinishBool(Begin("vIsTrafficDetected", {ulIndex, ulInterval}, {}));
    }
    bool vIsEthernetLinkup(uint32_t ulValue) override { return FinishBool(Begin("vIsEthernetLinkup", {ulValue}, {})); }
    uint32_t vIoctl10004() override { return Finish(Begin("vIoctl10004", {}, {})); }
    uint32_t vIoctl10005() override { return Finish(Begin("vIoctl10005", {}, {})); }
    uint32_t vPingBT(bool bValue) override { return Finish(Begin("vPingBT", {bValue ? 1u : 0u}, {})); }
    uint32_t vBTDiscovery(bool bValue) override { return Finish(Begin("vBTDiscovery", {bValue ? 1u : 0u}, {})); }
    uint32_t vQFMSetting(bool bValue) override { return Finish(Begin("vQFMSetting", {bValue ? 1u : 0u}, {})); }
    uint32_t vDataStorage(uint32_t ulIoctlID, uint32_t* pulValues, uint32_t ulCount) override
    {
        // The count comes before the values, so two values 7 and 8 are recorded as {ulIoctlID, 2,
        // 7, 8}.
        std::vector<uint32_t> vecArgs{ulIoctlID, ulCount};
        for (uint32_t i = 0; pulValues != nullptr && i < ulCount; ++i)
            vecArgs.push_back(pulValues[i]);
        return Finish(Begin("vDataStorage", vecArgs, {}));
    }
    // Does not go through Begin and Finish: hooks, delays and blocks do not apply, and the line
    // appears in LogLines() but not in Calls().
    void vLog(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...) override
    {
        char szText[DEVICE_LOG_BUFFER_SIZE] = {};
        va_list args;
        va_start(args, pszFormat);
        // Text longer than the buffer is cut and still terminated. Formatting is done before the
        // lock is taken, which keeps the locked part short.
        std::vsnprintf(szText, sizeof(szText), pszFormat, args);
        va_end(args);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_vecLog.push_back({pszFunction != nullptr ? pszFunction : "", ulLevel, szText});
    }
    bool vIsChannelReadable(uint32_t ulChannelID) override
    {
        return FinishBool(Begin("vIsChannelReadable", {ulChannelID}, {}));
    }
    uint32_t vDiscoverDevices(int32_t lModelSelector, uint32_t ulPortType,
                              std::vector<SDISCOVERED_DEVICE>& vecDevices) override
    {
        (void)vecDevices;
        // The signed selector is stored by its bit pattern, so -1 is recorded as 0xFFFFFFFF. The
        // device list is left as the caller passed it.
        return Finish(Begin("vDiscoverDevices", {static_cast<uint32_t>(lModelSelector), ulPortType}, {}));
    }

private:
    // nSize is the full size of the output buffer. strncpy fills the rest with zeros, so all nSize
    // bytes are written, however short the text is. A null output is skipped.
    static void CopyText(char* pszOut, const char* pszText, size_t nSize)
    {
        if (pszOut == nullptr)
            return;
        std::strncpy(pszOut, pszText, nSize - 1);
        pszOut[nSize - 1] = '\0';
    }

    // The caller must hold m_mutex. A name that was never called counts as 0 and gets no entry.
    size_t EnteredLocked(const std::string& strName) const
    {
        auto it = m_mapEntered.find(strName);
        return it == m_mapEntered.end() ? 0 : it->second;
    }

    // First half of every recorded slot: copies the arguments and counts the call as begun. It is
    // kept apart from Finish so that WaitForCalls is woken before the call can block.
    SDeviceCall Begin(const char* pszName, std::vector<uint32_t> vecArgs,
                      std::initializer_list<const PASSTHRU_MSG*> msgs)
    {
        SDeviceCall call;
        call.strName = pszName;
        call.vecArgs = std::move(vecArgs);
        size_t i = 0;
        for (const PASSTHRU_MSG* pMsg : msgs) {
            call.vecMsgs.push_back(SRecordedMsg::From(pMsg));
            // Guards the three-element array; a further message would still be kept in vecMsgs.
            if (i < 3)
                call.bMsgPresent[i] = pMsg != nullptr;
            ++i;
        }
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_mapEntered[call.strName];
        }
        m_cond.notify_all();
        return call;
    }

    // Delay, block, hook or set result; then record the call.
    uint32_t Finish(SDeviceCall call, uint32_t ulDefault = STATUS_NOERROR)
    {
        Hook fnHook;
        uint32_t ulDelay = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            auto itBlock = m_mapBlocked.find(call.strName);
            if (itBlock != m_mapBlocked.end()) {
                // Copied before the wait, because the wait releases the lock and Unblock may then
                // erase the entry that itBlock points to.
                uint32_t ulMaxWait = itBlock->second;
                m_cond.wait_for(lock, std::chrono::milliseconds(ulMaxWait),
                                [&] { return m_mapBlocked.count(call.strName) == 0; });
            }
            // Delay, hook and result are looked up after the block, so a test can hold a call,
            // change its answer with SetResult, and then release it with the new answer.
            auto itDelay = m_mapDelays.find(call.strName);
            if (itDelay != m_mapDelays.end())
                ulDelay = itDelay->second;
            auto itHook = m_mapHooks.find(call.strName);
            if (itHook != m_mapHooks.end())
                fnHook = itHook->second;
            auto itResult = m_mapResults.find(call.strName);
            call.ulResult = itResult != m_mapResults.end() ? itResult->second : ulDefault;
        }
        if (ulDelay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ulDelay));
        // Runs unlocked, so the hook may use the fake's own controls without a deadlock. Its
        // return value replaces the set result. The current call is not yet in Calls() at this
        // point.
        if (fnHook)
            call.ulResult = fnHook(call);
        // Read before the call is moved into the log.
        uint32_t ulResult = call.ulResult;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_vecCalls.push_back(std::move(call));
        }
        m_cond.notify_all();
        return ulResult;
    }

    // Bool slots answer true unless SetBoolResult said otherwise; a hook
    // answers non-zero for true.
    bool FinishBool(SDeviceCall call)
    {
        bool bResult = true;
        {
            // The bool answer is fixed here, before Finish can block. Unlike SetResult, a
            // SetBoolResult made while the call is held affects only later calls.
            std::lock_guard<std::mutex> guard(m_mutex);
            auto it = m_mapBoolResults.find(call.strName);
            if (it != m_mapBoolResults.end())
                bResult = it->second;
        }
        return Finish(std::move(call), bResult ? 1u : 0u) != 0;
    }

    uint32_t FinishText(SDeviceCall call, char* pszOut, const char* pszText, size_t nSize)
    {
        uint32_t ulResult = Finish(std::move(call));
        if (ulResult == STATUS_NOERROR)
            CopyText(pszOut, pszText, nSize);
        return ulResult;
    }

    // Lock held.
    uint32_t TakeOutValue(const std::string& strName, uint32_t ulDefault)
    {
        auto it = m_mapOutValues.find(strName);
        if (it == m_mapOutValues.end() || it->second.empty())
            return ulDefault;
        uint32_t ulValue = it->second.front();
        it->second.pop_front();
        return ulValue;
    }
    // Lock held: the queued value, else the lowest free slot from 0.
    uint32_t TakeSlot(const std::string& strName, std::set<uint32_t>& setSlots)
    {
        // With slots {0, 2} active the next one is 1. A queued value is taken as it is, even if
        // that slot is active, in which case the set does not grow.
        uint32_t ulSlot = 0;
        while (setSlots.count(ulSlot) != 0)
            ++ulSlot;
        ulSlot = TakeOutValue(strName, ulSlot);
        setSlots.insert(ulSlot);
        return ulSlot;
    }

    mutable std::mutex m_mutex;
    // Shared by calls waiting for Unblock and by WaitForCalls.
    std::condition_variable m_cond;
    std::map<std::string, uint32_t> m_mapResults;
    std::map<std::string, bool> m_mapBoolResults;
    std::map<std::string, Hook> m_mapHooks;
    std::map<std::string, uint32_t> m_mapDelays;
    std::map<std::string, uint32_t> m_mapBlocked;
    std::map<std::string, std::deque<uint32_t>> m_mapOutValues;
    // Calls begun, by name, whereas m_vecCalls holds those finished. The difference is the calls
    // still in progress.
    std::map<std::string, size_t> m_mapEntered;
    std::vector<SDeviceCall> m_vecCalls;
    std::vector<SDeviceLogLine> m_vecLog;
    std::set<uint32_t> m_setFilters;
    std::set<uint32_t> m_setPeriodics;
    PROTOCOL_RX_CALLBACK m_pfnRxCallback = nullptr;
    CProtocolBase* m_pRxChannel = nullptr;
    // The first automatic connection index is 1, while filter and periodic slots start at 0.
    uint32_t m_ulNextConnection = 1;
};

// One SET_CONFIG entry that reached the device, with its connection.
struct SSetConfigCall {
    uint32_t ulConnection;
    uint32_t ulParameter;
    uint32_t ulValue;
    // Lets a test compare the whole vector from SetConfigs() with an expected list.
    bool operator==(const SSetConfigCall& other) const
    {
        return ulConnection == other.ulConnection && ulParameter == other.ulParameter && ulValue == other.ulValue;
    }
};

// The fake device that also keeps the SCONFIG of each SET_CONFIG it is given
// (the channels hand the device one entry per call).
class CSetConfigDevice : public CFakeDevice {
public:
    uint32_t vIoctl(uint32_t ulIndex, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        if (ulIoctlID == SET_CONFIG && pInput != nullptr) {
            // The input is read as a single SCONFIG, not as a list structure, so a caller must
            // pass the entry itself.
            const SCONFIG& stConfig = *static_cast<const SCONFIG*>(pInput);
            // This lock ends with the block, before the base call that may wait. The entry is
            // therefore visible through SetConfigs() while the call is held, and it is kept even
            // if the call then answers an error.
            std::lock_guard<std::mutex> guard(m_mutexConfigs);
            m_vecConfigs.push_back({ulIndex, stConfig.ulParameter, stConfig.ulValue});
        }
        return CFakeDevice::vIoctl(ulIndex, ulIoctlID, pInput, pOutput);
    }
    // Every entry so far (ClearCalls leaves them).
    std::vector<SSetConfigCall> SetConfigs() const
    {
        std::lock_guard<std::mutex> guard(m_mutexConfigs);
        return m_vecConfigs;
    }

private:
    mutable std::mutex m_mutexConfigs;
    std::vector<SSetConfigCall> m_vecConfigs;
};

}  // namespace kvxtest
