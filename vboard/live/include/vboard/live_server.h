// The live page's server: HTTP and WebSocket on 127.0.0.1 (Boost.Beast), on
// a thread of its own, so that nothing a client does (a slow one, a stalled
// one, many at once) holds up the run loop. It serves the page's files, the
// state (GET /api/state), a WebSocket of frames (/api/live: the state and the
// scope's window at about kFrameRate a second; a client that has not taken
// the last frame skips the next) and the commands (POST /api/..., checked by
// live_requests.h, posted to the run controller's queue). Requests whose
// Host is not this server's, or whose Origin is another site's, are refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "control/controller.h"
#include "vboard/live_state.h"

namespace vboard::live {

class LiveServer {
 public:
  static constexpr int kFrameRate = 25;

  // Listens on 127.0.0.1:port (0: a free port) and starts serving. Throws
  // std::runtime_error when the port cannot be had.
  LiveServer(std::uint16_t port, control::Controller& controller, const Latest<Extras>& extras, RunFacts facts);
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  std::uint16_t port() const;

  // The run is over: every client is told (a last frame), and from now on the state is this.
  void ended(RunEndNote end);
  // After ended(): serves on until POST /api/quit or SIGINT/SIGTERM (hold),
  // or until the clients have the last frame (at most about a second).
  void linger(bool hold);

  class Impl;  // the server's thread and its clients (live_server.cpp)

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vboard::live
