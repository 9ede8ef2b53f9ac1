// Stream devices against real local peers on the loopback: a FIFO written by another process,
// files with time tags, a TCP client and server talking to test peers, and the NTRIP client
// against a small caster written here. Reconnection intervals are shortened for the tests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/stream/devices.hpp"
#include "server/stream/stream.h"

namespace {

namespace sd = orbilink::stream_dev;

std::string temp_dir() {
  char tmpl[] = "/tmp/orbilink_stream_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

struct Stream {
  stream s;
  Stream() { strinit(&s); }
  ~Stream() {
    strclose(&s);
    pthread_mutex_destroy(&s.lock);
  }
};

// Reads until `want` bytes arrived or about 5 s passed.
std::string read_for(stream *s, size_t want, int ms = 5000) {
  std::string got;
  uint8_t buf[4096];
  for (int i = 0; i < ms / 5 && got.size() < want; ++i) {
    const int n = strread(s, buf, sizeof(buf));
    if (n > 0) got.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
    else usleep(5000);
  }
  return got;
}

// Writes all bytes, retrying while the device connects; false after about 5 s.
bool write_for(stream *s, const std::string &data) {
  for (int i = 0; i < 1000; ++i) {
    if (strwrite(s, reinterpret_cast<const uint8_t *>(data.data()), static_cast<int>(data.size())) ==
        static_cast<int>(data.size()))
      return true;
    usleep(5000);
  }
  return false;
}

// Loopback listening socket on a free port.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(fd, 8);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  int accept_one(int ms = 5000) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    return accept(fd, nullptr, nullptr);
  }
};

int free_port() {
  Listener l;
  return l.port;
}

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string recv_all(int fd, size_t want, int ms = 5000) {
  std::string got;
  char buf[4096];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Reads an HTTP-style request up to its blank line.
std::string recv_request(int fd) {
  std::string got;
  char c;
  while (got.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0 || recv(fd, &c, 1, 0) != 1) break;
    got.push_back(c);
  }
  return got;
}

