/*
 * Exercises PendingTransfers, which holds expected transfers keyed by blade address and user, each
 * with a lifetime. A claim uses up one matching entry and answers accepted. It answers otherUser
 * when the blade still has entries but none for that user, and none when the blade has no entries
 * at all. add returns an id that renew and remove use.
 */
#include "hnorvd/PendingTransfers.h"

#include <gtest/gtest.h>

namespace {

using Claim = PendingTransfers::Claim;
// A lifetime no entry here can reach during the test. A lifetime of 0 makes an entry that is
// already expired.
constexpr int64_t kLong = 60000;

TEST(PendingTransfers, AClaimMatchesBladeAndUserAndUsesTheTransferUp) {
  PendingTransfers pending;
  pending.add("10.0.0.2", "alice", kLong);
  pending.add("10.0.0.2", "bob", kLong);
  pending.add("10.0.0.3", "alice", kLong);
  struct Step {
    const char* blade;
    const char* user;
    Claim expected;
  };
  const Step steps[] = {
      {"10.0.0.4", "alice", Claim::none},
      {"10.0.0.2", "carol", Claim::otherUser},
      {"10.0.0.2", "bob", Claim::accepted},
      {"10.0.0.2", "bob", Claim::otherUser},  // used up; alice's is still there
      {"10.0.0.2", "alice", Claim::accepted},
      {"10.0.0.2", "alice", Claim::none},
      {"10.0.0.3", "alice", Claim::accepted},
  };
  // The steps are ordered: each claim sees what earlier ones used up, so bob's second claim finds
  // only alice's entry left.
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.blade) + " " + s.user);
    EXPECT_EQ(pending.claim(s.blade, s.user), s.expected);
  }
  EXPECT_EQ(pending.size(), 0u);
}

TEST(PendingTransfers, TwoTransfersForTheSameUserAreTwoClaims) {
  PendingTransfers pending;
  pending.add("10.0.0.2", "alice", kLong);
  pending.add("10.0.0.2", "alice", kLong);
  EXPECT_EQ(pending.claim("10.0.0.2", "alice"), Claim::accepted);
  EXPECT_EQ(pending.claim("10.0.0.2", "alice"), Claim::accepted);
  EXPECT_EQ(pending.claim("10.0.0.2", "alice"), Claim::none);
}

TEST(PendingTransfers, ExpiredRemovedAndRenewedTransfers) {
  PendingTransfers pending;
  pending.add("10.0.0.2", "expired", 0);
  const uint64_t removed = pending.add("10.0.0.2", "removed", kLong);
  const uint64_t renewed = pending.add("10.0.0.2", "renewed", 0);
  pending.renew(renewed, kLong);
  pending.remove(removed);
  // The expired and removed entries are gone, but the renewed one is still on that blade, so these
  // claims read otherUser, not none.
  EXPECT_EQ(pending.claim("10.0.0.2", "expired"), Claim::otherUser);
  EXPECT_EQ(pending.claim("10.0.0.2", "removed"), Claim::otherUser);
  EXPECT_EQ(pending.claim("10.0.0.2", "renewed"), Claim::accepted);
  EXPECT_EQ(pending.size(), 0u);
}

}  // namespace
