// The mailbox library's description of its build of the RP1210 layer.
#include "rp1210/RP1210Build.h"

namespace {
// The RP1210 library's lists without 1000000.
const uint32_t kCanRates[] = {95200, 95238, 125000, 250000, 500000, 666000};
const uint32_t kJ1939Rates[] = {250000, 500000, 666000};

const SRP1210Build kMailbridgeBuild = {
    "Mailbridge",                                                 // pszLibraryName
    "_Farro_Wrapper_",                                            // pszTraceLogInfix
    10000,                                                        // ulApiMutexWaitMs
    RP1210_RX_DELIVERY::ClientCallback,                           // eRxDelivery
    RP1210_COMMAND_SET::Mailbox,                                  // eCommandSet
    true,                                                         // bIoctlInternal
    false,                                                        // bFdChannels
    false,                                                        // bReadSerialNumber
    false,                                                        // bReadAutoBaudCANByDefault
    4128,                                                         // ulMessageDataLimit
    false,                                                        // bForcedConnectSuccess
    {kCanRates, sizeof(kCanRates) / sizeof(kCanRates[0])},        // stCanRates
    {kJ1939Rates, sizeof(kJ1939Rates) / sizeof(kJ1939Rates[0])},  // stJ1939Rates
    // ---- mbchan ----
    true,   // bKLineWrapperForms
    true,   // bKLineStartOfMessageRecord
    true,   // bIso15765ElevenByteFlowControl
    false,  // bJ1939HostQueueFlush
    false,  // bSWISO15765SingleFrameConversion
    // ---- mbbase ----
    true,  // bWriteOnCallerThread
    true,  // bReadThroughOverflow
    4128,  // ulRxDataBufferSize
    4140,  // ulRxSavedBufferSize
    // ---- mbapi ----
    "1",                                    // pszDllMajorVersion
    "2",                                    // pszDllMinorVersion
    true,                                   // bReadVersionLocks
    false,                                  // bDisconnectedClientCheck
    false,                                  // bDeviceConnectedChecks
    false,                                  // bRateKnownChecks
    false,                                  // bRemoveClientOnFailedDisconnect
    false,                                  // bLog64BitLine
    RP1210_HW_STATUS_FORM::Mailbox,         // eHardwareStatusForm
    RP1210_DETAILED_VERSION_FORM::Mailbox,  // eDetailedVersionForm
    // ---- mbiso ----
    true,  // bIso15765SendTypePadBit
    true,  // bIso15765FlowControlPassesMessages
};
}  // namespace

const SRP1210Build& RP1210Build()
{
    return kMailbridgeBuild;
}
