#ifndef NORV_BENCH_BENCHUTIL_LOOPBACK_H
#define NORV_BENCH_BENCHUTIL_LOOPBACK_H

#include <netinet/in.h>

// Plain TCP on 127.0.0.1, for the baselines and for clients that only hold
// a connection open.
namespace norvbench {

struct sockaddr_in loopbackAddress(int port);
// Request/reply peers send small messages and wait for the answer: without
// this, Nagle's algorithm would hold the reply back and measure the
// delayed-ack timer instead of the path.
void noDelay(int fd);
// A blocking, connected socket to 127.0.0.1:port, or -1 with errno set.
int connectLoopback(int port);
// True when 127.0.0.1:port accepts a connection now.
bool acceptsConnections(int port);

}  // namespace norvbench

#endif
