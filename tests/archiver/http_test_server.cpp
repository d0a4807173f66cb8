// The loopback test server: accept, read the request head, dispatch on the exact target, close.
// Every wait is a poll on the connection and a stop descriptor, so destruction never hangs.
#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace kitbag::testing {

bool Connection::send(std::string_view data) {
  while (!data.empty()) {
    if (stopping_) return false;
    pollfd p{fd_, POLLOUT, 0};
    // A timeout or an interrupted poll leaves `revents` at zero, so the loop comes round and looks
    // at `stopping_` again, at most about 200 ms later.
    if (::poll(&p, 1, 200) < 0 && errno != EINTR) return false;
    if ((p.revents & (POLLERR | POLLHUP)) != 0) return false;
    if ((p.revents & POLLOUT) == 0) continue;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // kill the test process.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Connection::respond(std::string_view statusLine, std::string_view body,
                         const std::vector<std::string>& headers) {
  std::string head = "HTTP/1.1 " + std::string(statusLine) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  for (const std::string& h : headers) head += h + "\r\n";
  head += "\r\n";
  return send(head) && send(body);
}

bool Connection::waitForPeerClose(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Incoming bytes are discarded. Zero is an orderly close, and an error such as a connection
      // reset also counts as closed.
      if (n <= 0) return true;
    }
  }
  return false;
}

void Connection::reset() {
  // Lingering on with a zero timeout makes the later close() in serve() send the reset, so the
  // peer sees it only after the handler returns.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

HttpTestServer::HttpTestServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() reads back below.
  addr.sin_port = 0;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The descriptor and `port_` must be set before the thread starts, since serve() polls `wakeFd_`
  // at once.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer() {
  stopping_ = true;
  const std::uint64_t one = 1;
  // Wakes a poll that has no timeout. The descriptors are closed only after the join, because the
  // thread still uses them.
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_);
}

void HttpTestServer::route(const std::string& target, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[target] = std::move(handler);
}

std::string HttpTestServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<std::string> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTestServer::serve() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The counter is never read, so it stays readable and any later poll on it returns immediately
    // too.
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void HttpTestServer::handle(int fd) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // The ten seconds apply to each wait, not to the whole head. A request dropped here is neither
    // recorded nor answered.
    if (::poll(fds, 2, 10000) <= 0 || (fds[1].revents & POLLIN) != 0) return;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = head.find(' ', sp1 + 1);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so this takes 6 characters from 4:
  // "/a?b=1".
  const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
    // The handler is copied so that it runs without the lock and may itself call route() or
    // requests().
    if (auto it = routes_.find(target); it != routes_.end()) handler = it->second;
  }
  Connection conn(fd, stopping_);
  if (handler) {
    handler(conn, head);
  } else {
    conn.respond("404 Not Found", "not found\n");
  }
}

}  // namespace kitbag::testing
