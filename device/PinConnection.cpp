// The physical connection of a channel that waits for its pins: the checks
// and the position that both devices share.
#include "device/PinConnection.h"

#include <cstring>

#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "device/ConnectionRows.h"
#include "device/DeviceLog.h"
#include "device/DeviceLogValues.h"
#include "device/XRB_Driver.h"

namespace {

constexpr uint32_t kJ1708Protocol = 0x800D;
constexpr uint32_t kEthernetProtocol = 0x8013;
constexpr uint32_t kSwIsoProtocol = 0x8007;
// The pin-12 mask selects channel 2 of the Ethernet connection.
constexpr uint32_t kEthernetChannel2Mask = 0x0800;

struct SPIN_KIND_ROW {
    uint32_t ulParameter;
    const char* pszPins;
    const char* pszFunction;
};

const SPIN_KIND_ROW& PinKindRow(EPinParameter eKind)
{
    static const SPIN_KIND_ROW kRows[] = {
        {0x8001, "J1962", "vMakePhysicalConnection()"},
        {0x803D, "J1939", "vMakePhysicalConnectionJ1939()"},
        {0x803E, "J1708", "vMakePhysicalConnectionJ1708()"},
    };
    return eKind == EPinParameter::J1939 ? kRows[1] : eKind == EPinParameter::J1708 ? kRows[2] : kRows[0];
}

// The J1708 channel on J1939 pins 6 and 7: the J1708 server's one instance,
// holding the J1962 pins of that CAN channel and the J1708 pins.
bool ResolveJ1708OnJ1939Pins(uint32_t ulMask, SPIN_CHOICE& choice)
{
    // Only the exact J1939 mask of CAN channel 3 is accepted; a part of it, or the pins of another
    // channel, is refused before choice is touched.
    const SCHANNEL_MARKS* pMarks = CanChannelMarks(ECanBus::Can, 3);
    if (pMarks == nullptr || ulMask != pMarks->ulJ1939Mask) {
        return false;
    }
    choice.ulJ1962Pins = pMarks->ulJ1962Mask;
    choice.ulJ1939Pins = ulMask;
    choice.ulJ1708Pins = J1708PinsOfJ1939Pins(ulMask);
    return true;
}

}  // namespace

const char* PinConnectionFunction(EPinParameter eKind)
{
    return PinKindRow(eKind).pszFunction;
}

