// Feeds arbitrary receive events to the RP1210 build's event decoder under a
// protocol id that the first input byte chooses (among the ids of every
// layout, the J1939 FD ids among them). Checks what the dispatch relies on:
// every record that would reach a callback lies inside the event (both
// pieces of its data, the NAME of an address indication), its data size
// leaves the spare bytes of the working buffer free, and its extra-data
// index lies within the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzChecks.h"
#include "device/rp1210/Rp1210RxLayouts.h"

namespace {

const uint32_t kProtocolIds[] = {1,      2,      3,      4,      5,      6,       7,       0x8002,  0x8003,  0x8004,
                                 0x8005, 0x8007, 0x8008, 0x8009, 0x800A, 0x800B,  0x800C,  0x800D,  0x800F,  0x8010,
                                 0x8011, 0x8012, 0x9002, 0x9283, 0x9300, 0x9380,  0x9481,  0x9501,  0x9581,  0x9600,
                                 0x9681, 0x9703, 0x9780, 0x9882, 0x9903, 0x10001, 0x10002, 0x10003, 0x11000, 0x10102};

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
    DecodeRp1210RxEvent(ulProtocolID, pBegin, static_cast<uint16_t>(vecEvent.size()),
                        [&](const SRP1210_RX_RECORD& record) {
                            const SRX_MESSAGE& message = record.message;
                            const uint32_t ulSize = message.stMsg.ulDataSize;
                            fuzz_check::Require(record.ulTailSize <= ulSize);
                            fuzz_check::Require(ulSize <= vecEvent.size());
                            const uint32_t ulHead = ulSize - record.ulTailSize;
                            if (ulHead != 0) {
                                fuzz_check::Require(message.pData >= pBegin && message.pData + ulHead <= pEnd);
                                fuzz_check::Touch(message.pData, ulHead);
                            }
                            if (record.ulTailSize != 0) {
                                fuzz_check::Require(record.pTail >= pBegin && record.pTail + record.ulTailSize <= pEnd);
                                fuzz_check::Touch(record.pTail, record.ulTailSize);
                            }
                            fuzz_check::Require(message.stMsg.ulExtraDataIndex <= ulSize);
                            if (message.ucIndication != J1939_INDICATION_NONE) {
                                fuzz_check::Require(message.pName >= pBegin && message.pName + 8 <= pEnd);
                                fuzz_check::Touch(message.pName, 8);
                            }
                            // What the dispatch does with it: both pieces into a buffer of the data size.
                            std::vector<uint8_t> vecData(ulSize);
                            CopyRecordData(record, vecData.data());
                            (void)IsDeliveredRecord(record);
                        });
    return 0;
}
