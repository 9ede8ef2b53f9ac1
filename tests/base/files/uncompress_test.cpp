// Decompression through the external tools: real gzip and compress data, tar archives (with a
// refused "../" member), compact RINEX through crx2rnx, missing tools, and names that would
// mean something to a shell.
#include "base/files/uncompress.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

bool tool_present(const char *name) {
  for (const char *dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
    if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  return false;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class Uncompress : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "orbilink_unz_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    mkdir(dir.c_str(), 0700);
    nvxlib_set_tool_dir(nullptr);
  }
  void TearDown() override {
    nvxlib_set_tool_dir(nullptr);
    std::string cmd = "/bin/rm -rf " + dir;  // test clean-up of its own directory
    execcmd(cmd.c_str());
  }
  // Runs a tool in the test directory to make an input file.
  void make(const std::string &line) {
    ASSERT_EQ(execcmd(line.c_str()), 0) << line;
  }
  std::string dir;
};

TEST_F(Uncompress, NothingToDo) {
  char out[1024] = "";
  EXPECT_EQ(uncompress("obs", out), 0);
  EXPECT_EQ(uncompress((dir + "obs.21o").c_str(), out), 0);
  EXPECT_EQ(out[0], '\0');
}

TEST_F(Uncompress, RealGzipFile) {
  if (!tool_present("gzip")) GTEST_SKIP() << "gzip not installed";
  const std::string src = std::string(ORBILINK_TEST_DATA_DIR) + "/rinex/sample.rnx.gz";
  const std::string in = dir + "sample.rnx.gz";
  make("/bin/cp " + src + " " + in);
  char out[1024];
  ASSERT_EQ(uncompress(in.c_str(), out), 1);
  EXPECT_EQ(std::string(out), dir + "sample.rnx");
  const std::string text = slurp(out);
  EXPECT_NE(text.find("RINEX VERSION / TYPE"), std::string::npos);
  EXPECT_TRUE(exists(in));  // the input stays
}

TEST_F(Uncompress, ShellCharactersInNames) {
  if (!tool_present("gzip")) GTEST_SKIP() << "gzip not installed";
  // A file name that a shell would treat as commands is only a name here.
  const std::string plain = dir + "a b;touch PWNED'q\".txt";
  const std::string gz = plain + ".gz";
  // execcmd splits at blanks, so the data is compressed under a plain name and renamed.
  const std::string simple = dir + "x.txt";
  { std::ofstream(simple) << "hello\n"; }
  make("/usr/bin/gzip -f " + simple);
  ASSERT_EQ(rename((simple + ".gz").c_str(), gz.c_str()), 0);
  char out[1024];
  ASSERT_EQ(uncompress(gz.c_str(), out), 1);
  EXPECT_EQ(std::string(out), plain);
  EXPECT_EQ(slurp(out), "hello\n");
  EXPECT_FALSE(exists(dir + "PWNED"));
  EXPECT_FALSE(exists("PWNED"));
}

TEST_F(Uncompress, TarGzIntoFreshDirectory) {
  if (!tool_present("gzip") || !tool_present("tar")) GTEST_SKIP() << "gzip or tar not installed";
  { std::ofstream(dir + "member.21o") << "observations\n"; }
  make("/bin/tar -C " + dir + " -cf " + dir + "data.tar member.21o");
  make("/usr/bin/gzip -f " + dir + "data.tar");
  remove((dir + "member.21o").c_str());
  char out[1024];
  ASSERT_EQ(uncompress((dir + "data.tar.gz").c_str(), out), 1);
  EXPECT_EQ(std::string(out), dir + "data");
  EXPECT_EQ(slurp(dir + "data/member.21o"), "observations\n");
  EXPECT_FALSE(exists(dir + "data.tar"));  // the intermediate is removed
  EXPECT_FALSE(exists(dir + "member.21o"));
  // The directory exists now: a second extraction is refused.
  EXPECT_EQ(uncompress((dir + "data.tar.gz").c_str(), out), -1);
}