// Works from the special cases to the general one: J1708 pins, the J1708 protocol on J1939 pins,
// the CAN buses, Ethernet, then serial lines. Each case writes just the fields it needs, so choice
// must come in with its defaults, as ChoosePinPosition hands it over. After a false return its
// content has no meaning.
bool ResolvePins(EPinParameter eKind, const SPROTOCOL_ROW& row, uint32_t ulProtocolID, uint32_t ulMask,
                 bool bJ1708OnJ1939Pins, SPIN_CHOICE& choice)
{
    if (eKind == EPinParameter::J1708) {
        if (ulProtocolID != kJ1708Protocol || ulMask != kJ1708Mask) {
            return false;
        }
        choice.ulJ1708Pins = ulMask;
        // The choice claims the J1939 channel 3 pins as well, so whoever records it holds both
        // sets.
        choice.ulJ1939Pins = kJ1939Channel3Mask;
        return true;
    }
    const bool bJ1939Pins = eKind == EPinParameter::J1939;
    // This case has to come before the bus test, which lets J1939 pins through only for a
    // pin-switched CAN row. With the flag off, a J1708 request on these pins goes on to that test
    // like any other protocol.
    if (bJ1939Pins && bJ1708OnJ1939Pins && ulProtocolID == kJ1708Protocol) {
        return ResolveJ1708OnJ1939Pins(ulMask, choice);
    }
    const bool bOnBus = row.eConnect == EConnectKind::PinSwitched && row.eBus != ECanBus::None;
    // Fault-tolerant and single-wire channels have no server reached through J1939 pins.
    if (bJ1939Pins && (!bOnBus || row.eBus == ECanBus::FtCan || row.eBus == ECanBus::SwCan)) {
        return false;
    }
    if (bOnBus) {
        const uint32_t ulChannel = FindCanChannelByPins(row.eBus, bJ1939Pins, ulMask);
        // A mask without a channel has to show up as null marks here, since the number from the
        // lookup is not tested itself.
        const SCHANNEL_MARKS* pMarks = CanChannelMarks(row.eBus, ulChannel);
        if (pMarks == nullptr) {
            return false;
        }
        choice.ulPinChannel = ulChannel;
        choice.ucServerChannel = static_cast<uint8_t>(ulChannel);
        choice.ulJ1962Pins = pMarks->ulJ1962Mask;
        choice.ulJ1939Pins = pMarks->ulJ1939Mask;
        choice.ulJ1708Pins = bJ1939Pins ? J1708PinsOfJ1939Pins(ulMask) : 0;
        choice.ucController = pMarks->ucController;
        return true;
    }
    choice.ulJ1962Pins = ulMask;
    if (ulProtocolID == kEthernetProtocol) {
        // One mask means channel 2 and every other mask means channel 1, so no pins are refused
        // here. 0x0800 is bit 11, which is pin 12. The server channel keeps its default of 0.
        choice.ulPinChannel = ulMask == kEthernetChannel2Mask ? 2 : 1;
        return true;
    }
    uint8_t ucChannel = 0;
    if (!FindJ1962PinChannel(ulProtocolID, ulMask, &ucChannel)) {
        return false;
    }
    choice.ulPinChannel = ucChannel;
    choice.ucServerChannel = ucChannel;
    return true;
}

// Runs the checks in a fixed order: channel state, form of the value, kind of parameter, pins in
// use, fit to the protocol. The first failure decides the result, so pins that are both taken and
// unfit are reported as in use. Nothing is reserved: held is only read, and the result goes back
// in choice.
uint32_t ChoosePinPosition(IDeviceLog& log, const SPIN_REQUEST& request, const SPINS_HELD& held, SPIN_CHOICE& choice)
{
    const SPIN_KIND_ROW& kind = PinKindRow(request.eKind);
    const char* const pszFunction = kind.pszFunction;
    const char* const pszPins = kind.pszPins;
    const uint32_t ulProtocolID = static_cast<uint32_t>(request.entry.enProtocolID);
    if (RefuseConnectedChannel(log, pszFunction, request.entry)) {
        return ERR_FAILED;
    }
    uint32_t ulFirst = 0;
    uint32_t ulSecond = 0;
    uint32_t ulMask = 0;
    if (!ParsePinPair(request.ulPins, &ulFirst, &ulSecond, &ulMask)) {
        SetLastErrorText("%s_PINS invalid: 0x%04lX", pszPins, UL(request.ulPins));
        log.vLog(pszFunction, TRACE_ERROR, "%s_PINS invalid: 0x%04lX", pszPins, UL(request.ulPins));
        return ERR_INVALID_IOCTL_VALUE;
    }
    if (request.ulParameter != kind.ulParameter) {
        return ERR_FAILED;
    }
    const uint32_t ulInUse = request.eKind == EPinParameter::J1962   ? held.ulJ1962Pins
                             : request.eKind == EPinParameter::J1939 ? held.ulJ1939Pins
                                                                     : held.ulJ1708Pins;
    // One shared bit is enough to refuse. With pins 6 and 14 held the mask is 0x2020: a request
    // for pins 3 and 11 (0x0404) passes, one that includes pin 14 (0x2000) does not. Only pins of
    // the requested kind are compared.
    if ((ulInUse & ulMask) != 0) {
        SetLastErrorText("%s_PINS in use: 0x%02lX 0x%02lX ", pszPins, UL(ulInUse), UL(ulMask));
        log.vLog(pszFunction, TRACE_ERROR, "%s_PINS in use: 0x%02lX 0x%02lX ", pszPins, UL(ulInUse), UL(ulMask));
        return ERR_INVALID_IOCTL_VALUE;
    }
    choice = SPIN_CHOICE();
    if (request.pRow == nullptr ||
        !ResolvePins(request.eKind, *request.pRow, ulProtocolID, ulMask, held.bJ1708OnJ1939Pins, choice)) {
        SetLastErrorText("Invalid %s_PINS: 0x%02lX 0x%02lX ", pszPins, UL(ulMask), UL(ulProtocolID));
        log.vLog(pszFunction, TRACE_ERROR, "Invalid %s_PINS: 0x%02lX 0x%02lX ", pszPins, UL(ulMask), UL(ulProtocolID));
        return ERR_INVALID_IOCTL_VALUE;
    }
    const char* pszController = ControllerInUseLine(choice.ucController);
    // A controller in use does not stop the connection, it only adds a log line. The flags are
    // indexed last, after the tests that this controller has a line and that flags were given.
    if (pszController != nullptr && held.bControllerLines && held.pbControllersInUse != nullptr &&
        held.pbControllersInUse[choice.ucController]) {
        log.vLog(pszFunction, TRACE_COMMENT, "%s", pszController);
    }
    return STATUS_NOERROR;
}

