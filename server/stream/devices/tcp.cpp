// TCP endpoints: the client with lazy non-blocking connection, inactivity timeout and
// reconnection, and the server with up to 32 clients. Nothing blocks: every wait is a
// zero-timeout poll.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/stream/devices.hpp"

namespace orbilink::stream_dev {

namespace {

constexpr int kBacklog = 5;
constexpr const char *kDefaultBindAddress = "127.0.0.1";  // the server listens on loopback unless told

// Copies the characters from begin up to end, cut to kPathPart - 1, and terminates them, so a
// destination must hold kPathPart bytes. A null out means the caller does not want that part.
void copy_part(char *out, const char *begin, const char *end) {
  if (!out) return;
  size_t n = static_cast<size_t>(end - begin);
  if (n >= static_cast<size_t>(kPathPart)) n = kPathPart - 1;
  memcpy(out, begin, n);
  out[n] = '\0';
}

// Hang-up and error count as ready too: the recv, send or getsockopt that follows then reports the
// failure, where a plain "not ready" would leave a dead socket waiting.
bool ready_now(int sock, short events) {
  if (sock < 0) return false;
  pollfd p{sock, events, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (events | POLLHUP | POLLERR));
}

// Timeouts 0, 32 kB buffers, no Nagle delay. false when the timeouts cannot be set.
bool set_options(int sock, char *msg) {
  // A zero timeval means no time limit on the socket, not an immediate return; the transfers stay
  // non-blocking through ready_now and the per-call or descriptor flags.
  timeval tv{0, 0};
  if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == -1 ||
      setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == -1) {
    set_msg(msg, "sockopt error: notimeo");
    return false;
  }
  // Failures from here on leave only a status text: the connection works with the system's buffer
  // sizes and with Nagle's delay, so the result stays true.
  const int bs = kSocketBuffer, on = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bs, sizeof(bs)) == -1 ||
      setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bs, sizeof(bs)) == -1)
    set_msg(msg, "sockopt error: bufsiz");
  if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == -1) set_msg(msg, "sockopt error: nodelay");
  return true;
}

// IPv4 only, first result taken. Only sin_addr is written, so the family and port the caller has
// already set survive.
bool resolve(const char *host, sockaddr_in *addr) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
  addr->sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

// The record arrives zeroed, and 0 is a valid descriptor number: without sock = -1, close_socket
// on an unused endpoint would close descriptor 0.
void init_endpoint(TcpEndpoint *ep, const char *addr, int port) {
  ep->state = 0;
  snprintf(ep->saddr, sizeof(ep->saddr), "%s", addr);
  ep->port = port;
  ep->sock = -1;
  ep->toinact = kTimeoutMs;
  ep->tirecon = kReconnectMs;
}

// Setting -1 makes a second close harmless. The state is left to the caller, because a failed
// open, a disconnect and a freed slot each need a different one.
void close_socket(TcpEndpoint *ep) {
  if (ep->sock >= 0) close(ep->sock);
  ep->sock = -1;
}

// Opens the endpoint's socket: the client resolves its address, the server binds and listens.
bool open_endpoint(TcpEndpoint *ep, bool server, char *msg) {
  ep->sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ep->sock < 0) {
    set_msg(msg, "socket error (%d)", errno);
    // State -1 is final for a client: connect_client returns at once from then on, until the
    // stream is closed and opened again.
    ep->state = -1;
    return false;
  }
  if (!set_options(ep->sock, msg)) {
    close_socket(ep);
    ep->state = -1;
    return false;
  }
  memset(&ep->addr, 0, sizeof(ep->addr));
  ep->addr.sin_family = AF_INET;
  ep->addr.sin_port = htons(static_cast<uint16_t>(ep->port));
  const char *host = (server && ep->saddr[0] == '\0') ? kDefaultBindAddress : ep->saddr;
  if (!resolve(host, &ep->addr)) {
    set_msg(msg, "address error (%s)", host);
    close_socket(ep);
    // An unresolved name ends a server's open, whereas the client goes back to state 0, so its
    // next transfer opens a new socket and looks the name up again.
    if (server) {
      ep->state = -1;
    } else {
      tcp_disconnect(ep);
    }
    return false;
  }
  if (server) {
    const int on = 1;
    // Has to precede bind: it lets a restarted server take its port while old connections on it
    // are still in TIME_WAIT.
    setsockopt(ep->sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(ep->sock, reinterpret_cast<sockaddr *>(&ep->addr), sizeof(ep->addr)) == -1) {
      set_msg(msg, "bind error (%d) : %d", errno, ep->port);
      close_socket(ep);
      ep->state = -1;
      return false;
    }
    listen(ep->sock, kBacklog);
  }
  ep->state = 1;
  ep->tact = strtickget();
  return true;
}

