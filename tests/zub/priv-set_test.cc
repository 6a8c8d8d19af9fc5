#include "zub/priv-set.h"
#include "zub/unlinkdir.h"

#include <gtest/gtest.h>
#include <cerrno>

// Without privilege sets on this platform every call fails, which callers
// read as "the process never held the privilege".
TEST(PrivSet, EveryOperationFails) {
  EXPECT_EQ(priv_set_initialize(), -1);
  EXPECT_EQ(priv_set_ismember("sys_linkdir"), -1);
  EXPECT_EQ(priv_set_remove_linkdir(), -1);
  EXPECT_EQ(priv_set_restore_linkdir(), -1);
  EXPECT_EQ(priv_set_remove("sys_linkdir"), -1);
  EXPECT_EQ(priv_set_restore("sys_linkdir"), -1);
}

TEST(CannotUnlinkDir, FailedQueryCountsAsPermission) {
  EXPECT_FALSE(cannot_unlink_dir());
  EXPECT_FALSE(cannot_unlink_dir());
}
