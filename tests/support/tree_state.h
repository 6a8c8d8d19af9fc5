// The state of a tree on disk, name by name, for tests that check that a
// run left a tree as it was (a victim beside the one it works on), or
// that a restored tree is the one archived.
#pragma once

#include <map>
#include <string>

namespace zortest {

// Which attributes a tree's state holds of each name, beyond its kind,
// mode bits, owner and contents (data, link target or device numbers).
// The defaults are the strictest view that a tree nobody touched keeps.
struct TreeView {
  bool top = true;           // the directory itself, as the name ""
  bool link_counts = true;
  bool dir_times = true;     // of directories: making anything in one changes it
  bool link_times = true;    // of symbolic links: a restore makes them anew
  bool nanoseconds = true;   // else times to the second, as most formats keep them
  bool change_times = false; // status change times: a change undone still shows
};

// Everything below the directory DIR, not following links (not even DIR,
// which is taken as a link when it is one): per name relative to DIR, one
// line "KIND MODE UID:GID [nLINKS] [tMTIME] [cCTIME] [PAYLOAD]", with data
// whole when short, else its size and a hash.  Walked with a descriptor
// or two open at a time, so no depth or length of name stops it; a name
// that cannot be examined or read says so in its line.  Empty when DIR
// does not exist.
std::map<std::string, std::string> tree_state(const std::string &dir, const TreeView &view = {});

// How the state AFTER differs from BEFORE: how many names went, came and
// changed, and the first few of each, long runs of one character
// shortened (names longer than PATH_MAX stay readable); "" when alike.
std::string tree_changes(const std::map<std::string, std::string> &before,
                         const std::map<std::string, std::string> &after);

}  // namespace zortest
