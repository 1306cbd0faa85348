// The block of routing descriptions: keywords, elements, topology and the refusals.
#include "routing/routing_descriptions.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <vector>

#include "test_support.h"

using namespace testing_support;

namespace {

// Subbasin codes 7, 8, 9, 23, 30 with indices 1..5.
struct Context {
  ScratchDir dir;
  std::ostringstream console;
  // Members are built in declaration order and the log takes both the scratch directory and the
  // console, so those two have to stand above it.
  DiagnosticLog log{dir / "diag.xml", 4, console};
  ZoneCodeMap map;
  DescriptionContext ctx;
  Context() {
    // One entry for each code from 0 to 30. The 0 left in the gaps marks a code without a
    // subbasin, which is why TG 5 is refused below while TG 7 finds index 1.
    map.assign(31, 0);
    map[7] = 1;
    map[8] = 2;
    map[9] = 3;
    map[23] = 4;
    map[30] = 5;
    // The context holds plain pointers to the log and map of this same object, so it is usable
    // only while that object lives and stays in place.
    ctx.log = &log;
    ctx.code_map = &map;
    ctx.subbasin_count = 5;
    ctx.highest_code = 30;
    ctx.module_name = "routing_model";
  }
  // The code thrown by reading the block, 0 when it reads.
  int Code(const std::string& text, std::vector<RoutingDescription>* out = nullptr) {
    // A refusal arrives as a thrown int. The vector is copied out only after a successful read, so
    // after a refusal the caller's vector still holds its earlier content.
    try {
      auto d = ReadRoutingDescriptions(ctx, text, 0);
      if (out) *out = d;
      return 0;
    } catch (int code) {
      return code;
    }
  }
};

const std::string kTen = " (k=2, kf=3, Bm=10, Bf=50, Dm=1.5, Mm=30, Mf=15, I=0.0004, L=5000, A=12)";

TEST(RoutingDescriptions, CountsOverlappingOccurrences) {
  EXPECT_EQ(CountSubstring("OLOLOL", "OL"), 3);
  // The search moves on by one character after a hit, not by the length of the pattern: "aa" is
  // found at positions 0 and 1 of "aaa".
  EXPECT_EQ(CountSubstring("aaa", "aa"), 2);
  EXPECT_EQ(CountSubstring("7&8&9", "&"), 2);
  EXPECT_EQ(CountSubstring("", "SP"), 0);
}

TEST(RoutingDescriptions, ElementsOfADescription) {
  Context c;
  std::vector<RoutingDescription> d;
  const std::string text = "TG 23 (AE=40.5, AF=1.0)\nOL 8" + kTen + "\nSUMTRIB 7&9&30" + kTen +
                           "\nZL 1 (mode=constant 2.5)" + kTen + "\nTG 8 (AE=3, AF=2)\n\nrest\n";
  // The line breaks between the elements do not end the description; the empty line ends the
  // block, so "rest" is never taken for an element.
  ASSERT_EQ(c.Code(text, &d), 0) << c.console.str();
  ASSERT_EQ(d.size(), 2u);
  const RoutingDescription& a = d[0];
  EXPECT_EQ(a.tg_code, 23);
  EXPECT_EQ(a.tg_index, 4);
  EXPECT_EQ(a.area, 40.5);
  EXPECT_EQ(a.area_factor, 1.0);
  ASSERT_EQ(a.channels.size(), 3u);
  EXPECT_EQ(a.channels[0].kind, ChannelKind::kTributary);
  EXPECT_EQ(a.channels[0].slot, 2);
  EXPECT_EQ(a.channels[0].values[9], 12);
  EXPECT_EQ(a.channels[0].values[7], 0.0004);
  EXPECT_EQ(a.channels[1].kind, ChannelKind::kSumTributary);
  EXPECT_EQ(a.channels[1].code, 7);
  // The first code of the sum stays in the code field and only the others become members, here as
  // subbasin codes and not as indices.
  EXPECT_EQ(a.channels[1].members, (std::vector<int>{9, 30}));
  EXPECT_EQ(a.channels[2].mode, InflowMode::kConstant);
  EXPECT_EQ(a.channels[2].constant, 2.5);
  // Inflows take the slots behind those of the subbasins: with 5 subbasins, inflow 1 gets slot 6.
  EXPECT_EQ(a.channels[2].slot, 5 + 1);
  // Indices in the order of the text: 8 gives 2 from the OL, then 7, 9 and 30 give 1, 3 and 5 from
  // the SUMTRIB. The ZL adds nothing because it names no subbasin.
  EXPECT_EQ(a.upstream, (std::vector<int>{2, 1, 3, 5}));
  EXPECT_EQ(d[1].tg_code, 8);
  EXPECT_EQ(d[1].area_factor, 2);
  const std::string log = c.console.str();
  EXPECT_TRUE(Has(log, "number inbetween areas (routings)    : 2")) << log;
  // The total counts what flows in, not the keywords: one subbasin from the OL and three from the
  // SUMTRIB.
  EXPECT_TRUE(Has(log, "number tributaries  total      (OL)  : 4")) << log;
  EXPECT_TRUE(Has(log, "number of inflows              (ZL)  : 1")) << log;
}

TEST(RoutingDescriptions, MembersEndAtTheFirstBlank) {
  Context c;
  std::vector<RoutingDescription> d;
  ASSERT_EQ(c.Code("TG 23 (AE=1, AF=1)\nSUMTRIB 7 & 8 & 9" + kTen + "\n\n", &d), 0) << c.console.str();
  // The blank after 7 closes the field, so 8 and 9 are not read as members and the description is
  // still accepted. A sum has to be written without blanks, as in 7&8&9.
  EXPECT_TRUE(d[0].channels[0].members.empty());
}

TEST(RoutingDescriptions, Refusals) {
  // The positions expected in the messages count from 1 and leave out line breaks. This prefix has
  // 18 characters before its break, so in "OL 8.0" the number starts at character 22.
  const std::string tg = "TG 23 (AE=1, AF=1)\n";
  struct Case {
    std::string text;
    int code;
    const char* message;  // as the console shows it, without the level word
  } cases[] = {
      {"TG 5 (AE=1, AF=1)\n\n", 41, "there is no subbasin with code 5"},
      {"TG -7 (AE=1, AF=1)\n\n", 41, "there is no subbasin with code -7"},
      {tg + "OL 4" + kTen + "\n\n", 41, "there cant be a tributary with code 4 for no subbasin"},
      {tg + "OL 23" + kTen + "\n\n", 41, "code of tributary 1 (23) is equal to subbasin code!"},
      {tg + "SUMTRIB 7&6" + kTen + "\n\n", 41, "there cant be a tributary with code 6"},
      {tg + "ZL 2 (mode=intern)" + kTen + "\n\n", 42, "there is/are only 1 inflow(s) for the entire basin"},
      {tg + "ZL 1 (mode=pumped )" + kTen + "\n\n", 42, "the modus \"pumped\" is not supported for inflow 1"},
      {tg + "AL 1 (mode=sideways 1 2 3)\n\n", 44, "is not supported for abstraction 1"},
      {tg + "OL 8" + kTen + "\n", 38,
       "(eof reached).\n  the routing descriptions end at the first line that names no routing element"},
      {tg + "OL 8" + kTen + "\n", 38,
       "the control file ends before such a line: add an empty line after the last description"},
      {"", 38, "(eof reached)"},
      {tg + "OL 8" + kTen + "\nOL 9" + kTen, 38, "(eof reached)"},
      {tg + "SUMTRIB 7&8&9&30&7&8&9&30&7&8&9" + kTen + "\n\n", 86, "has more than 9 members"},
      {tg + "OL 8 (k=2, kf)\n\n", 86, "no channel value"},
      {"TG 23 (AE=1, AF=0)\n\n", 86, "the factor between 1e-06 and 1e+06"},
      {"TG 23 (AE=1, AF=nan)\n\n", 86, "the factor between 1e-06 and 1e+06"},
      {"TG 23 (AE=1, AF=1e308)\n\n", 86, "the area factor 1e+308 must be numbers"},
      {"TG 23 (AE=1e300, AF=1)\n\n", 86, "the area 0 or from 1e-06 to 1e+09 km2"},
      {"TG 23 (AE=1e-300, AF=1)\n\n", 86, "the area 0 or from 1e-06 to 1e+09 km2"},
      // Integers take their whole field.
      {"TG 23.5 (AE=1, AF=1)\n\n", 86, "the subbasin code at character 4 must be a whole number, not \"23.5\""},
      {"TG 2e3 (AE=1, AF=1)\n\n", 86, "must be a whole number, not \"2e3\""},
      {tg + "OL 8.0" + kTen + "\n\n", 86, "the tributary code at character 22 must be a whole number"},
      {tg + "SUMTRIB 7&8.5" + kTen + "\n\n", 86, "the member code at character 29 must be a whole number"},
      {tg + "ZL 1 (mode=constant inf)" + kTen + "\n\n", 42, "the constant inflow inf m3/s of inflow 1 must be"},
      {tg + "ZL 1 (mode=constant -1e308)" + kTen + "\n\n", 42, "the constant inflow -1e+308 m3/s"},
      {tg + "ZL 1 (mode=averyveryverylongmodeword)" + kTen + "\n\n", 86, "longer than 19 characters"},
      {tg + "OL 8" + std::string(1200, ' ') + kTen + "\n\n", 40, "string is too long (max. 1200 chars)"},
      {tg + "OL 8" + kTen + "\nTG 9 (AE=1, AF=1) SUMTRIB 7&8" + kTen + "\n\n", 86,
       "subbasin 8 already flows into TG 23: a subbasin can flow into one other only"},
      {tg + "OL 8" + kTen + "\n" + tg + "\n", 86, "routing descriptions 1 and 2 are both for TG 23"},
      {tg + "ZL 1 (mode= intern " + kTen + "\nTG 7 (AE=1, AF=1) ZL 1 (mode= intern " + kTen + "\n\n", 86,
       "inflow ZL 1 is defined in routing descriptions 1 and 2"},
  };
  // Keywords inside words and descriptions beyond the limits.
  std::string wide = tg, many = tg;
  // Each line of the wide text has 4 + 72 + 1100 = 1176 characters, just under the 1200 that are
  // refused with code 40, and eleven of them pass 12000. Both texts also name 11 tributaries, so
  // the wide one shows that the length is checked before the count.
  for (int k = 0; k < 11; ++k) {
    wide += "OL 8" + kTen + std::string(1100, ' ') + "\n";
    many += "OL 8" + kTen + "\n";
  }
  const Case limits[] = {
      {tg + "OL 8" + kTen + " TOTAL\n\n", 86, "the keyword \"AL\" at character"},
      {tg + "OL 8" + kTen + " OLD\n\n", 86, "the keyword \"OL\" at character"},
      {wide + "\n", 86, "routing description 1 is longer than 12000 characters"},
      {many + "\n", 86, "name more than 10 tributaries and members"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(limits), std::end(limits));
  for (const Case& k : all) {
    // A new context for each case keeps the console free of earlier messages, which could
    // otherwise satisfy the search.
    Context c;
    EXPECT_EQ(c.Code(k.text), k.code) << k.text.substr(0, 60);
    EXPECT_TRUE(Has(c.console.str(), k.message)) << c.console.str();
  }
}

// Descriptions listed downstream first are routed upstream first; the file order stays
// where the topology leaves the choice. A cycle is refused.
TEST(RoutingDescriptions, UpstreamFirstOrder) {
  Context c;
  std::vector<RoutingDescription> d;
  const std::string text = "TG 7 (AE=1, AF=1) OL 8" + kTen + "\nTG 8 (AE=1, AF=1) OL 9" + kTen +
                           "\nTG 30 (AE=1, AF=1)\nTG 9 (AE=1, AF=1) SUMTRIB 23&30" + kTen + "\n\n";
  ASSERT_EQ(c.Code(text, &d), 0) << c.console.str();
  // The result holds positions in the vector, not codes. TG 30 waits for nothing, TG 9 needs 30,
  // TG 8 needs 9 and TG 7 needs 8. Subbasin 23 has no description of its own, so it holds nothing
  // up.
  EXPECT_EQ(UpstreamFirstOrder(c.log, d), (std::vector<std::size_t>{2, 3, 1, 0}));

  const std::string cycle = "TG 7 (AE=1, AF=1) OL 8" + kTen + "\nTG 8 (AE=1, AF=1) OL 7" + kTen + "\n\n";
  // Reading accepts the cycle, since 7 and 8 each flow into just one other subbasin; only the
  // ordering refuses it.
  ASSERT_EQ(c.Code(cycle, &d), 0);
  int code = 0;
  try {
    // Called directly because the helper catches only what reading throws. Without a throw the
    // code stays 0 and the check below fails.
    UpstreamFirstOrder(c.log, d);
  } catch (int e) {
    code = e;
  }
  EXPECT_EQ(code, 83);
  EXPECT_TRUE(Has(c.console.str(), "form a cycle: the water of subbasins 7 8")) << c.console.str();
}

// Each subbasin's water leaves the network at the end of its chain of receivers; one that
// no description names leaves it nowhere (0). Indices: 7 -> 1, 8 -> 2, 9 -> 3, 23 -> 4, 30 -> 5.
TEST(RoutingDescriptions, OutletOfEverySubbasin) {
  Context c;
  std::vector<RoutingDescription> d;
  const std::string whole = "TG 7 (AE=1, AF=1) OL 8" + kTen + "\nTG 8 (AE=1, AF=1) OL 9" + kTen +
                            "\nTG 30 (AE=1, AF=1)\nTG 9 (AE=1, AF=1) SUMTRIB 23&30" + kTen + "\n\n";
  ASSERT_EQ(c.Code(whole, &d), 0) << c.console.str();
  // Entry 0 belongs to no subbasin; entries 1 to 5 follow the indices. Subbasin 23 has no TG, but
  // being a member of the sum into 9 is enough to lead it through 9 and 8 to 7, index 1.
  EXPECT_EQ(OutletOfSubbasins(d, 5), (std::vector<int>{0, 1, 1, 1, 1, 1}));
  // The link from 8 to 9 lost: two outlets; 23 and 30 left out: no outlet.
  const std::string broken = "TG 7 (AE=1, AF=1) OL 8" + kTen + "\nTG 9 (AE=1, AF=1)\n\n";
  ASSERT_EQ(c.Code(broken, &d), 0) << c.console.str();
  // Subbasin 8 still ends at 7, while 9 has a description but no receiver and so becomes its own
  // outlet, index 3.
  EXPECT_EQ(OutletOfSubbasins(d, 5), (std::vector<int>{0, 1, 1, 3, 0, 0}));
}

}  // namespace
