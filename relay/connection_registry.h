#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

// Who holds the relay's open connections, for its caps and for making room
// when it is full.
//
// Connections are counted per client address. An address may hold at most
// max_per_client; all together at most max_connections, of which those that
// have not completed a request (fresh) at most fresh_share percent. When a
// new connection finds the relay full (or the fresh ones at their share),
// one waiting connection makes room, at the cost of whoever holds the most:
// it is taken from the address with the most open connections, among its
// connections first one kept alive between requests (when full; the one
// idle longest), then one that completed its handshake and never sent a
// request (idle longest), then one that has sent nothing yet (the oldest),
// then one in the middle of its TLS handshake (the newest: the least work
// lost, and the older ones get to finish). A connection in its handshake is
// never closed while another address holds more than twice as many: a
// client that opens one connection now and then cannot lose it to a crowd
// that reconnects as fast as it is closed. Addresses holding as many as
// each other are taken together. Connections busy with a request are never
// closed. And a newcomer does not take the place of a connection of its own
// address that is still in its handshake: when that is the only choice, the
// newcomer is refused instead (or, below the overall cap, let in beside
// it), so that a crowd that reconnects at once cannot keep its own
// handshakes from ever finishing.
//
// Threads: every member function locks the registry; the eviction's choice
// runs under that lock.
class ConnectionRegistry {
 public:
  using Clock = std::chrono::steady_clock;

  // A connection as the registry sees it. state() and since() are asked
  // under the registry's lock, on the thread that calls make_room().
  class Member {
   public:
    enum class State {
      Silent,     // connected, nothing received yet
      Handshake,  // in its TLS handshake
      Fresh,      // handshake done, waiting for its first request
      KeptAlive,  // waiting for its next request
      Busy,       // reading, running or answering a request
    };
    virtual State state() const = 0;
    // Since when it has waited in its state (Silent and Handshake: since it
    // came).
    virtual Clock::time_point since() const = 0;

   protected:
    ~Member() = default;

   private:
    friend class ConnectionRegistry;
    std::string address_;
    bool counted_ = false;  // in the caps
    bool fresh_ = false;    // counted, and no request completed yet
  };

  ConnectionRegistry(int max_connections, int max_per_client, int fresh_share_percent);

  // A connection from address, counted for the caps.
  void add(Member* m, const std::string& address);
  // A connection over its address's cap that is answered before it closes:
  // open, but counted for no cap.
  void add_uncounted(Member* m);
  void remove(Member* m);
  // Its first request is complete: no longer fresh.
  void served_first(Member* m);
  // It turns out to be a client's behind a balancer: it counts for that
  // client from now on. False, leaving it where it was, when the client is
  // at its cap.
  bool rebind(Member* m, const std::string& to);
  bool at_cap(const std::string& address) const;

  enum class Room {
    Free,      // nothing had to go
    Made,      // a connection was taken out of the counts: the caller closes it
    None,      // full, and every connection is busy: refuse the newcomer
  };
  // Makes room for a new connection from address. With Made, *victim is
  // the connection to close, already out of the counts. claim is asked,
  // under the lock, whether a chosen member can still be closed (it may be
  // ending on another thread); a member it refuses is passed over.
  Room make_room(const std::string& address, Member** victim, const std::function<bool(Member*)>& claim);

  int open() const;    // counted connections
  int size() const;    // all connections, uncounted ones included
  // Every connection, under the lock (fn must not call back).
  void for_each(const std::function<void(Member*)>& fn) const;
  // Waits until no connection is left, or until the deadline.
  bool wait_empty(Clock::time_point deadline) const;

 private:
  struct Holder {
    int open = 0;
    std::set<Member*> members;
  };
  void uncount(Member* m);
  Member* choose(bool full, const std::function<bool(Member*)>& claim) const;
  static bool in_handshake(const Member* m);

  const int max_connections_;
  const int max_per_client_;
  const int fresh_cap_;
  mutable std::mutex mutex_;
  mutable std::condition_variable emptied_;
  std::set<Member*> all_;
  std::map<std::string, Holder> holders_;
  int open_ = 0;
  int fresh_ = 0;
};
