// kvx_child_program <mode> ...: a child program for the process tests, the
// same on every system (no shell in between).
//   exit <code> <out> <err>  writes the line <out> to the standard output and
//                            <err> to the standard error, ends with <code>
//   args <arg>...            writes each argument followed by '|'
//   sleep <seconds> [<text>] sleeps, then writes the line <text> when given
//   leave <code> <text>      starts "sleep 10 late" of itself in the background,
//                            sharing its output, writes the line <text> and
//                            ends with <code> at once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Process.h"
#include "platform/Time.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: kvx_child_program exit|args|sleep|leave ...\n");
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
        const long lSeconds = std::strtol(argv[2], nullptr, 10);
        for (long l = 0; l < lSeconds * 10; ++l) {
            plat::SleepMs(100);
        }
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
    return Usage();
}