// Client connection step; true when connected.
bool connect_client(TcpEndpoint *ep, char *msg) {
  // The states run 0 (no socket), 1 (socket open, not connected), 2 (connected), and one call can
  // pass through several of them. A pending connection stays in 1 and is taken up again by the
  // next read or write.
  if (ep->state < 0) return false;
  if (ep->state == 0 && !open_endpoint(ep, false, msg)) return false;
  if (ep->state == 1) {
    // The first attempt is not delayed, since reconnect_pending is set only by tcp_disconnect. The
    // unsigned difference survives the tick's wrap: tdis 0xFFFFFFF0 and a tick of 0x10 give 32 ms.
    if (ep->reconnect_pending && strtickget() - ep->tdis < ep->tirecon) return false;
    fcntl(ep->sock, F_SETFL, fcntl(ep->sock, F_GETFL, 0) | O_NONBLOCK);
    // Repeated on the same socket while the attempt is under way: EINPROGRESS and EALREADY mean
    // still pending, EISCONN means already established.
    if (connect(ep->sock, reinterpret_cast<sockaddr *>(&ep->addr), sizeof(ep->addr)) == -1) {
      const int err = errno;
      if (err != EISCONN && err != EALREADY && err != EINPROGRESS) {
        set_msg(msg, "connect error (%d)", err);
        tcp_disconnect(ep);
        return false;
      }
      if (err != EISCONN) {
        int so_error = 0;
        socklen_t len = sizeof(so_error);
        // A pending connect makes the socket writable when it ends, whether it succeeded or
        // failed; SO_ERROR below tells which.
        if (!ready_now(ep->sock, POLLOUT)) {
          set_msg(msg, "connecting...");
          return false;
        }
        getsockopt(ep->sock, SOL_SOCKET, SO_ERROR, &so_error, &len);
        if (so_error != 0) {
          set_msg(msg, "connect error (%d)", so_error);
          tcp_disconnect(ep);
          return false;
        }
      }
    }
    set_msg(msg, "%s", ep->saddr);
    ep->state = 2;
    ep->reconnect_pending = 0;
    ep->tact = strtickget();
  }
  // Measured from the last bytes moved, or from the connection itself, because tact is set at
  // line-up with state 2 and then by receive and send_now. A toinact of 0 turns the timeout off.
  if (ep->toinact > 0 && strtickget() - ep->tact > ep->toinact) {
    set_msg(msg, "timeout");
    tcp_disconnect(ep);
    return false;
  }
  return true;
}

// Receives when readable now; -1 (endpoint closed) on an error or the peer's close.
int receive(TcpEndpoint *ep, uint8_t *buff, int n, char *msg) {
  if (!ready_now(ep->sock, POLLIN)) return 0;
  const ssize_t r = recv(ep->sock, buff, static_cast<size_t>(n), 0);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  // recv returns 0 when the peer has closed, and the text then shows code 0. A request for 0 bytes
  // would look the same, so n must be positive; strread ensures that.
  if (r <= 0) {
    set_msg(msg, "recv error (%d)", r < 0 ? errno : 0);
    tcp_disconnect(ep);
    return -1;
  }
  ep->tact = strtickget();
  return static_cast<int>(r);
}

