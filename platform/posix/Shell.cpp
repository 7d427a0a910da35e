// The shell's services of the configuration utility (POSIX).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Shell.h"

namespace fs = std::filesystem;

namespace plat {

// Only the exact text "1" counts as yes: "true" or "01" gives false, as does leaving the setting
// out.
bool IsWow64Process()
{
    return GetSetting("KVX_WOW64", "0") == "1";
}

std::string GetSystemFolder()
{
    return GetSetting("KVX_SYSTEM_DIR", GetWindowsFolder() + "/System32");
}

std::string GetSystemWow64Folder()
{
    return GetSetting("KVX_SYSWOW64_DIR", GetWindowsFolder() + "/SysWOW64");
}

// The setting wins over the running kernel. In both cases strtoul stops at the first character
// that is no digit, so a release of "6.8.0-generic" gives 6. A setting without leading digits
// gives 0, the same value as a failed uname.
uint32_t GetOsMajorVersion()
{
    const std::string strSetting = GetSetting("KVX_OS_MAJOR_VERSION", "");
    if (!strSetting.empty()) {
        return static_cast<uint32_t>(std::strtoul(strSetting.c_str(), nullptr, 10));
    }
    struct utsname name {};
    if (uname(&name) != 0) {
        return 0;
    }
    return static_cast<uint32_t>(std::strtoul(name.release, nullptr, 10));
}

bool FileExists(const std::string& strPath)
{
    // F_OK asks only whether the name resolves, so a folder counts too, while a symbolic link to a
    // missing target does not.
    return access(NativePath(strPath).c_str(), F_OK) == 0;
}

bool CopyFileTo(const std::string& strSource, const std::string& strTarget, bool bFailIfExists)
{
    std::error_code ec;
    // With none, copy_file reports an existing target as an error in ec instead of replacing it,
    // so the caller gets false and the target stays as it was.
    const fs::copy_options options = bFailIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
    return fs::copy_file(NativePath(strSource), NativePath(strTarget), options, ec) && !ec;
}

std::string GetProgramFolder()
{
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::string();
    }
    return program.parent_path().string();
}

bool ShellStart(const std::string& strVerb, const std::string& strPath)
{
    // No elevation here: "runas" and "open" both start the program as it is.
    (void)strVerb;
    const std::string strProgram = NativePath(strPath);
    // Checked before any fork, so a missing or non-executable file costs no process. What passes
    // here can still fail in execv; the pipe reports that.
    if (access(strProgram.c_str(), X_OK) != 0) {
        return false;
    }
    // The started program must outlive us and leave no zombie: a first child
    // starts it from a second one and ends at once. A pipe closed by the
    // exec tells whether the program was started.
    int aiPipe[2] = {-1, -1};
    if (pipe2(aiPipe, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(aiPipe[0]);
        close(aiPipe[1]);
        return false;
    }
    if (pid == 0) {
        // A session of its own detaches the program from our terminal, so that terminal's
        // interrupt or hang-up does not reach it.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            char* apszArgs[] = {const_cast<char*>(strProgram.c_str()),
                                nullptr};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
            // On success execv does not return and O_CLOEXEC closes the write end, so the parent
            // reads end of file. On failure the next lines send errno instead.
            execv(strProgram.c_str(), apszArgs);
            const int iError = errno;
            (void)!write(aiPipe[1], &iError, sizeof(iError));
            // _exit, not exit: the copied stdio buffers and exit handlers belong to the parent and
            // must not run here.
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    // Our own copy of the write end has to go first, or the read below would never see end of
    // file.
    close(aiPipe[1]);
    int iStatus = 0;
    while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
    }
    int iError = 0;
    ssize_t nRead = -1;
    do {
        nRead = read(aiPipe[0], &iError, sizeof(iError));
    } while (nRead < 0 && errno == EINTR);
    close(aiPipe[0]);
    // Both halves are needed: exit status 0 says the second fork worked, and 0 bytes read says the
    // exec did. A failed exec leaves nRead at sizeof(iError).
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 && nRead == 0;
}

}  // namespace plat