void send_str(int fd, const std::string &s) { send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

TEST(PipeDevice, FifoWrittenByAnotherProcess) {
  const std::string dir = temp_dir(), path = dir + "/rover.pipe";
  Stream w;
  ASSERT_EQ(stropen(&w.s, STR_PIPE_WRITE, STR_MODE_W, path.c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // owner only

  Stream r;
  ASSERT_EQ(stropen(&r.s, STR_PIPE_READ, STR_MODE_R, path.c_str()), 1);
  EXPECT_EQ(r.s.state, 1);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_WRONLY);
    const char text[] = "$GTIMU,2200,1.0,0,0,0,0,0,1*00\r\n";
    const ssize_t n = write(fd, text, sizeof(text) - 1);
    close(fd);
    _exit(n == static_cast<ssize_t>(sizeof(text) - 1) ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  const std::string got = read_for(&r.s, 32);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, "$GTIMU,2200,1.0,0,0,0,0,0,1*00\r\n");
  uint8_t b[4];
  EXPECT_EQ(strwrite(&r.s, b, 4), 0);  // read-only stream
  EXPECT_EQ(strread(&w.s, b, 4), 0);   // write-only stream
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(PipeDevice, MissingReadPipeFailsTheOpen) {
  testing::internal::CaptureStdout();
  Stream r;
  EXPECT_EQ(stropen(&r.s, STR_PIPE_READ, STR_MODE_R, "/nonexistent/dir/pipe"), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Pipe fail! /nonexistent/dir/pipe\r\n"), std::string::npos);
  EXPECT_EQ(r.s.state, -1);
  EXPECT_EQ(r.s.port, nullptr);
  EXPECT_NE(std::string(r.s.msg).find("pipe open error (2)"), std::string::npos) << r.s.msg;
  uint8_t b[8];
  EXPECT_EQ(strread(&r.s, b, 8), 0);
}

// A pipe path is taken only when it names a FIFO of this process's user that group and others
// cannot open, reached without a symbolic link. Anything else fails the open in both
// directions, with "Pipe fail!" and the reason in the stream's status text, and is left as it
// was (a file keeps its bytes, a FIFO its mode).
TEST(PipeDevice, RefusesPathsThatAreNotPrivateFifosOfThisUser) {
  const std::string dir = temp_dir();
  const std::string good = dir + "/good.pipe", file = dir + "/result.pipe", sub = dir + "/sub";
  const std::string content = "not a pipe\n";
  FILE *f = fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const mode_t old = umask(0);
  ASSERT_EQ(mkfifo(good.c_str(), 0600), 0);
  struct Fifo {
    const char *name;
    mode_t mode;
  };
  const Fifo open_fifos[] = {{"/all.pipe", 0666}, {"/group_w.pipe", 0620}, {"/other_w.pipe", 0602},
                             {"/group_r.pipe", 0640}};
  for (const Fifo &o : open_fifos) ASSERT_EQ(mkfifo((dir + o.name).c_str(), o.mode), 0) << o.name;
  umask(old);
  const std::string link = dir + "/link.pipe";
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  // A FIFO of another user (made when the tests run as root, which may hand it over).
  const std::string foreign = dir + "/foreign.pipe";
  const bool have_foreign = geteuid() == 0 && mkfifo(foreign.c_str(), 0600) == 0 &&
                            chown(foreign.c_str(), 65534, 65534) == 0;
  const std::string long_path = dir + "/" + std::string(300, 'p');

  struct Case {
    std::string path, reason;
  };
  std::vector<Case> cases = {
      {file, "is not a FIFO"},
      {sub, "pipe open error"},  // a directory cannot be opened for writing; read-only: not a FIFO
      {dir + "/all.pipe", "is open to group or others"},
      {dir + "/group_w.pipe", "is open to group or others"},
      {dir + "/other_w.pipe", "is open to group or others"},
      {dir + "/group_r.pipe", "is open to group or others"},
      {link, "pipe open error (40)"},  // ELOOP: the link is not followed
      {long_path, "longer than 255 characters"},
  };
  if (have_foreign) cases.push_back({foreign, "belongs to another user"});
  for (const Case &c : cases) {
    for (int type : {STR_PIPE_READ, STR_PIPE_WRITE}) {
      SCOPED_TRACE(c.path + (type == STR_PIPE_READ ? " read" : " write"));
      testing::internal::CaptureStdout();
      Stream s;
      EXPECT_EQ(stropen(&s.s, type, type == STR_PIPE_READ ? STR_MODE_R : STR_MODE_W, c.path.c_str()), 0);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_NE(out.find("Pipe fail! " + c.path + "\r\n"), std::string::npos) << out;
      EXPECT_EQ(s.s.state, -1);
      const std::string msg = s.s.msg;
      const std::string reason = c.path == sub && type == STR_PIPE_READ ? "is not a FIFO" : c.reason;
      EXPECT_NE(msg.find(reason), std::string::npos) << msg;
      uint8_t b[16] = {'x', 'y'};
      EXPECT_EQ(strread(&s.s, b, 16), 0);
      EXPECT_EQ(strwrite(&s.s, b, 2), 0);
    }
  }
  if (!have_foreign) printf("(no FIFO of another user: the tests do not run as root)\n");
  // The private FIFO itself opens both ways.
  for (int type : {STR_PIPE_READ, STR_PIPE_WRITE}) {
    Stream s;
    EXPECT_EQ(stropen(&s.s, type, type == STR_PIPE_READ ? STR_MODE_R : STR_MODE_W, good.c_str()), 1);
    EXPECT_EQ(s.s.state, 1);
  }
  f = fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char back[64] = {};
  const size_t n = fread(back, 1, sizeof(back), f);
  fclose(f);
  EXPECT_EQ(std::string(back, n), content);
  struct stat st;
  ASSERT_EQ(stat((dir + "/all.pipe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);  // left as it was, only refused
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  for (const std::string &p : {good, file, link, foreign}) unlink(p.c_str());
  for (const Fifo &o : open_fifos) unlink((dir + o.name).c_str());
  rmdir(sub.c_str());
  rmdir(dir.c_str());
}

TEST(FileDevice, TimeTagFileBesideData) {
  const std::string dir = temp_dir(), sub = dir + "/logs", path = sub + "/out.bin";
  Stream f;
  ASSERT_EQ(stropen(&f.s, STR_FILE, STR_MODE_W, (path + "::T::x2").c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const uint8_t a[5] = {1, 2, 3, 4, 5}, b[3] = {6, 7, 8};
  EXPECT_EQ(strwrite(&f.s, a, 5), 5);
  EXPECT_EQ(strwrite(&f.s, b, 3), 3);
  uint8_t buf[4];
  EXPECT_EQ(strread(&f.s, buf, 4), 0);  // files are not read
  strclose(&f.s);

  FILE *tag = fopen((path + ".tag").c_str(), "rb");
  ASSERT_NE(tag, nullptr);
  std::vector<uint8_t> t(200);
  const size_t n = fread(t.data(), 1, t.size(), tag);
  fclose(tag);
  ASSERT_EQ(n, 64u + 16u + 2 * 12u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(t.data())), "TIMETAG ZEMBRA 2.0");
  for (int i = 18; i < 60; ++i) EXPECT_EQ(t[i], 0) << i;
  nvxlib_time t0;
  memcpy(&t0, t.data() + 64, 16);
  EXPECT_NEAR(static_cast<double>(t0.time), static_cast<double>(time(nullptr)) + 18.0, 3.0);  // GPS time
  uint64_t pos1 = 0, pos2 = 0;
  memcpy(&pos1, t.data() + 80 + 4, 8);
  memcpy(&pos2, t.data() + 92 + 4, 8);
  EXPECT_EQ(pos1, 5u);
  EXPECT_EQ(pos2, 8u);
  FILE *data = fopen(path.c_str(), "rb");
  ASSERT_NE(data, nullptr);
  uint8_t d[16];
  EXPECT_EQ(fread(d, 1, 16, data), 8u);
  fclose(data);
  EXPECT_EQ(d[7], 8);

  // Without the tag option an older tag file goes away.
  Stream g;
  ASSERT_EQ(stropen(&g.s, STR_FILE, STR_MODE_W, path.c_str()), 1);
  EXPECT_NE(access((path + ".tag").c_str(), F_OK), 0);
  strclose(&g.s);
  unlink(path.c_str());
  rmdir(sub.c_str());
  rmdir(dir.c_str());
}

// Reading a tag file: a good open time moves the stream clock to it; an open time that is no
// time (a fraction outside [0, 1), seconds past any date or before 1970) refuses the tag file
// and leaves the clock alone (the first of these overflowed the offset's subtraction).
TEST(FileDevice, TagFileOpenTimeIsChecked) {
  const std::string dir = temp_dir(), path = dir + "/in.bin";
  FILE *d = fopen(path.c_str(), "wb");
  ASSERT_NE(d, nullptr);
  fclose(d);
  struct Case {
    int64_t time;
    double sec;
    bool taken;
  };
  const Case cases[] = {
      {1700000000, 0.25, true},       {INT64_MIN, 0.0, false}, {INT64_MAX, 0.0, false},
      {1700000000, NAN, false},       {1700000000, 1.0, false}, {1700000000, -0.5, false},
      {-1, 0.0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.time);
    std::vector<uint8_t> tag(64 + 16, 0);
    memcpy(tag.data(), "TIMETAG ZEMBRA 2.0", 18);
    const nvxlib_time t0{c.time, c.sec};
    memcpy(tag.data() + 64, &t0, sizeof t0);
    FILE *fp = fopen((path + ".tag").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(tag.data(), 1, tag.size(), fp);
    fclose(fp);
    const double before = sd::time_offset();
    char msg[STR_MSG_LEN] = "";
    sd::FileDevice *f = sd::file_open((path + "::T").c_str(), STR_MODE_R, msg);
    EXPECT_EQ(f != nullptr, c.taken);
    if (f != nullptr) {
      EXPECT_NEAR(static_cast<double>(strtimeget().time), 1700000000.0, 5.0);
      sd::file_close(f);
    } else {
      EXPECT_EQ(sd::time_offset(), before);
      EXPECT_EQ(std::string(msg), "tag open error: " + path);
    }
    sd::add_time_offset(-sd::time_offset());
  }
  // A tag file that ends inside the open time is read as one without: tick 0 and open time 0,
  // whatever bytes of it were there (they used to stay in the open time).
  std::vector<uint8_t> cut(64 + 11, 0);
  const int64_t most_negative = INT64_MIN;
  memcpy(cut.data() + 64, &most_negative, 8);
  FILE *fp = fopen((path + ".tag").c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(cut.data(), 1, cut.size(), fp);
  fclose(fp);
  char msg[STR_MSG_LEN] = "";
  sd::FileDevice *f = sd::file_open((path + "::T").c_str(), STR_MODE_R, msg);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->tick, 0u);
  EXPECT_NEAR(static_cast<double>(strtimeget().time), 0.0, 5.0);
  sd::file_close(f);
  sd::add_time_offset(-sd::time_offset());
  unlink((path + ".tag").c_str());
  unlink(path.c_str());
  rmdir(dir.c_str());
}

// A write stream opened on a symbolic link refuses it rather than truncating the link's
// target; the same for the tag file.
TEST(FileDevice, WriteRefusesSymbolicLinks) {
  const std::string dir = temp_dir(), target = dir + "/precious", path = dir + "/out.dat";
  FILE *fp = fopen(target.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fputs("thirty-five bytes of precious data.", fp);
  fclose(fp);
  struct Case {
    const char *name;
    std::string link, options;
  };
  const Case cases[] = {{"data file", path, ""}, {"tag file", path + ".tag", "::T"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(symlink(target.c_str(), c.link.c_str()), 0);
    Stream f;
    EXPECT_EQ(stropen(&f.s, STR_FILE, STR_MODE_W, (path + c.options).c_str()), 0);
    EXPECT_EQ(f.s.state, -1);
    EXPECT_EQ(std::string(f.s.msg), std::string(c.link == path ? "file open error: " : "tag open error: ") + path);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 35);
    unlink(c.link.c_str());
    unlink(path.c_str());
  }
  unlink(target.c_str());
  rmdir(dir.c_str());
}

// Opening without the tag option removes only a tag file this device wrote for the data file:
// an unrelated file of that name, one cut short, or a link to another file, stays.
TEST(FileDevice, RemovesOnlyItsOwnStaleTagFile) {
  const std::string dir = temp_dir(), path = dir + "/out.dat", tag = path + ".tag", other = dir + "/other";
  FILE *o = fopen(other.c_str(), "wb");
  ASSERT_NE(o, nullptr);
  fputs("TIMETAG ZEMBRA 2.0", o);
  fclose(o);
  std::vector<uint8_t> own(64 + 16 + 12, 0);
  memcpy(own.data(), "TIMETAG ZEMBRA 2.0", 18);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;  // empty: a link to `other`
    bool removed;
  };
  const std::string text = "user notes, not a tag file\n";
  const Case cases[] = {
      {"own tag file", own, true},
      {"header only", std::vector<uint8_t>(own.begin(), own.begin() + 80), true},
      {"unrelated text", std::vector<uint8_t>(text.begin(), text.end()), false},
      {"tag text, cut inside a record", std::vector<uint8_t>(own.begin(), own.end() - 5), false},
      {"link to a file", {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes.empty()) {
      ASSERT_EQ(symlink(other.c_str(), tag.c_str()), 0);
    } else {
      FILE *fp = fopen(tag.c_str(), "wb");
      ASSERT_NE(fp, nullptr);
      fwrite(c.bytes.data(), 1, c.bytes.size(), fp);
      fclose(fp);
    }
    Stream f;
    ASSERT_EQ(stropen(&f.s, STR_FILE, STR_MODE_W, path.c_str()), 1);
    struct stat st;
    EXPECT_EQ(lstat(tag.c_str(), &st) != 0, c.removed);
    unlink(tag.c_str());
  }
  struct stat st;
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 18);
  unlink(other.c_str());
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(FileDevice, OpenErrorsAreReported) {
  Stream f;
  EXPECT_EQ(stropen(&f.s, STR_FILE, STR_MODE_W, "/nonexistent/a/b/out.bin"), 0);
  EXPECT_EQ(f.s.state, -1);
  EXPECT_STREQ(f.s.msg, "file open error: /nonexistent/a/b/out.bin");
  Stream g;
  EXPECT_EQ(stropen(&g.s, STR_FILE, 0, "/tmp/x"), 0);  // neither read nor write
}

TEST(TcpClientDevice, TalksToPeerAndReconnectsAfterDrop) {
  Listener peer;
  Stream c;
  const std::string path = "127.0.0.1:" + std::to_string(peer.port);
  ASSERT_EQ(stropen(&c.s, STR_TCPCLI, STR_MODE_RW, path.c_str()), 1);
  static_cast<sd::TcpClient *>(c.s.port)->svr.tirecon = 100;

  ASSERT_TRUE(write_for(&c.s, "ping"));
  const int fd = peer.accept_one();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(recv_all(fd, 4), "ping");
  EXPECT_STREQ(c.s.msg, "127.0.0.1");
  send_str(fd, "pong");
  EXPECT_EQ(read_for(&c.s, 4), "pong");

  close(fd);  // the peer drops; the client notices and connects anew
  std::thread again([&] {
    const int fd2 = peer.accept_one();
    send_str(fd2, "back");
    recv_all(fd2, 1, 2000);
    close(fd2);
  });
  EXPECT_EQ(read_for(&c.s, 4), "back");
  again.join();
}

TEST(TcpServerDevice, ServesClientsOnLoopbackAndRefusesThe33rd) {
  const int port = free_port();
  Stream s;
  ASSERT_EQ(stropen(&s.s, STR_TCPSVR, STR_MODE_RW, (":" + std::to_string(port)).c_str()), 1);
  auto *dev = static_cast<sd::TcpServer *>(s.s.port);
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  getsockname(dev->svr.sock, reinterpret_cast<sockaddr *>(&bound), &len);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);  // default bind address

  uint8_t buf[64];
  EXPECT_EQ(strread(&s.s, buf, sizeof(buf)), 0);
  EXPECT_STREQ(s.s.msg, "waiting...");
  const int a = connect_to(port);
  ASSERT_GE(a, 0);
  send_str(a, "hello");
  EXPECT_EQ(read_for(&s.s, 5), "hello");
  EXPECT_STREQ(s.s.msg, "127.0.0.1");
  const uint8_t out[3] = {'a', 'b', 'c'};
  EXPECT_EQ(strwrite(&s.s, out, 3), 3);
  EXPECT_EQ(recv_all(a, 3), "abc");

  std::vector<int> clients = {a};
  for (int i = 1; i < sd::kMaxClients; ++i) {
    clients.push_back(connect_to(port));
    usleep(2000);
    strread(&s.s, buf, sizeof(buf));  // accepts (the listen backlog is short)
  }
  EXPECT_STREQ(s.s.msg, "32 clients");
  clients.push_back(connect_to(port));  // the 33rd waits in the backlog
  usleep(50000);
  strread(&s.s, buf, sizeof(buf));
  EXPECT_STREQ(s.s.msg, "too many client(32)");
  for (int fd : clients) close(fd);
  read_for(&s.s, 1, 200);
  EXPECT_EQ(dev->svr.state, 1);
}

// 32 clients that connect and then say nothing must not keep a 33rd out: once they have been
// quiet for a while, the newcomer takes the slot of the one idle longest and is read well
// inside the inactivity timeout.
TEST(TcpServerDevice, IdleClientsDoNotLockOutThe33rd) {
  const int port = free_port();
  Stream s;
  ASSERT_EQ(stropen(&s.s, STR_TCPSVR, STR_MODE_RW, (":" + std::to_string(port)).c_str()), 1);
  uint8_t buf[64];
  std::vector<int> idle;
  for (int i = 0; i < sd::kMaxClients; ++i) {
    idle.push_back(connect_to(port));
    ASSERT_GE(idle.back(), 0);
    usleep(2000);
    strread(&s.s, buf, sizeof(buf));
  }
  ASSERT_STREQ(s.s.msg, "32 clients");
  for (int i = 0; i < 120; ++i) {  // the idle clients stay connected and quiet for 1.2 s
    strread(&s.s, buf, sizeof(buf));
    usleep(10000);
  }
  const int late = connect_to(port);
  ASSERT_GE(late, 0);
  send_str(late, "late");
  const uint32_t t0 = strtickget();
  EXPECT_EQ(read_for(&s.s, 4, static_cast<int>(sd::kTimeoutMs)), "late");
  EXPECT_LT(strtickget() - t0, sd::kTimeoutMs / 2);
  // The first idle client gave up its slot: the server closed its connection.
  EXPECT_EQ(recv_all(idle[0], 1, 1000), "");
  pollfd p{idle[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1);
  for (int fd : idle) close(fd);
  close(late);
}

// An accepted client that neither sends nor receives for the inactivity timeout is dropped; a
// client that keeps sending stays. The timeout is shortened for the test.
TEST(TcpServerDevice, DropsClientsIdleBeyondTheTimeout) {
  const int port = free_port();
  Stream s;
  ASSERT_EQ(stropen(&s.s, STR_TCPSVR, STR_MODE_R, (":" + std::to_string(port)).c_str()), 1);
  static_cast<sd::TcpServer *>(s.s.port)->svr.toinact = 300;
  const int quiet = connect_to(port), busy = connect_to(port);
  ASSERT_GE(quiet, 0);
  ASSERT_GE(busy, 0);
  std::string got;
  uint8_t buf[64];
  for (int i = 0; i < 100; ++i) {  // 1 s, busy sends every 20 ms
    if (i % 2 == 0) send_str(busy, "b");
    const int n = strread(&s.s, buf, sizeof(buf));
    if (n > 0) got.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
    usleep(10000);
  }
  if (got.size() < 50) got += read_for(&s.s, 50 - got.size(), 500);
  EXPECT_EQ(got, std::string(50, 'b'));
  char c;
  pollfd p{quiet, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1);
  EXPECT_EQ(recv(quiet, &c, 1, MSG_DONTWAIT), 0);  // closed by the server
  pollfd q{busy, POLLIN, 0};
  EXPECT_EQ(poll(&q, 1, 0), 0);  // still open
  EXPECT_STREQ(s.s.msg, "127.0.0.1");
  close(quiet);
  close(busy);
}

// Test caster: answers each connection with the next reply and records each request.
struct Caster {
  Listener l;
  std::vector<std::string> replies;
  std::vector<std::string> requests;
  std::thread thread;
  explicit Caster(std::vector<std::string> r) : replies(std::move(r)) {
    thread = std::thread([this] {
      for (const std::string &reply : replies) {
        const int fd = l.accept_one();
        if (fd < 0) return;
        requests.push_back(recv_request(fd));
        send_str(fd, reply);
        recv_all(fd, 1, 300);  // let the client read, then drop
        close(fd);
      }
    });
  }
  ~Caster() {
    if (thread.joinable()) thread.join();
  }
};

sd::NtripClient *ntrip(Stream &s) { return static_cast<sd::NtripClient *>(s.s.port); }

TEST(NtripDevice, AuthenticatedRequestAndDataInOrder) {
  Caster caster({"ICY 200 OK\r\nRTCM-DATA-0123456789"});
  Stream s;
  const std::string path = "user:pass@127.0.0.1:" + std::to_string(caster.l.port) + "/MOUNT";
  ASSERT_EQ(stropen(&s.s, STR_NTRIPCLI, STR_MODE_R, path.c_str()), 1);
  // Small reads: the bytes that came with the response go out first, in order.
  std::string got;
  uint8_t buf[6];
  for (int i = 0; i < 1000 && got.size() < 20; ++i) {
    const int n = strread(&s.s, buf, sizeof(buf));
    if (n > 0) got.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
    else usleep(5000);
  }
  EXPECT_EQ(got, "RTCM-DATA-0123456789");
  EXPECT_STREQ(s.s.msg, "127.0.0.1/MOUNT");
  caster.thread.join();
  ASSERT_EQ(caster.requests.size(), 1u);
  EXPECT_EQ(caster.requests[0],
            "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP NVXLIB/\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n");
  EXPECT_EQ(std::string(s.s.msg).find("pass"), std::string::npos);
}

TEST(NtripDevice, SourceTableWithAndWithoutMountPoint) {
  {
    Caster caster({"SOURCETABLE 200 OK\r\nSTR;MOUNT;...\r\nENDSOURCETABLE\r\n"});
    Stream s;
    ASSERT_EQ(stropen(&s.s, STR_NTRIPCLI, STR_MODE_R, ("127.0.0.1:" + std::to_string(caster.l.port)).c_str()), 1);
    const std::string got = read_for(&s.s, 40);
    EXPECT_NE(got.find("STR;MOUNT;..."), std::string::npos);
    EXPECT_STREQ(s.s.msg, "source table received");
    caster.thread.join();
    ASSERT_EQ(caster.requests.size(), 1u);
    EXPECT_EQ(caster.requests[0], "GET / HTTP/1.0\r\nUser-Agent: NTRIP NVXLIB/\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  }
  {
    Caster caster({"SOURCETABLE 200 OK\r\nSTR;X\r\n"});
    Stream s;
    ASSERT_EQ(stropen(&s.s, STR_NTRIPCLI, STR_MODE_R, ("127.0.0.1:" + std::to_string(caster.l.port) + "/M").c_str()), 1);
    read_for(&s.s, 1, 500);
    EXPECT_STREQ(s.s.msg, "no mountp. reconnect...");
    EXPECT_EQ(ntrip(s)->state, 0);
  }
}

TEST(NtripDevice, HttpRefusalThenReconnect) {
  Caster caster({"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n", "ICY 200 OK\r\nDATA"});
  Stream s;
  ASSERT_EQ(stropen(&s.s, STR_NTRIPCLI, STR_MODE_R, ("u:p@127.0.0.1:" + std::to_string(caster.l.port) + "/M").c_str()), 1);
  ntrip(s)->tcp->svr.tirecon = 100;
  std::string msg;
  for (int i = 0; i < 400 && msg.empty(); ++i) {
    uint8_t b[8];
    strread(&s.s, b, sizeof(b));
    if (strncmp(s.s.msg, "HTTP/", 5) == 0) msg = s.s.msg;
    usleep(5000);
  }
  EXPECT_EQ(msg, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(read_for(&s.s, 4), "DATA");
  caster.thread.join();
  EXPECT_EQ(caster.requests.size(), 2u);
}

// A caster that answers one byte every 200 ms and never completes its header: every byte
// restarts the connection's inactivity timer, so only a deadline for the whole header frees
// the client (shortened for the test).
TEST(NtripDevice, DrippingCasterMeetsTheResponseDeadline) {
  Listener l;
  std::atomic<bool> dropped{false};
  std::thread caster([&] {
    const int fd = l.accept_one();
    if (fd < 0) return;
    recv_request(fd);
    for (int i = 0; i < 25 && !dropped; ++i) {  // up to 5 s
      if (send(fd, "x", 1, MSG_NOSIGNAL) != 1) dropped = true;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 200) > 0) {
        char c;
        if (recv(fd, &c, 1, MSG_DONTWAIT) == 0) dropped = true;
      }
    }
    close(fd);
  });
  Stream s;
  ASSERT_EQ(stropen(&s.s, STR_NTRIPCLI, STR_MODE_R, ("127.0.0.1:" + std::to_string(l.port) + "/M").c_str()), 1);
  ntrip(s)->toresp = 1000;
  const uint32_t t0 = strtickget();
  std::string msg;
  for (int i = 0; i < 800 && msg != "response timeout"; ++i) {  // up to 4 s
    uint8_t b[8];
    EXPECT_EQ(strread(&s.s, b, sizeof(b)), 0);
    msg = s.s.msg;
    usleep(5000);
  }
  const uint32_t waited = strtickget() - t0;
  EXPECT_EQ(msg, "response timeout");
  EXPECT_GE(waited, 1000u);
  EXPECT_LT(waited, 2000u);
  EXPECT_EQ(ntrip(s)->state, 0);
  caster.join();
  EXPECT_TRUE(dropped);
}

// CR, LF or any other control character in the mount point, user or password would end a
// request line early and let the path add lines of its own: the open is refused with the
// part named (never the password itself), and nothing is sent.
TEST(NtripDevice, RefusesControlCharactersInRequestParts) {
  Listener l;
  const std::string host = "127.0.0.1:" + std::to_string(l.port);
  struct Case {
    std::string path;
    const char *msg;
  };
  const Case cases[] = {
      {host + "/MOUNT\r\nX-Injected: 1", "control character in mount point"},
      {host + "/MOUNT\nX", "control character in mount point"},
      {"us\rer:pw@" + host + "/M", "control character in user"},
      {"user:se\ncret@" + host + "/M", "control character in password"},
      {"user:se\tcret@" + host + "/M", "control character in password"},
      {"user:se\x7f" "cret@" + host + "/M", "control character in password"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.msg);
    Stream s;
    EXPECT_EQ(stropen(&s.s, STR_NTRIPCLI, STR_MODE_R, c.path.c_str()), 0);
    EXPECT_EQ(s.s.state, -1);
    EXPECT_STREQ(s.s.msg, c.msg);
    uint8_t b[8];
    EXPECT_EQ(strread(&s.s, b, sizeof(b)), 0);
  }
  EXPECT_LT(l.accept_one(200), 0);  // no connection was made
}

TEST(NtripDevice, DefaultPortIs2101) {
  Stream s;
  ASSERT_EQ(stropen(&s.s, STR_NTRIPCLI, STR_MODE_R, "caster.invalid/M"), 1);
  EXPECT_EQ(ntrip(s)->tcp->svr.port, 2101);
  EXPECT_STREQ(ntrip(s)->tcp->svr.saddr, "caster.invalid");
}

}  // namespace
