// The RP1210 library's description of its build of the layer.
#include "rp1210/RP1210Build.h"

namespace {
const SRP1210Build kFleetbridgeBuild = {
    "Fleetbridge",                    // pszLibraryName
    "_",                              // pszTraceLogInfix
    kRP1210WaitForever,               // ulApiMutexWaitMs
    RP1210_RX_DELIVERY::Queue,        // eRxDelivery
    RP1210_COMMAND_SET::Application,  // eCommandSet
    false,                            // bIoctlInternal
    true,                             // bFdChannels
    true,                             // bReadSerialNumber
    true,                             // bReadAutoBaudCANByDefault
    0,                                // ulMessageDataLimit
    true,                             // bForcedConnectSuccess
    {nullptr, 0},                     // stCanRates: the channels' own lists
    {nullptr, 0},                     // stJ1939Rates
    // ---- mbchan ----
    false,  // bKLineWrapperForms
    false,  // bKLineStartOfMessageRecord
    false,  // bIso15765ElevenByteFlowControl
    true,   // bJ1939HostQueueFlush
    true,   // bSWISO15765SingleFrameConversion
    // ---- mbbase ----
    false,  // bWriteOnCallerThread
    false,  // bReadThroughOverflow
    0,      // ulRxDataBufferSize: the largest event
    0,      // ulRxSavedBufferSize
    // ---- mbapi ----
    "3",                                        // pszDllMajorVersion
    "5",                                        // pszDllMinorVersion
    false,                                      // bReadVersionLocks
    true,                                       // bDisconnectedClientCheck
    true,                                       // bDeviceConnectedChecks
    true,                                       // bRateKnownChecks
    true,                                       // bRemoveClientOnFailedDisconnect
    true,                                       // bLog64BitLine
    RP1210_HW_STATUS_FORM::Application,         // eHardwareStatusForm
    RP1210_DETAILED_VERSION_FORM::Application,  // eDetailedVersionForm
    // ---- mbiso ----
    false,  // bIso15765SendTypePadBit
    false,  // bIso15765FlowControlPassesMessages
};
}  // namespace

const SRP1210Build& RP1210Build()
{
    return kFleetbridgeBuild;
}
