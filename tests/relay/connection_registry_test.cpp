// Which connection makes room when the relay is full: always one of the
// address holding the most, kept-alive ones first and handshakes last, a
// handshake never while another address holds more than twice as many, and
// never one of the newcomer's own address still in its handshake.
#include "relay/connection_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using State = ConnectionRegistry::Member::State;
using Clock = ConnectionRegistry::Clock;

struct Fake final : ConnectionRegistry::Member {
  Fake(std::string address, State state, int age_s) : address(std::move(address)), s(state), age(age_s) {}
  State state() const override { return s; }
  // Older ones waited longer: since longer ago.
  Clock::time_point since() const override { return epoch() - std::chrono::seconds(age); }
  static Clock::time_point epoch() {
    static const Clock::time_point t = Clock::now();
    return t;
  }
  std::string address;
  State s;
  int age;
};

struct Layout {
  int max_connections;
  int per_client;
  int fresh_share;
  std::vector<Fake> members;
};

// The registry with the members added (Fresh ones not yet served, the
// others served once).
class Registry {
 public:
  explicit Registry(Layout layout) : registry_(layout.max_connections, layout.per_client, layout.fresh_share) {
    for (const Fake& f : layout.members) {
      members_.push_back(std::make_unique<Fake>(f));
      registry_.add(members_.back().get(), f.address);
      if (f.s == State::KeptAlive || f.s == State::Busy) {
        registry_.served_first(members_.back().get());
      }
    }
  }
  ~Registry() {
    for (const auto& m : members_) {
      registry_.remove(m.get());
    }
  }
  // The index of the member that makes room for a newcomer from address,
  // -1 when nothing had to go, -2 when the newcomer is refused. A newcomer
  // let in by closing another takes its place, busy from then on and
  // counted apart (an address of its own), so that the relay stays full.
  int make_room(const std::string& address) {
    ConnectionRegistry::Member* victim = nullptr;
    switch (registry_.make_room(address, &victim, [](ConnectionRegistry::Member*) { return true; })) {
      case ConnectionRegistry::Room::Free:
        return -1;
      case ConnectionRegistry::Room::None:
        return -2;
      case ConnectionRegistry::Room::Made:
        break;
    }
    const std::string apart = "newcomer-" + std::to_string(members_.size());
    members_.push_back(std::make_unique<Fake>(apart, State::Busy, 0));
    registry_.add(members_.back().get(), apart);
    registry_.served_first(members_.back().get());
    for (size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].get() == victim) {
        return static_cast<int>(i);
      }
    }
    ADD_FAILURE() << "a victim that is not a member";
    return -3;
  }
  ConnectionRegistry& get() { return registry_; }

 private:
  ConnectionRegistry registry_;
  std::vector<std::unique_ptr<Fake>> members_;
};

