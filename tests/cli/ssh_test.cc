// Archives on "another host" reached through the real ssh client and a
// real sshd of the test's own on 127.0.0.1, with the built server on the
// remote PATH.
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli.h"
#include "tests/support/sshd.h"
#include "tests/support/tree_state.h"

namespace {

using zortest::Result;
using zortest::RunOptions;
using zortest::Scratch;
using zortest::with;

const time_t kTime = 1000000000;

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A tree with what an archive must carry: files of sizes around the block
// and record sizes, a directory below a directory, an empty directory, a
// symbolic link, a hard link, a FIFO, other owners and modes, fixed times.
void make_tree(const Scratch &s, const std::string &top) {
  std::string big;
  for (int i = 0; big.size() < 30000; i++) big += "line " + std::to_string(i) + "\n";
  s.write(top + "/empty", "");
  s.write(top + "/small.txt", "hello\n");
  s.write(top + "/block.bin", std::string(512, '\x7f'));
  s.write(top + "/big.txt", big);
  s.write(top + "/run.sh", "#!/bin/sh\n", 0755);
  s.write(top + "/sub/deep/file.txt", "deep\n");
  s.write(top + "/sub/owned.txt", "owned\n", 0640);
  ASSERT_EQ(chown((s / (top + "/sub/owned.txt")).c_str(), 1234, 5678), 0);
  s.mkdir(top + "/emptydir", 0700);
  s.symlink("small.txt", top + "/link");
  s.link(top + "/big.txt", top + "/hard.txt");
  s.mkfifo(top + "/fifo", 0600);
  for (const char *name : {"empty", "small.txt", "block.bin", "big.txt", "run.sh", "link", "fifo",
                           "sub/deep/file.txt", "sub/owned.txt", "sub/deep", "sub", "emptydir", ""})
    s.set_times(top + "/" + name, kTime, kTime + 17);
}

// Everything below DIR as a restored tree compares with the one archived:
// symbolic links keep the time they were made at.
std::map<std::string, std::string> describe_tree(const std::string &dir) {
  return zortest::tree_state(dir, {.top = false, .link_times = false});
}

class Ssh : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem = server.start(server_options());
    ASSERT_EQ(problem, "");
  }
  virtual zortest::SshServerOptions server_options() { return {}; }

  // The archive NAME of the scratch directory, as reached over ssh.
  std::string remote(const std::string &name) { return "localhost:" + (s / name); }
  // Runs zor with the ssh wrapper as its remote shell, and ARGS.
  Result zor(std::vector<std::string> args, const RunOptions &options = {}) {
    args.insert(args.begin(), "--rsh-command=" + server.rsh_command());
    return s.zor(args, options);
  }
  // The command lines the remote shell was given, one per line.
  std::string rsh_log() { return read_file(server.rsh_log()); }
  std::string cannot_open(const std::string &name, const std::string &error) {
    return zortest::zor_prefix() + name + ": Cannot open: " + error + "\n" +
           zortest::zor_prefix() + "Error is not recoverable: exiting now\n";
  }
  bool marked() { return access(server.mark().c_str(), F_OK) == 0; }

  zortest::SshServer server;
  Scratch s;
};

