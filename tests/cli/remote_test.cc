// Archives on another host, reached through a stand-in remote shell that
// records its arguments and runs the server here.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Scratch;

// Each test gets a new fixture object, so the scratch directory and the shell's log start fresh
// and a log line can only come from the test's own runs.
class Remote : public ::testing::Test {
 protected:
  Scratch s;
  std::string rsh = "--rsh-command=" + zortest::tests_dir() + "/cli/fake-rsh";
  std::string server = "--wev-command=" + zortest::wev_path();
  // Runs made with these options add one line each to rsh.log, and the lines pile up over a test:
  // three runs leave three lines. Runs without them are not part of what a test expects in the
  // log.
  zortest::RunOptions logged() {
    zortest::RunOptions options;
    options.env["FAKE_RSH_LOG"] = s / "rsh.log";
    return options;
  }
  // WORDS is a copy, so the two options can be put in front of it. They stay ahead of the
  // operation and the file names.
  std::vector<std::string> args(std::vector<std::string> words) {
    words.insert(words.begin(), {rsh, server});
    return words;
  }
  // Two members, the second one spanning several blocks.
  std::string archive_bytes() {
    // 1500 bytes take three data blocks, so with 3 bytes in the first member the two occupy 2 + 4
    // blocks before the end marker.
    return zortest::pad_to_record(zortest::member({.name = "a.txt"}, "abc") +
                                  zortest::member({.name = "dir/b.bin"}, std::string(1500, 'b')) +
                                  zortest::zero_blocks());
  }
};

TEST_F(Remote, ListingReadsThroughTheServer) {
  zortest::write_bytes(s / "arch.zor", archive_bytes());
  auto local = s.zor({"-tvf", "arch.zor"});
  ASSERT_EQ(local.status, 0) << local.err;

  // The same file is read again by way of the server, so the output must equal the local listing
  // byte for byte.
  auto r = s.zor(args({"-tvf", "localhost:" + (s / "arch.zor")}), logged());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, local.out);
  // The shell receives the host first and then the command to run there.
  EXPECT_EQ(s.read("rsh.log"), "localhost " + zortest::wev_path() + "\n");

  // A user goes to the remote shell as "-l user".
  r = s.zor(args({"-tf", "alice@localhost:" + (s / "arch.zor")}), logged());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.txt\ndir/b.bin\n");
  // An empty user is none.
  r = s.zor(args({"-tf", "@localhost:" + (s / "arch.zor")}), logged());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.read("rsh.log"), "localhost " + zortest::wev_path() + "\n" +
                                   "localhost -l alice " + zortest::wev_path() + "\n" +
                                   "localhost " + zortest::wev_path() + "\n");
}

TEST_F(Remote, CreationMatchesTheLocalArchiveAndReadsBack) {
  s.write("tree/a.txt", "abc");
  s.write("tree/sub/b.txt", std::string(3000, 'b'));
  // Times are set after the last write into the tree, because creating a file changes the time of
  // its directory.
  s.set_times("tree/a.txt", 1000000000, 1000000000);
  s.set_times("tree/sub/b.txt", 1000000000, 1000000000);
  s.set_times("tree/sub", 1000000000, 1000000000);
  s.set_times("tree", 1000000000, 1000000000);
  auto local = s.zor({"-cf", "local.zor", "tree"});
  ASSERT_EQ(local.status, 0) << local.err;

  // An older, longer file in the way must not leave its tail behind.
  s.write("remote.zor", std::string(100000, 'x'));
  auto r = s.zor(args({"-cf", "localhost:" + (s / "remote.zor"), "tree"}), logged());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.read("remote.zor"), s.read("local.zor"));
  EXPECT_EQ(s.read("rsh.log"), "localhost " + zortest::wev_path() + "\n");

  r = s.zor(args({"-tf", "localhost:" + (s / "remote.zor")}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, s.zor({"-tf", "local.zor"}).out);
  EXPECT_NE(r.out.find("tree/sub/b.txt\n"), std::string::npos);

  s.mkdir("out");
  r = s.zor(args({"-xf", "localhost:" + (s / "remote.zor"), "-C", "out"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.read("out/tree/a.txt"), "abc");
  EXPECT_EQ(s.read("out/tree/sub/b.txt"), std::string(3000, 'b'));
}

TEST_F(Remote, AppendingMatchesTheLocalAppend) {
  // Written with a smaller blocking factor: the remote side must extend the
  // short last record in place too.
  std::string old = zortest::member({.name = "a.txt"}, "abc") +
                    zortest::member({.name = "dir/b.bin"}, std::string(1500, 'b')) +
                    zortest::zero_blocks();
  // Both files start from the same bytes, so a difference after appending comes from the remote
  // path alone.
  zortest::write_bytes(s / "local.zor", old);
  zortest::write_bytes(s / "remote.zor", old);
  s.write("new.txt", std::string(700, 'n'));
  s.set_times("new.txt", 1000000000, 1000000000);
  auto local = s.zor({"-rf", "local.zor", "new.txt"});
  ASSERT_EQ(local.status, 0) << local.err;

  auto r = s.zor(args({"-rf", "localhost:" + (s / "remote.zor"), "new.txt"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.read("remote.zor"), s.read("local.zor"));
  // The first six blocks are the old members: header and 1 data block, header and 3. Appending may
  // overwrite only what follows them.
  EXPECT_EQ(s.read("remote.zor").substr(0, 6 * 512), old.substr(0, 6 * 512));
  EXPECT_EQ(s.zor({"-tf", "remote.zor"}).out, "a.txt\ndir/b.bin\nnew.txt\n");
}

TEST_F(Remote, ForceLocalTakesTheColonAsPartOfAFileName) {
  // The name itself contains the colon. Listing it with no log written shows that no remote shell
  // was started.
  zortest::write_bytes(s / "localhost:arch", archive_bytes());
  auto r = s.zor(args({"--force-local", "-tf", "localhost:arch"}), logged());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.txt\ndir/b.bin\n");
  EXPECT_FALSE(s.exists("rsh.log"));
}

TEST_F(Remote, MissingRemoteFileIsReportedByTheArchiver) {
  auto r = s.zor(args({"-tf", "localhost:" + (s / "none.zor")}));
  EXPECT_EQ(r.status, 2);
  // Messages show the colon of the archive name as \: while the host and path stay otherwise
  // unchanged.
  EXPECT_EQ(r.err, zortest::zor_path() + ": localhost\\:" + (s / "none.zor") +
                       ": Cannot open: No such file or directory\n" + zortest::zor_path() +
                       ": Error is not recoverable: exiting now\n");
}

TEST_F(Remote, HostThatCannotBeResolved) {
  // The .invalid domain is reserved and never resolves. The missing log shows that the run fails
  // before the shell starts, with status 128 instead of the usual 2.
  auto r = s.zor(args({"-tf", "no-such-host.invalid:/x"}), logged());
  EXPECT_EQ(r.status, 128);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, zortest::zor_path() + ": Cannot connect to no-such-host.invalid: resolve failed\n");
  EXPECT_FALSE(s.exists("rsh.log"));
}

TEST_F(Remote, RemoteShellThatCannotBeStarted) {
  auto r = s.zor({"--rsh-command=" + (s / "no-rsh"), "-tf", "localhost:/x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, zortest::zor_path() + ": Cannot execute remote shell: No such file or directory\n" +
                       zortest::zor_path() + ": localhost\\:/x: Cannot open: Input/output error\n" +
                       zortest::zor_path() + ": Error is not recoverable: exiting now\n");
}

}  // namespace
