// kvx_child_program <mode> ...: a child program for the process tests, the
// same on every system (no shell in between).
//   exit <code> <out> <err>  writes the line <out> to the standard output and
//                            <err> to the standard error, ends with <code>
//   args <arg>...            writes each argument followed by '|'
//   sleep <seconds> [<text>] sleeps, then writes the line <text> when given
//   leave <code> <text>      starts "sleep 10 late" of itself in the background,
//                            sharing its output, writes the line <text> and
//                            ends with <code> at once
//   serve <code> <file> <linger-seconds>
//                            watches its stop request, writes the line
//                            "ready" to <file> and waits for the request (at
//                            most 60 s, else ends with 99); then adds the
//                            line of its cause to <file>, lingers the seconds
//                            given and ends with <code>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Process.h"
#include "platform/Time.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: kvx_child_program exit|args|sleep|leave|serve ...\n");
    return 2;
}

void Line(std::FILE* pFile, const char* pszText)
{
    std::fprintf(pFile, "%s\n", pszText);
    std::fflush(pFile);
}

// The command that the system's command processor runs in the background,
// with the output of this program.
std::string BackgroundCommand()
{
    // The full path in the system's form (a '/' would start an option of the
    // Windows command processor).
    const std::string strSelf = plat::GetModulePath(reinterpret_cast<const void*>(&Usage));
#if defined(_WIN32)
    return "start \"\" /b \"" + strSelf + "\" sleep 10 late";
#else
    return "'" + strSelf + "' sleep 10 late &";
#endif
}

void SleepSeconds(long lSeconds)
{
    for (long l = 0; l < lSeconds * 10; ++l) {
        plat::SleepMs(100);
    }
}

bool AppendLine(const char* pszPath, const std::string& strLine)
{
    std::FILE* pFile = std::fopen(pszPath, "a");
    if (pFile == nullptr) {
        return false;
    }
    std::fprintf(pFile, "%s\n", strLine.c_str());
    return std::fclose(pFile) == 0;
}

int Serve(int iCode, const char* pszPath, long lLingerSeconds)
{
    if (!plat::WatchStopRequest() || !AppendLine(pszPath, "ready")) {
        return 98;
    }
    if (!plat::WaitForStopRequest(60000)) {
        return 99;
    }
    AppendLine(pszPath, plat::StopRequestCause());
    SleepSeconds(lLingerSeconds);
    return iCode;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    const char* pszMode = argv[1];
    if (std::strcmp(pszMode, "exit") == 0 && argc == 5) {
        Line(stdout, argv[3]);
        Line(stderr, argv[4]);
        return std::atoi(argv[2]);
    }
    if (std::strcmp(pszMode, "args") == 0) {
        for (int i = 2; i < argc; ++i) {
            std::printf("%s|", argv[i]);
        }
        std::fflush(stdout);
        return 0;
    }
    if (std::strcmp(pszMode, "sleep") == 0 && (argc == 3 || argc == 4)) {
        SleepSeconds(std::strtol(argv[2], nullptr, 10));
        if (argc == 4) {
            Line(stdout, argv[3]);
        }
        return 0;
    }
    if (std::strcmp(pszMode, "leave") == 0 && argc == 4) {
        if (std::system(BackgroundCommand().c_str()) != 0) {
            return 3;
        }
        Line(stdout, argv[3]);
        return std::atoi(argv[2]);
    }
    if (std::strcmp(pszMode, "serve") == 0 && argc == 5) {
        return Serve(std::atoi(argv[2]), argv[3], std::strtol(argv[4], nullptr, 10));
    }
    return Usage();
}
