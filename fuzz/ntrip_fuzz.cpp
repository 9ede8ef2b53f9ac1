// Fuzz target of the NTRIP client's path parsing and caster-response handling. The input's
// first line is the stream path ("user:passwd@addr:port/mountpoint:string"); the rest is what
// the caster sends, in up to four pieces (a 0xFF byte ends a piece). The client's TCP
// endpoint is one end of a local socket pair standing for a connected socket, so the request
// goes out and the response comes in through the client's own send and receive code.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fuzz/touch.hpp"
#include "server/stream/devices.hpp"

namespace sd = orbilink::stream_dev;

namespace {

void drain(int fd) {
  uint8_t sink[4096];
  while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *nl = static_cast<const uint8_t *>(memchr(data, '\n', size));
  const size_t path_len = nl ? static_cast<size_t>(nl - data) : size;
  if (path_len >= sd::kPathPart * 2) return 0;
  const std::string path(reinterpret_cast<const char *>(data), path_len);
  const uint8_t *rest = nl ? nl + 1 : data + size;
  size_t left = static_cast<size_t>(data + size - rest);

  char msg[STR_MSG_LEN] = "";
  sd::NtripClient *c = sd::ntrip_open(path.c_str(), msg);
  if (c == nullptr) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) {
    sd::ntrip_close(c);
    return 0;
  }
  c->tcp->svr.sock = pair[0];
  c->tcp->svr.state = 2;
  c->tcp->svr.toinact = 0;
  uint8_t buff[4096];
  for (int piece = 0; piece < 4; ++piece) {
    const uint8_t *end = static_cast<const uint8_t *>(memchr(rest, 0xFF, left));
    const size_t n = end ? static_cast<size_t>(end - rest) : left;
    if (n > 0 && send(pair[1], rest, n, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
    // Reads until the client has nothing more for us (or has dropped the connection).
    for (int k = 0; k < 8; ++k) {
      const int got = sd::ntrip_read(c, buff, static_cast<int>(sizeof buff), msg);
      if (got > 0) fuzzutil::touch(buff, static_cast<size_t>(got));
      drain(pair[1]);
      if (got <= 0) break;
    }
    if (c->tcp->svr.state != 2) break;  // disconnected: the socket is closed
    rest += n + (end ? 1 : 0);
    left -= n + (end ? 1 : 0);
    if (!end) break;
  }
  fuzzutil::g_sink = fuzzutil::g_sink + strlen(msg);
  sd::ntrip_close(c);  // closes the client's end unless a disconnection did

  close(pair[1]);
  return 0;
}
