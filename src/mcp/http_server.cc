// The HTTP server of the MCP transports on Asio and Beast: it listens, runs
// the I/O threads, and shuts down gracefully. The files of the server are
// http_admission.cc (accepting, the connection bound), http_connection.cc (the
// request loop of one connection), http_event_stream.cc (event streams) and
// http_shedding.cc (room in flight); with http_bytes.cc, the socket-free
// reading, they are the only files that include Beast and Asio.

#include "mcp/http_server.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "mcp/http_connection.h"
#include "mcp/http_server_impl.h"

namespace pelg::mcp {

namespace {

// How long the answers to requests left behind at the shutdown's deadline have to go out.
constexpr auto kAbandonGrace = std::chrono::seconds(2);

}  // namespace

HTTPServer::Impl::Impl(Server& server, const HTTPOptions& options)
    : Routes(server, options),
      Pool(size_t(Routes.options().MaxWorkers), [&server](const std::string& line) { server.Log(line); }),
      MaxConnections(connectionBound(Routes.options())),
      MaxInFlight(Routes.options().MaxBytesInFlight),
      Refusal(connectionRefusalBytes()) {
  // Answers are held against the same bound from while they are built, and events while queued.
  Routes.boundAnswers(InFlight, MaxInFlight,
                      [this](std::string_view peer, size_t holds, size_t bytes, const std::function<bool()>& fits) {
                        return roomForAnswer(peer, holds, bytes, fits);
                      });
}

std::vector<std::shared_ptr<Connection>> HTTPServer::Impl::connections() {
  std::vector<std::shared_ptr<Connection>> out;
  for (auto& [raw, weak] : Live) {
    if (auto connection = weak.lock()) out.push_back(std::move(connection));
  }
  return out;
}

HTTPServer::HTTPServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HTTPServer::~HTTPServer() {
  if (impl_) shutdown(Seconds(0));
}

Result<std::unique_ptr<HTTPServer>> HTTPServer::listen(Server& server, const HTTPOptions& options,
                                                       const std::string& host, const std::string& port) {
  auto impl = std::make_shared<Impl>(server, options);
  std::string address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  error_code error;
  tcp::resolver resolver(impl->Ioc);
  auto endpoints = resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error) return Error("listen tcp " + address + ": " + error.message());
  if (endpoints.empty()) return Error("listen tcp " + address + ": no address");
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  tcp::acceptor& acceptor = impl->Acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (!error) error = closeOnExec(acceptor.native_handle());
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return Error("listen tcp " + address + ": " + error.message());
  return std::unique_ptr<HTTPServer>(new HTTPServer(std::move(impl)));
}

std::string HTTPServer::address() const {
  error_code error;
  tcp::endpoint endpoint = impl_->Acceptor.local_endpoint(error);
  if (error) return "";
  std::string host = endpoint.address().to_string();
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

Status HTTPServer::serve() {
  {
    std::lock_guard lock(impl_->Mu);
    if (impl_->Stopping) return {};
    impl_->Serving = true;
  }
  impl_->Guard.emplace(impl_->Ioc.get_executor());
  asio::co_spawn(impl_->AcceptStrand, impl_->accept(), asio::detached);
  // A handler that throws loses what it served (its connection ends), not the server; the log gets its line.
  auto runIO = [impl = impl_.get()] {
    for (;;) {
      try {
        impl->Ioc.run();
        return;
      } catch (...) {
        impl->logPanic("an I/O handler");
      }
    }
  };
  // A few threads carry every connection's I/O; nothing on them blocks.
  unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < count; ++i) threads.emplace_back(runIO);
  runIO();
  for (std::thread& thread : threads) thread.join();
  std::lock_guard lock(impl_->Mu);
  impl_->Serving = false;
  impl_->Changed.notify_all();
  if (impl_->AcceptError) return *impl_->AcceptError;
  return {};
}

bool HTTPServer::shutdown(std::chrono::seconds deadline) {
  Clock::time_point until = timeAfter(deadline);
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(impl_->Mu);
    // Once is enough; a later call (the destructor's) has nothing left to do.
    if (impl_->Stopping.exchange(true)) return impl_->Pool.busy() == 0;
    connections = impl_->connections();
  }
  // No call waits for room for its work any more: those waiting are answered at once.
  impl_->Routes.closeWork();
  // Handlers queued on the context hold no reference to it: one that never runs
  // would keep it alive for ever.
  Impl* impl = impl_.get();
  asio::post(impl->AcceptStrand, [impl] {
    error_code ignored;
    impl->Acceptor.close(ignored);
  });
  // The connections are let go outside the lock: the last reference's destructor takes it.
  for (auto& connection : connections) connection->stop();
  connections.clear();
  {
    std::unique_lock lock(impl_->Mu);
    impl_->Changed.wait_until(lock, until, [&] { return impl_->Live.empty(); });
    connections = impl_->connections();
  }
  // Past the deadline: what is still at work is answered and left behind.
  for (auto& connection : connections) connection->abandon();
  connections.clear();
  std::unique_lock lock(impl_->Mu);
  impl_->Changed.wait_for(lock, kAbandonGrace, [&] { return impl_->Live.empty(); });
  asio::post(impl->Ioc, [impl] { impl->Guard.reset(); });
  // What is left pending ends within moments.
  if (!impl_->Changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return !impl_->Serving; })) {
    impl_->Ioc.stop();
  }
  impl_->Changed.wait(lock, [&] { return !impl_->Serving; });
  return impl_->Pool.busy() == 0;
}

size_t HTTPServer::connections() const {
  std::lock_guard lock(impl_->Mu);
  return impl_->Live.size();
}

int64_t HTTPServer::bytesInFlight() const { return impl_->InFlight.load(); }

size_t HTTPServer::unreadAnswers() const { return impl_->unreadAnswers(); }

void HTTPServer::setClock(std::function<std::chrono::steady_clock::time_point()> now) { impl_->Now = std::move(now); }
size_t HTTPServer::callsWaiting() const { return impl_->Routes.callsWaiting(); }

}  // namespace pelg::mcp
