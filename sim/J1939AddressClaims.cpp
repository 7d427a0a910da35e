/*
 * Keeps a table of claimed addresses and runs their contention. Claim records an entry, Announce
 * sends its claim frame and starts a timer, and OnWindowEnd marks the address held if that same
 * claim is still in the table. OnFrame reads the other nodes' frames and defends an entry, gives
 * it up or answers a request for it. The methods decide under m_mutex and call the hooks after
 * unlocking it, so a hook may call back into the object.
 */
#include "sim/J1939AddressClaims.h"

namespace kvxsim {

CJ1939AddressClaims::CJ1939AddressClaims(CPeriodicScheduler& scheduler, SHooks hooks)
    : m_scheduler(scheduler), m_hooks(std::move(hooks))
{
}

CJ1939AddressClaims::~CJ1939AddressClaims()
{
    // The timers hold weak pointers and can't reach a destroyed object; Stop also takes them off
    // the scheduler.
    Stop();
}

SCanFrame CJ1939AddressClaims::ClaimFrame(uint8_t ucAddress, const CJ1939Id::Name& name)
{
    SCanFrame frame;
    frame.b29Bit = true;
    frame.ulId = CJ1939Id::Make(CJ1939Id::kPriorityDefault, CJ1939Id::kPgnAddressClaimed, CJ1939Id::kGlobal, ucAddress);
    frame.vData.assign(name.begin(), name.end());
    return frame;
}

CJ1939AddressClaims::EClaim CJ1939AddressClaims::Claim(uint8_t ucAddress, const CJ1939Id::Name& name)
{
    if (ucAddress == CJ1939Id::kNull || ucAddress == CJ1939Id::kGlobal) {
        return EClaim::BadAddress;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapEntries.find(ucAddress);
    // Ten entries fill the table, but claiming one of those ten again still passes, as it adds no
    // entry.
    if (it == m_mapEntries.end() && m_mapEntries.size() >= kMaxAddresses) {
        return EClaim::Full;
    }
    // A repeated claim starts over: the old timer goes, and the fresh SEntry has bHeld false and
    // ullToken 0, which lets Announce run for it again.
    SEntry& entry = m_mapEntries[ucAddress];
    m_scheduler.Remove(entry.ullTimer);
    entry = SEntry();
    entry.name = name;
    return EClaim::Started;
}

void CJ1939AddressClaims::Announce(uint8_t ucAddress)
{
    SCanFrame frame;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapEntries.find(ucAddress);
        // A non-zero token means that this claim was already announced, so a second Announce
        // neither sends nor restarts the window.
        if (m_bStopped || it == m_mapEntries.end() || it->second.bHeld || it->second.ullToken != 0) {
            return;
        }
        SEntry& entry = it->second;
        // The token ties the timer to this very claim. A callback already under way when the entry
        // is replaced finds another token in OnWindowEnd and changes nothing.
        entry.ullToken = m_ullNextToken++;
        const uint64_t ullToken = entry.ullToken;
        // weak_from_this needs an object owned by a shared_ptr; with an empty pointer the address
        // would stay pending. The window of 250 ms is passed as 250000 microseconds.
        std::weak_ptr<CJ1939AddressClaims> pWeak = weak_from_this();
        entry.ullTimer = m_scheduler.AddOnce(kContentionMs * 1000, [pWeak, ucAddress, ullToken] {
            if (std::shared_ptr<CJ1939AddressClaims> pSelf = pWeak.lock()) {
                pSelf->OnWindowEnd(ucAddress, ullToken);
            }
        });
        frame = ClaimFrame(ucAddress, entry.name);
    }
    Send({frame});
}

void CJ1939AddressClaims::OnWindowEnd(uint8_t ucAddress, uint64_t ullToken)
{
    CJ1939Id::Name name{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapEntries.find(ucAddress);
        if (m_bStopped || it == m_mapEntries.end() || it->second.ullToken != ullToken || it->second.bHeld) {
            return;
        }
        it->second.bHeld = true;
        name = it->second.name;
    }
    Indicate(ucAddress, name, true);
}

// Indicates the loss with the caller's NAME even if the address had no entry.
void CJ1939AddressClaims::Release(uint8_t ucAddress, const CJ1939Id::Name& name)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopped) {
            return;
        }
        auto it = m_mapEntries.find(ucAddress);
        if (it != m_mapEntries.end()) {
            m_scheduler.Remove(it->second.ullTimer);
            m_mapEntries.erase(it);
        }
    }
    Indicate(ucAddress, name, false);
}

