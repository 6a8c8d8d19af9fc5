// Multi-volume sets made from random trees read back exactly: each seed
// draws a small tree (regular, sparse, long-name, hard-link and symbolic-
// link members), a format, -S or not, a label or not, a blocking factor
// and a volume length; the set is created with -M, listed, extracted and
// compared across its volumes, then appended to with -r and -u and read
// back again, and concatenation (-A) onto it is refused untouched.
//
// Long names and link targets are made of the typeflags of volume headers
// ('M', 'V' and 'g'), so that where a volume end cuts a long name or an
// extended header, the next volume starts with what looks like one.  A
// second table slides such members over every block a volume can end at.
//
// CI runs the seeds of the table below.  More seeds by hand:
//   ZOR_MULTIVOL_SEEDS=1-500 ./cli_multivol_roundtrip_test
// runs seeds 1 to 500 instead (a single number runs that seed alone, and
// a list such as 1,5,9-20 those it names); a seed that fails is printed with its draw, and becomes a row of the table.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/cli.h"
#include "tests/support/seeds.h"

namespace {

using zortest::Result;
using zortest::RunOptions;

// The seeds CI runs: those that once failed, with what they found, and a
// spread of others.
struct SeedCase {
  uint64_t seed;
  const char *found;
};
const SeedCase kSeeds[] = {
    {1, "appending: the last volume was let grow past the length by what it held already; "
        "a length too small for the headers of a pax volume was found only at the first switch, "
        "after the set was written to"},
    {2, "appending: a member cut in the record rewritten first had no continuation header"},
    {3, "appending with a smaller blocking factor: the old records of the last volume past the "
        "cut were read as the data of the member cut there"},
    {4, ""},
    {5, ""},
    {6, ""},
    {7, ""},
    {8, "a sparse member cut in its data: the continuation header counted the file's real size, "
        "reading its archived data"},
    {16, "appending: the records of an extended header cut at a volume end started the next "
         "volume and were taken for a volume header"},
    {68, "an oldzub long name cut at a volume end started the next volume and was taken for a "
         "volume header"},
    {331, "a pax 1.0 map read to its end at a volume end: its last block was counted late"},
};

// A small deterministic generator (splitmix64), the same on every platform.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from LOW to HIGH, both included.
  size_t in(size_t low, size_t high) { return low + size_t(next() % (high - low + 1)); }
  bool percent(unsigned p) { return next() % 100 < p; }
  std::string bytes(size_t n) {
    std::string b(n, '\0');
    for (char &c : b) c = char(next());
    return b;
  }
};

// One entry of the tree.  Regular and sparse files are given by their
// contents (a sparse one by its size and data pieces, the rest holes).
struct Entry {
  enum Kind { kRegular, kSparse, kSymlink, kHardLink } kind;
  std::string name;
  std::string data;    // contents of a regular or sparse file
  std::string target;  // of a link
  std::vector<std::pair<off_t, size_t>> pieces;  // where a sparse file holds data
  // A hard link to a file archived by an earlier run is archived as a
  // file of its own, the data of its target.
  bool to_earlier_run = false;
};

// What one seed draws besides the tree.
struct Draw {
  std::string format;
  std::string sparse_version;  // posix only, empty for the default
  bool sparse = false;
  bool label = false;
  size_t blocking = 20;
  size_t length = 10;  // KiB
  // Appending may use another blocking factor and length than creation.
  size_t append_blocking = 20;
  size_t append_length = 10;
  // More options of every run that writes.
  std::vector<std::string> options{};
  std::string describe(const std::string &what) const {
    return what + ": --format=" + format +
           (sparse_version.empty() ? "" : " --sparse-version=" + sparse_version) +
           (sparse ? " -S" : "") + (label ? " -V Set" : "") + " -b " + std::to_string(blocking) +
           " -L " + std::to_string(length) + ", appending -b " + std::to_string(append_blocking) +
           " -L " + std::to_string(append_length);
  }
};

