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
  int Code = 0;
  std::string Message;
  std::vector<std::string> Data;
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
    int N;
    bool Ok;
    int Value;
    int Code;
  };
  const Case cases[] = {{4, true, 2, 0}, {0, true, 0, 0}, {-6, true, -3, 0}, {7, false, 0, 400}};
  for (const Case& c : cases) {
    Result<int, Coded> h = half(c.N);
    ASSERT_EQ(h.ok(), c.Ok) << c.N;
    ASSERT_EQ(static_cast<bool>(h), c.Ok) << c.N;
    Result<void, Coded> s = even(c.N);
    ASSERT_EQ(s.ok(), c.Ok) << c.N;
    if (c.Ok) {
      EXPECT_EQ(*h, c.Value);
      continue;
    }
    // The error passes through a Status of the same type whole, data included.
    EXPECT_EQ(s.error().Code, c.Code);
    EXPECT_EQ(s.error().Message, "odd");
    EXPECT_EQ(s.error().Data, std::vector<std::string>{std::to_string(c.N)});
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
  refused.error()->Data.push_back("Retry-After");
  std::unique_ptr<Coded> error = std::move(refused).error();
  EXPECT_EQ(error->Code, 503);
  EXPECT_EQ(error->Data, std::vector<std::string>{"Retry-After"});
}

TEST(Result, StatusKeepsTheErrorsDetailThroughWrapping) {
  struct Detail : ErrorDetail {
    int Line = 12;
  };
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = Error::wrap("reading x: ", Error("bad line", std::make_shared<const Detail>()));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "reading x: bad line");
  const Detail* detail = failed.error().find<Detail>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Line, 12);
}

}  // namespace
}  // namespace pelg