TEST_F(Uncompress, TarMemberOutsideIsRefused) {
  if (!tool_present("tar")) GTEST_SKIP() << "tar not installed";
  mkdir((dir + "in").c_str(), 0700);
  { std::ofstream(dir + "x") << "escape\n"; }
  // The archive holds the member "../x" (made from inside the sub-directory).
  make("/bin/tar -P -C " + dir + "in -cf " + dir + "evil.tar ../x");  // -P keeps the "../"
  remove((dir + "x").c_str());
  char out[1024];
  EXPECT_EQ(uncompress((dir + "evil.tar").c_str(), out), -1);
  EXPECT_FALSE(exists(dir + "x"));
  EXPECT_FALSE(exists(dir + "evil"));
}

TEST_F(Uncompress, CompactRinexThroughCrx2rnx) {
  if (!tool_present("crx2rnx")) GTEST_SKIP() << "crx2rnx not installed";
  if (!tool_present("bzip2")) GTEST_SKIP() << "bzip2 not installed";
  const std::string shared = std::string(ORBILINK_TEST_DATA_DIR) + "/rinex/";
  make("/bin/cp " + shared + "sample.crx.bz2 " + dir + "sample.10d.bz2");
  make("/bin/bzip2 -d " + dir + "sample.10d.bz2");
  make("/usr/bin/gzip -f " + dir + "sample.10d");
  char out[1024];
  ASSERT_EQ(uncompress((dir + "sample.10d.gz").c_str(), out), 1);
  EXPECT_EQ(std::string(out), dir + "sample.10o");
  EXPECT_FALSE(exists(dir + "sample.10d"));
  make("/bin/cp " + shared + "sample.rnx.gz " + dir + "twin.rnx.gz");
  make("/usr/bin/gzip -d " + dir + "twin.rnx.gz");
  EXPECT_EQ(slurp(out), slurp(dir + "twin.rnx"));
}

TEST_F(Uncompress, CrxStepWithAStandInToolAndMissingTool) {
  // A stand-in crx2rnx in the configured directory shows the naming and clean-up rules.
  const std::string tools = dir + "tools/";
  mkdir(tools.c_str(), 0700);
  {
    std::ofstream f(tools + "crx2rnx");
    f << "#!/bin/sh\n/bin/cat\n";
  }
  chmod((tools + "crx2rnx").c_str(), 0700);
  { std::ofstream(dir + "obs.21D") << "compact\n"; }
  char out[1024];
  ASSERT_EQ(nvxlib_set_tool_dir(tools.c_str()), 0);
  ASSERT_EQ(uncompress((dir + "obs.21D").c_str(), out), 1);
  EXPECT_EQ(std::string(out), dir + "obs.21O");
  EXPECT_EQ(slurp(out), "compact\n");
  // A failing tool removes its partial output.
  {
    std::ofstream f(tools + "crx2rnx");
    f << "#!/bin/sh\necho partial\nexit 3\n";
  }
  { std::ofstream(dir + "obs.22d") << "compact\n"; }
  EXPECT_EQ(uncompress((dir + "obs.22d").c_str(), out), -1);
  EXPECT_FALSE(exists(dir + "obs.22o"));
  // Without the configured directory there is no crx2rnx on this machine: a clear -1.
  ASSERT_EQ(nvxlib_set_tool_dir(nullptr), 0);
  if (!tool_present("crx2rnx")) {
    EXPECT_EQ(uncompress((dir + "obs.22d").c_str(), out), -1);
    EXPECT_FALSE(exists(dir + "obs.22o"));
  }
  // The caller's search path is not used.
  EXPECT_EQ(execcmd("no-such-tool-anywhere"), -1);
  EXPECT_EQ(execcmd(""), -1);
}

TEST(HostCallbacks, DoNothing) {
  EXPECT_EQ(showmsg("%d", 1), 0);
  settspan({}, {});
  settime({});
  uint8_t buf[8] = {};
  EXPECT_EQ(input_lexr(nullptr, 0), 0);
  EXPECT_EQ(input_lexrf(nullptr, nullptr), 0);
  EXPECT_EQ(gen_lexr("x", buf), 0);
}

}  // namespace
