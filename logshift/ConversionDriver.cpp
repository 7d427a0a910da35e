/*
 * Runs a conversion from opening the input to moving the finished output into place. A table row
 * supplies the reader and writer functions, which share the CLogContext: the reader leaves each
 * frame in ctx.m_frame and sets m_bEnd at the end of the input, and the writer puts the frame into
 * m_pOutput. The order is fixed: open, stage, read header, write header, copy records, write
 * footer, commit. Once the output is staged, errors leave through Fail. Capture merges are passed
 * on whole.
 */
#include "logshift/ConversionDriver.h"

#include <cstdio>

#include "logshift/AscReader.h"
#include "logshift/AscWriter.h"
#include "logshift/BusmasterWriter.h"
#include "logshift/CaptureMerge.h"
#include "logshift/CsvReader.h"
#include "logshift/TriggerLogReader.h"
#include "logshift/TriggerLogWriter.h"
#include "logshift/X15Reader.h"
#include "logshift/X15Writer.h"
#include "platform/FileOffset.h"

namespace {

// One row describes a complete single-file conversion. The extensions go to OpenInput and
// StageOutput, and the functions are called without null checks, except for the footer.
struct SConversion {
    int32_t lNumber;
    const char* pszInputExt;
    const char* pszOutputExt;
    int32_t (*pfnReadHeader)(CLogContext&);
    int32_t (*pfnReadRecord)(CLogContext&);
    int32_t (*pfnWriteHeader)(CLogContext&);
    int32_t (*pfnWriteRecord)(CLogContext&, const SLogFrame&);
    int32_t (*pfnWriteFooter)(CLogContext&);  // null: the format has no footer
    const char* pszTriggerNote;               // line written for a trigger line of the input, or null
};

// A null trigger note means that a trigger line of the input leaves nothing in the output. The
// capture conversions have no row, because Convert sends them to the merge before this table is
// searched.
const SConversion g_aConversions[] = {
    {LOGSHIFT_TRIGGER_TO_ASC, "log", "asc", CTriggerLogReader::ReadHeader, CTriggerLogReader::ReadRecord,
     CAscWriter::WriteHeader, CAscWriter::WriteRecord, CAscWriter::WriteFooter, "//Tamsel Trigger Occured\n"},
    {LOGSHIFT_TRIGGER_TO_BUSMASTER, "log", "log", CTriggerLogReader::ReadHeader, CTriggerLogReader::ReadRecord,
     CBusmasterWriter::WriteHeader, CBusmasterWriter::WriteRecord, CBusmasterWriter::WriteFooter,
     "***Tamsel Trigger Occured***\n"},
    {LOGSHIFT_TRIGGER_TO_X15, "log", "txt", CTriggerLogReader::ReadHeader, CTriggerLogReader::ReadRecord,
     CX15Writer::WriteHeader, CX15Writer::WriteRecord, nullptr, nullptr},
    {LOGSHIFT_ASC_TO_TRIGGER, "asc", "log", CAscReader::ReadHeader, CAscReader::ReadRecord,
     CTriggerLogWriter::WriteHeader, CTriggerLogWriter::WriteRecord, CTriggerLogWriter::WriteFooter, nullptr},
    {LOGSHIFT_X15_TO_TRIGGER, "txt", "log", CX15Reader::ReadHeader, CX15Reader::ReadRecord,
     CTriggerLogWriter::WriteHeader, CTriggerLogWriter::WriteRecord, CTriggerLogWriter::WriteFooter, nullptr},
    {LOGSHIFT_CSV_TO_ASC, "csv", "asc", CCsvReader::ReadHeader, CCsvReader::ReadRecord, CAscWriter::WriteHeader,
     CAscWriter::WriteRecord, CAscWriter::WriteFooter, "//Orvane Trigger Occured\n"},
};

// Answers null for a number without a row, which ConvertSingleFile turns into
// LOGSHIFT_ERR_UNKNOWN.
const SConversion* FindConversion(int32_t lConversion)
{
    for (const SConversion& conv : g_aConversions) {
        if (conv.lNumber == lConversion) {
            return &conv;
        }
    }
    return nullptr;
}

// Step 9: a report each time the input has moved on by more than a fifth.
void ReportProgress(CLogContext& ctx, ProgressCallback pfnProgress, int32_t lUser)
{
    // At most four reports come from here: 20, 40, 60 and 80. The 100 is left to
    // ConvertSingleFile, which sends it once the output is committed.
    if (pfnProgress == nullptr || ctx.m_lReports >= 4) {
        return;
    }
    const int64_t llPos = plat::TellFile(ctx.m_pInput);
    if (llPos < 0 || llPos - ctx.m_llLastReportPos <= ctx.m_llProgressStep) {
        return;
    }
    // The next step is measured from the position actually reached, not from an exact multiple of
    // the step. A long jump in the input therefore gives one report, not several.
    ctx.m_llLastReportPos = llPos;
    ++ctx.m_lReports;
    pfnProgress(20 * ctx.m_lReports, lUser);
}

int32_t Fail(CLogContext& ctx, int32_t lResult)
{
    // The output goes first, while the context still describes it; Reset then readies the context
    // for another conversion. The result is handed through so that callers can return Fail
    // directly.
    ctx.DeleteOutput();
    ctx.Reset();
    return lResult;
}

}  // namespace

