// The application object of this program creates its named data-logging
// events while the program loads, before any test runs. So that a test
// process neither shares them with other programs nor leaves them behind,
// the process gets a namespace of its own before the application object is
// built, and removes its events when it ends. A child process started by a
// test inherits its parent's namespace and leaves it to the parent.
#include <string>

#include "platform/NamedEvent.h"
#include "platform/Process.h"

namespace {

class CProcessNamespace {
public:
    CProcessNamespace()
    {
        if (plat::GetSetting("KVX_IPC_NAMESPACE", "").empty()) {
            m_strNamespace = "j2534unit-" + std::to_string(plat::GetProcessId());
            plat::SetSetting("KVX_IPC_NAMESPACE", m_strNamespace);
        }
    }
    ~CProcessNamespace()
    {
        if (!m_strNamespace.empty()) {
            plat::SetSetting("KVX_IPC_NAMESPACE", m_strNamespace);
            plat::CNamedEvent::RemoveNamespace();
        }
    }
    CProcessNamespace(const CProcessNamespace&) = delete;
    CProcessNamespace& operator=(const CProcessNamespace&) = delete;

private:
    std::string m_strNamespace;
};

// Built before, and destroyed after, the library's own objects.
CProcessNamespace g_processNamespace __attribute__((init_priority(101)));

}  // namespace
