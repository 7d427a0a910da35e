// The detached start of server programs (POSIX).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/LocalServerSystem.h"
#include "platform/Process.h"

namespace plat {
namespace localserver {

namespace {

// The highest file descriptor number a child may have inherited.
int MaxDescriptor()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536) {
        return static_cast<int>(limit.rlim_cur);
    }
    return 65536;
}

}  // namespace

bool StartDetachedProgram(const std::vector<std::string>& vArgs)
{
    if (vArgs.empty() || vArgs[0].empty()) {
        return false;
    }
    // Everything the children use is prepared here: between fork and exec
    // only calls that are safe in a copy of a threaded process are made.
    const std::string strProgram = NativePath(vArgs[0]);
    std::vector<char*> vArgv;
    vArgv.reserve(vArgs.size() + 1);
    vArgv.push_back(const_cast<char*>(strProgram.c_str()));
    for (size_t i = 1; i < vArgs.size(); ++i) {
        vArgv.push_back(const_cast<char*>(vArgs[i].c_str()));
    }
    vArgv.push_back(nullptr);
    const int iMaxFd = MaxDescriptor();

    // The program's start is reported through a pipe that closes on exec.
    int aiPipe[2];
    if (pipe2(aiPipe, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t pidMiddle = fork();
    if (pidMiddle < 0) {
        ::close(aiPipe[0]);
        ::close(aiPipe[1]);
        return false;
    }
    if (pidMiddle == 0) {
        // The middle child: a new session, then the program as its own child,
        // and away, so that the program is nobody's child to collect.
        setsid();
        const pid_t pidServer = fork();
        if (pidServer == 0) {
            const int iNull = ::open("/dev/null", O_RDWR);
            if (iNull >= 0) {
                dup2(iNull, STDIN_FILENO);
                dup2(iNull, STDOUT_FILENO);
                dup2(iNull, STDERR_FILENO);
            }
            for (int iFd = STDERR_FILENO + 1; iFd < iMaxFd; ++iFd) {
                if (iFd != aiPipe[1]) {
                    ::close(iFd);
                }
            }
            execv(vArgv[0], vArgv.data());
            const int iError = errno;
            ssize_t nIgnored = ::write(aiPipe[1], &iError, sizeof(iError));
            (void)nIgnored;
            _exit(127);
        }
        _exit(pidServer > 0 ? 0 : 1);
    }
    ::close(aiPipe[1]);
    int iStatus = 0;
    pid_t rc;
    do {
        rc = waitpid(pidMiddle, &iStatus, 0);
    } while (rc < 0 && errno == EINTR);
    const bool bForked = rc == pidMiddle && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;

    // The pipe closes without a word once the program runs.
    bool bStarted = false;
    if (bForked) {
        pollfd pfd{};
        pfd.fd = aiPipe[0];
        pfd.events = POLLIN;
        int iReady;
        do {
            iReady = poll(&pfd, 1, 5000);
        } while (iReady < 0 && errno == EINTR);
        if (iReady > 0) {
            int iError = 0;
            ssize_t nRead;
            do {
                nRead = ::read(aiPipe[0], &iError, sizeof(iError));
            } while (nRead < 0 && errno == EINTR);
            bStarted = nRead == 0;
        }
    }
    ::close(aiPipe[0]);
    return bStarted;
}

}  // namespace localserver
}  // namespace plat
