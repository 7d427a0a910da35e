// Capture-file merge (conversions 6-9).
//
// A recording comes as binary capture files, one or more per channel, whose
// names hold "chan" and a two-character channel key. The merge finds the files
// of one recording (every file of the input's folder whose name begins with
// the input's name up to its last dot, names sorted), reads the channels side
// by side and writes their frames in time-stamp order (signed 32-bit stamp
// difference; of equal stamps the channel found first wins):
//   6  trigger log: "Trigger occurred at ..." header, "Chan" lines for every
//      channel kind, "Trigger  <stamp>" at the first record at or after the
//      trigger stamp, "End of log file";
//   7  ASC, 8 BUSMASTER, 9 x15: CAN channels only. The format's header comes
//      before every frame line, records from before the trigger point
//      included. A channel that is not CAN (a GPS channel, say) has no frame
//      lines of these formats: it is left out and the merge answers 11.
//      BUSMASTER and x15 count their times from the first frame written; when
//      that frame lies before the trigger point, the header's start time is
//      moved back to it. The x15 header carries the true frame count and end
//      time (the channels are read twice).
// A channel that cannot be started (its first file cannot be opened, has no
// header or no record) is left out as well (answer 11). Once merging has
// begun, the first error ends the merge and deletes the output: a record
// longer than 4112 bytes, or whose lengths do not fit its size, answers 5.
// No input file is ever written: an output path that names a file of the
// capture set or the input file (compared as files, not as texts) is refused
// with LOGSHIFT_ERR_OUTPUT before anything is created. The output is written beside its path
// and moved there only when the merge succeeds, so a failed merge leaves an
// earlier file at that path as it was.
//
// The conversion driver (CConversionDriver) calls MergeChannelFiles for
// conversions 6..9 with the process-wide context CLogContext::Conversion().
//
// The live-log exports StartLog, LogRecord and StopLog (Logshift.h) are defined
// by the live log (LiveLogExports.cpp), not by LogshiftMain.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logshift/CaptureMergeChannel.h"
#include "logshift/LogContext.h"
#include "logshift/Logshift.h"

int32_t MergeChannelFiles(CLogContext& ctx, int32_t lConversion, const char* pszInput, const char* pszOutput,
                          ProgressCallback pfnProgress, int32_t lUser);

class CCaptureMerge {
public:
    CCaptureMerge(CLogContext& ctx, int32_t lConversion);
    CCaptureMerge(const CCaptureMerge&) = delete;
    CCaptureMerge& operator=(const CCaptureMerge&) = delete;

    int32_t Run(const char* pszInput, const char* pszOutput, ProgressCallback pfnProgress, int32_t lUser);

    // Capture folder and file-name prefix of an input path ('/' and '\\' both
    // separate folders; without a dot the whole file name is the prefix).
    static void SplitInput(const std::string& strInput, std::string& strFolder, std::string& strPrefix);
    // Bytes as two lower-case hex digits each, separated by one blank.
    static std::string HexText(const uint8_t* puc, size_t uiCount);
    // Civil date and time (UTC) of seconds since 1970.
    static void UtcToStart(int64_t llSeconds, SLogStart& start);

private:
    // Outcome of one pass over the channels (the x15 merge makes two).
    struct SPassSpan {
        uint32_t ulCount = 0;  // records met
        uint32_t ulLastStamp = 0;
    };

    bool bFrameFormat() const { return m_lConversion != LOGSHIFT_CAPTURE_TO_TRIGGER; }
    // Lists the capture set of an input path into m_vChannels: LOGSHIFT_OK,
    // LOGSHIFT_ERR_HEADER when the folder cannot be read or holds no capture
    // file, LOGSHIFT_ERR_OUTPUT when strOutput is a file of the set.
    int32_t FindFiles(const std::string& strInput, const std::string& strOutput);
    // True when both paths name one existing file (followed links, other
    // spellings and hard links included).
    static bool bSameFile(const std::string& strA, const std::string& strB);
    int32_t Pass(bool bWrite);
    int32_t TakeHeaders(CCaptureMergeChannel& ch, bool bWrite);
    int32_t WriteFormatHeader(uint32_t ulFirstStamp, bool bAny);
    int32_t WriteRecord(CCaptureMergeChannel& ch);
    int32_t FillFrame(CCaptureMergeChannel& ch, SLogFrame& frame);
    std::string GpsText(const CCaptureMergeChannel& ch, std::string& strId) const;

    CLogContext& m_ctx;
    int32_t m_lConversion;
    std::string m_strFolder;
    std::vector<std::unique_ptr<CCaptureMergeChannel>> m_vChannels;  // in the order found
    std::vector<CCaptureMergeChannel*> m_vActive;

    // State of one pass.
    bool m_bLeftOut = false;
    bool m_bTriggerRead = false;
    SCaptureHeader m_sTrigger;
    bool m_bTriggerMarked = false;
    bool m_bHeaderWritten = false;
    SPassSpan m_span;       // what this pass has met
    SPassSpan m_spanCount;  // the x15 counting pass
};
