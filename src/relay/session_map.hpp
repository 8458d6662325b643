#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/periodic.hpp"
#include "relay/run.hpp"
#include "relay/session_life.hpp"

namespace velderhop::relay {

// A run's sessions of one kind by their peer's key. Used under the run's
// lock. A closed session stays until its own task removes it, and a new one
// may take its key before then.
template <class Key, class S, class Hash = std::hash<Key>>
class SessionMap {
public:
    using SessionPtr = std::shared_ptr<S>;

    // The open session of `key`, or null.
    SessionPtr findOpen(const Key& key) const {
        if (auto found = map_.find(key); found != map_.end() && !found->second->closed.load()) return found->second;
        return nullptr;
    }

    void put(const Key& key, SessionPtr session) { map_.insert_or_assign(key, std::move(session)); }

    // Removes the entry of `key` when it is still `session`'s.
    void remove(const Key& key, const S* session) {
        if (auto found = map_.find(key); found != map_.end() && found->second.get() == session) map_.erase(found);
    }

    // The sessions idle at `now` (SessionLife::idleAt).
    std::vector<SessionPtr> idle(std::int64_t now, std::int64_t limit, std::int64_t unansweredLimit) const {
        std::vector<SessionPtr> found;
        for (const auto& [key, session] : map_)
            if (session->idleAt(now, limit, unansweredLimit)) found.push_back(session);
        return found;
    }

    // Empties the table; the caller closes what it returns.
    std::vector<SessionPtr> takeAll() {
        std::vector<SessionPtr> all;
        all.reserve(map_.size());
        for (auto& [key, session] : map_) all.push_back(session);
        map_.clear();
        return all;
    }

    std::size_t size() const noexcept { return map_.size(); }
    auto begin() const { return map_.begin(); }
    auto end() const { return map_.end(); }

private:
    std::unordered_map<Key, SessionPtr, Hash> map_;
};

// The idle reaper of a session table: closes the sessions silent both ways
// for longer than the limit; each session's own task then removes its entry.
// `Owner::table()` gives the map; the task holds the owner.
template <class Owner>
boost::asio::awaitable<void> reapIdle(RunPtr run, std::shared_ptr<Owner> owner) {
    async::Ticker ticker(run->executor, run->config.reaperPeriod);
    while (co_await ticker.tick(run->context)) {
        const std::int64_t now = run->config.idleNow();
        std::vector<typename std::remove_cvref_t<decltype(owner->table())>::SessionPtr> idle;
        {
            auto lock = co_await run->mu.scoped();
            if (!run->serving()) co_return;
            idle = owner->table().idle(now, run->config.idleLimitNanos, run->config.unansweredIdleLimitNanos);
        }
        for (auto& session : idle) session->close();
    }
}

}  // namespace velderhop::relay
