#pragma once

// Plain TCP on 127.0.0.0/8 for tests that need a connection from a chosen
// address or a port nobody listens on.

// A TCP connection to 127.0.0.1:port from the loopback address source
// (e.g. "127.0.0.42"); -1 when it cannot be made. The caller closes it.
int connect_from(const char* source, int port);

// A loopback port free right now (nothing listens on it).
int free_loopback_port();
