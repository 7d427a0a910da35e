// Feeds arbitrary read records to the mailbox wrapper's receive forms: the
// layout, the J1708 no-PID flag and the K-line header size come from the
// first byte, the record (in a buffer of its exact size) from the rest.
// Checks beside memory safety: a taken-apart record points its data inside
// the record behind the head, the filled copies keep their data areas and
// counts, and the mailbox and echo matches of a copy filled from a message
// are answered without touching anything else.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mailbox/ReceiveLayouts.h"

namespace {

void Check(bool bHolds)
{
    if (!bHolds) {
        __builtin_trap();
    }
}

const MBX_RX_LAYOUT kLayouts[] = {MBX_RX_LAYOUT::None,  MBX_RX_LAYOUT::J1708,    MBX_RX_LAYOUT::Can,
                                  MBX_RX_LAYOUT::J1939, MBX_RX_LAYOUT::Iso15765, MBX_RX_LAYOUT::KLine};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0) {
        return 0;
    }
    const MBX_RX_LAYOUT eLayout = kLayouts[(pData[0] & 0x07) % 6];
    const bool bNoPid = (pData[0] & 0x08) != 0;
    const uint8_t ucHeaderSize = static_cast<uint8_t>((pData[0] >> 4) & 0x07);
    const std::vector<uint8_t> vecRecord(pData + 1, pData + nSize);
    const uint8_t* pucRecord = vecRecord.empty() ? nullptr : vecRecord.data();
    const uint32_t ulSize = static_cast<uint32_t>(vecRecord.size());

    SMbxRxMessage message;
    if (!MbxParseRxRecord(eLayout, pucRecord, ulSize, bNoPid, ucHeaderSize, message)) {
        return 0;
    }
    Check(ulSize >= MBX_RX_HEAD_SIZE);
    Check(message.pucData >= pucRecord + MBX_RX_HEAD_SIZE);
    Check(message.pucData + message.ulDataCount <= pucRecord + ulSize);
    Check(message.ulTimeStampUs == MbxRxTimeStamp(pucRecord));

    if (MbxIsExtendedLayout(eLayout)) {
        std::unique_ptr<MailboxRecordExt> pCopy(new MailboxRecordExt());
        pCopy->bIdentSize = ucHeaderSize;
        MbxFillRxCopyExt(*pCopy, eLayout, message);
        Check(pCopy->wDataCount <= sizeof(pCopy->uchData) && pCopy->wDataCount <= message.ulDataCount);
        pCopy->dwMailBoxIdentMask = 0xFFFFFFFFu;
        // A mailbox of the message's own identifier (and address) admits it.
        Check(MbxRxAdmitsExt(*pCopy, eLayout, message, message.ucExtAddress));
        Check(MbxEchoMatchesExt(*pCopy, eLayout, message));
    } else {
        std::unique_ptr<MailboxRecord> pCopy(new MailboxRecord());
        MbxFillRxCopy(*pCopy, eLayout, message);
        Check(pCopy->wDataCount <= sizeof(pCopy->uchData) && pCopy->wDataCount <= message.ulDataCount);
        pCopy->dwMailBoxIdentMask = 0xFFFFFFFFu;
        pCopy->bMIDMask = 0xFF;
        pCopy->bPIDMask = 0xFF;
        // A mailbox of the message's own identifier admits it.
        Check(MbxRxAdmits(*pCopy, eLayout, message, bNoPid));
        Check(MbxEchoMatches(*pCopy, eLayout, message, bNoPid));
    }
    return 0;
}
