#include "vboard/live_server.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <map>
#include <thread>

#include "cli/input_error.h"
#include "cli/stop_signals.h"
#include "vboard/live_requests.h"
#include "vboard/page_files.h"

namespace vboard::live {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// What one client may send: a command's body, a request's head, a WebSocket message.
constexpr std::size_t kBodyLimit = 8192, kHeaderLimit = 8192, kMessageLimit = 1024;
constexpr std::size_t kMaxLiveClients = 32, kMaxConnections = 64;
constexpr auto kIdle = std::chrono::seconds(30);
constexpr auto kFrameInterval = std::chrono::milliseconds(1000 / LiveServer::kFrameRate);
// Snapshots are looked for more often than they come (about every 33 ms):
// each one's ticks go into the scope's ring, which a missed one would break.
constexpr auto kGatherInterval = std::chrono::milliseconds(5);
// While nothing changes (paused, halted), a frame now and then says the board is still there.
constexpr auto kQuietFrame = std::chrono::milliseconds(500);

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

std::string_view content_type(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

Response json_response(http::status status, const json& body) {
  Response res{status, 11};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = body.dump() + "\n";
  return res;
}

Response error_response(int status, const std::string& message) {
  return json_response(static_cast<http::status>(status), json{{"error", cli::one_line(message)}});
}

class LiveClient;

}  // namespace

class LiveServer::Impl {
 public:
  Impl(std::uint16_t port, control::Controller& controller, const Latest<Extras>& extras, RunFacts facts);
  ~Impl();

  // --- the server's thread ---
  Response handle(const Request& req);
  std::optional<Response> refuse_upgrade(const Request& req) const;
  void add_client(const std::shared_ptr<LiveClient>& c);
  json state() const;

  // HTTP connections open (WebSocket clients until they upgrade); before io_,
  // whose end ends the connections still held by its handlers.
  std::size_t connections_ = 0;

 private:
  friend class LiveServer;
  void accept();
  void tick();
  bool gather();  // the latest snapshot's ticks into the ring; whether there was a new one
  void frame();
  bool ours(std::string_view host) const;
  bool origin_ok(const Request& req) const;

  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  asio::steady_timer timer_{io_}, retry_{io_};
  std::uint16_t port_ = 0;
  std::atomic<bool> flushed_{false};  // the clients have the last frame
  int quit_fd_ = -1;                  // readable once POST /api/quit came
  control::Controller& controller_;
  const Latest<Extras>& extras_;
  RunFacts facts_;
  // The server's thread only:
  SampleRing ring_;
  std::shared_ptr<const control::Snapshot> last_;
  std::optional<RunEndNote> end_;
  bool end_sent_ = false;
  std::chrono::steady_clock::time_point last_frame_{};
  bool fresh_ = false;  // a snapshot came since the last frame
  std::vector<std::weak_ptr<LiveClient>> clients_;
  std::thread thread_;  // runs io_
};

namespace {

// One WebSocket client of /api/live: frames go out one at a time; one that
// comes while the last is still being written is skipped.
class LiveClient : public std::enable_shared_from_this<LiveClient> {
 public:
  explicit LiveClient(tcp::socket socket) : ws_(std::move(socket)) {}

  void start(Request req, LiveServer::Impl& server) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(10);
    t.idle_timeout = std::chrono::seconds(10);  // a client that answers no ping for this long is dropped
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(kMessageLimit);
    ws_.async_accept(req, [self = shared_from_this(), &server](beast::error_code ec) {
      if (ec) return;
      server.add_client(self);
      self->read();
    });
  }

  bool open() const { return open_; }
  bool busy() const { return writing_; }
  double window() const { return window_; }
  std::optional<std::string> take_error() { return std::exchange(error_, std::nullopt); }
  std::uint64_t skipped() const { return skipped_; }

  void send(const std::shared_ptr<const std::string>& frame) {
    if (!open_) return;
    if (writing_) {
      ++skipped_;
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*frame), [self = shared_from_this(), frame](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) self->open_ = false;
    });
  }

 private:
  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->open_ = false;
        return;
      }
      try {
        self->window_ = scope_window_from(beast::buffers_to_string(self->in_.data()));
      } catch (const ApiError& e) {
        self->error_ = e.what();
      }
      self->in_.consume(self->in_.size());
      self->read();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer in_;
  bool open_ = true, writing_ = false;
  double window_ = kDefaultWindow;
  std::optional<std::string> error_;
  std::uint64_t skipped_ = 0;
};

