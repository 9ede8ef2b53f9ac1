// NTRIP client over the TCP client: request with optional Basic authentication, response
// handling ("ICY 200 OK", source table, HTTP refusals), then data. Credentials never appear in
// the status text or any log.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "server/stream/devices.hpp"

namespace orbilink::stream_dev {

namespace {

constexpr const char *kDefaultPort = "2101";
constexpr const char *kAgent = "NVXLIB/";
constexpr const char *kIcyOk = "ICY 200 OK\r\n";
constexpr const char *kSourceTableOk = "SOURCETABLE 200 OK\r\n";
constexpr const char *kHttp = "HTTP/";
constexpr int kRequestSize = 4 * kPathPart + 1024;

const uint8_t *find(const uint8_t *buf, int n, const char *text) {
  return static_cast<const uint8_t *>(memmem(buf, static_cast<size_t>(n), text, strlen(text)));
}

bool has_control(const char *s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7f) return true;
  return false;
}

void disconnect(NtripClient *c) {
  c->nb = 0;
  c->state = 0;
  tcp_disconnect(&c->tcp->svr);
}

bool send_request(NtripClient *c, char *msg) {
  char req[kRequestSize];
  int n = snprintf(req, sizeof(req), "GET %s/%s HTTP/1.0\r\nUser-Agent: NTRIP %s\r\n", c->url, c->mntpnt, kAgent);
  if (c->user[0]) {
    char pair[2 * kPathPart + 2], b64[((2 * kPathPart + 2) / 3 + 1) * 4 + 1];
    const int len = snprintf(pair, sizeof(pair), "%s:%s", c->user, c->passwd);
    base64_encode(reinterpret_cast<const uint8_t *>(pair), len, b64);
    n += snprintf(req + n, sizeof(req) - n, "Authorization: Basic %s\r\n", b64);
    memset(pair, 0, sizeof(pair));
  } else {
    n += snprintf(req + n, sizeof(req) - n, "Accept: */*\r\nConnection: close\r\n");
  }
  n += snprintf(req + n, sizeof(req) - n, "\r\n");
  const int w = tcpcli_write(c->tcp, reinterpret_cast<const uint8_t *>(req), n, msg);
  memset(req, 0, sizeof(req));
  if (w != n) {
    if (w > 0) disconnect(c);  // a partial request cannot be completed: start over
    return false;
  }
  c->state = 1;
  c->treq = strtickget();
  return true;
}

// Reads the caster's answer; true once data may flow.
bool read_response(NtripClient *c, char *msg) {
  const int room = kNtripBuffer - 1 - c->nb;
  if (room > 0) {
    const int r = tcpcli_read(c->tcp, c->buff + c->nb, room, msg);
    if (r > 0) c->nb += r;
  }
  if (c->tcp->svr.state != 2) {
    c->nb = 0;
    c->state = 0;
    return false;
  }
  if (const uint8_t *p = find(c->buff, c->nb, kIcyOk)) {
    const int head = static_cast<int>(p - c->buff) + static_cast<int>(strlen(kIcyOk));
    c->nb -= head;
    memmove(c->buff, c->buff + head, static_cast<size_t>(c->nb));
    c->state = 2;
    set_msg(msg, "%s/%s", c->tcp->svr.saddr, c->mntpnt);
    return true;
  }
  if (find(c->buff, c->nb, kSourceTableOk)) {
    if (c->mntpnt[0] == '\0') {
      c->state = 2;
      set_msg(msg, "source table received");
      return true;
    }
    set_msg(msg, "no mountp. reconnect...");
    disconnect(c);
    return false;
  }
  if (const uint8_t *p = find(c->buff, c->nb, kHttp)) {
    const uint8_t *e = p;
    while (e < c->buff + c->nb && *e != '\r' && *e != '\n') ++e;
    set_msg(msg, "%.*s", static_cast<int>(e - p), reinterpret_cast<const char *>(p));
    disconnect(c);
    return false;
  }
  if (c->nb >= kNtripBuffer - 1) {
    set_msg(msg, "response overflow");
    disconnect(c);
  } else if (strtickget() - c->treq > c->toresp) {
    // One deadline for the whole header: each byte restarts the connection's inactivity
    // timer, so a caster sending its answer a byte at a time would otherwise hold us for good.
    set_msg(msg, "response timeout");
    disconnect(c);
  }
  return false;
}

bool ready(NtripClient *c, char *msg) {
  if (c->tcp->svr.state != 2) {
    c->state = 0;
    c->nb = 0;
  }
  if (c->state == 2) return true;
  if (c->state == 0 && !send_request(c, msg)) return false;
  return read_response(c, msg);
}

}  // namespace

int base64_encode(const uint8_t *in, int n, char *out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int k = 0;
  for (int i = 0; i < n; i += 3) {
    const uint32_t b = static_cast<uint32_t>(in[i]) << 16 | (i + 1 < n ? static_cast<uint32_t>(in[i + 1]) << 8 : 0) |
                       (i + 2 < n ? in[i + 2] : 0);
    out[k++] = kAlphabet[(b >> 18) & 63];
    out[k++] = kAlphabet[(b >> 12) & 63];
    out[k++] = i + 1 < n ? kAlphabet[(b >> 6) & 63] : '=';
    out[k++] = i + 2 < n ? kAlphabet[b & 63] : '=';
  }
  out[k] = '\0';
  return k;
}

NtripClient *ntrip_open(const char *path, char *msg) {
  auto *c = static_cast<NtripClient *>(alloc_zeroed(sizeof(NtripClient)));
  if (!c) return nullptr;
  char addr[kPathPart], port[kPathPart];
  decode_tcppath(path, addr, port, c->user, c->passwd, c->mntpnt, c->str);
  // These go into the request: a CR or LF would end its line and let the path add lines of
  // its own, so no control character is taken.
  const struct {
    const char *text, *name;
  } parts[] = {{c->mntpnt, "mount point"}, {c->user, "user"}, {c->passwd, "password"}};
  for (const auto &part : parts) {
    if (!has_control(part.text)) continue;
    set_msg(msg, "control character in %s", part.name);
    memset(c->passwd, 0, sizeof(c->passwd));
    release(c);
    return nullptr;
  }
  c->toresp = kTimeoutMs;
  if (port[0] == '\0') snprintf(port, sizeof(port), "%s", kDefaultPort);
  char tcppath[2 * kPathPart + 2];
  snprintf(tcppath, sizeof(tcppath), "%s:%s", addr, port);
  c->tcp = tcpcli_open(tcppath, msg);
  if (!c->tcp) {
    release(c);
    return nullptr;
  }
  return c;
}

int ntrip_read(NtripClient *c, uint8_t *buff, int n, char *msg) {
  if (!ready(c, msg)) return 0;
  if (c->nb > 0) {
    // Bytes that came with the response go out first, oldest first.
    const int k = c->nb < n ? c->nb : n;
    memcpy(buff, c->buff, static_cast<size_t>(k));
    c->nb -= k;
    memmove(c->buff, c->buff + k, static_cast<size_t>(c->nb));
    return k;
  }
  return tcpcli_read(c->tcp, buff, n, msg);
}

int ntrip_write(NtripClient *c, const uint8_t *buff, int n, char *msg) {
  if (!ready(c, msg)) return 0;
  return tcpcli_write(c->tcp, buff, n, msg);
}

void ntrip_close(NtripClient *c) {
  if (!c) return;
  tcpcli_close(c->tcp);
  memset(c->passwd, 0, sizeof(c->passwd));
  release(c);
}

}  // namespace orbilink::stream_dev