// LENGTH bytes of the typeflags a volume may start with, one after the
// other from the one PHASE names: whatever block of a long name or an
// extended header a volume starts with, its typeflag byte is one of them.
std::string volume_typeflags(size_t length, size_t phase) {
  std::string text(length, '\0');
  for (size_t i = 0; i < length; i++) text[i] = "MVg"[(i + phase) % 3];
  return text;
}

// Sometimes past the 100 bytes of the name field, with a directory part.
std::string random_name(Rng &rng, const std::string &stem) {
  if (rng.percent(70)) return stem;
  size_t length = rng.in(96, 200);
  return "long/" + volume_typeflags(length, length) + "/" + stem;
}

Entry regular(Rng &rng, const std::string &name) {
  static const size_t sizes[] = {0, 1, 511, 512, 513, 1024};
  size_t size = rng.percent(30) ? sizes[rng.in(0, 5)] : rng.in(1, 30000);
  return {Entry::kRegular, name, rng.bytes(size), "", {}};
}

// A file of data pieces among holes; up to a map of many entries, which
// spans extension blocks in the old encoding and blocks of the pax 1.0 map.
Entry sparse(Rng &rng, const std::string &name) {
  Entry e{Entry::kSparse, name, "", "", {}};
  size_t count = rng.percent(25) ? rng.in(30, 80) : rng.in(1, 6);
  off_t at = off_t(rng.in(0, 3)) * 4096 + off_t(rng.in(0, 700));
  for (size_t i = 0; i < count; i++) {
    size_t length = rng.in(1, count > 10 ? 700 : 6000);
    e.pieces.push_back({at, length});
    at += off_t(length) + 4096 * off_t(rng.in(1, 4)) + off_t(rng.in(0, 600));
  }
  // Ending in a hole, or in the last piece of data.
  size_t size = rng.percent(50) ? size_t(at)
                                : size_t(e.pieces.back().first) + e.pieces.back().second;
  e.data.assign(size, '\0');
  for (auto &[offset, length] : e.pieces) {
    std::string d = rng.bytes(length);
    e.data.replace(size_t(offset), length, d);
  }
  return e;
}

// COUNT entries named from PREFIX; hard links may name the files of
// EARLIER as well.
std::vector<Entry> draw_entries(Rng &rng, const std::string &prefix, size_t count,
                                const std::vector<Entry> &earlier = {}) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < count; i++) {
    std::string stem = prefix + std::to_string(i);
    std::string name = random_name(rng, stem);
    size_t kind = rng.in(0, 9);
    std::vector<const Entry *> files;
    for (const Entry &e : earlier)
      if (e.kind == Entry::kRegular || e.kind == Entry::kSparse) files.push_back(&e);
    size_t earlier_files = files.size();
    for (const Entry &e : entries)
      if (e.kind == Entry::kRegular || e.kind == Entry::kSparse) files.push_back(&e);
    if (kind < 4 || (kind >= 8 && files.empty())) {
      entries.push_back(regular(rng, name));
    } else if (kind < 6) {
      entries.push_back(sparse(rng, name));
    } else if (kind < 8) {
      size_t length = rng.percent(30) ? rng.in(101, 180) : rng.in(1, 60);
      entries.push_back({Entry::kSymlink, name, "", volume_typeflags(length, length), {}});
    } else {
      size_t pick = rng.in(0, files.size() - 1);
      const Entry &target = *files[pick];
      entries.push_back(
          {Entry::kHardLink, name, target.data, target.name, {}, pick < earlier_files});
    }
  }
  return entries;
}