void KeepSentPinRate(uint32_t ulProtocolID, SCONNECTION_STATE& state)
{
    if (ulProtocolID == kSwIsoProtocol && state.ulDeferredBaudRate == kSwIsoOddRate) {
        state.ulDeferredBaudRate = kSwIsoSentRate;
    }
}

XRB_RESULT OpenServerInstance(IDeviceLog& log, XRB_Driver* pDriver, const char* pszFunction, uint8_t ucType,
                              uint8_t ucChannel, uint8_t& ucTableCell, uint8_t* pucServerId)
{
    const uint8_t aucData[3] = {ucType, ucChannel, 1};
    uint8_t aucReply[16] = {};
    uint16_t usLength = sizeof(aucReply);
    XRB_RESULT eResult = pDriver != nullptr ? pDriver->XRB_Server_Open(aucData, sizeof(aucData), aucReply, &usLength)
                                            : XRB_RESULT::ERR_NOT_OPEN;
    // An id of 0 counts as no reply, because 0 in the table cell means that the instance is not
    // open; storing it would make OpenOrShareServer open the instance again. On failure neither
    // the cell nor the id output is written.
    if (eResult == XRB_RESULT::OK && (usLength < 1 || aucReply[0] == 0)) {
        eResult = XRB_RESULT::ERR_NO_FRAME;
    }
    if (eResult != XRB_RESULT::OK) {
        log.vLog(pszFunction, TRACE_ERROR, "XRB_Server_Open returned 0x%02X", U(eResult));
        return eResult;
    }
    ucTableCell = aucReply[0];
    *pucServerId = aucReply[0];
    log.vLog(pszFunction, TRACE_COMMENT, "XRB_Server_Open returned 0x%02X", 0u);
    log.vLog(pszFunction, TRACE_COMMENT, "XRB_Server_Open returned 0x%02X", 0u);
    return XRB_RESULT::OK;
}

XRB_RESULT OpenOrShareServer(IDeviceLog& log, XRB_Driver* pDriver, const char* pszFunction, uint8_t ucType,
                             uint8_t ucChannel, uint8_t& ucTableCell, uint8_t* pucServerId, bool* pbOpened)
{
    *pbOpened = false;
    // The cell is the only record of sharing and nothing is counted here, so *pbOpened is what
    // lets the caller tell its own open from a borrowed one.
    if (ucTableCell != 0) {
        *pucServerId = ucTableCell;
        return XRB_RESULT::OK;
    }
    const XRB_RESULT eResult =
        OpenServerInstance(log, pDriver, pszFunction, ucType, ucChannel, ucTableCell, pucServerId);
    *pbOpened = eResult == XRB_RESULT::OK;
    return eResult;
}
