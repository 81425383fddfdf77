// The book of a server driver's query: the answers that follow from how far
// it has come, and the growth of its cursor's batches.
#include "db/driver/server_query.h"

#include <gtest/gtest.h>

#include <vector>

#include "db/oracle_status.h"

namespace ravlon {
namespace {

using State = ServerQuery::State;

// Returns a query of `kind` with two placeholders, brought to `state`.
ServerQuery queryAt(State state, QueryKind kind = QueryKind::kQuery) {
  ServerQuery query;
  query.begin(kind);
  // prepared sets kPrepared itself, so the wanted state must be set after it; for kNone the
  // placeholder count stays 0.
  if (state != State::kNone) query.prepared(2);
  query.setState(state);
  return query;
}

TEST(ServerQueryTest, AnswersFollowHowFarTheQueryCame) {
  struct Case {
    State state;
    std::size_t binds;
    int32_t open;
    int32_t fetch;
    int32_t close;
  };
  // One and three binds miss the two placeholders on either side. In the other states the count
  // matches, so their kInvalidCursor comes from the state alone.
  const Case cases[] = {
      {State::kNone, 2, ora::kInvalidCursor, ora::kInvalidCursor, ora::kInvalidCursor},
      {State::kPrepared, 2, ora::kSuccess, ora::kInvalidCursor, ora::kInvalidCursor},
      {State::kPrepared, 1, ora::kNotAllBound, ora::kInvalidCursor, ora::kInvalidCursor},
      {State::kPrepared, 3, ora::kNotAllBound, ora::kInvalidCursor, ora::kInvalidCursor},
      {State::kOpen, 2, ora::kInvalidCursor, ora::kSuccess, ora::kSuccess},
      {State::kEnded, 2, ora::kInvalidCursor, ora::kSuccess, ora::kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    // kPrepared fills three rows, so the bind count is needed to tell which one failed.
    SCOPED_TRACE(c.binds);
    // Each row needs a fresh query because close changes the state; the two checks before it are
    // const.
    ServerQuery query = queryAt(c.state);
    EXPECT_EQ(query.checkOpen(c.binds), c.open);
    EXPECT_EQ(query.checkFetch(), c.fetch);
    EXPECT_EQ(query.close(), c.close);
    EXPECT_FALSE(query.active());
    // A second close finds nothing.
    EXPECT_EQ(query.close(), ora::kInvalidCursor);
  }
}

TEST(ServerQueryTest, NewQueryKeepsNothingOfTheOneBefore) {
  // Together with the setters below, this moves every field off the value expected after begin, so
  // a field that survived would show.
  ServerQuery query = queryAt(State::kOpen, QueryKind::kReadOnly);
  query.setScope(ServerQuery::Scope::kSavepoint);
  query.setCursor(true);
  query.setItems(3);
  query.fail(ora::kCancelled);
  query.begin(QueryKind::kQuery);
  EXPECT_EQ(query.state(), State::kNone);
  EXPECT_EQ(query.kind(), QueryKind::kQuery);
  EXPECT_EQ(query.scope(), ServerQuery::Scope::kNone);
  EXPECT_FALSE(query.cursor());
  EXPECT_EQ(query.placeholders(), 0);
  EXPECT_EQ(query.items(), 0);
  EXPECT_EQ(query.failure(), 0);
  // Needs both the new kind and the cleared failure: kReadOnly or a leftover kCancelled would each
  // make it false.
  EXPECT_TRUE(query.keepsWork());
}

TEST(ServerQueryTest, ReadOnlyRefusalAndKeptWorkFollowTheKind) {
  struct Case {
    QueryKind kind;
    int32_t failure;
    int32_t readOnlyRefusal;
    bool keeps;
  };
  // Work is dropped for two separate reasons: the third row fails although its kind may write, and
  // the last has no failure but is read-only.
  const Case cases[] = {
      {QueryKind::kFixed, 0, ora::kReadOnly, true},
      {QueryKind::kQuery, 0, ora::kReadOnly, true},
      {QueryKind::kQuery, ora::kCancelled, ora::kReadOnly, false},
      {QueryKind::kReadOnly, 0, ora::kWriteInReadOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    ServerQuery query = queryAt(State::kOpen, c.kind);
    query.fail(c.failure);
    EXPECT_EQ(query.refusal(ora::kReadOnly), c.readOnlyRefusal);
    // Only kReadOnly is translated; another status passes through unchanged, even for a read-only
    // query.
    EXPECT_EQ(query.refusal(ora::kCancelled), ora::kCancelled);
    EXPECT_EQ(query.keepsWork(), c.keeps);
  }
}

TEST(ServerQueryTest, ScopeTakenIsLeftToTheCaller) {
  ServerQuery query = queryAt(State::kPrepared);
  query.setScope(ServerQuery::Scope::kOwnTransaction);
  EXPECT_EQ(query.takeScope(), ServerQuery::Scope::kOwnTransaction);
  // The first call left kNone behind, so a scope cannot be ended twice.
  EXPECT_EQ(query.takeScope(), ServerQuery::Scope::kNone);
}

TEST(CursorBatchesTest, BatchesGrowFromOneRowToTheLargest) {
  CursorBatches batches;
  std::vector<int32_t> sizes;
  // The ninth call reaches 256; the last two show that the size stays there.
  for (int i = 0; i < 11; ++i) sizes.push_back(batches.next());
  EXPECT_EQ(sizes, (std::vector<int32_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 256, 256}));
  batches.restart();
  // Without the restart this would be 256 again.
  EXPECT_EQ(batches.next(), 1);
}

TEST(CursorBatchesTest, OnlyAFullBatchUsedUpMayHaveMoreBehindIt) {
  CursorBatches batches;
  // The first batch holds one row, which is never taken; the second still starts its count at 0.
  batches.next();
  batches.next();  // two rows
  EXPECT_FALSE(batches.spentFull());
  batches.took();
  EXPECT_FALSE(batches.spentFull());
  batches.took();
  EXPECT_TRUE(batches.spentFull());
  // The next batch counts its own rows.
  EXPECT_EQ(batches.next(), 4);
  batches.took();
  batches.took();
  // Two of four rows are taken. Had the two from the previous batch been carried over, the count
  // would be 4 and the batch would wrongly look spent.
  EXPECT_FALSE(batches.spentFull());
}

}  // namespace
}  // namespace ravlon
