// Public interface of the log converter library (liblogshift).
//
// Four exports with C linkage: ConvertLogFileFormat converts one log between
// the supported text formats; StartLog, LogRecord and StopLog write a live
// ASC log from frames that the application hands over one at a time.
#pragma once

#include <cstdint>

#include "platform/PlatformDefs.h"

// ---------------------------------------------------------------------------
// Result codes (every export answers one of these)
// ---------------------------------------------------------------------------
constexpr int32_t LOGSHIFT_OK = 0;                // success
constexpr int32_t LOGSHIFT_ERR_UNKNOWN = 1;       // unknown conversion/format, or record word 0 not 0
constexpr int32_t LOGSHIFT_ERR_PATH = 2;          // path shorter than 5 characters or wrong extension
constexpr int32_t LOGSHIFT_ERR_RECORD = 3;        // invalid record content (count > 8, bad id, bad kind)
constexpr int32_t LOGSHIFT_ERR_HEADER = 4;        // bad header, no capture file, no x15 record
constexpr int32_t LOGSHIFT_ERR_LINE = 5;          // a record line that cannot be read or parsed
constexpr int32_t LOGSHIFT_ERR_WRITE_HEADER = 6;  // header write failed, or rewind failed
constexpr int32_t LOGSHIFT_ERR_WRITE_RECORD = 7;  // record write failed
constexpr int32_t LOGSHIFT_ERR_WRITE_FOOTER = 8;  // footer write failed
constexpr int32_t LOGSHIFT_ERR_INPUT = 9;         // input path missing, unopenable or empty
constexpr int32_t LOGSHIFT_ERR_OUTPUT = 10;       // output path missing or output not creatable
constexpr int32_t LOGSHIFT_MERGE_PARTIAL = 11;    // capture merge done, channels left out
constexpr int32_t LOGSHIFT_ERR_QUEUE_ALLOC = 12;  // live log: queue allocation failed
constexpr int32_t LOGSHIFT_ERR_NOT_RUNNING = 13;  // live log not running
constexpr int32_t LOGSHIFT_ERR_QUEUE_LOCK = 14;   // live log: lock time-out or queue closed
constexpr int32_t LOGSHIFT_ERR_QUEUE_LOCK2 = 15;  // live log: second lock or record allocation failed
constexpr int32_t LOGSHIFT_ERR_RUNNING = 17;      // live log already running

// ---------------------------------------------------------------------------
// Conversions (first argument of ConvertLogFileFormat)
// ---------------------------------------------------------------------------
constexpr int32_t LOGSHIFT_TRIGGER_TO_ASC = 1;        // "log" -> "asc"
constexpr int32_t LOGSHIFT_TRIGGER_TO_BUSMASTER = 2;  // "log" -> "log"
constexpr int32_t LOGSHIFT_TRIGGER_TO_X15 = 3;        // "log" -> "txt"
constexpr int32_t LOGSHIFT_ASC_TO_TRIGGER = 4;        // "asc" -> "log"
constexpr int32_t LOGSHIFT_X15_TO_TRIGGER = 5;        // "txt" -> "log"
constexpr int32_t LOGSHIFT_CAPTURE_TO_TRIGGER = 6;    // capture "log" -> "log"
constexpr int32_t LOGSHIFT_CAPTURE_TO_ASC = 7;        // capture "log" -> "asc"
constexpr int32_t LOGSHIFT_CAPTURE_TO_BUSMASTER = 8;  // capture "log" -> "log"
constexpr int32_t LOGSHIFT_CAPTURE_TO_X15 = 9;        // capture "log" -> "txt"
constexpr int32_t LOGSHIFT_CSV_TO_ASC = 10;           // data-log "csv" -> "asc"

// Live log formats (first argument of StartLog).
constexpr int32_t LOGSHIFT_FORMAT_ASC = 1;

// ---------------------------------------------------------------------------
// LogRecord's record: a block of LOGSHIFT_RECORD_SIZE bytes. Every field is a
// 32-bit unsigned word in the host's byte order (the record never leaves the
// process), at the byte offset given below; read and write the fields by
// offset, not through a struct (the block size is not a multiple of 4).
//
//   offset  size  field
//        0     4  format word: must be 0 (anything else is refused with 1)
//        4     4  channel number as the ASC line shows it (1, 2, ...)
//        8     4  flags: bit 0 (LOGSHIFT_RECORD_FLAG_29BIT) 29-bit identifier,
//                 bit 1 (LOGSHIFT_RECORD_FLAG_TX) transmitted frame (clear:
//                 received); every other bit must be 0, else 3
//       12     4  identifier: at most 0x7FF (11-bit) or 0x1FFFFFFF (29-bit), else 3
//       16     4  time stamp in microseconds, low 32 bits
//       20     4  time stamp in microseconds, high 32 bits (the ASC line shows
//                 the 64-bit count / 1,000,000 in seconds)
//       24     4  data-byte count: 0..8, else 3
//       28  4133  data bytes (the first <count> are used)
// ---------------------------------------------------------------------------
constexpr uint32_t LOGSHIFT_RECORD_SIZE = 4161;
constexpr uint32_t LOGSHIFT_RECORD_OFS_FORMAT = 0;
constexpr uint32_t LOGSHIFT_RECORD_OFS_CHANNEL = 4;
constexpr uint32_t LOGSHIFT_RECORD_OFS_FLAGS = 8;
constexpr uint32_t LOGSHIFT_RECORD_OFS_ID = 12;
constexpr uint32_t LOGSHIFT_RECORD_OFS_TIME_LOW = 16;
constexpr uint32_t LOGSHIFT_RECORD_OFS_TIME_HIGH = 20;
constexpr uint32_t LOGSHIFT_RECORD_OFS_COUNT = 24;
constexpr uint32_t LOGSHIFT_RECORD_OFS_DATA = 28;
constexpr uint32_t LOGSHIFT_RECORD_DATA_CAPACITY = LOGSHIFT_RECORD_SIZE - LOGSHIFT_RECORD_OFS_DATA;
constexpr uint32_t LOGSHIFT_RECORD_MAX_DATA = 8;
constexpr uint32_t LOGSHIFT_RECORD_FLAG_29BIT = 0x1;
constexpr uint32_t LOGSHIFT_RECORD_FLAG_TX = 0x2;

// Progress report: percentage (20, 40, 60, 80, then 100) and the caller's value.
typedef void(KVX_API* ProgressCallback)(int32_t lPercent, int32_t lUser);

// Converts pszInput into pszOutput (see the conversion numbers above). A failed
// conversion leaves no output file. pfnProgress may be null.
KVX_EXPORT int32_t KVX_API ConvertLogFileFormat(int32_t lConversion, const char* pszInput, const char* pszOutput,
                                                ProgressCallback pfnProgress, int32_t lUser);

// Starts a live ASC log (lFormat LOGSHIFT_FORMAT_ASC); lAppend non-zero continues
// an existing file. ulMaxQueued is the queue capacity (0 is refused).
KVX_EXPORT int32_t KVX_API StartLog(int32_t lFormat, int32_t lAppend, const char* pszPath, uint32_t ulMaxQueued);

// Queues one record (LOGSHIFT_RECORD_SIZE bytes, layout above).
KVX_EXPORT int32_t KVX_API LogRecord(const void* pRecord);

// Ends the live log: writes what is queued and the closing line.
KVX_EXPORT int32_t KVX_API StopLog(void);