// One HTTP connection: requests one after another, until it closes or becomes a WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, LiveServer::Impl& server) : stream_(std::move(socket)), server_(server) {
    ++server_.connections_;
  }
  ~HttpSession() { --server_.connections_; }
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;
  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(kIdle);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof) {
      close();
      return;
    }
    if (ec == http::error::body_limit) return reply(error_response(413, fmt::format("the body is larger than {} bytes", kBodyLimit)), false);
    if (ec == http::error::header_limit) return reply(error_response(431, "the request's head is too large"), false);
    if (ec) return reply(error_response(400, "not an HTTP request: " + ec.message()), false);
    Request req = parser_->release();
    if (websocket::is_upgrade(req)) {
      if (auto refused = server_.refuse_upgrade(req)) return reply(std::move(*refused), false);
      stream_.expires_never();
      std::make_shared<LiveClient>(stream_.release_socket())->start(std::move(req), server_);
      return;
    }
    const bool keep = req.keep_alive();
    Response res = server_.handle(req);
    if (req.method() == http::verb::head) {
      res.prepare_payload();
      res.body().clear();
    }
    reply(std::move(res), keep);
  }

  void reply(Response res, bool keep) {
    res.keep_alive(keep);
    if (!res.has_content_length()) res.prepare_payload();
    auto out = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *out, [self = shared_from_this(), out, keep](beast::error_code ec, std::size_t) {
      if (ec || !keep) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ec;
    if (stream_.socket().shutdown(tcp::socket::shutdown_send, ec)) return;  // the peer is gone already
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  LiveServer::Impl& server_;
};

}  // namespace

LiveServer::Impl::Impl(std::uint16_t port, control::Controller& controller, const Latest<Extras>& extras,
                       RunFacts facts)
    : quit_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), controller_(controller), extras_(extras), facts_(facts) {
  if (quit_fd_ < 0) throw std::runtime_error("--serve: eventfd failed");
  const tcp::endpoint at{asio::ip::make_address_v4("127.0.0.1"), port};
  beast::error_code ec;
  const bool failed = acceptor_.open(at.protocol(), ec) ||
                      acceptor_.set_option(asio::socket_base::reuse_address(true), ec) || acceptor_.bind(at, ec) ||
                      acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (failed) {
    ::close(quit_fd_);
    throw std::runtime_error(fmt::format("--serve {}: cannot listen on 127.0.0.1:{}: {}", port, port, ec.message()));
  }
  port_ = acceptor_.local_endpoint().port();
  accept();
  tick();
  thread_ = std::thread([this] { io_.run(); });
}

LiveServer::Impl::~Impl() {
  io_.stop();
  if (thread_.joinable()) thread_.join();
  ::close(quit_fd_);
}

void LiveServer::Impl::accept() {
  acceptor_.async_accept(io_, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, say: try again a little later rather than spin.
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](beast::error_code e) {
        if (!e) accept();
      });
      return;
    }
    // Beyond so many connections at once, a new one is closed at once.
    if (connections_ < kMaxConnections) std::make_shared<HttpSession>(std::move(socket), *this)->start();
    accept();
  });
}

bool LiveServer::Impl::ours(std::string_view host) const {
  return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
}

bool LiveServer::Impl::origin_ok(const Request& req) const {
  const auto origin = req.find(http::field::origin);
  if (origin == req.end()) return true;  // not from a browser's page
  const std::string_view o = view(origin->value());
  return o.starts_with("http://") && ours(o.substr(7));
}

std::optional<Response> LiveServer::Impl::refuse_upgrade(const Request& req) const {
  if (!ours(view(req[http::field::host]))) return error_response(403, "the request's Host is not this server's");
  if (!origin_ok(req)) return error_response(403, "the WebSocket was asked for by another site's page");
  const std::string_view target = view(req.target());
  if (target.substr(0, target.find('?')) != "/api/live") return error_response(404, "the WebSocket is /api/live");
  if (clients_.size() >= kMaxLiveClients) return error_response(503, "too many clients of /api/live");
  return std::nullopt;
}

json LiveServer::Impl::state() const {
  const auto extras = extras_.get();
  json j = state_json(last_.get(), extras.get(), end_ ? &*end_ : nullptr, facts_);
  j["clients"] = clients_.size();
  return j;
}

