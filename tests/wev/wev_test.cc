#include "wev/wev.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mtio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/cli.h"
#include "zub/xmalloc.h"

namespace {

// Everything a stream holds, from its start.
std::string contents(FILE *stream) {
  fflush(stream);
  rewind(stream);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, stream)) > 0) out.append(buf, n);
  return out;
}

// Runs the server's loop over INPUT and collects its replies (and its
// debug log when LEVEL is not 0).
struct Session {
  std::string replies;
  std::string log;
  int status = -1;
};

Session serve(const std::string &input, int level = 0) {
  FILE *in = tmpfile();
  FILE *out = tmpfile();
  FILE *log = level ? tmpfile() : nullptr;
  fwrite(input.data(), 1, input.size(), in);
  rewind(in);
  wev_input = in;
  wev_output = out;
  dbgout = log;
  dbglev = level;
  Session s;
  s.status = wev_serve();
  s.replies = contents(out);
  if (log) s.log = contents(log);
  wev_input = wev_output = dbgout = nullptr;
  dbglev = 0;
  fclose(in);
  fclose(out);
  if (log) fclose(log);
  return s;
}

// The reply to one request that is answered by itself (the device is not
// open, so the trailing close of the loop does not reply).
std::string reply_to(const std::string &request) { return serve(request).replies; }

// Flags a decoded line yields, or -1 when it is refused.
int decode(const char *line) {
  FILE *out = tmpfile();
  wev_output = out;
  int mode = 0;
  int result = decode_open_flag(line, &mode);
  std::string reply = contents(out);
  wev_output = nullptr;
  fclose(out);
  if (result != 0) {
    EXPECT_EQ(reply, "E22\ninvalid open mode\n") << line;
    return -1;
  }
  EXPECT_EQ(reply, "") << line;
  return mode;
}

