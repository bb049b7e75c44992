#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pelg {
namespace {

// An error type of its own, as the engine protocol and MCP have: a code and
// data beside the message.
struct Coded {
  int code = 0;
  std::string message;
  std::vector<std::string> data;
};

Result<int, Coded> half(int n) {
  if (n % 2 != 0) return Coded{400, "odd", {std::to_string(n)}};
  return n / 2;
}

Result<void, Coded> even(int n) {
  if (Result<int, Coded> h = half(n); !h) return std::move(h).error();
  return {};
}

TEST(Result, ValueOrErrorOfEitherType) {
  struct Case {
    int n;
    bool ok;
    int value;
    int code;
  };
  const Case cases[] = {{4, true, 2, 0}, {0, true, 0, 0}, {-6, true, -3, 0}, {7, false, 0, 400}};
  for (const Case& c : cases) {
    Result<int, Coded> h = half(c.n);
    ASSERT_EQ(h.ok(), c.ok) << c.n;
    ASSERT_EQ(static_cast<bool>(h), c.ok) << c.n;
    Result<void, Coded> s = even(c.n);
    ASSERT_EQ(s.ok(), c.ok) << c.n;
    if (c.ok) {
      EXPECT_EQ(*h, c.value);
      continue;
    }
    // The error passes through a Status of the same type whole, data included.
    EXPECT_EQ(s.error().code, c.code);
    EXPECT_EQ(s.error().message, "odd");
    EXPECT_EQ(s.error().data, std::vector<std::string>{std::to_string(c.n)});
  }
}

TEST(Result, MoveOnlyValuesAndErrorsMoveOut) {
  Result<std::unique_ptr<int>> made = std::make_unique<int>(5);
  ASSERT_TRUE(made.ok());
  std::unique_ptr<int> taken = std::move(made).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 5);

  Result<std::string, std::unique_ptr<Coded>> refused = std::make_unique<Coded>(Coded{503, "busy", {}});
  ASSERT_FALSE(refused.ok());
  // A refusal can be completed before it is sent on (a reply's extra fields).
  refused.error()->data.push_back("Retry-After");
  std::unique_ptr<Coded> error = std::move(refused).error();
  EXPECT_EQ(error->code, 503);
  EXPECT_EQ(error->data, std::vector<std::string>{"Retry-After"});
}

TEST(Result, StatusKeepsTheErrorsDetailThroughWrapping) {
  struct Detail : ErrorDetail {
    int line = 12;
  };
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = Error::wrap("reading x: ", Error("bad line", std::make_shared<const Detail>()));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "reading x: bad line");
  const Detail* detail = failed.error().find<Detail>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->line, 12);
}

}  // namespace
}  // namespace pelg
