/*
 * Treats an error as a value that is either empty, meaning success, or one error with possible
 * causes. Is looks for an identity and As for a type, and both search through the causes that
 * Errorf keeps for %w. Result carries either a value or such an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/errorf.h"

namespace brisdal {
namespace {

const Error kSentinel = Error::New("sentinel");

struct SizedError final : ErrorValue {
  explicit SizedError(int n) : size(n) {}
  std::string Text() const override { return "too large: " + std::to_string(size); }
  int size;
};

TEST(Error, EmptyIsSuccess) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Text(), "");
  EXPECT_TRUE(Is(ok, Error()));
  EXPECT_FALSE(Is(ok, kSentinel));
}

TEST(Error, IdentityIsNotText) {
  Error same_text = Error::New("sentinel");
  // Two calls of New give two identities even for equal text; a copy, as below, shares the
  // identity of its source.
  EXPECT_FALSE(Is(same_text, kSentinel));
  EXPECT_TRUE(Is(kSentinel, kSentinel));
  Error copy = kSentinel;
  EXPECT_TRUE(Is(copy, kSentinel));
}

TEST(Error, IsWalksEveryCause) {
  const Error other = Error::New("other");
  Error both = Errorf("a: %w; b: %w", kSentinel, other);
  Error outer = Errorf("outer: %w", both);
  EXPECT_EQ(outer.Text(), "outer: a: sentinel; b: other");
  EXPECT_TRUE(Is(outer, kSentinel));
  EXPECT_TRUE(Is(outer, other));
  EXPECT_TRUE(Is(outer, both));
  // The search goes from a wrapper to its causes and never the other way.
  EXPECT_FALSE(Is(both, outer));
}

TEST(Error, PercentVKeepsNoCause) {
  Error e = Errorf("x: %v", kSentinel);
  EXPECT_EQ(e.Text(), "x: sentinel");
  EXPECT_FALSE(Is(e, kSentinel));
}

TEST(Error, AsFindsTypedErrorInChain) {
  Error typed = MakeError<SizedError>(1200);
  // Two layers of wrapping make As descend more than one level before it meets the typed error.
  Error wrapped = Errorf("send: %w", Errorf("mid: %w", typed));
  const SizedError* found = As<SizedError>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->size, 1200);
  EXPECT_EQ(As<SizedError>(kSentinel), nullptr);
  EXPECT_EQ(As<SizedError>(Error()), nullptr);
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    if (v % 2) return Fail(Errorf("odd: %d", v));
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_EQ(half(3).error().Text(), "odd: 3");
}

}  // namespace
}  // namespace brisdal
