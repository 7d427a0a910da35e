// kvx_flag_holder <name> <seconds>: takes the shared flag of that name, prints
// "held" (or "busy" and ends with 1 when another process holds it), then
// sleeps so that a test can kill it and watch the flag being released.
#include <cstdio>
#include <cstdlib>

#include "platform/SharedFlag.h"
#include "platform/Time.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvx_flag_holder <name> <seconds>\n");
        return 2;
    }
    plat::CSharedFlag flag(argv[1]);
    if (!flag.Set(1)) {
        std::printf("busy\n");
        std::fflush(stdout);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    const long lSeconds = std::strtol(argv[2], nullptr, 10);
    for (long l = 0; l < lSeconds * 10; ++l) {
        plat::SleepMs(100);
    }
    return 0;
}
