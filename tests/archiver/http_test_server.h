// A small HTTP/1.1 server on 127.0.0.1 for the archiver's tests. It serves one connection at a
// time from its own thread; each route is a handler that writes the raw response itself, so
// tests can send resets, endless bodies, odd status lines and stalled bodies.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kitbag::testing {

// One accepted connection, as a handler sees it.
class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  // Writes all of `data`; false once the peer is gone or the server stops.
  bool send(std::string_view data);
  // A complete response with Content-Length and "Connection: close".
  bool respond(std::string_view statusLine, std::string_view body,
               const std::vector<std::string>& headers = {});
  // Waits until the peer closes or `seconds` pass or the server stops; true if the peer closed.
  bool waitForPeerClose(int seconds);
  // Ends the connection with a TCP reset instead of an orderly close.
  void reset();
  int fd() const { return fd_; }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

class HttpTestServer {
 public:
  using Handler = std::function<void(Connection&, const std::string& requestHead)>;

  // Listens on 127.0.0.1 at a free port and starts serving.
  HttpTestServer();
  // Stops serving and joins the thread; a handler in progress sees send() fail.
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Serves `target` (path and query exactly as requested) with `handler`; unknown targets get
  // 404 Not Found.
  void route(const std::string& target, Handler handler);
  std::string url(const std::string& target) const;
  int port() const { return port_; }
  // The head (request line and headers) of every request served so far.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void handle(int fd);

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace kitbag::testing
