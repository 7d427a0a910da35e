// kvx_signal_event <name> [<name>...]: sets the named events of the current
// KVX_IPC_NAMESPACE, in the order given, as the recorder program does.
#include <cstdio>

#include "platform/NamedEvent.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvx_signal_event <name> [<name>...]\n");
        return 2;
    }
    int iResult = 0;
    for (int i = 1; i < argc; ++i) {
        plat::CNamedEvent event(argv[i]);
        if (!event.IsValid()) {
            std::fprintf(stderr, "kvx_signal_event: cannot open event %s\n", argv[i]);
            iResult = 1;
            continue;
        }
        event.Set();
    }
    return iResult;
}
