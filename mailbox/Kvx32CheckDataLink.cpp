// CheckDataLink: the adapter's versions and the library's capabilities as
// one text.
#include <mutex>

#include "mailbox/ExportFrame.h"
#include "mailbox/Kvx32ConfigRules.h"
#include "mailbox/Mailbridge.h"
#include "mailbox/WrapperLog.h"
#include "mailbox/WrapperState.h"
#include "rp1210/RP1210Main.h"

namespace {

constexpr size_t kVersionBufferSize = 1024;

// The client of the connected data link with the lowest protocol number,
// or 0 when none is connected (the layer then asks through a temporary
// client of its own).
int16_t LowestLinkClient()
{
    CWrapperState& state = CWrapperState::Instance();
    std::lock_guard<std::mutex> lock(state.TableLock());
    for (const SMbxDataLink& link : state.m_aLinks) {
        if (link.nClientID != kMbxNoClient) {
            return link.nClientID;
        }
    }
    return 0;
}

}  // namespace

KVX_EXPORT int32_t KVX_API CheckDataLink(uint16_t wHandle, char* pszText)
{
    CMbxExportFrame frame("CheckDataLink()");
    if (!CMbxExportFrame::IsHandleOpen(wHandle)) {
        return CMbxExportFrame::Finish(MBX_ERR_INVALID_HANDLE, "CheckDataLink - KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_INVALID_HANDLE);
    }
    if (pszText == nullptr) {
        return CMbxExportFrame::Finish(MBX_ERR_NULL_MAILBOX, "KVX Handle %d, Rtn Status %d\n",
                                       CMbxExportFrame::Handle(), MBX_ERR_NULL_MAILBOX);
    }
    int32_t lDeviceID = 0;
    {
        CWrapperState& state = CWrapperState::Instance();
        std::lock_guard<std::mutex> lock(state.TableLock());
        lDeviceID = state.m_lDeviceID;
    }
    char szApi[kVersionBufferSize] = {};
    char szDll[kVersionBufferSize] = {};
    char szFirmware[kVersionBufferSize] = {};
    char szHardware[kVersionBufferSize] = {};
    const int16_t nResult =
        ReadDetailedVersion(LowestLinkClient(), static_cast<int16_t>(lDeviceID), szApi, szDll, szFirmware, szHardware);
    if (nResult != 0) {
        return CMbxExportFrame::Finish(MBX_ERR_RP1210_CALL, "KVX Handle %d, Rtn Status %d\n", CMbxExportFrame::Handle(),
                                       MBX_ERR_RP1210_CALL);
    }
    // Each text is 0-terminated within its buffer whatever the layer wrote.
    szDll[kVersionBufferSize - 1] = '\0';
    szFirmware[kVersionBufferSize - 1] = '\0';
    szHardware[kVersionBufferSize - 1] = '\0';
    ComposeLinkCheckText(szDll, szHardware, szFirmware, IsBluetoothDevice(lDeviceID), pszText);
    MbxLog(TRACE_DATA, "Version: %s\n", pszText);
    return CMbxExportFrame::Finish(MBX_SUCCESS, "KVX Handle %d, Rtn Status %d\n", CMbxExportFrame::Handle(),
                                   MBX_SUCCESS);
}
