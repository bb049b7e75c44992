// What a matched line compares, and concept keys.

#include "analyze/facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelg::analyze {
namespace {

std::vector<std::string_view> linesOf(const std::vector<std::string>& texts) {
  return std::vector<std::string_view>(texts.begin(), texts.end());
}

TEST(FactsTest, ReadsNameOperatorAndValue) {
  struct Case {
    std::vector<std::string> Lines;  // the first line is read
    Facts Want;
  } cases[] = {
      // Annotations, with the declaration on a later line or after the annotation.
      {{"@Size(min = 2, max = 40)", "private String name;"}, {"name", "<=", "40"}},
      {{"@Min(18) private int age;"}, {"age", ">=", "18"}},
      {{"@Min(18)", "@NotNull", "private int age;"}, {"age", ">=", "18"}},
      {{"[Range(1, 100)] public int Quantity { get; set; }"}, {"Quantity", "<=", "100"}},
      {{"[StringLength(50, MinimumLength = 3)]", ""}, {"", "<=", "50"}},
      {{"#[validate(range(min = 1, max = 10))]", "pub quantity: u32,"}, {"quantity", "<=", "10"}},
      {{"@DecimalMax(value = \"99.5\")", "val limit: BigDecimal"}, {"limit", "<=", "99.5"}},
      // "[Range(5)]": range has no operator, so the later stages read the line.
      {{"[Range(5)]"}, {}},
      // An empty line after the annotation ends the look-ahead.
      {{"@Max(9)", "", "int later;"}, {"", "<=", "9"}},
      // Library idioms.
      {{"price: z.number().min(0).max(500),"}, {"price", ">=", "0"}},
      {{"<input {...register(\"email\", { required: true, maxLength: 80 })} />"}, {"email", "<=", "80"}},
      {{"qty: new FormControl(1, [Validators.required, Validators.max(20)]),"}, {"qty", "<=", "20"}},
      {{"    age: int = Field(ge=18, le=130)"}, {"age", ">=", "18"}},
      {{"    amount = models.DecimalField(validators=[MinValueValidator(5)])"}, {"amount", ">=", "5"}},
      {{"validates :total, numericality: { less_than_or_equal_to: 1000 }"}, {"total", "<=", "1000"}},
      {{"'quantity' => 'required|integer|max:99',"}, {"quantity", "<=", "99"}},
      // Only the first rule string of an array is read.
      {{"'quantity' => ['required', 'max:99'],"}, {}},
      {{"\tQuantity int `json:\"q\" validate:\"required,min=1,max=10\"`"}, {"Quantity", ">=", "1"}},
      {{"validation.Field(&o.Total, validation.Required, validation.Max(500)),"}, {"Total", "<=", "500"}},
      {{"RuleFor(x => x.Total).GreaterThan(0).LessThanOrEqualTo(500);"}, {"Total", ">", "0"}},
      // Named constants.
      {{"const MAX_RETRIES = 3;"}, {"MAX_RETRIES", "<=", "3"}},
      {{"#define ADMIN_FEE 15"}, {"ADMIN_FEE", ">=", "15"}},
      {{"static final int orderLimit = 250;"}, {"orderLimit", "<=", "250"}},
      {{"SHIPPING_RATE = 4.99"}, {"SHIPPING_RATE", "=", "4.99"}},
      // Comparisons.
      {{"if (order.total() > 1000)"}, {"order.total", ">", "1000"}},
      {{"if (x > 5)"}, {"x", ">", "5"}},
      {{"while (status !== -1) {"}, {"status", "!==", "-1"}},
      {{"throw new ValidationException(\"too many\");"}, {}},
  };
  for (const Case& c : cases) {
    auto lines = linesOf(c.Lines);
    // Read as a language whose literals are not known: plain digits, which every language takes.
    Facts got = readFacts(lines, 0, "");
    EXPECT_EQ(got.Name, c.Want.Name) << c.Lines[0];
    EXPECT_EQ(got.Op, c.Want.Op) << c.Lines[0];
    EXPECT_EQ(got.Value, c.Want.Value) << c.Lines[0];
  }
}

// A number is read as the line's language writes it, separators and type suffix left out; one
// the language refuses is no number, never the digits before what it refuses.
TEST(FactsTest, NumbersAsTheLanguageWritesThem) {
  struct Case {
    const char* Language;
    std::vector<std::string> Lines;
    Facts Want;
  } cases[] = {
      {"py", {"COLLATERAL_THRESHOLD = 250_000"}, {"COLLATERAL_THRESHOLD", "=", "250000"}},
      {"py", {"MAX_AMOUNT = 2_000_000"}, {"MAX_AMOUNT", "<=", "2000000"}},
      {"py", {"if a.amount > 2_000_000:"}, {"a.amount", ">", "2000000"}},
      {"ts", {"const MAX_AMOUNT = 1_000_000;"}, {"MAX_AMOUNT", "<=", "1000000"}},
      {"ts", {"if (order.total >= 10_000n) {"}, {"order.total", ">=", "10000"}},
      {"java", {"@Max(1_000_000)", "private long amount;"}, {"amount", "<=", "1000000"}},
      {"java", {"static final long orderLimit = 10_000L;"}, {"orderLimit", "<=", "10000"}},
      {"kt", {"    @Size(min = 1, max = 1_000)", "    val note: String,"}, {"note", "<=", "1000"}},
      {"cs", {"if (order.Total > 1_000.50m) {"}, {"order.Total", ">", "1000.50"}},
      {"go", {"if total > 5_000 {"}, {"total", ">", "5000"}},
      {"rs", {"const MAX_ITEMS: u32 = 1_000_u32;"}, {"MAX_ITEMS", "<=", "1000"}},
      {"swift", {"if order.total > 2_500_ {"}, {"order.total", ">", "2500"}},
      {"cpp", {"if (total > 1'000'000) {"}, {"total", ">", "1000000"}},
      {"cpp", {"constexpr int kMaxItems = 1'000;"}, {"kMaxItems", "<=", "1000"}},
      {"php", {"'quantity' => 'required|integer|max:99',"}, {"quantity", "<=", "99"}},
      // Refused by the language: no number at all.
      {"cpp", {"if (total > 1''000) {"}, {}},
      {"cpp", {"if (total > 1'000') {"}, {}},
      {"py", {"if total > 1__000:"}, {}},
      {"py", {"if total > 1_000_:"}, {}},
      {"go", {"if total > 1__000 {"}, {}},
      {"java", {"if (total > 1_000_) {"}, {}},
      {"cpp", {"if (total > 1_000) {"}, {}},
      {"py", {"if total > 1'000:"}, {}},
      // Other forms are no decimal: not their first digits, and the next comparison is read.
      {"py", {"LIMIT = 1e5"}, {}},
      {"cpp", {"#define MAX_SIZE 0x1000"}, {}},
      {"py", {"if flags > 0x10 and total > 5_000:"}, {"total", ">", "5000"}},
  };
  for (const Case& c : cases) {
    auto lines = linesOf(c.Lines);
    Facts got = readFacts(lines, 0, c.Language);
    EXPECT_EQ(got.Name + " " + got.Op + " " + got.Value, c.Want.Name + " " + c.Want.Op + " " + c.Want.Value)
        << c.Language << ": " << c.Lines[0];
  }
}

TEST(FactsTest, LiteralLeavesOutUnitsAndOneLetterNames) {
  struct Case {
    pelg::analyze::Facts Facts;
    bool Literal;
  } cases[] = {
      {{"order.total", ">", "1000"}, true}, {{"x", ">", "5"}, false},       {{"count", ">=", "1.0"}, false},
      {{"count", ">=", "1.000"}, true},     {{"count", ">=", "0.00"}, false}, {{"count", "==", "-1"}, false},
      {{"count", "==", "10.0"}, true},      {{"a.b", "<", "7"}, false},     {{"total", "", ""}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Facts.literal(), c.Literal) << c.Facts.Name << " " << c.Facts.Value;
}

TEST(FactsTest, LastSegment) {
  EXPECT_EQ(lastSegment("order.total()"), "total");
  EXPECT_EQ(lastSegment("$scope.limit"), "limit");
  EXPECT_EQ(lastSegment("Outer$inner"), "inner");
  EXPECT_EQ(lastSegment("plain"), "plain");
}

TEST(KeyTest, OneKeyForEverySpellingOfAConcept) {
  struct Case {
    const char* Name;
    const char* Key;
  } cases[] = {
      {"maxOrderAmount", "order-amount"},
      {"MAX_ORDER_AMOUNT", "order-amount"},
      {"max_order_amount", "order-amount"},
      {"OrderAmountLimit", "order-amount"},
      {"order.maxOrderAmount", "order-amount"},
      {"XMLParserDepth", "xml-parser-depth"},
      {"totalQty", "total-quantity"},
      {"amt-cnt", "amount-count"},
      {"getMinAge()", "age"},
      {"isEnabled", "enabled"},
      {"max2Items", "max2items"},
      {"max", ""},
      {"k", ""},
      {"", ""},
      // Unicode letters and case: accented names split and lower-case like ASCII ones.
      {"maxÉtapeVoyage", "étape-voyage"},
      {"ÜBER_LIMIT", "über"},
      {"größeMax", "größe"},
  };
  for (const Case& c : cases) EXPECT_EQ(conceptKey(c.Name), c.Key) << c.Name;
}

TEST(FactsTest, BusinessWordsAndOperatorWords) {
  EXPECT_TRUE(hasBusinessWord("orderTotal"));
  EXPECT_TRUE(hasBusinessWord("ELIGIBILITY"));
  EXPECT_FALSE(hasBusinessWord("index"));
  EXPECT_EQ(operatorOf("maximumlength"), "<=");
  EXPECT_EQ(operatorOf("greater_than"), ">");
  EXPECT_EQ(operatorOf("equal"), "=");
  EXPECT_EQ(operatorOf("range"), "");
}

}  // namespace
}  // namespace pelg::analyze
