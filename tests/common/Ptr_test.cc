/*
 * Tests Ptr, a handle that keeps its count inside the Obj it points to: copies and assignments
 * raise copyCount, releases lower it, and the last release deletes through the base.
 * Self-assignment, reassignment, base-class handles, concurrent copying, null comparison and the
 * assertions on null use and over-release are each checked.
 */
#include "common/Ptr.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Counts destructor runs through an outside int, so a test can observe deletion without touching
// freed memory.
struct Counted : Obj {
  explicit Counted(int* deaths) : deaths_(deaths) {}
  ~Counted() override { ++*deaths_; }
  int* deaths_;
};

struct Derived : Counted {
  explicit Derived(int* deaths, int* derivedDeaths)
      : Counted(deaths), derivedDeaths_(derivedDeaths) {}
  ~Derived() override { ++*derivedDeaths_; }
  int* derivedDeaths_;
};

TEST(PtrTest, CountsCopiesAndDeletesOnLastRelease) {
  int deaths = 0;
  auto* raw = new Counted(&deaths);
  // A new object starts with no holders; wrapping it in the first Ptr takes the count to 1.
  EXPECT_EQ(raw->copyCount(), 0);
  {
    Ptr<Counted> a(raw);
    EXPECT_EQ(raw->copyCount(), 1);
    {
      Ptr<Counted> b(a);
      Ptr<Counted> c;
      // a, b and c now hold the object, so the count is 3; leaving the scope brings it back to 1.
      c = b;
      EXPECT_EQ(raw->copyCount(), 3);
    }
    EXPECT_EQ(raw->copyCount(), 1);
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(PtrTest, SelfAssignmentKeepsTheObject) {
  int deaths = 0;
  auto* raw = new Counted(&deaths);
  Ptr<Counted> a(raw);
  Ptr<Counted>& alias = a;
  a = alias;
  EXPECT_EQ(raw->copyCount(), 1);
  // Assigning the pointer already held must leave the count at 1 and the object alive.
  a = raw;
  EXPECT_EQ(raw->copyCount(), 1);
  EXPECT_EQ(deaths, 0);
}

TEST(PtrTest, ReassignmentReleasesTheOldObject) {
  int deathsA = 0, deathsB = 0;
  Ptr<Counted> p(new Counted(&deathsA));
  p = new Counted(&deathsB);
  EXPECT_EQ(deathsA, 1);
  EXPECT_EQ(deathsB, 0);
  p = nullptr;
  EXPECT_EQ(deathsB, 1);
  EXPECT_TRUE(p.isNull());
}

TEST(PtrTest, LastReleaseThroughBaseRunsMostDerivedDestructorOnce) {
  int deaths = 0, derivedDeaths = 0;
  {
    Ptr<Derived> d(new Derived(&deaths, &derivedDeaths));
    Ptr<Counted> base(d);
    // Once d and base are cleared, obj is the last holder, so the deletion at the end of the scope
    // goes through Obj, and each destructor still runs exactly once.
    Ptr<Obj> obj(base);
    d = nullptr;
    base = nullptr;
  }
  EXPECT_EQ(derivedDeaths, 1);
  EXPECT_EQ(deaths, 1);
}

TEST(PtrTest, ConcurrentCopiesFromManyThreadsBalance) {
  int deaths = 0;
  Ptr<Counted> shared(new Counted(&deaths));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each lambda holds its own copy, so the threads add and drop references at the same time; the
    // count comes back to 1 after the joins only if those changes are atomic.
    Ptr<Counted> mine(shared);  // each thread gets its own Ptr value
    threads.emplace_back([mine] {
      for (int i = 0; i < 20000; ++i) {
        Ptr<Counted> copy(mine);
        Ptr<Counted> again = copy;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared->copyCount(), 1);
  EXPECT_EQ(deaths, 0);
  shared = nullptr;
  EXPECT_EQ(deaths, 1);
}

TEST(PtrTest, NullPtrReportsIsNull) {
  Ptr<Counted> p;
  EXPECT_TRUE(p.isNull());
  EXPECT_EQ(p.get(), nullptr);
}

TEST(PtrTest, ComparisonWithNullptrAnswersInsteadOfAsserting) {
  int deaths = 0;
  Ptr<Counted> empty;
  Ptr<Counted> held(new Counted(&deaths));
  // Comparing an empty Ptr with nullptr returns false or true instead of hitting the null
  // assertion that dereferencing triggers.
  EXPECT_TRUE(empty == nullptr);
  EXPECT_TRUE(nullptr == empty);
  EXPECT_FALSE(empty != nullptr);
  EXPECT_FALSE(held == nullptr);
  EXPECT_TRUE(held != nullptr);
  EXPECT_TRUE(nullptr != held);
  EXPECT_EQ(deaths, 0);
}

using PtrDeathTest = ::testing::Test;

TEST(PtrDeathTest, DereferencingNullAborts) {
  Ptr<Counted> p;
  // operator->, operator* and the conversion to a raw pointer each assert that the pointer is not
  // null.
  EXPECT_DEATH((void)p->deaths_, "_ptr != 0");
  EXPECT_DEATH((void)*p, "_ptr != 0");
  EXPECT_DEATH((void)static_cast<Counted*>(p), "_ptr != 0");
}

TEST(PtrDeathTest, ReleasingAnUnheldObjectAborts) {
  int deaths = 0;
  auto* raw = new Counted(&deaths);
  // Nobody holds a fresh object: releasing it is a double release.
  EXPECT_DEATH(raw->decrement(), "_copyCount > 0");
  // The death check runs in a child process, so the parent's object is still alive and unheld and
  // must be deleted here.
  delete raw;
}

}  // namespace
