// Feeds arbitrary receive events to the traffic decoder under a protocol id
// that the first four input bytes choose (among the ids of the rows, so that
// every layout is reached). Checks the decoder's promises to the dispatch:
// every message lies inside the event, a J1939 indication carries its NAME,
// and an event that the decoder refuses hands on nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzChecks.h"
#include "device/TrafficRows.h"

namespace {

const uint32_t kProtocolIds[] = {1,      2,      3,      4,      5,      6,      7,       0x8002,  0x8003,  0x8004,
                                 0x8005, 0x8007, 0x8008, 0x8009, 0x800A, 0x800B, 0x800C,  0x800D,  0x800F,  0x8010,
                                 0x8011, 0x8012, 0x8013, 0x9002, 0x9283, 0x9300, 0x9380,  0x9481,  0x9501,  0x9581,
                                 0x9600, 0x9681, 0x9703, 0x9780, 0x9882, 0x9903, 0x11000, 0x12000, 0x12001, 0x12005};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1 || nSize > 0xFFFF + 1) {
        return 0;
    }
    const uint32_t ulProtocolID = kProtocolIds[pData[0] % (sizeof(kProtocolIds) / sizeof(kProtocolIds[0]))];
    // A copy of exactly the event's size, so that the sanitizer sees any read past it.
    const std::vector<uint8_t> vecEvent(pData + 1, pData + nSize);
    const uint8_t* pBegin = vecEvent.data();
    const uint8_t* pEnd = pBegin + vecEvent.size();
    size_t nMessages = 0;
    const bool bOk =
        DecodeRxEvent(ulProtocolID, pBegin, static_cast<uint16_t>(vecEvent.size()), [&](const SRX_MESSAGE& message) {
            ++nMessages;
            const uint32_t ulSize = message.stMsg.ulDataSize;
            if (ulSize != 0) {
                fuzz_check::Require(message.pData >= pBegin && message.pData + ulSize <= pEnd);
                fuzz_check::Touch(message.pData, ulSize);
            }
            fuzz_check::Require(message.stMsg.ulExtraDataIndex <= ulSize);
            if (message.ucIndication != J1939_INDICATION_NONE) {
                fuzz_check::Require(message.pName + 8 <= pEnd);
                fuzz_check::Touch(message.pName, 8);
            }
        });
    // The multi-record form validates the whole event before it hands anything on.
    fuzz_check::Require(bOk || nMessages == 0);
    return 0;
}