Response LiveServer::Impl::handle(const Request& req) {
  if (!ours(view(req[http::field::host]))) return error_response(403, "the request's Host is not this server's");
  if (!origin_ok(req)) return error_response(403, "the request came from another site's page");
  const std::string_view target = view(req.target());
  const std::string_view path = target.substr(0, target.find('?'));
  if (req.method() == http::verb::get || req.method() == http::verb::head) {
    if (path == "/api/state") {
      fresh_ = gather() || fresh_;
      return json_response(http::status::ok, state());
    }
    const std::string_view name = path == "/" ? std::string_view("index.html") : path.substr(1);
    for (const PageFile& f : page_files()) {
      if (f.name != name) continue;
      Response res{http::status::ok, 11};
      res.set(http::field::content_type, std::string(content_type(name)));
      res.set(http::field::cache_control, "no-store");
      res.body() = std::string(f.body);
      return res;
    }
    return error_response(404, fmt::format("no such page: {}", cli::one_line(std::string(path.substr(0, 80)))));
  }
  if (req.method() != http::verb::post || !path.starts_with("/api/"))
    return error_response(405, "only GET of the page and POST of the commands under /api/");
  if (path == "/api/quit") {
    const std::uint64_t one = 1;
    (void)!::write(quit_fd_, &one, sizeof one);
    if (!end_) controller_.post({control::Stop{}, control::Source::page, std::nullopt});
    return json_response(http::status::ok, json{{"ok", true}});
  }
  try {
    const auto command = command_for(path, req.body());
    if (!command) return error_response(404, fmt::format("no such command: {}", cli::one_line(std::string(path.substr(0, 80)))));
    if (end_) return error_response(409, "the run has ended");
    json reply{{"ok", true}};
    if (const auto* r = std::get_if<control::SetReference>(&command->action)) {
      if (!facts_.takes_reference_changes)
        return error_response(409, "PE15 follows the levels of --ref-bits; it cannot be changed");
      reply["reference"] = r->description;
    }
    controller_.post(*command);
    return json_response(http::status::accepted, reply);
  } catch (const ApiError& e) {
    return error_response(e.status(), e.what());
  }
}

void LiveServer::Impl::add_client(const std::shared_ptr<LiveClient>& c) { clients_.push_back(c); }

bool LiveServer::Impl::gather() {
  if (end_) return false;
  const auto snap = controller_.snapshot();
  if (!snap || snap == last_) return false;
  ring_.add(snap->recent);
  last_ = snap;
  return true;
}

void LiveServer::Impl::tick() {
  fresh_ = gather() || fresh_;
  if (std::chrono::steady_clock::now() - last_frame_ >= kFrameInterval || (end_ && !end_sent_)) frame();
  timer_.expires_after(kGatherInterval);
  timer_.async_wait([this](beast::error_code ec) {
    if (!ec) tick();
  });
}

void LiveServer::Impl::frame() {
  std::erase_if(clients_, [](const std::weak_ptr<LiveClient>& w) {
    const auto c = w.lock();
    return !c || !c->open();
  });
  const bool fresh = fresh_;
  const bool final = end_ && !end_sent_;
  const auto now = std::chrono::steady_clock::now();
  if (!clients_.empty() && (fresh || final || now - last_frame_ >= kQuietFrame)) {
    last_frame_ = now;
    fresh_ = false;
    const json s = state();
    std::map<double, std::shared_ptr<const std::string>> by_window;
    for (const auto& w : clients_) {
      const auto c = w.lock();
      if (const auto error = c->take_error()) {
        c->send(std::make_shared<const std::string>(json{{"error", *error}}.dump()));
        continue;
      }
      auto& f = by_window[c->window()];
      if (!f) {
        json j{{"state", s}, {"scope", nullptr}};
        if (fresh || final) j["scope"] = scope_json(ring_, c->window(), facts_.tick_rate);
        f = std::make_shared<const std::string>(j.dump());
      }
      c->send(f);
    }
  }
  if (final) end_sent_ = true;
  if (end_sent_ && !flushed_) {
    bool busy = false;
    for (const auto& w : clients_)
      if (const auto c = w.lock()) busy = busy || c->busy();
    if (!busy) flushed_ = true;
  }
}

LiveServer::LiveServer(std::uint16_t port, control::Controller& controller, const Latest<Extras>& extras, RunFacts facts)
    : impl_(std::make_unique<Impl>(port, controller, extras, facts)) {}

LiveServer::~LiveServer() = default;

std::uint16_t LiveServer::port() const { return impl_->port_; }

void LiveServer::ended(RunEndNote end) {
  asio::post(impl_->io_, [impl = impl_.get(), end = std::move(end)]() mutable {
    // The last snapshot's ticks first, then the end.
    impl->fresh_ = impl->gather() || impl->fresh_;
    impl->end_ = std::move(end);
  });
}

void LiveServer::linger(bool hold) {
  if (hold) {
    while (cli::wait_for(impl_->quit_fd_, POLLIN, -1) == cli::Ready::timed_out) {
    }
    return;
  }
  for (int waited = 0; waited < 50 && !impl_->flushed_; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace vboard::live
