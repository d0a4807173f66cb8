// nginx (from the distribution) serving a directory over TLS on 127.0.0.1 with a certificate of
// a throw-away test CA, and the same directory over plain HTTP on a second port; on the TLS
// port /to-https/PATH redirects to PATH there and /to-http/PATH to PATH over plain HTTP. The
// fixture starts it as a single foreground process and stops it by its PID.
#pragma once

#include <sys/types.h>

#include <string>

namespace kitbag::testing {

class NginxTls {
 public:
  // Makes the CA and the configuration under `dir` and serves `dir`/www; `ok()` tells whether
  // it came up, `error()` why not.
  explicit NginxTls(const std::string& dir);
  // Stops nginx (SIGTERM, then SIGKILL) and reaps it.
  ~NginxTls();
  NginxTls(const NginxTls&) = delete;
  NginxTls& operator=(const NginxTls&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::string url(const std::string& path) const;
  std::string plainUrl(const std::string& path) const;
  // The access log of the plain HTTP port.
  std::string plainLog() const { return dir_ + "/plain-access.log"; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  std::string otherCaFile() const { return dir_ + "/other-ca.pem"; }
  std::string www() const { return dir_ + "/www"; }

 private:
  std::string dir_;
  std::string error_;
  int port_ = 0;
  int plainPort_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kitbag::testing
