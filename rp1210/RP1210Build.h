// What sets the two libraries built from this layer apart. The layer is
// compiled once; each library links one small file that defines
// RP1210Build() (Fleetbridge: rp1210/build/FleetbridgeBuild.cpp; Mailbridge:
// mailbox/MailbridgeBuild.cpp), and the layer asks this description wherever
// the two libraries behave differently.
#pragma once

#include <cstddef>
#include <cstdint>

// How a channel hands on what it receives (messages that pass its filters
// and echoes of its own messages).
enum class RP1210_RX_DELIVERY : uint8_t {
    Queue,           // into the client's receive queue, for RP1210_ReadMessage
    ClientCallback,  // to the receive callback given at connect; nothing is queued
};

// Which commands RP1210_SendCommand knows and in which form.
enum class RP1210_COMMAND_SET : uint8_t {
    Application,  // the exported command set of the RP1210 library
    Mailbox,      // the mailbox wrapper's set: its own filter commands and forms
};

// The form of the two hardware-status records.
enum class RP1210_HW_STATUS_FORM : uint8_t {
    Application,  // sizes 16 to 64; ERR_HARDWARE_NOT_RESPONDING without the device; traffic asked
    Mailbox,      // size 64 only; an all-zero record without the device; J1708, CAN and ISO 15765
                  // traffic set without asking; single-wire and fault-tolerant CAN counted as CAN
};

// The form of RP1210_ReadDetailedVersion.
enum class RP1210_DETAILED_VERSION_FORM : uint8_t {
    Application,  // the client's texts: API, library and firmware version
    Mailbox,      // also the hardware version; a temporary "J1708" client when none is connected
};

// A list of rates a channel family accepts at connect.
struct SRP1210RateList {
    const uint32_t* pulRates;
    size_t nCount;
};

struct SRP1210Build {
    // The library's file name without extension ("Fleetbridge", "Mailbridge");
    // the library path ends in "\" + this + ".dll".
    const char* pszLibraryName;
    // What stands between DebugFile and the library name in the trace log's
    // file name ("_", "_Farro_Wrapper_").
    const char* pszTraceLogInfix;
    // How long an export waits for the API mutex; kRP1210WaitForever waits
    // without a limit. A wait that times out answers ERR_DLL_NOT_INITIALIZED
    // (128).
    uint32_t ulApiMutexWaitMs;
    // Delivery of the CAN, ISO 15765, J1939, J1708, ISO 14230 and ISO 9141
    // channels (the other channels always queue).
    RP1210_RX_DELIVERY eRxDelivery;
    RP1210_COMMAND_SET eCommandSet;
    // RP1210_Ioctl passes the internal flag to the channel and makes no
    // device-connected check.
    bool bIoctlInternal;
    // The CAN FD, ISO 15765 FD and J1939 FD channels and connect forms exist.
    bool bFdChannels;
    // RP1210_ReadSerialNumber exists.
    bool bReadSerialNumber;
    // The AutoBaudCANByDefault key is read.
    bool bReadAutoBaudCANByDefault;
    // The largest message data a client may send or receive, in bytes;
    // 0 = the channel's own limits only.
    uint32_t ulMessageDataLimit;
    // A host program named "volvo" connects whatever the device answers.
    bool bForcedConnectSuccess;
    // The rates that the CAN and ISO 15765 channels (stCanRates) and the
    // J1939 channel (stJ1939Rates) accept at connect and for DATA_RATE, in
    // place of the channel's own list; an empty list keeps the channel's
    // own. The request to detect the rate is accepted at connect either way.
    SRP1210RateList stCanRates;
    SRP1210RateList stJ1939Rates;

    // ---- mbchan ----
    // The K-line channels (ISO 14230 and ISO 9141) in the wrapper's forms:
    // FAST_INIT takes byte lists in both ioctl forms, the input being the
    // message itself without a header-byte count and no longer than
    // ulMessageDataLimit; the internal ioctl form takes ioctl 6 as the
    // application's form does; ISO 14230's internal SET_CONFIG accepts W0
    // and ignores it, and its RP1210_Ioctl form takes DATA_RATE too.
    bool bKLineWrapperForms;
    // A K-line start-of-message indication reaches the client as a record
    // of the time stamp alone (and the echo byte 0 while echo is on),
    // instead of being dropped.
    bool bKLineStartOfMessageRecord;
    // The earlier ISO 15765 channel: ISO15765_WFT_MAX 5 set right after
    // connecting, no bus-statistics ioctls, flow-control filter entries of
    // 11 bytes whose type bit 7 asks for padded frames and that carry no
    // transport values.
    bool bIso15765ElevenByteFlowControl;
    // J1939's send first empties the receive queue for one host program.
    bool bJ1939HostQueueFlush;
    // The single-wire ISO 15765 channel turns received raw single frames
    // into ISO 15765 read records; without it, a raw frame that answers a
    // flow-control filter's identifier is taken as an echo and raw frames
    // are handed on as the adapter delivered them.
    bool bSWISO15765SingleFrameConversion;

    // ---- mbbase ----
    // The channel base hands each message to the device itself, on the
    // caller's thread, instead of queuing it for the write pump.
    bool bWriteOnCallerThread;
    // A read of an overflowed receive ring delivers what the ring holds and
    // answers the overflow after it, instead of emptying the ring and
    // delivering nothing.
    bool bReadThroughOverflow;
    // The receive dispatch's two working buffers in bytes: the message data
    // (which the channels grow in place) and its saved copy; a record that
    // would not fit is dropped. 0: room for the largest event.
    uint32_t ulRxDataBufferSize;
    uint32_t ulRxSavedBufferSize;

    // ---- mbapi ----
    // The library version that RP1210_ReadVersion writes, major and minor.
    const char* pszDllMajorVersion;
    const char* pszDllMinorVersion;
    // RP1210_ReadVersion waits for the API mutex like the other exports.
    bool bReadVersionLocks;
    // The exports answer ERR_CLIENT_DISCONNECTED for a client that was
    // connected and is no more.
    bool bDisconnectedClientCheck;
    // The exports ask whether the device is connected
    // (ERR_HARDWARE_NOT_RESPONDING); without this only the hardware-status
    // exports ask (RP1210_HW_STATUS_FORM::Mailbox).
    bool bDeviceConnectedChecks;
    // Sends and reads of a CAN-family client answer
    // ERR_CANNOT_DETERMINE_BAUD_RATE while the adapter has not settled the
    // rate of its CAN channel (autobaud).
    bool bRateKnownChecks;
    // RP1210_ClientDisconnect removes the client when its channel's
    // disconnect fails; otherwise the client stays as it was.
    bool bRemoveClientOnFailedDisconnect;
    // The first connect writes "This is a 64-bit DLL." on a 64-bit build.
    bool bLog64BitLine;
    RP1210_HW_STATUS_FORM eHardwareStatusForm;
    RP1210_DETAILED_VERSION_FORM eDetailedVersionForm;

    // ---- mbiso ----
    // ISO 15765 send records: bit 7 of the type byte asks for padded frames
    // and is taken off the type; without it the frames go unpadded. Off,
    // every message is padded and such a type is refused.
    bool bIso15765SendTypePadBit;
    // A complete ISO 15765 message is also delivered when it answers a
    // flow-control filter (its identifier is the filter's pattern), not only
    // through the pass filters.
    bool bIso15765FlowControlPassesMessages;
};

constexpr uint32_t kRP1210WaitForever = 0xFFFFFFFFu;

// The description of the library this layer is linked into.
const SRP1210Build& RP1210Build();