TEST(WevOpenFlags, DecodesNumbersNamesAndTheClientForm) {
  struct Case {
    const char *line;
    int flags;
  } cases[] = {
      {"0", O_RDONLY},
      {"577", 577},
      {"O_WRONLY|O_CREAT|O_TRUNC", O_WRONLY | O_CREAT | O_TRUNC},
      {" WRONLY | CREAT\t|APPEND ", O_WRONLY | O_CREAT | O_APPEND},
      {"RDWR|O_EXCL|NOCTTY", O_RDWR | O_EXCL | O_NOCTTY},
      {"SYNC|DSYNC|RSYNC|NONBLOCK|LARGEFILE", O_SYNC | O_DSYNC | O_RSYNC | O_NONBLOCK | O_LARGEFILE},
      // The client sends its own number, then the names; the names win.
      {"577 O_WRONLY|O_CREAT|O_TRUNC", O_WRONLY | O_CREAT | O_TRUNC},
      {"999 O_RDONLY", O_RDONLY},
      {"1|2", 3},
      {"WRONLY|FOO", -1},
      {"CREATX", -1},   // a keyword runs on into a letter
      {"CREAT5", -1},   // or a digit
      {"CREAT_", -1},
      {"O_", -1},
      {"0|", -1},
      {"|0", -1},
      {"0 5", -1},      // only names may follow the client's number
      {"0O_RDONLY", -1},
      {"WRONLY CREAT", -1},
      {"-1", -1},
      {"2147483648", -1},
      {"", -1},
      {"o_rdonly", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(decode(c.line), c.flags) << c.line;
}

TEST(WevKeywords, PrefixIsSkippedOnlyBeforeMoreText) {
  int value = -1;
  const char *rest = nullptr;
  EXPECT_EQ(xlat_kw("SEEK_END x", "SEEK_", seek_whence_kw, &value, &rest), 0);
  EXPECT_EQ(value, SEEK_END);
  EXPECT_STREQ(rest, " x");
  EXPECT_EQ(xlat_kw("CUR", "SEEK_", seek_whence_kw, &value, &rest), 0);
  EXPECT_EQ(value, SEEK_CUR);
  EXPECT_NE(xlat_kw("SEEK_", "SEEK_", seek_whence_kw, &value, &rest), 0);
  EXPECT_NE(xlat_kw("SETTLE", "SEEK_", seek_whence_kw, &value, &rest), 0);
  EXPECT_STREQ(skip_ws(" \t \nx"), "\nx");
}

class WevDevice : public ::testing::Test {
 protected:
  zortest::Scratch scratch;
  std::string file = scratch / "dev";
  std::string open_request(const char *flags = "O_RDWR|O_CREAT") {
    return "O" + file + "\n" + flags + "\n";
  }
};

TEST_F(WevDevice, WriteSeekReadRoundTrip) {
  Session s = serve(open_request("O_RDWR|O_CREAT") + "W11\nhello world" +
                    "L0\n0\n" "R5\n" "L-2\nSEEK_CUR\n" "R100\n" "L-5\n2\n" "R3\n" "R10\n" "C\n"
                    "R1\n");   // nothing is read after the close
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.replies, "A0\nA11\nA0\nA5\nhelloA3\nA8\nlo worldA6\nA3\nworA2\nldA0\n");
  EXPECT_EQ(scratch.read("dev"), "hello world");
}

TEST_F(WevDevice, SecondOpenReplacesTheFirstAndFailedOpenLeavesNone) {
  scratch.write("other", "");
  Session s = serve(open_request("O_WRONLY|O_CREAT") + "O" + (scratch / "other") +
                    "\nO_WRONLY\nW3\nabc" "O" + (scratch / "missing/x") + "\nO_RDONLY\nW1\nz");
  EXPECT_EQ(s.replies, "A0\nA0\nA3\nE2\nNo such file or directory\nE9\nBad file descriptor\n");
  EXPECT_EQ(scratch.read("dev"), "");
  EXPECT_EQ(scratch.read("other"), "abc");
  EXPECT_EQ(device_fd, -1);
}

TEST_F(WevDevice, RefusedFlagsKeepTheOpenDevice) {
  Session s = serve(open_request("O_WRONLY|O_CREAT") + "O" + file + "\nWRONLY|FOO\nW2\nok");
  EXPECT_EQ(s.replies, "A0\nE22\ninvalid open mode\nA2\nA0\n");
  EXPECT_EQ(scratch.read("dev"), "ok");
}

TEST_F(WevDevice, ArgumentErrorsAreAnsweredAndServingGoesOn) {
  struct Case {
    std::string request;
    const char *reply;
  } cases[] = {
      {"L0\n7\n", "E22\nSeek direction out of range\n"},
      {"L0\n\n", "E22\nSeek direction out of range\n"},
      {"L0\nSEEK_NOW\n", "E22\nInvalid seek direction\n"},
      {"L0\nSET 1\n", "E22\nInvalid seek direction\n"},
      {"L12x\n0\n", "E22\nInvalid seek offset\n"},
      {"L\n0\n", "E22\nInvalid seek offset\n"},
      {"L9223372036854775808\n0\n", "E22\nSeek offset out of range\n"},
      {"L-9223372036854775809\n0\n", "E22\nSeek offset out of range\n"},
      // The most negative offset is in range: lseek itself refuses it.
      {"L-9223372036854775808\n0\n", "E22\nInvalid argument\n"},
      {"L99999999999999999999999\n0\n", "E22\nSeek offset out of range\n"},
      {"L-1\n0\n", "E22\nInvalid argument\n"},
      {"R1x\n", "E22\nInvalid byte count\n"},
      {"R-1\n", "E22\nByte count out of range\n"},
      {"R18446744073709551616\n", "E22\nByte count out of range\n"},
      {"W-5\n", "E22\nByte count out of range\n"},
      {"W 1 2\n", "E22\nInvalid byte count\n"},
      {"I1x\n1\n", "E22\nInvalid operation code\n"},
      {"I99999\n1\n", "E22\nInvalid operation code\n"},
      {"I1\n2147483648\n", "E22\nByte count out of range\n"},
      {"I1\n-2147483649\n", "E22\nByte count out of range\n"},
      {"I1\n5z\n", "E22\nInvalid byte count\n"},
      {"S1\n", "E22\nUnexpected arguments\n"},
  };
  for (const auto &c : cases) {
    // Each refused request is followed by one that must still be read as a
    // request: a second line left unread would turn up as garbage here.
    Session s = serve(open_request() + c.request + "L0\n1\n");
    EXPECT_EQ(s.replies, std::string("A0\n") + c.reply + "A0\nA0\n") << c.request;
    EXPECT_EQ(s.status, 0) << c.request;
  }
}

TEST_F(WevDevice, ReadAtTheEndAndHugeCountsCostNoMemory) {
  scratch.write("dev", "abc");
  // Neither count is backed by anything: the read gets the three bytes the
  // file holds, the write ends with the input, and neither allocates its
  // count (which would end the server for want of memory).
  Session s = serve(open_request() + "R1000000000000\nR10240\nW1000000000000\n0123456789");
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.replies, "A0\nA3\nabcA0\nE5\nPremature eof\nA0\n");
  EXPECT_EQ(scratch.read("dev"), "abc");
}

TEST_F(WevDevice, WriteLargerThanOnePieceArrivesWhole) {
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
  Session s = serve(open_request("O_WRONLY|O_CREAT") + "W" + std::to_string(data.size()) +
                    "\n" + data + "C\n");
  EXPECT_EQ(s.replies, "A0\nA" + std::to_string(data.size()) + "\nA0\n");
  EXPECT_EQ(scratch.read("dev"), data);
}

