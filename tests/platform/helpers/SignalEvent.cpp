// kvx_signal_event <name> [<name>...]: sets the named events of the current
// KVX_IPC_NAMESPACE, in the order given, as the recorder program does.
// kvx_signal_event --hold <name> [<name>...]: the same, but keeps the events
// open afterwards, for at most 60 s, until it is killed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/NamedEvent.h"

int main(int argc, char** argv)
{
    const bool bHold = argc > 1 && std::strcmp(argv[1], "--hold") == 0;
    const int iFirst = bHold ? 2 : 1;
    if (argc <= iFirst) {
        std::fprintf(stderr, "usage: kvx_signal_event [--hold] <name> [<name>...]\n");
        return 2;
    }
    int iResult = 0;
    std::vector<std::unique_ptr<plat::CNamedEvent>> vHeld;
    for (int i = iFirst; i < argc; ++i) {
        auto pEvent = std::make_unique<plat::CNamedEvent>(argv[i]);
        if (!pEvent->IsValid()) {
            std::fprintf(stderr, "kvx_signal_event: cannot open event %s\n", argv[i]);
            iResult = 1;
            continue;
        }
        pEvent->Set();
        if (bHold) {
            vHeld.push_back(std::move(pEvent));
        }
    }
    if (bHold) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    return iResult;
}