Draw draw_options(Rng &rng) {
  // The formats that can span volumes.
  static const char *const formats[] = {"zub", "oldzub", "posix"};
  static const char *const versions[] = {"", "0.0", "0.1", "1.0"};
  Draw d;
  d.format = formats[rng.in(0, 2)];
  if (d.format == "posix") d.sparse_version = versions[rng.in(0, 3)];
  d.sparse = rng.percent(60);
  d.label = rng.percent(30);
  auto length = [&](size_t blocking) {
    size_t record_kib = (blocking + 1) / 2;
    return rng.percent(50) ? rng.in(record_kib, record_kib + 6) : rng.in(record_kib, 48);
  };
  d.blocking = rng.in(1, 20);
  d.length = length(d.blocking);
  d.append_blocking = rng.percent(70) ? d.blocking : rng.in(1, 20);
  d.append_length =
      d.append_blocking == d.blocking && rng.percent(80) ? d.length : length(d.append_blocking);
  return d;
}

// Whether the 512 bytes of BLOCK are a header: its checksum holds.
bool checksum_holds(const std::string &block) {
  unsigned sum = 0;
  for (size_t i = 0; i < 512; i++)
    sum += i >= 148 && i < 156 ? unsigned(' ') : static_cast<unsigned char>(block[i]);
  return sum != 8 * unsigned(' ') && sum == strtoul(block.substr(148, 8).c_str(), nullptr, 8);
}

struct Set {
  zortest::Scratch s;
  Draw draw;
  std::vector<Entry> entries;  // every member, in the order archived
  size_t names = 0;            // volume names given to every run
  // The -f names: more than any set needs, so none is asked for.
  std::vector<std::string> volume_args() const {
    std::vector<std::string> args;
    for (size_t i = 1; i <= names; i++) {
      args.push_back("-f");
      args.push_back("v" + std::to_string(i));
    }
    return args;
  }

  // Runs zor with ARGS and the volume names; reading takes the blocking
  // factor of creation unless ARGS give one.
  Result run(std::vector<std::string> args) const {
    if (std::find(args.begin(), args.end(), "-b") == args.end()) {
      args.push_back("-b");
      args.push_back(std::to_string(draw.blocking));
    }
    std::vector<std::string> names = volume_args();
    args.insert(args.end(), names.begin(), names.end());
    RunOptions options;
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    return s.zor(args, options);
  }

  // The options of a run that writes.
  std::vector<std::string> writing(const std::string &operation) const {
    bool creating = operation == "-c";
    std::vector<std::string> args = {
        operation, "-M", "-L", std::to_string(creating ? draw.length : draw.append_length),
        "-b", std::to_string(creating ? draw.blocking : draw.append_blocking)};
    if (operation == "-c") args.push_back("--format=" + draw.format);
    if (!draw.sparse_version.empty()) args.push_back("--sparse-version=" + draw.sparse_version);
    if (draw.sparse) args.push_back("-S");
    if (draw.label) {
      args.push_back("-V");
      args.push_back("Set");
    }
    args.insert(args.end(), draw.options.begin(), draw.options.end());
    args.push_back("-C");
    args.push_back("src");
    return args;
  }

  // Runs OPERATION (-c, or -r appending) on MEMBERS.  A volume too small
  // for the headers that start it is refused: the length of that operation
  // grows by a record until the run is taken.
  Result write_growing(const std::string &operation, const std::vector<Entry> &members) {
    bool creating = operation == "-c";
    size_t &length = creating ? draw.length : draw.append_length;
    size_t blocking = creating ? draw.blocking : draw.append_blocking;
    for (;;) {
      std::vector<std::string> args = writing(operation);
      for (const Entry &e : members) args.push_back(e.name);
      Result r = run(args);
      if (r.status != 2 || r.err.find("Volume length cannot hold") == std::string::npos) return r;
      length += (blocking + 1) / 2;
    }
  }

