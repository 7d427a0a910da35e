// The exports' argument lists as applications call them: on x86 the callee
// removes its arguments (four bytes each), so a wrong count breaks the
// caller's stack. Checked at compile time against each call's argument list.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "mailbox/Mailbridge.h"

namespace {

template <typename TFunction>
struct ExportSignature;

template <typename... TArgs>
struct ExportSignature<int32_t(KVX_API*)(TArgs...)> {
    static constexpr size_t nArgs = sizeof...(TArgs);
    template <size_t nIndex>
    using Arg = std::tuple_element_t<nIndex, std::tuple<TArgs...>>;
    // The handle check reads a 16-bit handle from the first argument.
    static constexpr bool bHandleFirst = []() {
        if constexpr (sizeof...(TArgs) == 0) {
            return false;
        } else {
            return std::is_same_v<std::tuple_element_t<0, std::tuple<TArgs...>>, uint16_t>;
        }
    }();
    // No argument is wider than an address.
    static constexpr bool bNarrow = ((sizeof(TArgs) <= sizeof(void*)) && ...);
};

// EXPORT(name, arguments, takes the handle first)
#define EXPORT(name, count, handle)                                                              \
    static_assert(ExportSignature<decltype(&name)>::nArgs == (count), #name ": argument count"); \
    static_assert(ExportSignature<decltype(&name)>::bHandleFirst == (handle), #name ": handle"); \
    static_assert(ExportSignature<decltype(&name)>::bNarrow, #name ": argument width")

EXPORT(CheckDataLink, 2, true);
EXPORT(ClearArea, 2, true);
EXPORT(ConfigureProtocol, 3, true);
EXPORT(ConfigureTransportProtocol, 2, true);
EXPORT(DisableDataLink, 2, true);
EXPORT(EnableTimerInterrupt, 2, true);
EXPORT(FInit, 2, true);
EXPORT(GetCANBusLoad, 2, true);
EXPORT(GetCANErrorCounters, 5, true);
EXPORT(GetConnectStatus, 2, true);
EXPORT(GetSerialNumber, 2, true);
EXPORT(GoToLoader, 0, false);
EXPORT(InitCommLink, 2, false);
EXPORT(InitKVX, 2, false);
EXPORT(InitDataLink, 2, true);
EXPORT(InitDataLinkExt, 2, true);
EXPORT(InitDisplay, 2, true);
EXPORT(InitPCCard, 2, false);
EXPORT(InitTCP_IP, 2, false);
EXPORT(InitTCP_IPListen, 2, false);
EXPORT(InitUSBLink, 2, false);
EXPORT(LoadKVXBuffer, 4, false);
EXPORT(LoadMailBox, 2, true);
EXPORT(LoadMailBoxExt, 2, true);
EXPORT(LoadTimer, 2, true);
EXPORT(PauseTimer, 0, false);
EXPORT(ReadArea, 3, false);
EXPORT(ReadCRP, 2, true);
EXPORT(ReadKVXBuffer, 4, false);
EXPORT(ReadKVXChecksum, 2, true);
EXPORT(ReadDataLink, 3, true);
EXPORT(ReadVoltage, 4, true);
EXPORT(ReceiveMailBox, 2, true);
EXPORT(ReceiveMailBoxExt, 2, true);
EXPORT(RequestTimerValue, 2, true);
EXPORT(ResetKVX, 2, true);
EXPORT(RestoreCommLink, 0, false);
EXPORT(RestoreKVX, 0, false);
EXPORT(RestoreDataLink, 2, true);
EXPORT(RestorePCCard, 0, false);
EXPORT(RestoreTCP_IP, 0, false);
EXPORT(RestoreUSBLink, 0, false);
EXPORT(ResumeTimer, 0, false);
EXPORT(SendBuffer, 2, true);
EXPORT(SetBaudRate, 2, true);
EXPORT(SetDecodeCallback, 2, true);
EXPORT(SetINIFile, 1, false);
EXPORT(StoreDataLink, 2, true);
EXPORT(SuspendTimerInterrupt, 0, false);
EXPORT(TransmitMailBox, 2, true);
EXPORT(TransmitMailBoxAsync, 2, true);
EXPORT(TransmitMailBoxAsyncExt, 2, true);
EXPORT(TransmitMailBoxExt, 2, true);
EXPORT(UnloadMailBox, 2, true);
EXPORT(UnloadMailBoxExt, 2, true);
EXPORT(UpdateReceiveMailBox, 3, true);
EXPORT(UpdateReceiveMailBoxAsync, 3, true);
EXPORT(UpdateReceiveMailBoxAsyncExt, 3, true);
EXPORT(UpdateReceiveMailBoxExt, 3, true);
EXPORT(UpdateTransMailBoxData, 2, true);
EXPORT(UpdateTransMailBoxDataAsync, 2, true);
EXPORT(UpdateTransmitMailBox, 3, true);
EXPORT(UpdateTransmitMailBoxAsync, 3, true);
EXPORT(UpdateTransmitMailBoxAsyncExt, 3, true);
EXPORT(UpdateTransmitMailBoxExt, 3, true);
EXPORT(WriteArea, 3, true);
EXPORT(WriteDisplay, 2, true);

// Protocol numbers and update flags are read as their low 8 bits; the device
// id of InitKVX is 16 bits wide and signed.
#define ARGUMENT(name, index, type) \
    static_assert(std::is_same_v<ExportSignature<decltype(&name)>::Arg<index>, type>, #name ": argument " #index)

ARGUMENT(DisableDataLink, 1, uint8_t);
ARGUMENT(ConfigureProtocol, 1, uint8_t);
ARGUMENT(UpdateReceiveMailBox, 2, uint8_t);
ARGUMENT(UpdateReceiveMailBoxExt, 2, uint8_t);
ARGUMENT(UpdateTransmitMailBox, 2, uint8_t);
ARGUMENT(UpdateTransmitMailBoxExt, 2, uint8_t);
ARGUMENT(InitKVX, 1, int16_t);

}  // namespace
