// Live ASC logging: StartLog opens the log and starts a writer thread,
// LogRecord queues one frame (record layout in Logshift.h), StopLog writes
// what is queued and "End TriggerBlock" and closes the log.
//
// The live log keeps a context of its own (files, start date, current
// record), so a conversion that runs meanwhile never touches its file.
//
// Appending (lAppend non-zero):
//   - a missing or empty file is started as a new log, with its header;
//   - a file whose last line is "End TriggerBlock" (trailing blanks and line
//     ends allowed) is cut before that line and the new frame lines follow;
//   - any other file is refused with 6 and left as it was.
// A queue capacity of 0 is refused with 12 before anything is opened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "logshift/LiveLogQueue.h"
#include "logshift/LogContext.h"

class CLiveLog {
public:
    // Longest wait of StopLog for the writer thread.
    static constexpr std::chrono::milliseconds kStopWait{10000};

    CLiveLog() = default;
    ~CLiveLog();
    CLiveLog(const CLiveLog&) = delete;
    CLiveLog& operator=(const CLiveLog&) = delete;

    // The live log of the library's exports.
    static CLiveLog& Instance();

    // pNow: the local time for a new log's header (null: now).
    int32_t Start(int32_t lFormat, int32_t lAppend, const char* pszPath, uint32_t ulMaxQueued,
                  const std::tm* pNow = nullptr);
    int32_t Record(const void* pvRecord);
    int32_t Stop();

    bool bActive() const { return m_pState != nullptr; }
    // Overflow flag of the running log's queue (false when none runs).
    bool bOverflow() const;

    // Checks a record and turns it into a frame: 0, 1 (first word not 0) or 3.
    static int32_t FrameFromRecord(const uint8_t* pucRecord, SLogFrame& frame);

private:
    // What the writer thread shares with the caller; the thread keeps it
    // alive until it ends.
    struct SState {
        explicit SState(uint32_t ulMaxQueued) : queue(ulMaxQueued) {}
        CLogContext ctx;
        CLiveLogQueue queue;
        std::mutex mutex;
        std::condition_variable cvStopped;
        bool bStopped = false;
        int32_t lResult = 0;
    };

    static void WriterThread(std::shared_ptr<SState> pState);
    int32_t OpenOutput(CLogContext& ctx, bool bAppend, const char* pszPath, const std::tm* pNow);

    std::shared_ptr<SState> m_pState;
    std::thread m_thread;
};
