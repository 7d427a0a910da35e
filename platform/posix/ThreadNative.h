// The POSIX thread behind a CThread (internal to the POSIX backend).
#pragma once

#include <pthread.h>

namespace plat {

struct SThreadNative {
    pthread_t thread{};
};

}  // namespace plat