  void make(const std::vector<Entry> &added) const {
    for (const Entry &e : added) {
      std::string path = "src/" + e.name;
      switch (e.kind) {
        case Entry::kRegular:
          s.write(path, e.data);
          break;
        case Entry::kSparse: {
          s.write(path, "");
          int fd = open((s / path).c_str(), O_WRONLY);
          ASSERT_GE(fd, 0);
          for (auto &[offset, length] : e.pieces)
            ASSERT_EQ(pwrite(fd, e.data.data() + offset, length, offset), ssize_t(length));
          ASSERT_EQ(ftruncate(fd, off_t(e.data.size())), 0);
          close(fd);
          break;
        }
        case Entry::kSymlink:
          s.mkdir(path.substr(0, path.rfind('/')));
          s.symlink(e.target, path);
          break;
        case Entry::kHardLink:
          s.mkdir(path.substr(0, path.rfind('/')));
          s.link("src/" + e.target, path);
          break;
      }
      // A fixed past time: -u then adds only what is made newer.
      s.set_times(path, 1700000000, 1700000000);
    }
  }

  size_t volumes() const {
    size_t n = 0;
    while (s.exists("v" + std::to_string(n + 1))) n++;
    return n;
  }

  std::vector<size_t> volume_sizes() const {
    std::vector<size_t> sizes;
    for (size_t i = 1; i <= volumes(); i++) sizes.push_back(s.read("v" + std::to_string(i)).size());
    return sizes;
  }

  // Every volume keeps to the length: records go on while fewer bytes than
  // it were written, so a volume may pass it by less than a record.  A
  // volume of the set appended to (its size in OLD) may keep its own size
  // if that was larger.  Each one of a labelled set in a format with label
  // blocks starts with its own.
  void check_volumes(size_t blocking, size_t length, const std::vector<size_t> &old = {}) const {
    size_t record = blocking * 512;
    size_t most = (length * 1024 + record - 1) / record * record;
    for (size_t i = 1; i <= volumes(); i++) {
      std::string v = s.read("v" + std::to_string(i));
      if (i <= old.size()) {
        size_t own = (old[i - 1] + record - 1) / record * record;
        EXPECT_LE(v.size(), std::max(most, own)) << "volume " << i;
      } else {
        EXPECT_LE(v.size(), most) << "volume " << i;
        EXPECT_EQ(v.size() % record, 0u) << "volume " << i;
      }
      if (draw.label && draw.format != "posix" && v.size() >= 512) {
        EXPECT_EQ(v[156], 'V') << "volume " << i;
        EXPECT_EQ(std::string(v.c_str()), "Set Volume " + std::to_string(i));
      }
    }
  }

  // The typeflag bytes of the blocks that volumes 2 on start with behind
  // their volume headers (labels, continuations, global headers with their
  // records), where those blocks are no headers: the data of a long name
  // or an extended header cut at the end of the volume before.
  std::string typeflags_after_volume_headers() const {
    std::string typeflags;
    for (size_t i = 2; i <= volumes(); i++) {
      std::string v = s.read("v" + std::to_string(i));
      for (size_t at = 0; at + 512 <= v.size();) {
        std::string block = v.substr(at, 512);
        if (!checksum_holds(block)) {
          typeflags += block[156];
          break;
        }
        if (block[156] == 'g') {
          size_t size = strtoul(block.substr(124, 12).c_str(), nullptr, 8);
          at += 512 + (size + 511) / 512 * 512;
        } else if (block[156] == 'V' || block[156] == 'M') {
          at += 512;
        } else {
          break;
        }
      }
    }
    return typeflags;
  }

