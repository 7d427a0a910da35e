// The program's module: reads the command line, registers or unregisters the
// server, or serves the class Zel_RouterManager until its last client has
// gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CRoutehostModule {
public:
    enum class EAction { RunServer, RegServer, UnregServer, RegServerPerUser, UnregServerPerUser };

    // A server that no client reaches within this time ends by itself.
    static constexpr uint32_t kIdleMs = 10000;

    // The first argument that is one of the switches, preceded by "-" or "/"
    // and compared without case, decides; without one the program serves.
    static EAction ParseCommandLine(const std::vector<std::string>& vArgs);

    // The program's exit code: 0 on success.
    int Run(const std::vector<std::string>& vArgs);

private:
    int RunServer();
    int UpdateRegistry(bool bRegister, bool bPerUser);
};