TEST_F(Ssh, CreateListAndExtractMatchTheLocalRuns) {
  make_tree(s, "tree");
  auto local = s.zor({"-cf", "local.zor", "tree"});
  ASSERT_EQ(local.status, 0) << local.err;

  auto r = zor({"-cf", remote("remote.zor"), "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.read("remote.zor"), s.read("local.zor"));
  // The server's command is the default one, found on the remote PATH.
  EXPECT_EQ(rsh_log(), "localhost wev\n");

  auto listing = s.zor({"-tvf", "local.zor"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  r = zor({"-tvf", remote("remote.zor")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, listing.out);

  s.mkdir("out");
  r = zor({"-xf", remote("remote.zor"), "-C", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(zortest::tree_changes(describe_tree(s / "tree"), describe_tree(s / "out/tree")), "");
}

TEST_F(Ssh, AppendAndUpdateMatchTheLocalRuns) {
  make_tree(s, "tree");
  ASSERT_EQ(s.zor({"-cf", "local.zor", "tree"}).status, 0);
  s.write("remote.zor", s.read("local.zor"));
  s.write("new.txt", std::string(7000, 'n'));
  s.set_times("new.txt", kTime, kTime);

  auto local = s.zor({"-rf", "local.zor", "new.txt"});
  ASSERT_EQ(local.status, 0) << local.err;
  auto r = zor({"-rf", remote("remote.zor"), "new.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.read("remote.zor"), s.read("local.zor"));

  // One file changed: only it is stored again.
  s.write("tree/small.txt", "hello again\n");
  s.set_times("tree/small.txt", kTime, kTime + 3600);
  s.set_times("tree", kTime, kTime + 17);
  local = s.zor({"-uf", "local.zor", "tree"});
  ASSERT_EQ(local.status, 0) << local.err;
  r = zor({"-uf", remote("remote.zor"), "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.read("remote.zor"), s.read("local.zor"));
  auto names = zor({"-tf", remote("remote.zor")}).out;
  EXPECT_TRUE(names.ends_with("\nnew.txt\ntree/small.txt\n")) << names;
}

TEST_F(Ssh, CompareAndVerifyGiveTheLocalResults) {
  make_tree(s, "tree");
  ASSERT_EQ(s.zor({"-cf", "local.zor", "tree"}).status, 0);
  s.write("remote.zor", s.read("local.zor"));
  // Unchanged, then with a file changed in contents and time, and one gone.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    auto here = s.zor({"-dvf", "local.zor"});
    auto r = zor({"-dvf", remote("remote.zor")});
    EXPECT_EQ(r.status, round) << r.err;
    EXPECT_EQ(r.status, here.status);
    EXPECT_EQ(r.out, here.out);
    EXPECT_EQ(r.err, here.err);
    if (round == 0) {
      s.write("tree/small.txt", "HELLO\n");
      s.set_times("tree/small.txt", kTime, kTime + 99);
      ASSERT_EQ(unlink((s / "tree/sub/deep/file.txt").c_str()), 0);
    }
  }

  // Written, then read back over the same connection and compared.
  auto here = s.zor({"-cWvf", "local.zor", "tree"});
  ASSERT_EQ(here.status, 0) << here.err;
  auto r = zor({"-cWvf", remote("remote.zor"), "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, here.out);
  EXPECT_NE(r.out.find("Verify tree/small.txt\n"), std::string::npos) << r.out;
  EXPECT_EQ(s.read("remote.zor").substr(0, s.read("local.zor").size()), s.read("local.zor"));
  EXPECT_EQ(rsh_log(), "localhost wev\nlocalhost wev\nlocalhost wev\n");
}

TEST_F(Ssh, DeleteRewritesTheRemoteArchiveInPlace) {
  make_tree(s, "tree");
  ASSERT_EQ(s.zor({"-cf", "local.zor", "tree"}).status, 0);
  std::string before = s.read("local.zor");
  s.write("remote.zor", before);
  auto local = s.zor({"--delete", "-f", "local.zor", "tree/big.txt", "tree/sub"});
  ASSERT_EQ(local.status, 0) << local.err;
  std::string want = s.read("local.zor");
  ASSERT_LT(want.size(), before.size());

  auto r = zor({"--delete", "-f", remote("remote.zor"), "tree/big.txt", "tree/sub"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, zortest::zor_prefix() + "localhost\\:" + (s / "remote.zor") +
                       ": Warning: Cannot truncate: Operation not supported\n");
  // The bytes of the local deletion; the remote file cannot be cut short,
  // so its old tail stays after the end of the archive.
  std::string got = s.read("remote.zor");
  EXPECT_TRUE(got.substr(0, want.size()) == want);
  EXPECT_TRUE(got.substr(want.size()) == before.substr(want.size()));
  auto names = zor({"-tf", remote("remote.zor")});
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.out, s.zor({"-tf", "local.zor"}).out);
  EXPECT_EQ(names.out.find("sub"), std::string::npos) << names.out;
}

// Multi-volume runs over volumes of 10 KiB: the tree's 30000-byte file is
// cut over several of them.  Each run is compared with the same run on
// volumes l1, l2... kept here.
class SshVolumes : public Ssh {
 protected:
  static constexpr int kVolumes = 8;
  // "-M -b 4 -L 10" and a -f for each volume N named NAME(N).
  std::vector<std::string> volumes(const std::function<std::string(int)> &name) {
    std::vector<std::string> args = {"-M", "-b", "4", "-L", "10"};
    for (int n = 1; n <= kVolumes; n++) {
      args.push_back("-f");
      args.push_back(name(n));
    }
    return args;
  }
  std::string local(int n) { return s / ("l" + std::to_string(n)); }
  // The tree stored locally on l1, l2...: at least four volumes, not all.
  void make_local() {
    make_tree(s, "tree");
    auto r = s.zor(with({"-c"}, with(volumes([&](int n) { return local(n); }), {"tree"})));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(s.exists("l4"));
    ASSERT_FALSE(s.exists("l" + std::to_string(kVolumes)));
  }
  // Each volume FILE(N) is there exactly when the local one is, byte for
  // byte the same.
  void expect_same_volumes(const std::function<std::string(int)> &file) {
    for (int n = 1; n <= kVolumes; n++) {
      SCOPED_TRACE(n);
      EXPECT_EQ(access(file(n).c_str(), F_OK) == 0, access(local(n).c_str(), F_OK) == 0);
      if (access(local(n).c_str(), F_OK) == 0) {
        EXPECT_EQ(read_file(file(n)), read_file(local(n)));
      }
    }
  }
  // -tv, -x and -d over the volumes named by NAME give the local results.
  void expect_read_like_local(const std::function<std::string(int)> &name) {
    auto here = s.zor(with({"-tv"}, volumes([&](int n) { return local(n); })));
    ASSERT_EQ(here.status, 0) << here.err;
    auto r = zor(with({"-tv"}, volumes(name)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, here.out);

    s.mkdir("out");
    r = zor(with({"-x", "-C", "out"}, volumes(name)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(zortest::tree_changes(describe_tree(s / "tree"), describe_tree(s / "out/tree")), "");
    std::filesystem::remove_all(s / "out");

    // Unchanged, then with the cut file changed.
    for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      here = s.zor(with({"-dv"}, volumes([&](int n) { return local(n); })));
      r = zor(with({"-dv"}, volumes(name)));
      EXPECT_EQ(r.status, round) << r.err;
      EXPECT_EQ(r.status, here.status);
      EXPECT_EQ(r.out, here.out);
      EXPECT_EQ(r.err, here.err);
      if (round == 0) {
        std::string big = s.read("tree/big.txt");
        big[20000] = '#';
        s.write("tree/big.txt", big);
        s.set_times("tree/big.txt", kTime, kTime + 17);
      }
    }
  }
};

TEST_F(SshVolumes, RemoteVolumesMatchTheLocalRun) {
  make_local();
  auto name = [&](int n) { return remote("r" + std::to_string(n)); };
  auto r = zor(with({"-c"}, with(volumes(name), {"tree"})));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_same_volumes([&](int n) { return s / ("r" + std::to_string(n)); });
  // A connection for each volume written.
  int written = 0;
  while (s.exists("l" + std::to_string(written + 1))) written++;
  std::string log;
  for (int n = 0; n < written; n++) log += "localhost wev\n";
  EXPECT_EQ(rsh_log(), log);

  expect_read_like_local(name);
}

TEST_F(SshVolumes, LocalAndRemoteVolumesMixed) {
  make_local();
  // Odd volumes here, even ones over ssh.
  auto name = [&](int n) {
    std::string file = "m" + std::to_string(n);
    return n % 2 ? s / file : remote(file);
  };
  auto r = zor(with({"-c"}, with(volumes(name), {"tree"})));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_same_volumes([&](int n) { return s / ("m" + std::to_string(n)); });

  expect_read_like_local(name);
}

TEST_F(Ssh, CompressedArchivesGoThroughTheCompressorHere) {
  make_tree(s, "tree");
  auto local = s.zor({"-czf", "local.zor.gz", "tree"});
  ASSERT_EQ(local.status, 0) << local.err;

  auto r = zor({"-czf", remote("remote.zor.gz"), "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The compressed stream goes out in whole records, the last one padded
  // with zeros.
  std::string gz = s.read("local.zor.gz"), got = s.read("remote.zor.gz");
  EXPECT_EQ(got.size() % 10240, 0u);
  ASSERT_GE(got.size(), gz.size());
  EXPECT_EQ(got.substr(0, gz.size()), gz);
  EXPECT_EQ(got.substr(gz.size()), std::string(got.size() - gz.size(), '\0'));

  auto listing = s.zor({"-tvf", "local.zor.gz"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  // Named with -z, or recognised by its first bytes.
  for (const char *op : {"-tvzf", "-tvf"}) {
    r = zor({op, remote("remote.zor.gz")});
    EXPECT_EQ(r.status, 0) << op << r.err;
    EXPECT_EQ(r.err, "") << op;
    EXPECT_EQ(r.out, listing.out) << op;
  }
  s.mkdir("out");
  r = zor({"-xf", remote("remote.zor.gz"), "-C", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zortest::tree_changes(describe_tree(s / "tree"), describe_tree(s / "out/tree")), "");

  // A compressed archive is not updated in place, remote or not.
  s.write("new.txt", "new\n");
  for (const char *op : {"-rzf", "-rf", "-uf"}) {
    auto here = s.zor({op, "local.zor.gz", "new.txt"});
    r = zor({op, remote("remote.zor.gz"), "new.txt"});
    EXPECT_EQ(r.status, 2) << op;
    EXPECT_EQ(r.status, here.status) << op;
    EXPECT_EQ(r.err, here.err) << op;
    EXPECT_EQ(s.read("remote.zor.gz"), got) << op;
  }
}

TEST_F(Ssh, UserGoesToTheRemoteShellWithL) {
  make_tree(s, "tree");
  ASSERT_EQ(s.zor({"-cf", "arch.zor", "tree"}).status, 0);
  auto r = zor({"-tf", "root@localhost:" + (s / "arch.zor")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, s.zor({"-tf", "arch.zor"}).out);

  // The server lets only root in: another user is refused there.
  r = zor({"-tf", "nobody@localhost:" + (s / "arch.zor")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  std::string tail = cannot_open("nobody@localhost\\:" + (s / "arch.zor"), "Input/output error");
  EXPECT_TRUE(r.err.ends_with(tail)) << r.err;
  EXPECT_EQ(rsh_log(), "localhost -l root wev\nlocalhost -l nobody wev\n");
}

TEST_F(Ssh, ServerFoundOnTheRemotePathOrNamedWithWevCommand) {
  make_tree(s, "tree");
  ASSERT_EQ(s.zor({"-cf", "arch.zor", "tree"}).status, 0);
  std::string names = s.zor({"-tf", "arch.zor"}).out;
  ASSERT_EQ(unlink((server.bin_dir() + "/wev").c_str()), 0);

  auto r = zor({"-tf", remote("arch.zor")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("wev: command not found"), std::string::npos) << r.err;
  std::string tail = cannot_open("localhost\\:" + (s / "arch.zor"), "Input/output error");
  EXPECT_TRUE(r.err.ends_with(tail)) << r.err;

  r = zor({"--wev-command=" + zortest::wev_path(), "-tf", remote("arch.zor")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, names);
  EXPECT_EQ(rsh_log(), "localhost wev\nlocalhost " + zortest::wev_path() + "\n");
}

TEST_F(Ssh, ArchiveNameWithBlanksAndShellMetacharactersIsOneFileName) {
  // Were the name ever given to the remote shell, one of these would run
  // (and make $MARK) or split or expand it.
  const std::string dir = "dir with  blanks;$(touch $MARK)&&`touch $MARK`";
  const std::string name = dir + "/a b|touch $MARK>x<y 'q' \"dq\" *?[a] ~#!\\ @h:p%.zor";
  make_tree(s, "tree");
  ASSERT_EQ(s.zor({"-cf", "local.zor", "tree"}).status, 0);
  s.mkdir(dir);

  auto r = zor({"-cf", remote(name), "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(s.exists(name));
  EXPECT_EQ(s.read(name), s.read("local.zor"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s / dir),
                          std::filesystem::directory_iterator()), 1);

  r = zor({"-tvf", remote(name)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, s.zor({"-tvf", "local.zor"}).out);
  r = zor({"-rf", remote(name), "tree/small.txt"});
  EXPECT_EQ(r.status, 0) << r.err;

  EXPECT_FALSE(marked());
  // Only the host and the server's command went on the command line.
  EXPECT_EQ(rsh_log(), "localhost wev\nlocalhost wev\nlocalhost wev\n");
}

TEST_F(Ssh, MissingRemoteFileOrDirectory) {
  struct Case {
    const char *op;
    const char *name;
  } cases[] = {{"-tf", "none.zor"}, {"-xf", "none.zor"}, {"-cf", "no/such/dir.zor"}};
  make_tree(s, "tree");
  for (const auto &c : cases) {
    auto r = zor({c.op, remote(c.name), "tree"});
    EXPECT_EQ(r.status, 2) << c.op;
    EXPECT_EQ(r.out, "") << c.op;
    EXPECT_EQ(r.err, cannot_open("localhost\\:" + (s / c.name), "No such file or directory"))
        << c.op;
  }
  EXPECT_FALSE(s.exists("none.zor"));
  EXPECT_FALSE(s.exists("no"));
}

// The connection dies with the server while records go back and forth:
// the archiver must stop with an error of its own, not wait for ever.
struct KillCase {
  const char *what;
  std::vector<std::string> args;  // "@" stands for the remote archive
  const char *error;
};

class SshKilled : public Ssh, public ::testing::WithParamInterface<KillCase> {};

TEST_P(SshKilled, InTheMiddleOfATransfer) {
  std::string data;
  for (int i = 0; data.size() < 400000; i++) data += "record data " + std::to_string(i) + "\n";
  s.write("big/data.txt", data);
  ASSERT_EQ(s.zor({"-cf", "arch.zor", "big"}).status, 0);
  s.mkdir("out");

  // One record a second, and a line in "progress" for each.
  std::vector<std::string> args = {"--checkpoint=1",
                                   "--checkpoint-action=exec=echo >> " + (s / "progress"),
                                   "--checkpoint-action=sleep=1"};
  for (const auto &arg : GetParam().args) args.push_back(arg == "@" ? remote("arch.zor") : arg);
  RunOptions options;
  options.timeout_seconds = 30;
  Result r;
  std::thread run([&] { r = zor(args, options); });

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto progress = [&] { return s.exists("progress") ? s.read("progress").size() : 0; };
  while (std::chrono::steady_clock::now() < deadline && progress() < 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(progress(), 2u);
  auto killed_at = std::chrono::steady_clock::now();
  server.kill_all();
  run.join();
  auto took = std::chrono::steady_clock::now() - killed_at;

  EXPECT_EQ(r.err.find("[test harness: killed after timeout]"), std::string::npos) << r.err;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 2) << r.err;
  // The first of the archiver's messages names the failed transfer; ssh
  // may say its own word before it.
  size_t first = r.err.find(zortest::zor_prefix());
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(first, r.err.find('\n', first) + 1 - first),
            zortest::zor_prefix() + "localhost\\:" + (s / "arch.zor") + GetParam().error);
  EXPECT_TRUE(r.err.ends_with(zortest::zor_prefix() + "Error is not recoverable: exiting now\n"))
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Ssh, SshKilled,
    ::testing::Values(KillCase{"writing", {"-cf", "@", "big"}, ": Cannot write: Input/output error\n"},
                      KillCase{"listing", {"-tf", "@"}, ": Cannot read: Input/output error\n"},
                      KillCase{"extracting", {"-xf", "@", "-C", "out"},
                               ": Cannot read: Input/output error\n"}),
    [](const auto &info) { return std::string(info.param.what); });

class SshWithBanner : public Ssh {
 protected:
  zortest::SshServerOptions server_options() override {
    return {.banner = "Authorised use only.\n"};
  }
};

TEST_F(SshWithBanner, BannerOnStandardErrorLeavesTheArchiveAlone) {
  make_tree(s, "tree");
  ASSERT_EQ(s.zor({"-cf", "local.zor", "tree"}).status, 0);
  auto r = zor({"-cf", remote("remote.zor"), "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Authorised use only.\n");
  EXPECT_EQ(s.read("remote.zor"), s.read("local.zor"));
  r = zor({"-tf", remote("remote.zor")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Authorised use only.\n");
  EXPECT_EQ(r.out, s.zor({"-tf", "local.zor"}).out);
}

}  // namespace
