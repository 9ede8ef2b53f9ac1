// Device records of the stream types and their open/read/write/close entries. Internal to the
// stream layer (and its tests).
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>

#include "server/stream/stream.h"

namespace orbilink::stream_dev {

constexpr int kPathPart = 256;
constexpr uint32_t kTimeoutMs = 10000;      // inactivity timeout of a connection
constexpr uint32_t kReconnectMs = 10000;    // wait between a disconnection and a reconnection
constexpr int kMaxClients = 32;
constexpr int kNtripBuffer = 32768;
constexpr int kSocketBuffer = 32768;

// Writes the formatted text into the stream's status text.
void set_msg(char *msg, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Engine general allocator, zeroed.
void *alloc_zeroed(uint64_t size);
void release(void *p);

struct PipeDevice {
  char path[kPathPart];
  int fd;
};
// Null when the pipe cannot be opened or is refused (the reason in msg).
PipeDevice *pipe_open(const char *path, int writing, char *msg);
int pipe_read(PipeDevice *p, uint8_t *buff, int n);
int pipe_write(PipeDevice *p, const uint8_t *buff, int n);
void pipe_close(PipeDevice *p);

struct FileDevice {
  FILE *fp, *fp_tag, *fp_tmp, *fp_tag_tmp;
  char path[STR_PATH_LEN];
  char openpath[STR_PATH_LEN];
  int mode;
  int timetag;
  double speed, start, swapintv;
  nvxlib_time time;  // GPS time of the open
  uint32_t tick;     // tick of the open
  nvxlib_time wtime; // time of the last write
  pthread_mutex_t lock;
};
FileDevice *file_open(const char *path, int mode, char *msg);
int file_write(FileDevice *f, const uint8_t *buff, int n, char *msg);
void file_close(FileDevice *f);
// Adds dt seconds to the process-wide offset of strtimeget.
void add_time_offset(double dt);
double time_offset();

// TCP endpoint: client connection, NTRIP transport and the server's listening socket.
struct TcpEndpoint {
  int state;  // -1 error, 0 closed, 1 waiting/connecting, 2 connected
  char saddr[kPathPart];
  int port;
  sockaddr_in addr;
  int sock;
  uint32_t tact;     // tick of the last transfer
  uint32_t tdis;     // tick of the last disconnection
  int reconnect_pending;
  uint32_t toinact;  // inactivity timeout, ms (0: none)
  uint32_t tirecon;  // reconnection interval, ms
};
struct TcpServer {
  TcpEndpoint svr;
  TcpEndpoint cli[kMaxClients];
};
struct TcpClient {
  TcpEndpoint svr;
};

// Splits "user:passwd@address:port/mountpoint:string"; every output may be null and every part
// may be absent (outputs are then empty).
void decode_tcppath(const char *path, char *addr, char *port, char *user, char *passwd, char *mntpnt,
                    char *str);

TcpServer *tcpsvr_open(const char *path, char *msg);
int tcpsvr_read(TcpServer *s, uint8_t *buff, int n, char *msg);
int tcpsvr_write(TcpServer *s, const uint8_t *buff, int n, char *msg);
void tcpsvr_close(TcpServer *s);

TcpClient *tcpcli_open(const char *path, char *msg);
int tcpcli_read(TcpClient *c, uint8_t *buff, int n, char *msg);
int tcpcli_write(TcpClient *c, const uint8_t *buff, int n, char *msg);
void tcpcli_close(TcpClient *c);
// Closes the endpoint's socket, notes the disconnection and returns it to state 0.
void tcp_disconnect(TcpEndpoint *ep);

struct NtripClient {
  int state;  // 0 closed, 1 request sent, 2 connected
  char url[kPathPart];
  char mntpnt[kPathPart];
  char user[kPathPart];
  char passwd[kPathPart];
  char str[kPathPart];
  uint8_t buff[kNtripBuffer];
  int nb;
  uint32_t treq;     // tick of the request sent
  uint32_t toresp;   // deadline for the whole response header from the request, ms
  TcpClient *tcp;
};
NtripClient *ntrip_open(const char *path, char *msg);
int ntrip_read(NtripClient *c, uint8_t *buff, int n, char *msg);
int ntrip_write(NtripClient *c, const uint8_t *buff, int n, char *msg);
void ntrip_close(NtripClient *c);
// RFC 4648 Base64 of n bytes with '=' fill into out (4 * ceil(n / 3) + 1 bytes); returns length.
int base64_encode(const uint8_t *in, int n, char *out);

}  // namespace orbilink::stream_dev
