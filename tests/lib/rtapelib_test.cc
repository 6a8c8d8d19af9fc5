#include "lib/rtapelib.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mtio.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <vector>

#include "src/zor.h"
#include "tests/support/cli.h"
#include "zub/safe-read.h"

namespace {

const int bias = 1 << 30;

std::string fake_rsh() { return zortest::tests_dir() + "/cli/fake-rsh"; }

// Runs the client against the real server, which logs every request and
// reply into the scratch directory.
class RemoteTape : public ::testing::Test {
 protected:
  zortest::Scratch scratch;
  std::string command = zortest::wev_path() + " -d 10 --debug-file " + (scratch / "wev.log");
  void SetUp() override { wev_command = command.c_str(); }
  int open_remote(const std::string &file, int flags) {
    return wev_open__(("localhost:" + file).c_str(), flags, bias, fake_rsh().c_str());
  }
  // The request lines the server read, in order.
  std::string requests() {
    std::string log = scratch.read("wev.log"), out;
    for (size_t at = 0; (at = log.find("C: ", at)) != std::string::npos; at += 3) {
      size_t end = log.find('\n', at);
      out += log.substr(at + 3, end - at - 3) + "\n";
    }
    return out;
  }
};

TEST(RemoteName, ColonBeforeAnySlashAndNotFirst) {
  struct Case {
    const char *name;
    bool remote;
    int colon;   // offset of wev_dev_name__, -1 for null
  } cases[] = {
      {"host:/dev/tape", true, 4},  {"user@host:/dev/tape", true, 9},
      {"./a:b", false, -1},         {"/tmp/a:b", false, -1},
      {":b", false, 0},             {"plain", false, -1},
      {"h:a:b", true, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(wev_remote_name_p(c.name), c.remote) << c.name;
    EXPECT_EQ(wev_dev_name__ ? wev_dev_name__ - c.name : -1, c.colon) << c.name;
  }
  force_local_option = true;
  EXPECT_FALSE(wev_remote_name_p("host:/dev/tape"));
  force_local_option = false;
}

TEST_F(RemoteTape, WriteSeekReadCloseThroughTheServer) {
  std::string file = scratch / "archive";
  scratch.write("archive", "an old and longer content that must go");
  int fd = open_remote(file, O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(fd, bias) << strerror(errno);
  int slot = fd - bias;
  std::string data(2000, 'x');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(wev_write__(slot, data.data(), data.size()), data.size());
  EXPECT_EQ(wev_close__(slot), 0);
  EXPECT_EQ(scratch.read("archive"), data);
  const int create = O_WRONLY | O_CREAT | O_TRUNC;
  EXPECT_EQ(requests(), "O" + file + "\n" + std::to_string(create) +
                            " O_WRONLY|O_CREAT|O_TRUNC\nW2000\nC\n");

  fd = open_remote(file, O_RDONLY);
  ASSERT_GE(fd, bias);
  slot = fd - bias;
  char buf[600];
  EXPECT_EQ(wev_lseek__(slot, 1000, SEEK_SET), 1000);
  EXPECT_EQ(wev_read__(slot, buf, 26), 26u);
  EXPECT_EQ(std::string(buf, 26), data.substr(1000, 26));
  EXPECT_EQ(wev_lseek__(slot, -512, SEEK_CUR), 514);
  EXPECT_EQ(wev_lseek__(slot, -10, SEEK_END), 1990);
  EXPECT_EQ(wev_read__(slot, buf, sizeof buf), 10u);
  EXPECT_EQ(wev_read__(slot, buf, sizeof buf), 0u);
  // A refused request leaves the connection usable.
  EXPECT_EQ(wev_lseek__(slot, -5000, SEEK_SET), -1);
  EXPECT_EQ(errno, EINVAL);
  struct mtop op = {MTBSR, 3};
  EXPECT_EQ(wev_ioctl__(slot, MTIOCTOP, &op), -1);
  EXPECT_EQ(errno, ENOTTY);
  struct mtget status;
  EXPECT_EQ(wev_ioctl__(slot, MTIOCGET, &status), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  EXPECT_EQ(wev_close__(slot), 0);

  EXPECT_EQ(requests(),
            "O" + file + "\n0 O_RDONLY\n"
            "L1000\n0\n" "R26\n" "L-512\n1\n" "L-10\n2\n" "R600\n" "R600\n" "L-5000\n0\n"
            "I" + std::to_string(MTBSR) + "\n3\n"
            "C\n");
}

TEST_F(RemoteTape, FifthConnectionAndBadNames) {
  // A newline would split the request; a host starting with '-' would be
  // an option of the remote shell.  Neither starts anything.
  EXPECT_EQ(wev_open__("localhost:a\nb", O_RDONLY, bias, fake_rsh().c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(wev_open__("-oProxyCommand=x:a", O_RDONLY, bias, fake_rsh().c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(wev_open__("u@-x:a", O_RDONLY, bias, fake_rsh().c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(scratch.exists("wev.log"));

  std::vector<int> fds;
  for (int i = 0; i < WEV_MAXUNIT; i++) {
    fds.push_back(open_remote(scratch / ("f" + std::to_string(i)), O_RDWR | O_CREAT));
    ASSERT_EQ(fds.back(), bias + i);
  }
  EXPECT_EQ(open_remote(scratch / "f4", O_RDWR | O_CREAT), -1);
  EXPECT_EQ(errno, EMFILE);
  for (int fd : fds) EXPECT_EQ(wev_close__(fd - bias), 0);

  // The server refuses: its error number comes back and the slot is free.
  EXPECT_EQ(open_remote(scratch / "no/such", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  int fd = open_remote(scratch / "f0", O_RDONLY);
  EXPECT_EQ(fd, bias);
  EXPECT_EQ(wev_close__(fd - bias), 0);
}

TEST_F(RemoteTape, RemoteShellThatCannotStart) {
  EXPECT_EQ(wev_open__("localhost:x", O_RDONLY, bias, (scratch / "no-shell").c_str()), -1);
  EXPECT_EQ(errno, EIO);
}

// A stand-in server that answers with canned replies, whatever it is
// asked.  It then swallows the rest of its input, keeping its end of the
// reply pipe open, or, when asked, closing it (the server went away, but
// requests can still be sent).
class CannedServer : public ::testing::Test {
 protected:
  zortest::Scratch scratch;
  std::string command;
  int slot = -1;
  void connect(const std::string &replies, bool stay = true) {
    scratch.write("replies", "A0\n" + replies);
    command = "cat " + (scratch / "replies") + (stay ? "" : "; exec >&-") + "; cat >/dev/null";
    wev_command = command.c_str();
    int fd = wev_open__("localhost:x", O_RDWR, bias, fake_rsh().c_str());
    ASSERT_EQ(fd, bias) << strerror(errno);
    slot = fd - bias;
  }
  // The slot was shut down: a request on it is not even sent.  (On a live
  // slot this would wait for a reply, so it is asked only where the slot
  // must be down.)
  bool shut_down() {
    errno = 0;
    return wev_lseek__(slot, 0, SEEK_SET) == -1 && errno == EBADF;
  }
};

TEST_F(CannedServer, ErrorReplyToAWriteKeepsTheConnection) {
  connect("E28\nNo space left on device\nA4\nA0\n");
  char data[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(wev_write__(slot, data, 4), 0u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(wev_write__(slot, data, 4), 4u);
  EXPECT_EQ(wev_close__(slot), 0);
}

TEST_F(CannedServer, ProtocolBreaksShutTheConnectionDown) {
  struct Case {
    const char *name;
    std::string replies;
    // Runs one request; true when it failed as expected.
    bool (*request)(int slot);
    int error;
    bool stay = true;
  } cases[] = {
      {"short write count", "A3\n",
       [](int s) { return wev_write__(s, "abcdef", 6) == 3; }, EIO},
      {"write count above the size", "A9\n",
       [](int s) { return wev_write__(s, "abcdef", 6) == 0; }, EIO},
      {"read count above the size", "A20\n01234567890123456789",
       [](int s) { char b[10]; return wev_read__(s, b, 10) == SAFE_READ_ERROR; }, EIO},
      {"data cut short", "A10\n0123",
       [](int s) { char b[10]; return wev_read__(s, b, 10) == SAFE_READ_ERROR; }, EIO, false},
      {"long status line", "A" + std::string(80, '1') + "\n",
       [](int s) { return wev_lseek__(s, 0, SEEK_CUR) == -1; }, EIO},
      // As long as the client's buffer, with no room for the end of the
      // text: refused, though it would read as the offset 7.
      {"status line of the buffer's length", "A" + std::string(62, '0') + "7\n",
       [](int s) { return wev_lseek__(s, 0, SEEK_CUR) == -1; }, EIO},
      {"malformed count", "A1x\n",
       [](int s) { return wev_lseek__(s, 0, SEEK_CUR) == -1; }, EIO},
      {"offset beyond 64 bits", "A99999999999999999999\n",
       [](int s) { return wev_lseek__(s, 0, SEEK_CUR) == -1; }, EIO},
      {"unknown reply", "Q1\n",
       [](int s) { struct mtop op = {MTFSR, 1}; return wev_ioctl__(s, MTIOCTOP, &op) == -1; },
       EIO},
      {"fatal reply", "F28\nNo space left on device\n",
       [](int s) { return wev_write__(s, "ab", 2) == 0; }, ENOSPC},
      {"server gone", "",
       [](int s) { char b[10]; return wev_read__(s, b, 10) == SAFE_READ_ERROR; }, EIO, false},
  };
  for (const auto &c : cases) {
    connect(c.replies, c.stay);
    // A request that did not fail leaves the slot up, and asking whether
    // it is down would wait for a reply that never comes.
    ASSERT_TRUE(c.request(slot)) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    EXPECT_TRUE(shut_down()) << c.name;
  }
}

TEST_F(CannedServer, LargeOffsetsAndAnEmptyErrorNumber) {
  // The longest status line the client's buffer holds comes third.
  connect("A  -9223372036854775808\nA+9223372036854775807\nA" + std::string(61, '0') +
          "7\nE\n\nA0\n");
  EXPECT_EQ(wev_lseek__(slot, 0, SEEK_END), INT64_MIN);
  EXPECT_EQ(wev_lseek__(slot, 0, SEEK_END), INT64_MAX);
  EXPECT_EQ(wev_lseek__(slot, 0, SEEK_END), 7);
  // An error reply never reads as success, even without a number.
  EXPECT_EQ(wev_lseek__(slot, 0, SEEK_END), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(wev_close__(slot), 0);
}

}  // namespace
