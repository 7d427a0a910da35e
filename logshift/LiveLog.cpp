#include "logshift/LiveLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "logshift/AscWriter.h"
#include "platform/FileOffset.h"

namespace {

uint32_t ulWord(const uint8_t* pucRecord, uint32_t ulOffset)
{
    uint32_t ul = 0;
    std::memcpy(&ul, pucRecord + ulOffset, sizeof(ul));  // host byte order, as documented
    return ul;
}

// How long the writer waits for records before it looks at the closed flag again.
constexpr std::chrono::milliseconds kWriterPoll{50};

}  // namespace

CLiveLog& CLiveLog::Instance()
{
    static CLiveLog s_liveLog;
    return s_liveLog;
}

CLiveLog::~CLiveLog()
{
    if (bActive()) {
        Stop();
    }
}

bool CLiveLog::bOverflow() const
{
    return m_pState != nullptr && m_pState->queue.bOverflow();
}

int32_t CLiveLog::FrameFromRecord(const uint8_t* pucRecord, SLogFrame& frame)
{
    if (ulWord(pucRecord, LOGSHIFT_RECORD_OFS_FORMAT) != 0) {
        return LOGSHIFT_ERR_UNKNOWN;
    }
    const uint32_t ulFlags = ulWord(pucRecord, LOGSHIFT_RECORD_OFS_FLAGS);
    if ((ulFlags & ~(LOGSHIFT_RECORD_FLAG_29BIT | LOGSHIFT_RECORD_FLAG_TX)) != 0) {
        return LOGSHIFT_ERR_RECORD;
    }
    const bool b29Bit = (ulFlags & LOGSHIFT_RECORD_FLAG_29BIT) != 0;
    const uint32_t ulId = ulWord(pucRecord, LOGSHIFT_RECORD_OFS_ID);
    if (ulId > (b29Bit ? 0x1FFFFFFFu : 0x7FFu)) {
        return LOGSHIFT_ERR_RECORD;
    }
    const uint32_t ulCount = ulWord(pucRecord, LOGSHIFT_RECORD_OFS_COUNT);
    if (ulCount > LOGSHIFT_RECORD_MAX_DATA) {
        return LOGSHIFT_ERR_RECORD;
    }
    const uint64_t ullMicros = (static_cast<uint64_t>(ulWord(pucRecord, LOGSHIFT_RECORD_OFS_TIME_HIGH)) << 32) |
                               ulWord(pucRecord, LOGSHIFT_RECORD_OFS_TIME_LOW);
    frame.Clear();
    frame.dTime = static_cast<double>(ullMicros) / 1000000.0;
    frame.lChannel = static_cast<int32_t>(ulWord(pucRecord, LOGSHIFT_RECORD_OFS_CHANNEL));
    frame.ulId = ulId;
    frame.b29Bit = b29Bit;
    frame.bRx = (ulFlags & LOGSHIFT_RECORD_FLAG_TX) == 0;
    frame.SetDataBytes(pucRecord + LOGSHIFT_RECORD_OFS_DATA, ulCount);
    return LOGSHIFT_OK;
}