  // The listing holds every member once for each time it was archived.
  void check_listing(const std::vector<std::string> &expected_names) const {
    Result r = run({"-t", "-M"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    size_t at = 0;
    while (at < r.out.size()) {
      size_t nl = r.out.find('\n', at);
      got.push_back(r.out.substr(at, nl - at));
      at = nl + 1;
    }
    std::vector<std::string> want = expected_names;
    if (draw.label) want.push_back("Set Volume 1");
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << r.err;
  }

  // Extracted into DIR, each entry is its last version.
  void check_extraction(const std::string &dir) const {
    s.mkdir(dir);
    Result r = run({"-x", "-M", "-C", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Entry &e : entries) {
      std::string path = dir + "/" + e.name;
      switch (e.to_earlier_run ? Entry::kRegular : e.kind) {
        case Entry::kRegular:
        case Entry::kSparse: {
          std::string data;
          try {
            data = s.read(path);
          } catch (const std::exception &) {
            ADD_FAILURE() << "missing " << e.name;
            continue;
          }
          EXPECT_TRUE(data == e.data) << e.name << ": " << data.size() << " bytes of "
                                      << e.data.size();
          break;
        }
        case Entry::kSymlink: {
          char buf[512];
          ssize_t n = readlink((s / path).c_str(), buf, sizeof buf);
          EXPECT_EQ(n > 0 ? std::string(buf, size_t(n)) : "", e.target) << e.name;
          break;
        }
        case Entry::kHardLink: {
          struct stat a, b;
          ASSERT_EQ(lstat((s / path).c_str(), &a), 0) << e.name;
          ASSERT_EQ(lstat((s / (dir + "/" + e.target)).c_str(), &b), 0) << e.target;
          EXPECT_EQ(a.st_ino, b.st_ino) << e.name;
          break;
        }
      }
    }
  }

  // Below DIR, the time of each directory, and for each other name the
  // first name (in sorted order) of its inode: trees whose directories
  // have the same times and whose names share their files alike agree.
  std::map<std::string, std::string> shape(const std::string &dir) const {
    std::vector<std::string> names{""};
    for (const auto &e : std::filesystem::recursive_directory_iterator(s / dir))
      names.push_back(e.path().string().substr((s / dir).size() + 1));
    std::sort(names.begin(), names.end());
    std::map<std::string, std::string> out;
    std::map<std::pair<dev_t, ino_t>, std::string> first;
    for (const std::string &name : names) {
      struct stat st;
      EXPECT_EQ(lstat((s / dir + "/" + name).c_str(), &st), 0) << name;
      if (S_ISDIR(st.st_mode))
        out[name] = "directory of " + std::to_string(st.st_mtim.tv_sec);
      else
        out[name] = "linked to " + first.try_emplace({st.st_dev, st.st_ino}, name).first->second;
    }
    return out;
  }

  void check_comparison() const {
    Result r = run({"-d", "-M", "-C", "src"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
};

std::vector<std::string> names_of(const std::vector<Entry> &entries) {
  std::vector<std::string> names;
  for (const Entry &e : entries) names.push_back(e.name);
  return names;
}

// Creates the set of FIRST with the options SET draws, reads it back,
// appends ADDED and reads it back, updates a file with data from RNG and
// reads it back, and checks that concatenation is refused.  WHAT names the
// case in failures; AFTER_CREATION, if given, looks at the volumes as
// creation made them.
void exercise(Set &set, const std::vector<Entry> &first, const std::vector<Entry> &added,
              Rng &rng, const std::string &what,
              const std::function<void(const Set &)> &after_creation = {}) {
  set.make(first);
  // Enough names for the volumes, of which the smallest may hold a single
  // block of data behind the headers that start it: every file as stored,
  // its headers, and the file -u changes.
  size_t bytes = 20000;
  for (const std::vector<Entry> *list : {&first, &added})
    for (const Entry &e : *list) {
      size_t stored = e.data.size();
      if (e.kind == Entry::kSparse && set.draw.sparse) {
        stored = 0;
        for (auto &[offset, length] : e.pieces) stored += length + 512;
      }
      bytes += stored + 4096;
    }
  size_t data_blocks = SIZE_MAX;  // the fewest a volume holds
  for (auto [blocking, length] : {std::pair{set.draw.blocking, set.draw.length},
                                  std::pair{set.draw.append_blocking, set.draw.append_length}}) {
    size_t blocks = (length * 1024 + blocking * 512 - 1) / (blocking * 512) * blocking;
    data_blocks = std::min(data_blocks, blocks > 8 ? blocks - 7 : 1);
  }
  set.names = bytes / 512 / data_blocks + 100;

  Result r = set.write_growing("-c", first);
  SCOPED_TRACE(set.draw.describe(what));
  ASSERT_EQ(r.status, 0) << r.err;
  set.entries = first;
  set.check_volumes(set.draw.blocking, set.draw.length);
  if (after_creation) after_creation(set);
  std::vector<std::string> listed = names_of(first);
  set.check_listing(listed);
  set.check_extraction("out1");
  set.check_comparison();

  // Appended: the data starts in the last volume, before its end blocks,
  // and goes on over new volumes as creation would write it.
  set.make(added);
  std::vector<size_t> old_sizes = set.volume_sizes();
  r = set.write_growing("-r", added);
  // Again: the length of appending may have grown.
  SCOPED_TRACE(set.draw.describe(what));
  ASSERT_EQ(r.status, 0) << r.err;
  set.entries.insert(set.entries.end(), added.begin(), added.end());
  set.check_volumes(set.draw.append_blocking, set.draw.append_length, old_sizes);
  std::vector<std::string> more = names_of(added);
  listed.insert(listed.end(), more.begin(), more.end());
  set.check_listing(listed);
  set.check_extraction("out2");
  set.check_comparison();

  // Updated: a file made newer is added again, and extracts as it is now.
  auto changed = std::find_if(set.entries.begin(), set.entries.end(),
                              [](const Entry &e) { return e.kind == Entry::kRegular; });
  if (changed != set.entries.end()) {
    std::string name = changed->name;
    changed->data = rng.bytes(rng.in(1, 20000));
    set.s.write("src/" + name, changed->data);
    set.s.set_times("src/" + name, 1700000100, 1700000100);
    // Its hard links now name another file: they are not checked.
    set.entries.erase(std::remove_if(set.entries.begin(), set.entries.end(),
                                     [&](const Entry &l) {
                                       return l.kind == Entry::kHardLink && l.target == name;
                                     }),
                      set.entries.end());
    old_sizes = set.volume_sizes();
    std::vector<std::string> args = set.writing("-u");
    args.push_back(name);
    r = set.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    set.check_volumes(set.draw.append_blocking, set.draw.append_length, old_sizes);
    set.check_extraction("out3");
  }

  // Concatenation onto the set is refused before anything is written.
  std::vector<std::string> before;
  for (size_t i = 1; i <= set.volumes(); i++)
    before.push_back(set.s.read("v" + std::to_string(i)));
  set.s.write("other", std::string(1024, '\0'));
  r = set.run({"-A", "-M", "-L", std::to_string(set.draw.length), "other"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Cannot concatenate to multi-volume archives"), std::string::npos) << r.err;
  EXPECT_EQ(set.volumes(), before.size());
  for (size_t i = 1; i <= before.size(); i++)
    EXPECT_TRUE(set.s.read("v" + std::to_string(i)) == before[i - 1]) << "volume " << i;

  // The whole tree, archived by its top directory: the directories come
  // back with their times, set after what was put in them, and the names
  // of each file are one file again.
  int i = 0;
  for (const auto &[name, what] : set.shape("src"))
    if (what.rfind("directory", 0) == 0)
      set.s.set_times("src/" + name, 1600000000, 1600000000 + 1000 * i++);
  for (size_t v = 1; v <= before.size(); v++) unlink((set.s / ("v" + std::to_string(v))).c_str());
  const std::vector<Entry> top_directory = {{Entry::kRegular, ".", "", "", {}}};
  r = set.write_growing("-c", top_directory);
  ASSERT_EQ(r.status, 0) << r.err;
  set.s.mkdir("out4");
  r = set.run({"-x", "-M", "-C", "out4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(set.shape("out4"), set.shape("src"));
}

void round_trip(uint64_t seed) {
  std::string what = "seed " + std::to_string(seed);
  SCOPED_TRACE(what);
  Rng rng{seed};
  Set set;
  set.draw = draw_options(rng);
  std::vector<Entry> first = draw_entries(rng, "m", rng.in(2, 8));
  std::vector<Entry> added = draw_entries(rng, "new", rng.in(1, 3), first);
  exercise(set, first, added, rng, what);
}

// The seeds of the table, or those ZOR_MULTIVOL_SEEDS names.
std::vector<uint64_t> seeds_to_run() {
  std::vector<uint64_t> seeds;
  for (const SeedCase &c : kSeeds) seeds.push_back(c.seed);
  return zortest::seeds_from_environment("ZOR_MULTIVOL_SEEDS", seeds);
}

TEST(MultiVolumeRoundTrip, RandomSetsReadBackAfterCreatingAndAppending) {
  for (uint64_t seed : seeds_to_run()) {
    round_trip(seed);
    if (HasFailure()) {
      ADD_FAILURE() << "first failing seed " << seed;
      return;
    }
  }
}

// Long names, long link names and extended headers cut at every block a
// volume can end at: empty files in front, a block each, slide them one
// block at a time over a whole volume (a file with data would not: each
// volume it goes on in holds as much of it as the headers leave room for).  Their bytes are all volume typeflags, so each
// volume they go on in starts with a block that looks like an 'M', 'V' or
// 'g' header and is none.  They are symbolic links: with no data of
// their own to be cut, the volumes stay as small as the formats allow.
TEST(MultiVolumeRoundTrip, LongNamesAndExtendedHeadersCutAtEveryVolumeEnd) {
  struct Case {
    const char *format;
    bool label;
    size_t length;  // KiB, with records of a block
  };
  const Case cases[] = {{"zub", false, 1},   {"zub", true, 2},   {"oldzub", false, 1},
                        {"oldzub", true, 2}, {"posix", false, 3}, {"posix", true, 3}};
  // Nine directories of 200 bytes: four blocks of long name, or most of
  // four of extended header.  The typeflags run on over the slashes, so
  // that the blocks one after the other show each of them at byte 156.
  std::string deep = volume_typeflags(9 * 201, 0);
  for (size_t slash = 200; slash < deep.size(); slash += 201) deep[slash] = '/';
  for (const Case &c : cases) {
    std::string seen;  // the typeflags the volumes started with
    for (size_t pad = 0; pad < c.length * 2; pad++) {
      std::string what = std::string(c.format) + ", " + std::to_string(pad) + " empty files";
      SCOPED_TRACE(what);
      Set set;
      set.draw = Draw{c.format, "", false, c.label, 1, c.length, 1, c.length};
      // Without access and change times an empty file is a block in pax too.
      if (std::string(c.format) == "posix")
        set.draw.options = {"--pax-option=delete=atime,delete=ctime"};
      std::vector<Entry> first = {{Entry::kRegular, "a", "a", "", {}}};
      for (size_t i = 0; i < pad; i++)
        first.push_back({Entry::kRegular, "pad" + std::to_string(i), "", "", {}});
      first.push_back({Entry::kSymlink, deep + "/s", "", volume_typeflags(400, 0), {}});
      std::vector<Entry> added = {{Entry::kSymlink, deep + "/t", "", volume_typeflags(400, 2), {}}};
      Rng rng{pad};
      exercise(set, first, added, rng, what,
               [&](const Set &made) { seen += made.typeflags_after_volume_headers(); });
      if (HasFailure()) return;
      EXPECT_EQ(set.draw.length, c.length) << "the volumes had to grow: the slide misses blocks";
    }
    for (char typeflag : {'M', 'V', 'g'})
      EXPECT_NE(seen.find(typeflag), std::string::npos)
          << c.format << (c.label ? " -V" : "") << ": no volume starts with a cut " << typeflag;
  }
}

}  // namespace