TEST(ConnectionRegistry, RoomIsMadeAtTheCostOfWhoeverHoldsTheMost) {
  struct Case {
    const char* what;
    Layout layout;
    std::string newcomer;
    std::vector<int> victims;  // one make_room each
  };
  const State K = State::KeptAlive, F = State::Fresh, S = State::Silent, H = State::Handshake,
                            B = State::Busy;
  const std::vector<Case> cases = {
      {"from the address with the most, though another has an older idle one",
       {8, 8, 100, {{"a", F, 5}, {"a", F, 9}, {"a", F, 1}, {"a", F, 2}, {"a", F, 3}, {"a", F, 4}, {"b", F, 50}, {"b", H, 60}}},
       "c",
       {1}},
      {"kept-alive idle first, then never requested, then silent (oldest), then handshakes (newest), never busy",
       {8, 8, 100, {{"a", H, 3}, {"a", S, 2}, {"a", F, 1}, {"a", K, 1}, {"a", K, 7}, {"a", B, 99}, {"a", S, 9}, {"a", H, 8}}},
       "c",
       {4, 3, 2, 6, 1, 0, 7, -2}},
      {"a handshake is spared while another address holds more than twice as many",
       {10, 10, 100, {{"a", B, 1}, {"a", B, 1}, {"a", B, 1}, {"a", B, 1}, {"a", B, 1}, {"a", B, 1}, {"a", B, 1},
                      {"b", H, 9}, {"b", S, 9}, {"b", H, 9}}},
       "c",
       {-2}},
      {"but not when it holds half as many (here, until it is down to three)",
       {11, 11, 100, {{"a", B, 1}, {"a", B, 1}, {"a", B, 1}, {"a", B, 1}, {"a", B, 1}, {"a", B, 1}, {"a", B, 1},
                      {"b", H, 9}, {"b", S, 5}, {"b", H, 8}, {"b", H, 7}}},
       "c",
       {8, -2}},
      {"addresses holding as many are taken together: the one idle longest of them",
       {6, 6, 100, {{"a", F, 2}, {"a", F, 3}, {"a", F, 4}, {"b", F, 1}, {"b", F, 9}, {"b", F, 6}}},
       "c",
       {4, 2, 5}},
      {"a crowd that reconnects never takes the place of its own handshakes",
       {4, 4, 100, {{"a", H, 4}, {"a", S, 3}, {"a", H, 2}, {"a", F, 1}}},
       "a",
       {3, -2}},
      {"another address does take it: the oldest silent one first",
       {4, 4, 100, {{"a", H, 4}, {"a", S, 3}, {"a", H, 2}, {"a", H, 1}}},
       "b",
       {1, 3}},
      {"the old rule's fault: one client's handshake, the oldest of all, is not the one to go",
       {6, 6, 100, {{"l", H, 30}, {"a", H, 2}, {"a", H, 1}, {"b", H, 4}, {"b", H, 3}, {"b", S, 1}}},
       "l",
       {5, 2, 4}},
      {"fresh ones over their share (not full): kept-alive ones stay, a fresh one of the biggest holder goes",
       {10, 10, 50, {{"a", K, 90}, {"a", K, 80}, {"a", F, 5}, {"a", F, 6}, {"b", F, 7}, {"b", F, 1}, {"b", F, 2}}},
       "c",
       {3}},
      {"over the fresh share alone nobody is refused",
       {10, 10, 50, {{"a", H, 1}, {"a", H, 2}, {"a", H, 3}, {"a", H, 4}, {"a", H, 5}}},
       "a",
       {-1}},
      {"room to spare: nothing goes",
       {10, 10, 100, {{"a", F, 1}, {"a", K, 9}}},
       "a",
       {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Registry r(c.layout);
    std::vector<int> got;
    for (size_t i = 0; i < c.victims.size(); ++i) {
      got.push_back(r.make_room(c.newcomer));
    }
    EXPECT_EQ(got, c.victims);
  }
}

TEST(ConnectionRegistry, AddressesAreCappedAndABalancersClientCountsForItself) {
  Registry r({100, 2, 100, {{"a", State::Fresh, 1}, {"a", State::Fresh, 2}, {"p", State::Fresh, 3}}});
  EXPECT_TRUE(r.get().at_cap("a"));
  EXPECT_FALSE(r.get().at_cap("p"));
  EXPECT_FALSE(r.get().at_cap("b"));
  Fake extra("p", State::Fresh, 0);
  r.get().add(&extra, "p");
  EXPECT_TRUE(r.get().at_cap("p"));
  // Named by its balancer: counts for the client, not for the balancer; a
  // client at its cap keeps it where it was.
  EXPECT_FALSE(r.get().rebind(&extra, "a"));
  EXPECT_TRUE(r.get().rebind(&extra, "c"));
  EXPECT_FALSE(r.get().at_cap("p"));
  EXPECT_EQ(r.get().open(), 4);
  r.get().remove(&extra);
  EXPECT_EQ(r.get().open(), 3);
  // One that is only answered counts for no cap, but is open.
  Fake answered("a", State::Silent, 0);
  r.get().add_uncounted(&answered);
  EXPECT_EQ(r.get().open(), 3);
  EXPECT_EQ(r.get().size(), 4);
  r.get().remove(&answered);
}

}  // namespace
