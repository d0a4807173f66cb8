// Ports on 127.0.0.1 for the servers the archiver's tests start as processes of their own.
#pragma once

namespace kitbag::testing {

// A port the kernel hands out for a moment; the server binds it right after.
int freePort();

// True when a TCP connection to 127.0.0.1:`port` succeeds.
bool canConnect(int port);

}  // namespace kitbag::testing