// The range test depends on the capture conversions having consecutive numbers. The context is not
// prepared here, since ConvertSingleFile resets it itself.
int32_t CConversionDriver::Convert(CLogContext& ctx, int32_t lConversion, const char* pszInput, const char* pszOutput,
                                   ProgressCallback pfnProgress, int32_t lUser)
{
    // ---- Conversions 6-9: the capture-file merge (CaptureMerge.h) ----
    if (lConversion >= LOGSHIFT_CAPTURE_TO_TRIGGER && lConversion <= LOGSHIFT_CAPTURE_TO_X15) {
        return MergeChannelFiles(ctx, lConversion, pszInput, pszOutput, pfnProgress, lUser);
    }
    return ConvertSingleFile(ctx, lConversion, pszInput, pszOutput, pfnProgress, lUser);
}

int32_t CConversionDriver::ConvertSingleFile(CLogContext& ctx, int32_t lConversion, const char* pszInput,
                                             const char* pszOutput, ProgressCallback pfnProgress, int32_t lUser)
{
    ctx.Reset();
    const SConversion* pConv = FindConversion(lConversion);
    if (pConv == nullptr) {
        return LOGSHIFT_ERR_UNKNOWN;
    }

    int32_t lResult = ctx.OpenInput(pszInput, pConv->pszInputExt);
    if (lResult != LOGSHIFT_OK) {
        // Nothing is staged yet, so a plain Reset is enough here and Fail is not needed.
        ctx.Reset();
        return lResult;
    }
    // The output is written beside its path and moved there on success, so
    // that a failure leaves no partial output and an earlier file as it was.
    lResult = ctx.StageOutput(pszOutput, pConv->pszOutputExt);
    if (lResult != LOGSHIFT_OK) {
        ctx.Reset();
        return lResult;
    }

    lResult = pConv->pfnReadHeader(ctx);
    if (lResult != LOGSHIFT_OK) {
        return Fail(ctx, lResult);
    }

    if (lConversion == LOGSHIFT_TRIGGER_TO_X15) {
        // The x15 header carries the record count and the end time: read the
        // whole input once, then come back to the first record.
        const int64_t llFirstRecordPos = plat::TellFile(ctx.m_pInput);
        // A header has been read, so a valid position lies beyond 0; a negative one means the
        // position could not be told, and the second pass would have nowhere to return to.
        if (llFirstRecordPos <= 0) {
            return Fail(ctx, LOGSHIFT_ERR_HEADER);
        }
        // The counting pass writes nothing and reports no progress. It is run for what the reader
        // gathers in the context, which the header writer then uses.
        while (!ctx.m_bEnd) {
            lResult = pConv->pfnReadRecord(ctx);
            if (lResult != LOGSHIFT_OK && lResult != LOGSHIFT_READ_TRIGGER) {
                return Fail(ctx, lResult);
            }
        }
        lResult = pConv->pfnWriteHeader(ctx);
        if (lResult != LOGSHIFT_OK) {
            return Fail(ctx, lResult);
        }
        if (!plat::SeekFile(ctx.m_pInput, llFirstRecordPos, SEEK_SET)) {
            return Fail(ctx, LOGSHIFT_ERR_WRITE_HEADER);
        }
        // Undo what the counting pass left behind. With m_bEnd still set the copy loop would not
        // run at all, and the count and last time would carry over into the second pass. This must
        // follow the header, which needs those totals.
        ctx.m_bEnd = false;
        ctx.m_ulRecordCount = 0;
        ctx.m_dLastTime = 0.0;
    } else {
        lResult = pConv->pfnWriteHeader(ctx);
        if (lResult != LOGSHIFT_OK) {
            return Fail(ctx, lResult);
        }
    }

    while (!ctx.m_bEnd) {
        lResult = pConv->pfnReadRecord(ctx);
        if (lResult == LOGSHIFT_OK) {
            // A reader can answer LOGSHIFT_OK while setting m_bEnd; there is no new frame then,
            // and writing would put out a stale one.
            if (!ctx.m_bEnd) {
                lResult = pConv->pfnWriteRecord(ctx, ctx.m_frame);
                if (lResult != LOGSHIFT_OK) {
                    return Fail(ctx, lResult);
                }
            }
        } else if (lResult == LOGSHIFT_READ_TRIGGER) {
            if (pConv->pszTriggerNote != nullptr && std::fputs(pConv->pszTriggerNote, ctx.m_pOutput) < 0) {
                return Fail(ctx, LOGSHIFT_ERR_WRITE_RECORD);
            }
        } else if (lResult != LOGSHIFT_READ_SKIP) {
            // LOGSHIFT_READ_SKIP just moves on to the next line; any other answer left at this
            // point ends the conversion.
            return Fail(ctx, lResult);
        }
        ReportProgress(ctx, pfnProgress, lUser);
    }

    if (pConv->pfnWriteFooter != nullptr) {
        lResult = pConv->pfnWriteFooter(ctx);
        if (lResult != LOGSHIFT_OK) {
            return Fail(ctx, lResult);
        }
    }
    // Buffered write errors may surface only now, so they are checked before the commit can
    // replace an earlier file at the output path.
    if (std::fflush(ctx.m_pOutput) != 0 || std::ferror(ctx.m_pOutput)) {
        return Fail(ctx, LOGSHIFT_ERR_WRITE_FOOTER);
    }
    ctx.CloseInput();
    lResult = ctx.CommitOutput(LOGSHIFT_ERR_WRITE_FOOTER);
    if (lResult != LOGSHIFT_OK) {
        return Fail(ctx, lResult);
    }
    // Sent only after the commit, so a caller that sees 100 can rely on the output being in place.
    if (pfnProgress != nullptr) {
        pfnProgress(100, lUser);
    }
    ctx.Reset();
    return LOGSHIFT_OK;
}