TEST_F(WevDevice, WriteDataReachesTheFileAsItArrives) {
  // The input ends inside the data: what arrived in whole pieces is in the
  // file already, although the request never completed.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
  size_t sent = data.size() - 512 * 1024;
  Session s = serve(open_request("O_WRONLY|O_CREAT") + "W" + std::to_string(data.size()) +
                    "\n" + data.substr(0, sent));
  EXPECT_EQ(s.replies, "A0\nE5\nPremature eof\nA0\n");
  std::string written = scratch.read("dev");
  EXPECT_GT(written.size(), 0u);
  EXPECT_LE(written.size(), sent);
  EXPECT_EQ(written, data.substr(0, written.size()));
}

TEST_F(WevDevice, FailedWriteStillTakesItsDataAndServingGoesOn) {
  // The file may not grow beyond 1.5 MiB, so a 3 MiB write fails on its
  // way; the rest of its data must still be taken, or it would be read as
  // requests.  The input is in memory, out of reach of the file limit.
  std::string data(3 * 1024 * 1024, 'd');
  std::string input = open_request("O_WRONLY|O_CREAT") + "W" + std::to_string(data.size()) +
                      "\n" + data + "O" + (scratch / "other") + "\nO_WRONLY|O_CREAT\nW2\nok";
  std::string replies = scratch / "replies";
  const rlim_t limit = 3 * 512 * 1024;
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = limit;
        setrlimit(RLIMIT_FSIZE, &rl);
        wev_input = fmemopen(input.data(), input.size(), "r");
        wev_output = fopen(replies.c_str(), "w");
        int status = wev_serve();
        fclose(wev_output);
        exit(status);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(scratch.read("replies"), "A0\nE27\nFile too large\nA0\nA2\nA0\n");
  EXPECT_EQ(scratch.read("dev"), std::string(limit, 'd'));
  EXPECT_EQ(scratch.read("other"), "ok");
}

TEST_F(WevDevice, RequestLineLongerThanTheBoundEndsTheSession) {
  const size_t max = WEV_MAX_REQUEST_LINE;
  struct Case {
    std::string input;
    const char *replies;
    int status;
  } cases[] = {
      {"O" + std::string(max, 'a') + "\nO_RDONLY\n", "E22\nRequest line too long\n", 1},
      // A line without any newline is refused as soon as it passes the bound.
      {open_request() + "R" + std::string(max, '1'), "A0\nE22\nRequest line too long\n", 1},
      {open_request() + "L0\n" + std::string(max, '0') + "\n", "A0\nE22\nRequest line too long\n",
       1},
      // A line of exactly the bound, newline included, is still a request.
      {"O" + std::string(max - 2, 'a') + "\nO_RDONLY\nC\n",
       "E36\nFile name too long\nE9\nBad file descriptor\n", 0},
  };
  for (const auto &c : cases) {
    Session s = serve(c.input, 1);
    EXPECT_EQ(s.replies, c.replies) << c.input.size();
    EXPECT_EQ(s.status, c.status) << c.input.size();
    EXPECT_EQ(s.log.find("unexpected EOF"), std::string::npos) << s.log;
    EXPECT_EQ(device_fd, -1);
  }
}

TEST_F(WevDevice, InputEndingInsideATwoLineRequestEndsWithStatusOne) {
  for (const char *request : {"Ofile\n", "L0\n", "I1\n"}) {
    Session s = serve(open_request() + request, 1);
    EXPECT_EQ(s.status, 1) << request;
    EXPECT_EQ(s.replies, "A0\n") << request;
    EXPECT_EQ(s.log, "unexpected EOF\n") << request;
    EXPECT_EQ(device_fd, -1);
  }
}

TEST_F(WevDevice, GarbageEndsTheServer) {
  struct Case {
    const char *line;
    const char *logged;   // a lone newline is the whole line, not its end
  } cases[] = {{"X\n", "X"}, {"\n", "\n"}, {"o\n", "o"}, {" C\n", " C"}};
  for (const auto &c : cases) {
    Session s = serve(open_request() + c.line + "C\n", 1);
    EXPECT_EQ(s.status, 1) << c.line;
    EXPECT_EQ(s.replies, "A0\nE22\nGarbage command\n") << c.line;
    EXPECT_EQ(s.log, std::string("garbage input ") + c.logged + "\nerror: Garbage command\n");
  }
}