int32_t CLiveLog::OpenOutput(CLogContext& ctx, bool bAppend, const char* pszPath, const std::tm* pNow)
{
    if (pszPath == nullptr) {
        return LOGSHIFT_ERR_OUTPUT;
    }
    int32_t lResult = CLogContext::CheckExtension(pszPath, "asc");
    if (lResult != LOGSHIFT_OK) {
        return lResult;
    }
    if (bAppend) {
        std::error_code ec;
        const std::uintmax_t ullSize = std::filesystem::file_size(std::filesystem::path(pszPath), ec);
        if (!ec && ullSize > 0) {
            // Continue a closed log: its text must end with the closing line,
            // which the new frame lines then replace.
            std::FILE* pFile = std::fopen(pszPath, "rb");
            if (pFile == nullptr) {
                return LOGSHIFT_ERR_OUTPUT;
            }
            const int64_t llTail = static_cast<int64_t>(std::min<std::uintmax_t>(ullSize, 256));
            std::string strTail(static_cast<size_t>(llTail), '\0');
            bool bRead = plat::SeekFile(pFile, -llTail, SEEK_END) &&
                         std::fread(&strTail[0], 1, strTail.size(), pFile) == strTail.size();
            std::fclose(pFile);
            if (!bRead) {
                return LOGSHIFT_ERR_WRITE_HEADER;
            }
            size_t uiEnd = strTail.find_last_not_of(" \t\r\n");
            const std::string strFooter = CAscWriter::kFooter;
            if (uiEnd == std::string::npos || uiEnd + 1 < strFooter.size() ||
                strTail.compare(uiEnd + 1 - strFooter.size(), strFooter.size(), strFooter) != 0) {
                return LOGSHIFT_ERR_WRITE_HEADER;
            }
            // The closing line must stand on a line of its own: cutting a line
            // that only ends in those words would glue the next frame line to it.
            const size_t uiFooterStart = uiEnd + 1 - strFooter.size();
            if (uiFooterStart == 0 ? ullSize != strTail.size() : strTail[uiFooterStart - 1] != '\n') {
                return LOGSHIFT_ERR_WRITE_HEADER;
            }
            const std::uintmax_t ullFooterAt = ullSize - strTail.size() + uiFooterStart;
            std::filesystem::resize_file(std::filesystem::path(pszPath), ullFooterAt, ec);
            if (ec) {
                return LOGSHIFT_ERR_WRITE_HEADER;
            }
            ctx.m_pOutput = std::fopen(pszPath, "ab");
            // The output path stays unset: an appended log is never deleted.
            return ctx.m_pOutput != nullptr ? LOGSHIFT_OK : LOGSHIFT_ERR_OUTPUT;
        }
        // A missing or empty file starts a new log.
    }
    lResult = ctx.CreateOutput(pszPath, "asc");
    if (lResult != LOGSHIFT_OK) {
        return lResult;
    }
    std::tm tmNow{};
    if (pNow != nullptr) {
        tmNow = *pNow;
    } else {
        std::time_t tNow = std::time(nullptr);
        // The converter links nothing else; its copy of the shared result is taken at once.
        const std::tm* pLocal = std::localtime(&tNow);  // NOLINT(concurrency-mt-unsafe)
        if (pLocal != nullptr) {
            tmNow = *pLocal;
        }
    }
    ctx.m_start.SetDate(tmNow.tm_year + 1900, tmNow.tm_mon + 1, tmNow.tm_mday);
    // A 24-hour clock reading, kept as a 12-hour hour with its half-day word.
    ctx.m_start.SetTime24(tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec);
    lResult = CAscWriter::WriteHeader(ctx);
    if (lResult == LOGSHIFT_OK && std::fflush(ctx.m_pOutput) != 0) {
        lResult = LOGSHIFT_ERR_WRITE_HEADER;
    }
    if (lResult != LOGSHIFT_OK) {
        ctx.DeleteOutput();
    }
    return lResult;
}

int32_t CLiveLog::Start(int32_t lFormat, int32_t lAppend, const char* pszPath, uint32_t ulMaxQueued,
                        const std::tm* pNow)
{
    if (bActive()) {
        return LOGSHIFT_ERR_RUNNING;
    }
    if (lFormat != LOGSHIFT_FORMAT_ASC) {
        return LOGSHIFT_ERR_UNKNOWN;
    }
    if (ulMaxQueued == 0) {
        // A queue that can hold nothing would have to drop every record.
        return LOGSHIFT_ERR_QUEUE_ALLOC;
    }
    std::shared_ptr<SState> pState;
    try {
        pState = std::make_shared<SState>(ulMaxQueued);
    } catch (const std::bad_alloc&) {
        return LOGSHIFT_ERR_QUEUE_ALLOC;
    }
    int32_t lResult = OpenOutput(pState->ctx, lAppend != 0, pszPath, pNow);
    if (lResult != LOGSHIFT_OK) {
        pState->ctx.Reset();
        return lResult;
    }
    try {
        m_thread = std::thread(&CLiveLog::WriterThread, pState);
    } catch (const std::exception&) {
        if (pState->ctx.m_strOutputPath.empty()) {
            // An appended log: give it back its closing line.
            CAscWriter::WriteFooter(pState->ctx);
        }
        pState->ctx.DeleteOutput();
        pState->ctx.Reset();
        return LOGSHIFT_ERR_QUEUE_ALLOC;
    }
    m_pState = std::move(pState);
    return LOGSHIFT_OK;
}

