// Child programs started with an argument list, never through a shell
// (POSIX posix_spawn).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/Process.h"

// Spawn starts a program and Reap collects it; RunProcess and CChildProcess are both built on that
// pair. RunProcess follows a child to its end, gathers its output through a pipe and kills it if
// the time limit passes first. CChildProcess keeps a longer-lived child in m_hProcess, where zero
// or less means there is nothing to signal or wait for. The system may reuse a pid once it is
// collected, so the methods that collect the child set m_hProcess to -1 and keep its code in
// m_iExitCode.
extern char** environ;

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// Folds a wait status into one number as shells do: a normal exit keeps its code, a death by
// signal gives 128 plus the signal, so SIGKILL (9) becomes 137.
int ExitCodeOf(int iStatus)
{
    if (WIFEXITED(iStatus)) {
        return WEXITSTATUS(iStatus);
    }
    if (WIFSIGNALED(iStatus)) {
        return 128 + WTERMSIG(iStatus);
    }
    return -1;
}

// Starts the program; the pid, or -1. iOutFd >= 0 becomes its standard
// output and error.
int Spawn(const std::vector<std::string>& vArgs, int iOutFd)
{
    if (vArgs.empty() || vArgs[0].empty()) {
        return -1;
    }
    std::vector<char*> vArgv;
    vArgv.reserve(vArgs.size() + 1);
    for (const std::string& strArg : vArgs) {
        vArgv.push_back(const_cast<char*>(strArg.c_str()));
    }
    // The null pointer marks the end of the arguments. Those before it point into vArgs, which
    // must stay unchanged until the spawn call returns.
    vArgv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (iOutFd >= 0) {
        // The copies made by dup2 stay open across the exec, while the pipe's own close-on-exec
        // descriptors vanish in the child.
        posix_spawn_file_actions_adddup2(&actions, iOutFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, iOutFd, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling whatever this process set.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigset_t noMask;
    // A mask inherited from the calling thread could keep SIGTERM blocked in the child, and Stop
    // would then always run into its time limit.
    sigemptyset(&noMask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &noMask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const std::string strProgram = NativePath(vArgs[0]);
    int iRc;
    // Only a name without a slash is searched for in PATH. The child still sees vArgs[0] as the
    // caller wrote it.
    if (strProgram.find('/') != std::string::npos) {
        iRc = posix_spawn(&pid, strProgram.c_str(), &actions, &attr, vArgv.data(), environ);
    } else {
        iRc = posix_spawnp(&pid, strProgram.c_str(), &actions, &attr, vArgv.data(), environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return iRc == 0 ? static_cast<int>(pid) : -1;
}

// Collects the child when it has ended; true with its exit code then.
bool Reap(int iPid, bool bBlock, int* piExitCode)
{
    int iStatus = 0;
    pid_t rc;
    do {
        // With WNOHANG the result is 0 while the child runs, which ends in the false below.
        rc = waitpid(iPid, &iStatus, bBlock ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == iPid) {
        if (piExitCode) {
            *piExitCode = ExitCodeOf(iStatus);
        }
        return true;
    }
    // Counting a missing child as ended, with code -1, keeps WaitFor from polling without end for
    // a pid that can never be collected.
    if (rc < 0 && errno == ECHILD) {
        if (piExitCode) {
            *piExitCode = -1;
        }
        return true;  // not ours or already collected
    }
    return false;
}

// waitpid has no time limit, so this polls every 5 ms. The child is looked at before the clock, so
// a limit of 0 still collects one that has ended; 0xFFFFFFFF waits without limit.
bool WaitFor(int iPid, uint32_t ulTimeoutMs, int* piExitCode)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    for (;;) {
        if (Reap(iPid, false, piExitCode)) {
            return true;
        }
        if (ulTimeoutMs != 0xFFFFFFFFu && Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The process id behind a child handle of this backend.
pid_t ChildPid(SysHandle hProcess)
{
    return static_cast<pid_t>(hProcess);
}

}  // namespace

SProcessResult RunProcess(const std::vector<std::string>& vArgs, uint32_t ulTimeoutMs)
{
    SProcessResult result;
    int aiPipe[2];
    // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; a stray
    // write end there would hold back the end of file.
    if (pipe2(aiPipe, O_CLOEXEC) != 0) {
        return result;
    }
    const int iPid = Spawn(vArgs, aiPipe[1]);
    ::close(aiPipe[1]);
    // The parent's write end is closed by now, since read would never report the end while it
    // stayed open.
    if (iPid < 0) {
        ::close(aiPipe[0]);
        return result;
    }
    result.bStarted = true;

    // The output is read until every writer closes it; the child is also
    // looked at in 50 ms steps, because a program it started in turn may
    // keep the output open long after the child itself ended.
    const uint32_t kStepMs = 50;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    char acBuffer[4096];
    bool bOpen = true;
    bool bEnded = false;
    while (bOpen) {
        int iWait = static_cast<int>(kStepMs);
        if (ulTimeoutMs != 0xFFFFFFFFu) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                result.bTimedOut = true;
                break;
            }
            // With 20 ms left the poll waits 20 ms, not 50.
            if (left < iWait) {
                iWait = static_cast<int>(left);
            }
        }
        pollfd pfd{};
        pfd.fd = aiPipe[0];
        pfd.events = POLLIN;
        // Once the child is collected, poll only asks for what is already in the pipe.
        const int iReady = bEnded ? poll(&pfd, 1, 0) : poll(&pfd, 1, iWait);
        if (iReady < 0 && errno != EINTR) {
            break;
        }
        if (iReady == 0) {
            if (bEnded) {
                break;  // ended, and what it wrote is read
            }
            // The loop goes on after the child's end to fetch what it wrote between the empty poll
            // and this look.
            bEnded = Reap(iPid, false, &result.iExitCode);
            continue;
        }
        if (iReady < 0) {
            continue;
        }
        const ssize_t nRead = ::read(aiPipe[0], acBuffer, sizeof(acBuffer));
        if (nRead > 0) {
            result.strOutput.append(acBuffer, static_cast<size_t>(nRead));
        } else if (nRead == 0 || errno != EINTR) {
            bOpen = false;  // every writer closed: it ended (or closed its output)
        }
    }
    ::close(aiPipe[0]);
    // The exit code is stored already, and the pid must not be signalled or waited for again.
    if (bEnded) {
        return result;
    }

    if (result.bTimedOut) {
        ::kill(iPid, SIGKILL);
        // SIGKILL cannot be caught, so the blocking wait is short; it also keeps the child from
        // staying a zombie.
        Reap(iPid, true, &result.iExitCode);
        return result;
    }
    // Its output closed; it may still run for a moment, within the limit.
    uint32_t ulLeft = 0xFFFFFFFFu;
    // Reading and waiting share one deadline, so together they keep to ulTimeoutMs.
    if (ulTimeoutMs != 0xFFFFFFFFu) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        ulLeft = left > 0 ? static_cast<uint32_t>(left) : 0;
    }
    if (!WaitFor(iPid, ulLeft, &result.iExitCode)) {
        result.bTimedOut = true;
        ::kill(iPid, SIGKILL);
        Reap(iPid, true, &result.iExitCode);
    }
    return result;
}

int CChildProcess::Pid() const
{
    return m_hProcess > 0 ? static_cast<int>(m_hProcess) : -1;
}

// May block for two seconds while the child gets its chance to end on SIGTERM.
CChildProcess::~CChildProcess()
{
    if (ChildPid(m_hProcess) > 0) {
        Stop(2000);
    }
}

bool CChildProcess::Start(const std::vector<std::string>& vArgs)
{
    // IsRunning collects a child that has ended, so the object can be started again without
    // leaving a zombie.
    if (ChildPid(m_hProcess) > 0 && IsRunning()) {
        return false;
    }
    m_hProcess = Spawn(vArgs, -1);
    return ChildPid(m_hProcess) > 0;
}

// More than a query: the call that finds the child ended also collects it and stores its exit
// code.
bool CChildProcess::IsRunning()
{
    if (ChildPid(m_hProcess) <= 0) {
        return false;
    }
    int iExit = 0;
    if (Reap(ChildPid(m_hProcess), false, &iExit)) {
        m_iExitCode = iExit;
        m_hProcess = -1;
        return false;
    }
    return true;
}

// Asks with SIGTERM and forces with SIGKILL after the limit. A child that dies of SIGTERM (15)
// gives 143; without a child the last stored code is returned.
int CChildProcess::Stop(uint32_t ulTimeoutMs)
{
    if (ChildPid(m_hProcess) <= 0) {
        return m_iExitCode;
    }
    ::kill(ChildPid(m_hProcess), SIGTERM);
    int iExit = -1;
    if (!WaitFor(ChildPid(m_hProcess), ulTimeoutMs, &iExit)) {
        ::kill(ChildPid(m_hProcess), SIGKILL);
        Reap(ChildPid(m_hProcess), true, &iExit);
    }
    m_hProcess = -1;
    m_iExitCode = iExit;
    return iExit;
}

// On a time-out the child and *piExitCode are left as they were, so the call can be repeated.
bool CChildProcess::Wait(uint32_t ulTimeoutMs, int* piExitCode)
{
    if (ChildPid(m_hProcess) <= 0) {
        if (piExitCode) {
            *piExitCode = m_iExitCode;
        }
        return true;
    }
    int iExit = -1;
    if (!WaitFor(ChildPid(m_hProcess), ulTimeoutMs, &iExit)) {
        return false;
    }
    m_hProcess = -1;
    m_iExitCode = iExit;
    if (piExitCode) {
        *piExitCode = iExit;
    }
    return true;
}

}  // namespace plat
