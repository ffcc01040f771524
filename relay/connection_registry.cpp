/*
 * Counts open connections in total, per address and among those yet to serve a first request, and
 * picks the one to give way when a limit is reached. A connection enters the counts through add
 * and leaves them in remove, or earlier when make_room chooses it; in between, served_first ends
 * its fresh state and rebind moves it to another address. One mutex guards all this state. The
 * helpers uncount and choose take no lock, as their callers already hold it.
 */
#include "relay/connection_registry.h"

#include <algorithm>
#include <vector>

// The division rounds down, so 10 connections at 5 percent give 0, raised to 1. With a cap of 0
// make_room could never take its early Free return.
ConnectionRegistry::ConnectionRegistry(int max_connections, int max_per_client, int fresh_share_percent)
    : max_connections_(max_connections),
      max_per_client_(max_per_client),
      fresh_cap_(std::max(1, max_connections * fresh_share_percent / 100)) {}

// Checks no limit itself. at_cap and make_room lock separately, so the counts may change between
// those calls and this one.
void ConnectionRegistry::add(Member* m, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  all_.insert(m);
  m->address_ = address;
  m->counted_ = true;
  m->fresh_ = true;
  Holder& h = holders_[address];
  ++h.open;
  h.members.insert(m);
  ++open_;
  ++fresh_;
}

// Stays out of holders_, so choose cannot pick it, yet wait_empty still waits for it.
void ConnectionRegistry::add_uncounted(Member* m) {
  std::lock_guard<std::mutex> lock(mutex_);
  all_.insert(m);
}

// The counted_ test makes a second call harmless: a victim uncounted by make_room passes here
// again in remove, and must not lower open_ twice.
void ConnectionRegistry::uncount(Member* m) {
  if (!m->counted_) {
    return;
  }
  m->counted_ = false;
  --open_;
  if (m->fresh_) {
    m->fresh_ = false;
    --fresh_;
  }
  const auto it = holders_.find(m->address_);
  if (it != holders_.end()) {
    it->second.members.erase(m);
    if (--it->second.open <= 0) {
      holders_.erase(it);
    }
  }
}

void ConnectionRegistry::remove(Member* m) {
  std::lock_guard<std::mutex> lock(mutex_);
  uncount(m);
  all_.erase(m);
  if (all_.empty()) {
    emptied_.notify_all();
  }
}

void ConnectionRegistry::served_first(Member* m) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (m->fresh_) {
    m->fresh_ = false;
    --fresh_;
  }
}

// On false nothing has moved: the member still counts under its old address. A move leaves open_
// and fresh_ as they were.
bool ConnectionRegistry::rebind(Member* m, const std::string& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!m->counted_ || m->address_ == to) {
    return true;
  }
  Holder& target = holders_[to];
  if (target.open >= max_per_client_) {
    // The lookup above creates a missing entry, which a limit of zero would otherwise leave behind
    // empty.
    if (target.open == 0) {
      holders_.erase(to);
    }
    return false;
  }
  ++target.open;
  target.members.insert(m);
  const auto from = holders_.find(m->address_);
  if (from != holders_.end()) {
    from->second.members.erase(m);
    if (--from->second.open <= 0) {
      holders_.erase(from);
    }
  }
  m->address_ = to;
  return true;
}

bool ConnectionRegistry::at_cap(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = holders_.find(address);
  return it != holders_.end() && it->second.open >= max_per_client_;
}

bool ConnectionRegistry::in_handshake(const Member* m) {
  const Member::State s = m->state();
  return s == Member::State::Silent || s == Member::State::Handshake;
}

// The victim's place is given up under this same lock, but it stays in all_ until remove.
ConnectionRegistry::Room ConnectionRegistry::make_room(const std::string& address, Member** victim,
                                                       const std::function<bool(Member*)>& claim) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool full = open_ >= max_connections_;
  if (!full && fresh_ < fresh_cap_) {
    return Room::Free;
  }
  Member* chosen = choose(full, claim);
  if (chosen == nullptr || (chosen->address_ == address && in_handshake(chosen))) {
    // Over the fresh share alone is no reason to refuse anyone.
    return full ? Room::None : Room::Free;
  }
  uncount(chosen);
  *victim = chosen;
  return Room::Made;
}

// The first group of equal holders with a candidate ends the search, so a large holder's handshake
// can go before a small holder's idle connection.
ConnectionRegistry::Member* ConnectionRegistry::choose(bool full, const std::function<bool(Member*)>& claim) const {
  // Addresses by the connections they hold, most first.
  std::vector<const Holder*> order;
  order.reserve(holders_.size());
  for (const auto& entry : holders_) {
    order.push_back(&entry.second);
  }
  std::sort(order.begin(), order.end(), [](const Holder* a, const Holder* b) { return a->open > b->open; });
  if (order.empty()) {
    return nullptr;
  }
  const int top = order.front()->open;
  // Lower ranks go first. Full: one kept alive between requests, then one
  // that never sent a request, then one that has said nothing, then one in
  // its TLS handshake. Only fresh ones over their share: the last three.
  constexpr int kSilent = 2;
  constexpr int kHandshake = 3;
  const auto rank = [full](Member::State s) {
    switch (s) {
      case Member::State::KeptAlive:
        return full ? 0 : -1;
      case Member::State::Fresh:
        return 1;
      case Member::State::Silent:
        return kSilent;
      case Member::State::Handshake:
        return kHandshake;
      case Member::State::Busy:
        break;
    }
    return -1;
  };
  // Within a rank: the one waiting longest, but of handshakes under way the
  // newest.
  const auto goes_before = [](int r, Clock::time_point a, Clock::time_point b) {
    return r == kHandshake ? a > b : a < b;
  };
  for (std::size_t i = 0; i < order.size();) {
    // The addresses holding this many, taken together.
    std::size_t j = i;
    while (j < order.size() && order[j]->open == order[i]->open) {
      ++j;
    }
    // A handshake is spared while another address holds more than twice as many.
    const bool handshakes_may_go = order[i]->open * 2 >= top;
    Member* best = nullptr;
    // One past the worst rank, so the first candidate always passes the rank test.
    int best_rank = kHandshake + 1;
    Clock::time_point best_since;
    for (std::size_t k = i; k < j; ++k) {
      for (Member* m : order[k]->members) {
        const int r = rank(m->state());
        if (r < 0 || (r >= kSilent && !handshakes_may_go) || r > best_rank) {
          continue;
        }
        const Clock::time_point since = m->since();
        if (best != nullptr && r == best_rank && !goes_before(r, since, best_since)) {
          continue;
        }
        // Asked last, only for a member that would replace the best so far; a refusal keeps that
        // one.
        if (!claim(m)) {
          continue;
        }
        best = m;
        best_rank = r;
        best_since = since;
      }
    }
    if (best != nullptr) {
      return best;
    }
    i = j;
  }
  return nullptr;
}

int ConnectionRegistry::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

int ConnectionRegistry::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(all_.size());
}

// Runs fn with the mutex held, so fn must not call back into the registry: std::mutex is not
// recursive.
void ConnectionRegistry::for_each(const std::function<void(Member*)>& fn) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Member* m : all_) {
    fn(m);
  }
}

// Returns true at once if already empty, even past the deadline, and false if members remain when
// it passes.
bool ConnectionRegistry::wait_empty(Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return emptied_.wait_until(lock, deadline, [this] { return all_.empty(); });
}
