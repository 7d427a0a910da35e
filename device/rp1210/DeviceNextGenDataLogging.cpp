// Adapter data logging of the RP1210 device: while the recorder logs the
// vehicle traffic, every connected channel keeps logger mailboxes in the
// adapter (filters that pass every frame of the channel). The switch starts
// and stops them on every channel.
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "device/ConnectionRows.h"
#include "device/DeviceLogValues.h"
#include "device/XRB_Driver.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210ProtocolRows.h"

namespace {

// Switches the logger mailboxes of the channels on or off under the configuration lock.
// vSetDataLogging() stores the wanted state and goes through channels and logger kinds, and
// SwitchLogger() sends the adapter request for one of them. Both work on m_alLoggerMailbox: 0 or
// more is the id of a running mailbox, -1 makes the switch pass the entry over, and -2 marks a
// stopped one that can be started again. After a stop, ISO 15765 channels can also go through
// RestoreMixedFormat().
const char* const kSetDataLogging = "vSetDataLogging()";
const char* const kLoggerNames[LOGGER_KINDS] = {"m_ulRxMailBox11bitLogger", "m_ulRxMailBox29bitLogger",
                                                "m_ulRxMailBoxJ1708Logger"};
const char* const kLoggerErrors[LOGGER_KINDS] = {"RxMailBox11bitLoggerError", "RxMailBox29bitLoggerError",
                                                 "RxMailBoxJ1708LoggerError"};
constexpr uint8_t kMixedFormatSub = 0x0A;
constexpr uint8_t kMixedFormatLogging = 2;

}  // namespace

// With nothing to do this returns OK and leaves *pbStopped true; only a stop request that did not
// succeed clears it. A start leaves it true as well, so the caller must use it only when switching
// off.
XRB_RESULT CDeviceNextGen::SwitchLogger(uint32_t ulConnectionIndex, uint32_t ulKind, bool bOn, bool* pbStopped)
{
    int32_t& lMailbox = m_alLoggerMailbox[ulKind][ulConnectionIndex];
    const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(ChannelProtocol(ulConnectionIndex));
    const SSERVER_OPS* pOps = FindServerOps(m_aChannelState[ulConnectionIndex].ucServerType);
    *pbStopped = true;
    if (pRow == nullptr || pOps == nullptr || ChannelServerForced(ulConnectionIndex)) {
        return XRB_RESULT::OK;
    }
    if (!bOn) {
        if (lMailbox < 0) {
            return XRB_RESULT::OK;
        }
        const uint8_t ucId = static_cast<uint8_t>(lMailbox);
        const XRB_RESULT eResult = ServerRequest(ulConnectionIndex, pOps->pfnStopFilter, &ucId, 1, nullptr);
        *pbStopped = eResult == XRB_RESULT::OK;
        // The id is given up only after a successful stop; after a failure it stays, so that a
        // later stop can send it again. The mark is -2 because vSetDataLogging() would pass over
        // -1 and the logger could not be restarted.
        if (*pbStopped) {
            lMailbox = -2;
        }
        return eResult;
    }
    // A running logger is not started a second time.
    if (lMailbox >= 0 || !HasLoggerMailbox(pRow->eLogger, ulKind)) {
        return XRB_RESULT::OK;
    }
    // The mixed format has to be accepted before the 11-bit filter is requested: on failure the
    // method returns here and the mailbox entry stays negative.
    if (pRow->eLogger == ELoggerFamily::Iso15765 && ulKind == LOGGER_11BIT) {
        const uint8_t aucMixed[2] = {kMixedFormatSub, kMixedFormatLogging};
        const XRB_RESULT eMixed =
            ServerRequest(ulConnectionIndex, pOps->pfnIoControl, aucMixed, sizeof(aucMixed), nullptr);
        if (eMixed != XRB_RESULT::OK) {
            return eMixed;
        }
    }
    uint8_t aucData[16];
    const uint16_t usLength = LoggerMailboxFilter(pRow->eLogger, ulKind, aucData);
    uint8_t ucId = 0;
    const XRB_RESULT eResult = ServerRequest(ulConnectionIndex, pOps->pfnStartFilter, aucData, usLength, &ucId);
    if (eResult == XRB_RESULT::OK) {
        lMailbox = ucId;
        vLog(kSetDataLogging, TRACE_COMMENT, "%s Success %d", kLoggerNames[ulKind], static_cast<int>(ucId));
    }
    return eResult;
}

// Sends the same two-byte request as the logger start, but with the channel's own setting: a
// ucMixedFormat of 0 gives 0A 00 where logging had sent 0A 02.
void CDeviceNextGen::RestoreMixedFormat(uint32_t ulConnectionIndex)
{
    const SSERVER_OPS* pOps = FindServerOps(m_aChannelState[ulConnectionIndex].ucServerType);
    if (pOps == nullptr || ChannelServerForced(ulConnectionIndex)) {
        return;
    }
    const uint8_t aucMixed[2] = {kMixedFormatSub, m_aChannelState[ulConnectionIndex].ucMixedFormat};
    ServerRequest(ulConnectionIndex, pOps->pfnIoControl, aucMixed, sizeof(aucMixed), nullptr);
}

bool CDeviceNextGen::vSetDataLogging(bool bDataLogging)
{
    vLog(kSetDataLogging, TRACE_COMMENT, "Start");
    if (!m_configLock.Lock(kConfigLockWaitMs)) {
        vLog(kSetDataLogging, TRACE_ERROR, "Failed Synchronization");
        SetLastErrorText("vSetDataLogging : Failed Synchronization");
        return false;
    }
    m_bDataLogging = bDataLogging;
    // Without a recorder the loop runs zero times; the new state is stored all the same and the
    // call returns true.
    for (uint32_t ulIndex = 0; m_pDataLog != nullptr && ulIndex < kChannels; ++ulIndex) {
        bool b29BitStopped = false;
        for (uint32_t ulKind = 0; ulKind < LOGGER_KINDS; ++ulKind) {
            if (m_alLoggerMailbox[ulKind][ulIndex] == -1) {
                continue;
            }
            bool bStopped = true;
            const XRB_RESULT eResult = SwitchLogger(ulIndex, ulKind, bDataLogging, &bStopped);
            if (eResult != XRB_RESULT::OK) {
                vLog(kSetDataLogging, TRACE_COMMENT, "%s", kLoggerErrors[ulKind]);
                vLog(kSetDataLogging, TRACE_COMMENT, "returned 0x%02X", U(eResult));
            }
            // A 29-bit logger that was not running counts as stopped too, but an entry of -1 does
            // not, since it is skipped above.
            b29BitStopped = b29BitStopped || (ulKind == LOGGER_29BIT && bStopped);
        }
        const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(ChannelProtocol(ulIndex));
        if (!bDataLogging && b29BitStopped && pRow != nullptr && pRow->eLogger == ELoggerFamily::Iso15765) {
            // Back to the mixed-format setting that logging had overridden.
            RestoreMixedFormat(ulIndex);
        }
    }
    // The lock is released by hand, so a return added inside the loop would leave it held.
    m_configLock.Unlock();
    vLog(kSetDataLogging, TRACE_COMMENT, "returned 0x%02X", 0u);
    return true;
}
