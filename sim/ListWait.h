// Waiting for an entry of a growing list that the simulator keeps (the
// requests of the host, the frames on the buses).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kvxsim {

// Waits for an entry of vList with nIndex >= nFrom that matches; the
// predicate runs without the lock held, so it may call into the simulator.
// The list is guarded by mutex, kept in ascending nIndex order, and cond
// is notified when it grows.
template <typename T>
bool WaitInList(std::mutex& mutex, std::condition_variable& cond, const std::vector<T>& vList,
                const std::function<bool(const T&)>& fnMatch, uint32_t ulTimeoutMs, T* pFound, size_t nFrom)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    size_t nChecked = nFrom;  // entries with a lower index were looked at
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // The list is in ascending index order.
        const auto itFirst = std::lower_bound(vList.begin(), vList.end(), nChecked,
                                              [](const T& entry, size_t nIndex) { return entry.nIndex < nIndex; });
        std::vector<T> vNew(itFirst, vList.end());
        if (!vNew.empty()) {
            nChecked = vNew.back().nIndex + 1;
        }
        lock.unlock();
        for (const T& entry : vNew) {
            if (!fnMatch || fnMatch(entry)) {
                if (pFound != nullptr) {
                    *pFound = entry;
                }
                return true;
            }
        }
        lock.lock();
        if (!vList.empty() && vList.back().nIndex >= nChecked) {
            continue;  // more came meanwhile
        }
        const bool bMore =
            cond.wait_until(lock, deadline, [&]() { return !vList.empty() && vList.back().nIndex >= nChecked; });
        if (!bMore) {
            return false;
        }
    }
}

}  // namespace kvxsim