int32_t CLiveLog::Record(const void* pvRecord)
{
    if (pvRecord == nullptr) {
        return LOGSHIFT_ERR_UNKNOWN;
    }
    const uint8_t* pucRecord = static_cast<const uint8_t*>(pvRecord);
    if (ulWord(pucRecord, LOGSHIFT_RECORD_OFS_FORMAT) != 0) {
        return LOGSHIFT_ERR_UNKNOWN;
    }
    if (!bActive()) {
        return LOGSHIFT_ERR_NOT_RUNNING;
    }
    SLogFrame frame;
    int32_t lResult = FrameFromRecord(pucRecord, frame);
    if (lResult != LOGSHIFT_OK) {
        return lResult;
    }
    return m_pState->queue.iPush(pucRecord);
}

void CLiveLog::WriterThread(std::shared_ptr<SState> pState)
{
    CLogContext& ctx = pState->ctx;
    int32_t lResult = LOGSHIFT_OK;
    std::deque<CLiveLogQueue::Record> aBatch;
    SLogFrame frame;
    for (;;) {
        // Seen closed before the last take: every record queued before the
        // queue was closed is in that take.
        const bool bClosed = pState->queue.bClosed();
        const bool bTaken = pState->queue.bTakeAll(aBatch, kWriterPoll);
        if (bTaken) {
            for (const CLiveLogQueue::Record& aucRecord : aBatch) {
                if (FrameFromRecord(aucRecord.data(), frame) == LOGSHIFT_OK &&
                    CAscWriter::WriteRecord(ctx, frame) != LOGSHIFT_OK && lResult == LOGSHIFT_OK) {
                    lResult = LOGSHIFT_ERR_WRITE_RECORD;
                }
            }
            if (!aBatch.empty() && std::fflush(ctx.m_pOutput) != 0 && lResult == LOGSHIFT_OK) {
                lResult = LOGSHIFT_ERR_WRITE_RECORD;
            }
            aBatch.clear();
        }
        if (bClosed && bTaken) {
            break;
        }
    }
    if (CAscWriter::WriteFooter(ctx) != LOGSHIFT_OK && lResult == LOGSHIFT_OK) {
        lResult = LOGSHIFT_ERR_WRITE_FOOTER;
    }
    const bool bClosedOk = std::fclose(ctx.m_pOutput) == 0;
    ctx.m_pOutput = nullptr;
    if (!bClosedOk && lResult == LOGSHIFT_OK) {
        lResult = LOGSHIFT_ERR_WRITE_FOOTER;
    }
    ctx.Reset();
    {
        std::lock_guard<std::mutex> lock(pState->mutex);
        pState->lResult = lResult;
        pState->bStopped = true;
    }
    pState->cvStopped.notify_all();
}

int32_t CLiveLog::Stop()
{
    if (!bActive()) {
        return LOGSHIFT_ERR_NOT_RUNNING;
    }
    std::shared_ptr<SState> pState = std::move(m_pState);
    pState->queue.Close();
    bool bStopped = false;
    {
        std::unique_lock<std::mutex> lock(pState->mutex);
        bStopped = pState->cvStopped.wait_for(lock, kStopWait, [&] { return pState->bStopped; });
    }
    if (!bStopped) {
        // The writer is stuck in a file write: let it finish the log on its
        // own (it holds the state it needs).
        m_thread.detach();
        return LOGSHIFT_ERR_QUEUE_LOCK;
    }
    m_thread.join();
    return pState->lResult;
}