TEST_F(WevDevice, CloseAlwaysForgetsTheDevice) {
  // Without a device the close fails, and the server still stops: nothing
  // more is read and no second reply follows.
  EXPECT_EQ(reply_to("C\nR1\n"), "E9\nBad file descriptor\n");
  Session s = serve(open_request("O_RDONLY|O_CREAT") + "Cany text\n");
  EXPECT_EQ(s.replies, "A0\nA0\n");
  EXPECT_EQ(device_fd, -1);
}

TEST_F(WevDevice, DebugLevelsLogRequestsRepliesAndErrors) {
  Session quiet = serve(open_request("O_RDWR|O_CREAT") + "R1x\n");
  EXPECT_EQ(quiet.log, "");
  Session errors = serve(open_request("O_RDWR|O_CREAT") + "R1x\n", 1);
  EXPECT_EQ(errors.log, "error: Invalid byte count\n");
  Session all = serve(open_request("O_RDWR|O_CREAT") + "W2\nhiR1x\n", 10);
  EXPECT_EQ(all.log, "C: O" + file + "\nC: O_RDWR|O_CREAT\nS: A0\nC: W2\nS: A2\nC: R1x\n"
                     "S: E22\nS: Invalid byte count\nerror: Invalid byte count\nreached EOF\nS: A0\n");
}

// The tape-control seam: records what the server asked for.
struct TapeCall {
  unsigned long request;
  short op;
  int count;
};
std::vector<TapeCall> tape_calls;
int fake_tape(int, unsigned long request, void *arg) {
  if (request == MTIOCTOP) {
    auto *op = static_cast<struct mtop *>(arg);
    tape_calls.push_back({request, op->mt_op, op->mt_count});
    return 0;
  }
  if (request == MTIOCGET) {
    auto *status = static_cast<struct mtget *>(arg);
    status->mt_type = 0x72;
    status->mt_fileno = 3;
    status->mt_blkno = 44;
    tape_calls.push_back({request, 0, 0});
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

TEST_F(WevDevice, TapeOperationAndStatusThroughTheSeam) {
  tape_calls.clear();
  auto system_ioctl = wev_ioctl_call;
  wev_ioctl_call = fake_tape;
  Session s = serve(open_request("O_RDONLY|O_CREAT") + "I" + std::to_string(MTBSR) +
                    "\n-3\nI" + std::to_string(MTFSF) + "\n 2147483647\nS\n");
  wev_ioctl_call = system_ioctl;
  ASSERT_EQ(tape_calls.size(), 3u);
  EXPECT_EQ(tape_calls[0].op, MTBSR);
  EXPECT_EQ(tape_calls[0].count, -3);
  EXPECT_EQ(tape_calls[1].op, MTFSF);
  EXPECT_EQ(tape_calls[1].count, 2147483647);
  EXPECT_EQ(tape_calls[2].request, MTIOCGET);

  struct mtget expected;
  memset(&expected, 0, sizeof expected);
  expected.mt_type = 0x72;
  expected.mt_fileno = 3;
  expected.mt_blkno = 44;
  std::string status_reply = "A" + std::to_string(sizeof expected) + "\n" +
                             std::string(reinterpret_cast<char *>(&expected), sizeof expected);
  EXPECT_EQ(s.replies, "A0\nA0\nA0\n" + status_reply + "A0\n");
}

TEST_F(WevDevice, TapeRequestsOnAPlainFileFail) {
  Session s = serve(open_request("O_RDONLY|O_CREAT") + "I1\n1\nS\n");
  EXPECT_EQ(s.replies, "A0\nE25\nInappropriate ioctl for device\n"
                       "E25\nInappropriate ioctl for device\nA0\n");
}

// Runs FAIL where nothing catches what it throws, as in the server (a
// death test would catch it otherwise).
void uncaught(void (*fail)()) noexcept { fail(); }

TEST_F(WevDevice, MemoryExhaustionRepliesAndEndsWithStatusOne) {
  std::string out = scratch / "out";
  EXPECT_EXIT(
      {
        wev_output = fopen(out.c_str(), "w");
        xalloc_die();
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(scratch.read("out"), "E12\nCannot allocate memory\n");
  // So does an allocation that fails inside the C++ library.
  auto library_failures = {
      +[] { std::string().reserve(std::string().max_size() + 1); },
#if !defined(__SANITIZE_ADDRESS__)
      // AddressSanitizer's own operator new ends the program instead.
      +[] { std::vector<char>(size_t(1) << 62); },
#endif
  };
  for (auto fail : library_failures) {
    EXPECT_EXIT(
        {
          wev_output = fopen(out.c_str(), "w");
          xalloc_route_library_failures();
          uncaught(fail);
          exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(scratch.read("out"), "E12\nCannot allocate memory\n");
  }
}

}  // namespace
