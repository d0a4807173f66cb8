// The Python TLS server of tls_framing_server.py on a free loopback port, with a certificate of
// a throw-away test CA: it sends files with a chosen body framing, cut where asked, and ends
// each connection with or without close_notify. Started by the constructor and stopped by its
// PID in the destructor.
#pragma once

#include <sys/types.h>

#include <string>

namespace kitbag::testing {

class TlsFramingServer {
 public:
  // Makes the CA under `dir` and serves `dir`/www; error() is empty when it came up.
  explicit TlsFramingServer(const std::string& dir);
  ~TlsFramingServer();
  TlsFramingServer(const TlsFramingServer&) = delete;
  TlsFramingServer& operator=(const TlsFramingServer&) = delete;

  const std::string& error() const { return error_; }
  std::string url(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(port_) + target;
  }
  std::string caFile() const { return dir_ + "/ca/ca.pem"; }

 private:
  std::string dir_;
  std::string error_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kitbag::testing
