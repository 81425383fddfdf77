#include "base/secret.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace ravlon {
namespace {

// An allocator that remembers the size of every block it hands out and,
// when a block comes back, whether any byte of it still held something.
struct Watch {
  std::map<void*, std::size_t> live;
  int released = 0;
  int releasedUnwiped = 0;
};
Watch* gWatch = nullptr;

void* watchedAllocate(std::size_t size) {
  void* block = std::malloc(size);
  // Fresh blocks are filled, so that a byte left as it came shows.
  std::memset(block, 0xA5, size);
  gWatch->live[block] = size;
  return block;
}
void* refusedReallocate(void*, std::size_t) {
  ADD_FAILURE() << "a secret's block was moved by realloc";
  return nullptr;
}
void watchedRelease(void* block) {
  const auto found = gWatch->live.find(block);
  ASSERT_NE(found, gWatch->live.end());
  const auto* bytes = static_cast<const unsigned char*>(block);
  bool wiped = true;
  for (std::size_t i = 0; i < found->second; ++i) wiped = wiped && bytes[i] == 0;
  ++gWatch->released;
  if (!wiped) ++gWatch->releasedUnwiped;
  gWatch->live.erase(found);
  std::free(block);
}
const Allocator kWatched{&watchedAllocate, &refusedReallocate, &watchedRelease};

class SecretTest : public ::testing::Test {
 protected:
  SecretTest() { gWatch = &watch_; }
  ~SecretTest() override {
    EXPECT_TRUE(watch_.live.empty()) << "a block was never given back";
    gWatch = nullptr;
  }
  // Returns true when every byte of the block behind `secret`, its zero
  // byte included, past the first `from` is zero.
  static bool zeroFrom(const Secret& secret, std::size_t from) {
    for (std::size_t i = from; i <= secret.capacity(); ++i) {
      if (secret.data()[i] != 0) return false;
    }
    return true;
  }
  Watch watch_;
};

TEST_F(SecretTest, EveryBlockIsWipedBeforeItGoes) {
  struct Case {
    const char* name;
    void (*use)();
    int released;  // blocks given back in all
  };
  const Case cases[] = {
      {"destruction", [] { Secret s("hunter2", kWatched); }, 1},
      {"move assignment over a held secret",
       [] {
         Secret target("old password", kWatched);
         Secret source("new", kWatched);
         target = std::move(source);
         EXPECT_EQ(target.view(), "new");
       },
       2},
      {"assign beyond the block",
       [] {
         Secret s("short", kWatched);
         s.assign("a much longer password than before");
         EXPECT_EQ(s.view(), "a much longer password than before");
       },
       2},
      {"appends that grow the block",
       [] {
         Secret s(kWatched);
         for (int i = 0; i < 40; ++i) s.append("PASS ");
         EXPECT_EQ(s.size(), 200u);
       },
       7},  // six grown blocks and the last
      {"duplicate",
       [] {
         Secret s("key", kWatched);
         Secret t = s.duplicate();
       },
       2},
      {"wide characters",
       [] {
         BasicSecret<char16_t> s(u"Kennwort", kWatched);
         s.append(u" mit mehr Zeichen");
         EXPECT_EQ(s.view(), u"Kennwort mit mehr Zeichen");
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watch_ = Watch();
    c.use();
    EXPECT_EQ(watch_.released, c.released);
    EXPECT_EQ(watch_.releasedUnwiped, 0);
  }
}

TEST_F(SecretTest, MovedFromOwnsNothing) {
  Secret source("PASS", kWatched);
  const char* bytes = source.data();
  Secret target(std::move(source));
  // The block went along, not a copy of it.
  EXPECT_EQ(target.data(), bytes);
  EXPECT_EQ(watch_.live.size(), 1u);
  EXPECT_TRUE(source.empty());
  EXPECT_STREQ(source.c_str(), "");
  source.append("again");
  EXPECT_EQ(source.view(), "again");
}

TEST_F(SecretTest, BytesThatLeaveAKeptBlockAreWiped) {
  Secret s("geheim123", kWatched);
  s.reserve(64);
  const int releasedBefore = watch_.released;
  s.resize(6);
  EXPECT_EQ(s.view(), "geheim");
  EXPECT_TRUE(zeroFrom(s, 6));
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(zeroFrom(s, 0));
  s.resize(3);
  EXPECT_EQ(s.view(), std::string_view("\0\0\0", 3));
  EXPECT_EQ(watch_.released, releasedBefore) << "the block is kept";
}

TEST_F(SecretTest, AdoptWipesTheString) {
  std::string text(40, 'k');
  const char* storage = text.data();
  const Secret s = Secret::adopt(text);
  EXPECT_EQ(s.view(), std::string(40, 'k'));
  EXPECT_TRUE(text.empty());
  // clear keeps the string's block: its old bytes are still its own.
  ASSERT_EQ(text.data(), storage);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(storage[i], 0) << i;
}

TEST(WipeBytesTest, ZeroesExactlyTheRange) {
  char bytes[] = "abcdef";
  wipeBytes(bytes + 1, 3);
  EXPECT_EQ(std::string_view(bytes, 6), std::string_view("a\0\0\0ef", 6));
}

}  // namespace
}  // namespace ravlon