// Sends when writable now; -1 (endpoint closed) on a send error.
int send_now(TcpEndpoint *ep, const uint8_t *buff, int n, char *msg) {
  if (!ready_now(ep->sock, POLLOUT)) return 0;
  // MSG_NOSIGNAL turns a write to a closed connection into an error code; otherwise SIGPIPE would
  // end the process by default. Fewer than n bytes may be taken, and the count returned says how
  // many.
  const ssize_t w = send(ep->sock, buff, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  if (w < 0) {
    set_msg(msg, "send error (%d)", errno);
    tcp_disconnect(ep);
    return -1;
  }
  ep->tact = strtickget();
  return static_cast<int>(w);
}

// State 0 is what accept_clients looks for as a free slot. After a failed transfer tcp_disconnect
// has already closed the socket, and the second close does nothing.
void free_client(TcpEndpoint *c) {
  close_socket(c);
  c->state = 0;
  c->tirecon = kReconnectMs;
}

// Milliseconds since the client's last transfer; 0 while bytes from it wait to be read (a
// client the read loop has not reached yet is not idle).
uint32_t idle_ms(const TcpEndpoint &c, uint32_t now) {
  // A hung-up client is also "ready" here, so it counts as active and is left to the read loop,
  // whose receive notices the close and frees the slot.
  if (ready_now(c.sock, POLLIN)) return 0;
  return now - c.tact;
}

// Accepted clients are dropped after the inactivity timeout like the client side's
// connection, so that clients which went quiet do not keep their slots for good.
void drop_idle_clients(TcpServer *s) {
  const uint32_t now = strtickget();
  for (TcpEndpoint &c : s->cli)
    if (c.state == 2 && c.toinact > 0 && idle_ms(c, now) > c.toinact) free_client(&c);
}

// With every slot taken, a waiting connection gets the slot of the client idle longest once
// that one has been idle a tenth of the timeout: idle clients cannot lock others out.
int evict_idle_client(TcpServer *s) {
  const uint32_t now = strtickget();
  int slot = -1;
  uint32_t longest = 0;
  for (int i = 0; i < kMaxClients; ++i) {
    const TcpEndpoint &c = s->cli[i];
    if (c.state != 2 || c.toinact == 0) continue;
    const uint32_t idle = idle_ms(c, now);
    // With a toinact of 10000, a client qualifies from 1000 ms of idling. On equal idle times the
    // higher slot is taken.
    if (idle >= c.toinact / 10 && idle >= longest) {
      longest = idle;
      slot = i;
    }
  }
  if (slot >= 0) free_client(&s->cli[slot]);
  return slot;
}

// Accepts waiting connections into free slots; true when one had to be refused for lack of a slot.
bool accept_clients(TcpServer *s, char *msg) {
  if (s->svr.state <= 0) return false;
  drop_idle_clients(s);
  for (;;) {
    int slot = 0;
    while (slot < kMaxClients && s->cli[slot].state != 0) ++slot;
    // Polled before the eviction below, so a client loses its slot only when a connection is
    // really waiting.
    if (!ready_now(s->svr.sock, POLLIN)) return false;
    if (slot >= kMaxClients) slot = evict_idle_client(s);
    if (slot < 0) {
      set_msg(msg, "too many client(%d)", kMaxClients);
      // Nothing is accepted here: the connection stays in the listen queue and is tried again on
      // the next call. True makes update_server_state keep the text just written.
      return true;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so both flags are
    // given here.
    const int sock = accept4(s->svr.sock, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (sock < 0) {
      set_msg(msg, "accept error (%d)", errno);
      close_socket(&s->svr);
      s->svr.state = 0;
      return false;
    }
    TcpEndpoint *c = &s->cli[slot];
    set_options(sock, msg);
    c->sock = sock;
    c->addr = addr;
    inet_ntop(AF_INET, &addr.sin_addr, c->saddr, sizeof(c->saddr));
    c->port = ntohs(addr.sin_port);
    set_msg(msg, "%s", c->saddr);
    c->state = 2;
    c->tact = strtickget();
    c->toinact = s->svr.toinact;  // the listening endpoint's timeout applies to its clients
  }
}

// State 2 with clients, 1 without; the status text names them unless `keep_msg`.
void update_server_state(TcpServer *s, char *msg, bool keep_msg = false) {
  if (s->svr.state <= 0) return;
  int n = 0, last = -1;
  for (int i = 0; i < kMaxClients; ++i)
    if (s->cli[i].state == 2) {
      ++n;
      last = i;
    }
  s->svr.state = n == 0 ? 1 : 2;
  if (keep_msg) return;
  if (n == 0) {
    set_msg(msg, "waiting...");
  } else {
    if (n == 1) set_msg(msg, "%s", s->cli[last].saddr);
    else set_msg(msg, "%d clients", n);
  }
}

}  // namespace

// Keeps the address text and port, so the client can reopen the same endpoint; tdis starts the
// wait of tirecon that connect_client observes.
void tcp_disconnect(TcpEndpoint *ep) {
  close_socket(ep);
  ep->state = 0;
  ep->tdis = strtickget();
  ep->reconnect_pending = 1;
}

// Splits user:passwd@addr:port/mntpnt:str, where parts may be absent. "u:p@host:5000/MNT:x" gives
// user u, passwd p, addr host, port 5000, mntpnt MNT, str x. Wanted parts are emptied first, so an
// absent one reads as "".
void decode_tcppath(const char *path, char *addr, char *port, char *user, char *passwd, char *mntpnt, char *str) {
  char *outs[] = {addr, port, user, passwd, mntpnt, str};
  for (char *o : outs)
    if (o) o[0] = '\0';
  if (!path) return;
  const char *begin = path, *end = path + strlen(path);
  // The last '@' and the first ':' before it are the separators, so a password may contain both:
  // "a:b@c@host" gives user a, passwd "b@c", addr host.
  if (const char *at = strrchr(path, '@')) {
    const char *colon = static_cast<const char *>(memchr(path, ':', static_cast<size_t>(at - path)));
    copy_part(user, path, colon ? colon : at);
    if (colon) copy_part(passwd, colon + 1, at);
    begin = at + 1;
  }
  if (const char *slash = strchr(begin, '/')) {
    const char *colon = strchr(slash + 1, ':');
    copy_part(mntpnt, slash + 1, colon ? colon : end);
    if (colon) copy_part(str, colon + 1, end);
    // Ends the address part at the slash; otherwise, for "host/MNT:x", the search below would take
    // x as the port.
    end = slash;
  }
  const char *colon = static_cast<const char *>(memchr(begin, ':', static_cast<size_t>(end - begin)));
  copy_part(addr, begin, colon ? colon : end);
  if (colon) copy_part(port, colon + 1, end);
}

// Opens no socket, so an unreachable server does not fail the open; the first read or write starts
// the connection.
TcpClient *tcpcli_open(const char *path, char *) {
  char addr[kPathPart], port[kPathPart];
  decode_tcppath(path, addr, port, nullptr, nullptr, nullptr, nullptr);
  auto *c = static_cast<TcpClient *>(alloc_zeroed(sizeof(TcpClient)));
  if (!c) return nullptr;
  init_endpoint(&c->svr, addr, atoi(port));
  return c;
}

int tcpcli_read(TcpClient *c, uint8_t *buff, int n, char *msg) {
  if (!connect_client(&c->svr, msg)) return 0;
  const int r = receive(&c->svr, buff, n, msg);
  // A lost connection reads as "no data": the reason is in msg and the next call begins the
  // reconnection.
  return r > 0 ? r : 0;
}

int tcpcli_write(TcpClient *c, const uint8_t *buff, int n, char *msg) {
  if (!connect_client(&c->svr, msg)) return 0;
  const int w = send_now(&c->svr, buff, n, msg);
  return w > 0 ? w : 0;
}

void tcpcli_close(TcpClient *c) {
  if (!c) return;
  close_socket(&c->svr);
  release(c);
}

TcpServer *tcpsvr_open(const char *path, char *msg) {
  char addr[kPathPart], port[kPathPart];
  decode_tcppath(path, addr, port, nullptr, nullptr, nullptr, nullptr);
  auto *s = static_cast<TcpServer *>(alloc_zeroed(sizeof(TcpServer)));
  if (!s) return nullptr;
  init_endpoint(&s->svr, addr, atoi(port));
  for (TcpEndpoint &c : s->cli) init_endpoint(&c, "", 0);
  // open_endpoint closes its own socket when it fails, so only the record is left to free.
  if (!open_endpoint(&s->svr, true, msg)) {
    release(s);
    return nullptr;
  }
  return s;
}

int tcpsvr_read(TcpServer *s, uint8_t *buff, int n, char *msg) {
  // The argument is evaluated first: new clients are accepted, then counted for the state and the
  // text.
  update_server_state(s, msg, accept_clients(s, msg));
  int count = 0;
  for (TcpEndpoint &c : s->cli) {
    if (c.state != 2) continue;
    const int r = receive(&c, buff, n, msg);
    if (r < 0) {
      free_client(&c);
      update_server_state(s, msg);
    } else if (r > 0) {
      // One client's bytes per call, so data of two clients never share a buffer; the others are
      // read by later calls.
      count = r;
      break;
    }
  }
  return count;
}

int tcpsvr_write(TcpServer *s, const uint8_t *buff, int n, char *msg) {
  update_server_state(s, msg, accept_clients(s, msg));
  int result = 0;
  for (TcpEndpoint &c : s->cli) {
    if (c.state != 2) continue;
    // The same bytes are offered to each connected client. One that cannot take them now is passed
    // over, and nothing is queued for it.
    result = send_now(&c, buff, n, msg);
    if (result < 0) {
      free_client(&c);
      update_server_state(s, msg);
    }
  }
  return result;
}

void tcpsvr_close(TcpServer *s) {
  if (!s) return;
  for (TcpEndpoint &c : s->cli) close_socket(&c);
  close_socket(&s->svr);
  release(s);
}

}  // namespace orbilink::stream_dev
