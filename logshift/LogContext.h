// The state of one conversion: files, progress, start date, current record and
// the span of the log. Conversions work on the one process-wide context
// (Conversion()); a live log keeps a context object of its own, so that a
// conversion never touches the live log's files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "logshift/LogFrame.h"
#include "logshift/LogStart.h"
#include "logshift/Logshift.h"

// Reader results that never leave the library.
constexpr int32_t LOGSHIFT_READ_TRIGGER = 18;  // a trigger line: the output gets a trigger note
constexpr int32_t LOGSHIFT_READ_SKIP = 19;     // a line to skip

class CLogContext {
public:
    CLogContext() = default;
    ~CLogContext();
    CLogContext(const CLogContext&) = delete;
    CLogContext& operator=(const CLogContext&) = delete;

    // The one context of the conversions.
    static CLogContext& Conversion();

    // Closes the files and clears every field. Nothing is deleted but a staged
    // output that was not committed.
    void Reset();

    // Opens the input for binary reading after the path checks: null path 9,
    // shorter than 5 characters or not ending in pszExt (3 letters,
    // case-sensitive) 2, not openable / not a file / empty 9. Sets the
    // progress step (a fifth of the size).
    int32_t OpenInput(const char* pszPath, const char* pszExt);
    // Path checks of an output: a null path LOGSHIFT_ERR_OUTPUT, a short path
    // or wrong extension LOGSHIFT_ERR_PATH, the open input file (the same file
    // by any name) LOGSHIFT_ERR_OUTPUT.
    int32_t CheckOutputPath(const char* pszPath, const char* pszExt) const;
    // Creates (replaces) the output in place, for writing, after the path
    // checks (not creatable: LOGSHIFT_ERR_OUTPUT). Remembers the path. The live log writes so.
    int32_t CreateOutput(const char* pszPath, const char* pszExt);
    // A conversion's output: after the path checks, the output is written to
    // a new file beside the path (in the same folder), and the file at the
    // path stays as it is until CommitOutput moves the new one into place. A
    // path that names a folder, or a file that could not be replaced, or a
    // folder where no new file can be made answers LOGSHIFT_ERR_OUTPUT.
    int32_t StageOutput(const char* pszPath, const char* pszExt);
    // Closes a staged output and moves it to its path: LOGSHIFT_OK,
    // lWriteFailure when the last buffered lines could not be written,
    // LOGSHIFT_ERR_OUTPUT when the file could not be moved into place. On failure the staged file is deleted and the
    // file at the path stays as it was.
    int32_t CommitOutput(int32_t lWriteFailure);
    // Closes and deletes the output: the staged file of StageOutput, or the
    // file of CreateOutput.
    void DeleteOutput();
    void CloseInput();
    void CloseOutput();

    // Path check shared by the openers: 0, or 2 for a short path / wrong extension.
    static int32_t CheckExtension(const char* pszPath, const char* pszExt);

    // Reads up to uiLines header lines of the input and hands them to
    // pfnParse (fewer when the input ends or a line cannot be read).
    int32_t ReadHeaderLines(size_t uiLines, int32_t (*pfnParse)(CLogContext&, const std::vector<std::string>&));
    // Reads the next record line of the input and hands it to pfnParse, with
    // the current record cleared. At the end of the input m_bEnd is set and
    // the answer is LOGSHIFT_OK; a line that cannot be read answers
    // LOGSHIFT_ERR_LINE.
    int32_t ReadRecordLine(int32_t (*pfnParse)(CLogContext&, const std::string&));

    // Counts a record just read and notes its time: the first one of the log
    // also becomes the first-record time.
    void NoteRecord(double dTime);

    // Files
    std::FILE* m_pInput = nullptr;
    std::FILE* m_pOutput = nullptr;
    std::string m_strInputPath;
    std::string m_strOutputPath;
    std::string m_strStagedPath;  // where a staged output is written until CommitOutput

    // Progress
    int64_t m_llProgressStep = 0;
    int64_t m_llLastReportPos = 0;
    int32_t m_lReports = 0;

    // Start date and time of the log
    SLogStart m_start;

    // Current record
    SLogFrame m_frame;

    // Log span
    double m_dFirstTime = 0.0;    // time of the first record
    double m_dLastTime = 0.0;     // time of the last record read
    double m_dLastWritten = 0.0;  // time of the last record written (BUSMASTER)
    bool m_bFirstRecord = true;   // no record read yet
    uint32_t m_ulRecordCount = 0;
    bool m_bEnd = false;  // the reader reached the end of the input

    // Scratch: the tokeniser's table
    std::vector<std::string> m_vTokens;

private:
    // Closes the output and deletes a staged output that was not committed.
    void DiscardStaged();
    // The path checks, then the earlier output closed and forgotten.
    int32_t PrepareOutput(const char* pszPath, const char* pszExt);
};
