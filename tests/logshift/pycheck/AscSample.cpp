// Runs one conversion through the shared library's export:
//   logshift_asc_sample <conversion> <input> <output>
// The exit code is the conversion's result code.
#include <cstdio>
#include <cstdlib>

#include "logshift/Logshift.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <conversion> <input> <output>\n", argv[0]);
        return 100;
    }
    int32_t lResult = ConvertLogFileFormat(static_cast<int32_t>(std::atoi(argv[1])), argv[2], argv[3], nullptr, 0);
    std::printf("conversion %s: %d\n", argv[1], static_cast<int>(lResult));
    return static_cast<int>(lResult);
}