bool CJ1939AddressClaims::Holds(uint8_t ucAddress) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapEntries.find(ucAddress);
    return it != m_mapEntries.end() && it->second.bHeld;
}

void CJ1939AddressClaims::OnFrame(const SCanFrame& frame)
{
    if (!frame.b29Bit || frame.bFdFormat) {
        return;
    }
    const uint32_t ulPgn = CJ1939Id::Pgn(frame.ulId);
    const uint8_t ucSource = CJ1939Id::Source(frame.ulId);
    std::vector<SCanFrame> vOut;
    bool bLost = false;
    CJ1939Id::Name lost{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopped) {
            return;
        }
        if (ulPgn == CJ1939Id::kPgnRequest && frame.vData.size() >= 3 &&
            CJ1939Id::GetPgn(frame.vData.data()) == CJ1939Id::kPgnAddressClaimed) {
            const uint8_t ucDest = CJ1939Id::Destination(frame.ulId);
            // Pending entries answer too, not just held ones. A request to 0xFF yields one claim
            // per entry, a request to 0x10 a single claim if 0x10 is in the table.
            for (const auto& entry : m_mapEntries) {
                if (ucDest == CJ1939Id::kGlobal || ucDest == entry.first) {
                    vOut.push_back(ClaimFrame(entry.first, entry.second.name));
                }
            }
        } else if (ulPgn == CJ1939Id::kPgnAddressClaimed && frame.vData.size() == 8) {
            auto it = m_mapEntries.find(ucSource);
            const CJ1939Id::Name theirs = CJ1939Id::NameOf(frame.vData.data());
            // A claim that carries our own NAME is no contest and gets no answer.
            if (it != m_mapEntries.end() && theirs != it->second.name) {
                if (CJ1939Id::Precedes(theirs, it->second.name)) {
                    bLost = true;
                    // Copied before the erase, because the indication needs the NAME after the
                    // entry has gone.
                    lost = it->second.name;
                    vOut.push_back(ClaimFrame(CJ1939Id::kNull, lost));
                    m_scheduler.Remove(it->second.ullTimer);
                    m_mapEntries.erase(it);
                } else {
                    vOut.push_back(ClaimFrame(ucSource, it->second.name));
                }
            }
        }
    }
    Send(vOut);
    if (bLost) {
        Indicate(ucSource, lost, false);
    }
}

void CJ1939AddressClaims::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A timer callback waiting for the lock sees the flag and returns without an indication. The
    // flag is never cleared, so the object can't be started again.
    m_bStopped = true;
    for (const auto& entry : m_mapEntries) {
        m_scheduler.Remove(entry.second.ullTimer);
    }
    m_mapEntries.clear();
}

void CJ1939AddressClaims::Indicate(uint8_t ucAddress, const CJ1939Id::Name& name, bool bClaimed) const
{
    if (m_hooks.fnIndication) {
        m_hooks.fnIndication(ucAddress, name, bClaimed);
    }
}

void CJ1939AddressClaims::Send(const std::vector<SCanFrame>& vFrames) const
{
    if (m_hooks.fnSend) {
        for (const SCanFrame& frame : vFrames) {
            m_hooks.fnSend(frame);
        }
    }
}

}  // namespace kvxsim
