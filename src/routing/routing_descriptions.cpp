/*
 * Turns the routing section of a control file into checked RoutingDescription records and derives
 * the drainage structure from them. ReadRoutingDescriptions goes over the section twice: the first
 * pass counts keywords, because the number of ZL entries bounds the inflow codes, and the second
 * joins the lines from one TG to the next and hands them to ReadOneDescription. That function
 * searches the joined text once per element kind through a DescriptionCursor. Refused input ends
 * in Fatal, which does not return, so no error value travels back. OutletOfSubbasins and
 * UpstreamFirstOrder work on the finished records, and the latter is where a cycle is detected.
 */
#include "routing/routing_descriptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <queue>

#include "framework/fatal.h"

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" occurs twice in "aaa". An empty pattern would match at every position, so it counts as 0.
int CountSubstring(const std::string& text, const std::string& pattern) {
  if (pattern.empty()) return 0;
  int n = 0;
  for (std::size_t p = text.find(pattern); p != std::string::npos; p = text.find(pattern, p + 1)) ++n;
  return n;
}

namespace {

// The order is fixed: the index is the slot in RoutingDescription::counts and in the totals of the
// first pass, where 2 is the '&' that joins SUMTRIB members.
const char* const kKeywords[6] = {"OL", "SUMTRIB", "&", "ZL", "AL", "SP"};

bool Has(const std::string& s, const char* k) { return s.find(k) != std::string::npos; }
// A plain substring test, so a line with "TOTAL" counts as holding AL and stays in the section;
// FindElement refuses that word later. '&' is left out: a line with nothing but '&' ends the
// section.
bool HasElementKeyword(const std::string& s) {
  return Has(s, "OL") || Has(s, "SUMTRIB") || Has(s, "ZL") || Has(s, "AL") || Has(s, "SP");
}

// One line of the text from pos: its content and whether a line break ended it.
struct Line {
  std::string text;
  // False only for a last line that the text ends without a line break.
  bool terminated = false;
};
// Moves pos past the line break, which is not part of the content. A break at the very end of the
// text opens no further empty line: "a\n" gives "a" and then false. On false the line keeps its
// earlier content.
bool NextLine(const std::string& all, std::size_t& pos, Line& line) {
  if (pos >= all.size()) return false;
  const std::size_t end = all.find('\n', pos);
  line.terminated = end != std::string::npos;
  line.text = all.substr(pos, (line.terminated ? end : all.size()) - pos);
  pos = line.terminated ? end + 1 : all.size();
  return true;
}

// Reading position in one description text, with the conventions of the grammar.
class DescriptionCursor {
 public:
  // Keeps references to the context and the text, so both must outlive the cursor.
  DescriptionCursor(const DescriptionContext& ctx, const std::string& text, int number)
      : ctx_(ctx), text_(text), number_(number) {}
  // Offset of the next character to read, from 0. It is public because the caller sets it back to
  // 0 before searching for another element kind and stores it as the position of an element.
  std::size_t pos = 0;

  // Position after the next occurrence of the keyword at or after pos, or false.
  bool Find(const char* keyword) {
    const std::size_t p = text_.find(keyword, pos);
    if (p == std::string::npos) return false;
    pos = p + std::char_traits<char>::length(keyword);
    return true;
  }
  // Find for an element keyword: a match with a letter right before or after it lies
  // inside another word ("AL" in "TOTAL") and is refused rather than read as an element.
  bool FindElement(const char* keyword) {
    if (!Find(keyword)) return false;
    const std::size_t length = std::char_traits<char>::length(keyword);
    // Find has left pos behind the keyword, so its first character lies one keyword length back.
    // Digits may touch the keyword: "OL12" is accepted.
    const std::size_t at = pos - length;
    const bool before = at > 0 && std::isalpha(static_cast<unsigned char>(text_[at - 1]));
    const bool after = std::isalpha(static_cast<unsigned char>(At(pos)));
    if (before || after)
      Fatal(*ctx_.log, ExitCode::kRoutingDescription, "FATAL: routing description ", number_, ": the keyword \"",
            keyword, "\" at character ", static_cast<long>(at + 1),
            " lies inside a word; element keywords must stand apart");
    return true;
  }
  void SkipBlanks() {
    while (pos < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos]))) ++pos;
  }
  // Leaves pos right behind the last digit, so a following '&' or key letter is still there for
  // the caller.
  int Int(const char* what) {
    SkipBlanks();
    const char* begin = text_.c_str() + pos;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // A long can be wider than an int; the explicit bounds keep the cast below from changing the
    // value where ERANGE does not apply.
    if (end == begin || errno == ERANGE || v < -2147483647L || v > 2147483647L) Malformed(what);
    // An integer takes its whole field: "1.5" or "1e3" is no code 1 (a letter of the
    // next key may follow, as in "8k=").
    const char next = end[0];
    // At the end of the text next is the terminator, and end[1] would lie beyond the string.
    const char after = next == '\0' ? '\0' : end[1];
    const bool exponent = (next == 'e' || next == 'E') &&
                          (std::isdigit(static_cast<unsigned char>(after)) || after == '+' || after == '-');
    if (next == '.' || exponent)
      Fatal(*ctx_.log, ExitCode::kRoutingDescription, "FATAL: routing description ", number_, ": the ", what,
            " at character ", static_cast<long>(pos + 1), " must be a whole number, not \"", Token(pos), "\"");
    pos += static_cast<std::size_t>(end - begin);
    return static_cast<int>(v);
  }
  // strtod also accepts "nan" and "inf" and gives infinity on overflow. No range is tested here; a
  // caller that needs one must write its test so that NaN fails it.
  double Number(const char* what) {
    SkipBlanks();
    const char* begin = text_.c_str() + pos;
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin) Malformed(what);
    // The values are apart by commas, so "6,5" would be 6 and a stray 5: a comma with a
    // digit right after it is a decimal comma.
    if (end[0] == ',' && std::isdigit(static_cast<unsigned char>(end[1]))) {
      char* fraction_end = nullptr;
      // Run only to find where the digits behind the comma end, so that the message can quote the
      // whole "6,5"; the value is dropped. A comma followed by a blank does not get here.
      std::strtod(end + 1, &fraction_end);
      Fatal(*ctx_.log, ExitCode::kRoutingDescription, "FATAL: routing description ", number_, ": the ", what,
            " at character ", static_cast<long>(pos + 1), " is \"",
            std::string(begin, static_cast<const char*>(fraction_end)),
            "\", with a decimal comma: write it with a decimal point");
    }
    pos += static_cast<std::size_t>(end - begin);
    return v;
  }
  // Jumps to the next '=' whatever stands before it. The key names are not compared, so values are
  // told apart by their order alone.
  double NumberAfterEquals(const char* what) {
    if (!Find("=")) Malformed(what);
    return Number(what);
  }
  // Ends at white space only, so brackets and commas stay part of the word. The limit is tested on
  // the complete word: a longer one is refused, not cut.
  std::string Word(const char* what, std::size_t max_length) {
    SkipBlanks();
    const std::size_t begin = pos;
    while (pos < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos]))) ++pos;
    if (pos == begin) Malformed(what);
    std::string w = text_.substr(begin, pos - begin);
    if (w.size() > max_length)
      Fatal(*ctx_.log, ExitCode::kRoutingDescription, "FATAL: routing description ", number_, ": the ", what, " \"", w,
            "\" is longer than ", static_cast<int>(max_length), " characters");
    return w;
  }
  // The text from p up to the next blank or bracket, for a message.
  std::string Token(std::size_t p) const {
    std::size_t e = p;
    // At most 40 characters, which keeps a message short when the text has no blank for a long
    // stretch.
    while (e < text_.size() && e - p < 40 && !std::isspace(static_cast<unsigned char>(text_[e])) && text_[e] != '(' &&
           text_[e] != ')')
      ++e;
    return text_.substr(p, e - p);
  }
  // Positions in messages count from 1, while pos counts from 0.
  [[noreturn]] void Malformed(const char* what) {
    Fatal(*ctx_.log, ExitCode::kRoutingDescription, "FATAL: error reading routing description ", number_, ": no ", what,
          " where the description needs one (at character ", static_cast<long>(pos + 1), ")");
  }
  char At(std::size_t p) const { return p < text_.size() ? text_[p] : '\0'; }

 private:
  const DescriptionContext& ctx_;
  const std::string& text_;
  int number_;
};

// Subbasin index of a code, or 0 when the code is no subbasin code.
int SubbasinIndex(const DescriptionContext& ctx, int code) {
  // The sign is tested first, because a negative code cast to size_t would become a huge index.
  // The map's own size is tested beside highest_code, so a shorter map is not read past its end.
  if (code < 0 || code > ctx.highest_code || static_cast<std::size_t>(code) >= ctx.code_map->size()) return 0;
  const int i = (*ctx.code_map)[static_cast<std::size_t>(code)];
  return (i >= 1 && i <= ctx.subbasin_count) ? i : 0;
}

// A tributary (or SUMTRIB member) code: a subbasin, and not the routing subbasin itself.
int TributaryIndex(const DescriptionContext& ctx, const RoutingDescription& d, int code, int element, bool sum) {
  // The result is in 1..subbasin_count, which callers rely on when they use it as an index without
  // another test.
  const int index = SubbasinIndex(ctx, code);
  if (index == 0)
    Fatal(*ctx.log, ExitCode::kTributaryCode, "FATAL: there cant be a tributary with code ", code,
          " for no subbasin (according to zones)", sum ? "" : "\n");
  if (code == d.tg_code)
    Fatal(*ctx.log, ExitCode::kTributaryCode, "FATAL: subbasin ", d.tg_code, ": code of tributary ", element, " (",
          code,
          ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into \nthe same "
          "subbasin. Use a reservoir instead.",
          sum ? "" : "\n");
  return index;
}

// Takes the next '=' values in text order, one for each entry of c.values, and leaves pos behind
// the last.
void ReadTenValues(DescriptionCursor& in, ChannelElement& c) {
  for (double& v : c.values) v = in.NumberAfterEquals("channel value");
}

}  // namespace

// The elements come out grouped by kind: OL, SUMTRIB, ZL, AL, SP, each group in text order. The
// running element number in messages follows this grouping, so an SP written before an OL still
// gets the higher number.
RoutingDescription ReadOneDescription(const DescriptionContext& ctx, const std::string& text, int number,
                                      int total_inflows) {
  RoutingDescription d;
  d.number = number;
  for (int k = 0; k < 6; ++k) d.counts[static_cast<std::size_t>(k)] = CountSubstring(text, kKeywords[k]);
  DescriptionCursor in(ctx, text, number);
  int element = 0;

  // The result is not tested: ReadRoutingDescriptions starts each text with a line that holds TG.
  in.Find("TG");
  d.tg_code = in.Int("subbasin code");
  d.tg_index = SubbasinIndex(ctx, d.tg_code);
  if (d.tg_index == 0) Fatal(*ctx.log, ExitCode::kTributaryCode, "FATAL: there is no subbasin with code ", d.tg_code);
  d.area = in.NumberAfterEquals("catchment area");
  d.area_factor = in.NumberAfterEquals("area factor");
  // The factor divides the area that mm and m3/s are converted with: one far from 1
  // would turn every conversion into an overflow or a division by almost 0.
  const double size = std::fabs(d.area);
  // The ranges are tested as "not inside", so NaN, for which every comparison is false, is refused
  // as well. An area of exactly 0 passes.
  if (!(d.area_factor >= kMinAreaFactor && d.area_factor <= kMaxAreaFactor) || !(size <= kMaxArea) ||
      (size > 0 && size < kMinArea))
    Fatal(*ctx.log, ExitCode::kRoutingDescription, "FATAL: routing description ", number, " (TG ", d.tg_code,
          "): the catchment area ", d.area, " and the area factor ", d.area_factor,
          " must be numbers, the area 0 or from ", kMinArea, " to ", kMaxArea, " km2, the factor between ",
          kMinAreaFactor, " and ", kMaxAreaFactor);

  // The first search goes on behind the area factor; the later kinds start again at 0, because
  // this loop has moved pos past their elements.
  while (in.FindElement("OL")) {
    ChannelElement c;
    c.kind = ChannelKind::kTributary;
    ++element;
    c.code = in.Int("tributary code");
    c.slot = TributaryIndex(ctx, d, c.code, element, false);
    // upstream and upstream_codes grow together: entry k of both is the same tributary, once as
    // index and once as code, and the receiver message relies on that.
    d.upstream.push_back(c.slot);
    d.upstream_codes.push_back(c.code);
    ReadTenValues(in, c);
    d.channels.push_back(c);
  }

  in.pos = 0;
  while (in.FindElement("SUMTRIB")) {
    ChannelElement c;
    c.kind = ChannelKind::kSumTributary;
    ++element;
    c.code = in.Int("tributary code");
    c.slot = TributaryIndex(ctx, d, c.code, element, true);
    d.upstream.push_back(c.slot);
    d.upstream_codes.push_back(c.code);
    // Members are joined to the first code by '&' without blanks; the member text ends at
    // the first blank, '(' or 'k'.
    while (in.At(in.pos) == '&') {
      ++in.pos;
      const int member = in.Int("member code");
      if (static_cast<int>(c.members.size()) >= kMaxSumMembers)
        Fatal(*ctx.log, ExitCode::kRoutingDescription, "FATAL: routing description ", number, ": SUMTRIB channel ",
              c.code, " has more than ", kMaxSumMembers, " members");
      c.members.push_back(member);
      c.member_slots.push_back(TributaryIndex(ctx, d, member, element, true));
      d.upstream.push_back(c.member_slots.back());
      d.upstream_codes.push_back(member);
    }
    ReadTenValues(in, c);
    d.channels.push_back(c);
  }

  in.pos = 0;
  while (in.FindElement("ZL")) {
    ChannelElement c;
    c.kind = ChannelKind::kInflow;
    ++element;
    c.code = in.Int("inflow number");
    // total_inflows counts the ZL of the whole section, not of this description.
    // ReadRoutingDescriptions sizes its inflow table by the same count and indexes it with this
    // code.
    if (c.code < 1 || c.code > total_inflows)
      Fatal(*ctx.log, ExitCode::kInflowCode, "FATAL: there is/are only ", total_inflows,
            " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least ", c.code, "! in ",
            ctx.module_name);
    // Inflows take the slots after those of the subbasins: with 20 subbasins, inflow 3 gets slot
    // 23 and cannot collide with a tributary's slot.
    c.slot = ctx.subbasin_count + c.code;
    if (!in.Find("=")) in.Malformed("inflow mode");
    const std::string word = in.Word("inflow mode word", kMaxModeWord);
    if (word == "constant") {
      c.mode = InflowMode::kConstant;
      c.constant = in.Number("constant inflow");
      if (!(std::fabs(c.constant) <= kMaxDischarge))
        Fatal(*ctx.log, ExitCode::kInflowCode, "FATAL: routing description ", number, ": the constant inflow ",
              c.constant, " m3/s of inflow ", c.code, " must be a number of at most ", kMaxDischarge, " m3/s");
    } else if (word == "extern") {
      // The three values follow the word in this fixed order, without '='.
      c.mode = InflowMode::kExtern;
      c.inflow_file = in.Word("inflow file name", kMaxInflowFile);
      c.start_row = in.Int("start row");
      c.column = in.Int("inflow column");
    } else if (word == "intern") {
      c.mode = InflowMode::kIntern;
    } else {
      Fatal(*ctx.log, ExitCode::kInflowCode, "FATAL: the modus \"", word, "\" is not supported for inflow ", c.code);
    }
    ReadTenValues(in, c);
    d.channels.push_back(c);
  }

  in.pos = 0;
  while (in.FindElement("AL")) {
    AbstractionElement a;
    ++element;
    a.number = in.Int("abstraction number");
    // An offset into d.text, right behind the abstraction number and before the mode is read.
    a.position = in.pos;
    if (!in.Find("=")) in.Malformed("abstraction mode");
    std::string word = in.Word("abstraction mode word", 1200);
    // Word stops at blanks only, so "intern)" arrives with its bracket; cutting there leaves
    // "intern".
    const std::size_t paren = word.find(')');
    if (paren != std::string::npos) word.resize(paren);
    static const char* const modes[] = {"intern",           "extern",           "from_file",
                                        "intern_with_rule", "extern_with_rule", "intern_with_rule_from_reservoir"};
    // The mode is the place in the list plus 3, from 3 for "intern" to 8 for
    // "intern_with_rule_from_reservoir". Reordering the list changes the stored numbers; 0 is left
    // to mean no match.
    for (int m = 0; m < 6; ++m)
      if (word == modes[m]) a.mode = m + 3;
    if (a.mode == 0)
      Fatal(*ctx.log, ExitCode::kEtpNeedsDaily, "FATAL: the modus \"", word, "\" is not supported for abstraction ",
            a.number);
    d.abstractions.push_back(a);
  }

  in.pos = 0;
  while (in.FindElement("SP")) {
    ++element;
    d.reservoirs.push_back(in.Int("reservoir number"));
    d.reservoir_positions.push_back(in.pos);
  }
  // The stored positions of abstractions and reservoirs are offsets into exactly this text.
  d.text = text;
  return d;
}

std::vector<RoutingDescription> ReadRoutingDescriptions(const DescriptionContext& ctx, const std::string& text,
                                                        std::size_t start) {
  DiagnosticLog& log = *ctx.log;
  const char* const eof_first = "FATAL: error reading a routing description from control file! (eof reached).";
  // What a user who put the routing section last needs to know.
  const char* const eof_hint =
      "\n  the routing descriptions end at the first line that names no routing element (TG, OL, SUMTRIB, ZL, AL,"
      " SP); the control file ends before such a line: add an empty line after the last description";
  // First pass: count descriptions and keywords up to the first line without any.
  std::array<int, 6> totals{};
  int descriptions = 0;
  std::size_t pos = start;
  Line line;
  if (pos >= text.size()) Fatal(log, ExitCode::kTimeSeriesRead, eof_first, eof_hint);
  for (;;) {
    if (!NextLine(text, pos, line)) Fatal(log, ExitCode::kTimeSeriesRead, eof_first, eof_hint);
    const bool tg = Has(line.text, "TG");
    // This line closes the section and is not counted. It must exist, since reaching the end of
    // the text before it is fatal.
    if (!tg && !HasElementKeyword(line.text)) break;
    if (tg) ++descriptions;
    for (int k = 0; k < 6; ++k) totals[static_cast<std::size_t>(k)] += CountSubstring(line.text, kKeywords[k]);
  }
  const int OL = totals[0], SUM = totals[1], AMP = totals[2], ZL = totals[3], AL = totals[4], SP = totals[5];
  LogEntry(log, "number inbetween areas (routings)    : ", descriptions);
  // Each SUMTRIB names one subbasin and each '&' one more, but together they share one channel.
  // Two OL and one "SUMTRIB 3&4&5" make 2 + 2 + 1 = 5 tributaries in 3 channels.
  LogEntry(log, "number tributaries  total      (OL)  : ", OL + AMP + SUM);
  LogEntry(log, " - flowing into another at the end   : ", OL);
  LogEntry(log, " - flowing into another at the start : ", AMP + SUM);
  LogEntry(log, "so the total of routingchannels is   : ", OL + SUM);
  LogEntry(log, "number of inflows              (ZL)  : ", ZL);
  LogEntry(log, "number of abstractions         (AL)  : ", AL);
  LogEntry(log, "number reservoirs              (SP)  : ", SP);

  // Second pass, from the same position.
  std::vector<RoutingDescription> result;
  std::size_t upstream_entries = 0;
  // Indexed by subbasin from 1, with entry 0 unused; 0 as a value means not yet described. The
  // indices have passed SubbasinIndex, so they fit.
  std::vector<int> description_of(static_cast<std::size_t>(ctx.subbasin_count) + 1, 0);
  std::vector<int> receiver_of(static_cast<std::size_t>(ctx.subbasin_count) + 1, 0);  // TG code, 0 = none
  std::vector<int> inflow_of(static_cast<std::size_t>(ZL) + 1, 0);                    // description number
  pos = start;
  if (pos >= text.size())
    Fatal(log, ExitCode::kTimeSeriesRead, "FATAL: rerror reading routing description \n2nd run, (1st run: o.k.)");
  NextLine(text, pos, line);
  // The line is read ahead: the inner loop leaves in it the first line it did not take, which is
  // either the TG of the next description or the end of the section.
  while (Has(line.text, "TG")) {
    const int number = static_cast<int>(result.size()) + 1;
    LogEntry(log, "reading routing description ", number);
    std::string assembled;
    for (;;) {
      if (!line.terminated || line.text.size() > kMaxDescriptionLine)
        Fatal(log, ExitCode::kRoutingTooLong, "FATAL: string is too long (max. ", 1200, " chars):\n", line.text);
      // The lines are joined without their breaks, so character positions in messages count
      // through the whole description, not within a line.
      assembled += line.text;
      if (assembled.size() > kMaxDescriptionLength)
        Fatal(log, ExitCode::kRoutingDescription, "FATAL: routing description ", number, " is longer than ",
              static_cast<int>(kMaxDescriptionLength), " characters");
      if (!NextLine(text, pos, line))
        Fatal(log, ExitCode::kTimeSeriesRead,
              "FATAL: unexpected end of control file reached reading routing descriptions", eof_hint);
      if (Has(line.text, "TG") || !HasElementKeyword(line.text)) break;
    }
    result.push_back(ReadOneDescription(ctx, assembled, number, ZL));
    const RoutingDescription& d = result.back();
    // Summed over all descriptions so far and tested after each one, before the finer checks
    // below.
    upstream_entries += d.upstream.size();
    if (upstream_entries > 2 * static_cast<std::size_t>(ctx.subbasin_count))
      Fatal(log, ExitCode::kRoutingDescription, "FATAL: the routing descriptions name more than ",
            2 * ctx.subbasin_count, " tributaries and members (twice the number of subbasins)");
    // Each subbasin has one outlet and one channel store: it is routed by one description
    // and flows into one routing subbasin at most.
    if (description_of[static_cast<std::size_t>(d.tg_index)] != 0)
      Fatal(log, ExitCode::kRoutingDescription, "FATAL: routing descriptions ",
            description_of[static_cast<std::size_t>(d.tg_index)], " and ", number, " are both for TG ", d.tg_code,
            ": a subbasin can have one routing description only");
    description_of[static_cast<std::size_t>(d.tg_index)] = number;
    for (const ChannelElement& c : d.channels) {
      if (c.kind != ChannelKind::kInflow) continue;
      // A reference, so that the assignment below marks the number as used. This also catches an
      // inflow defined twice within one description, where both numbers in the message are equal.
      int& owner = inflow_of[static_cast<std::size_t>(c.code)];
      if (owner != 0)
        Fatal(log, ExitCode::kRoutingDescription, "FATAL: inflow ZL ", c.code, " is defined in routing descriptions ",
              owner, " and ", number, ": every inflow number names one inflow");
      owner = number;
    }
    for (std::size_t k = 0; k < d.upstream.size(); ++k) {
      // Written after each entry, so a repeat within the same description is found too: in TG 7,
      // "OL 3" followed by "SUMTRIB 3&4" stops at the second 3, which already has receiver 7.
      int& receiver = receiver_of[static_cast<std::size_t>(d.upstream[k])];
      if (receiver != 0)
        Fatal(log, ExitCode::kRoutingDescription, "FATAL: routing description ", number, " (TG ", d.tg_code,
              "): subbasin ", d.upstream_codes[k], " already flows into TG ", receiver,
              ": a subbasin can flow into one other only");
      receiver = d.tg_code;
    }
  }
  return result;
}

// Gives for each subbasin index the last subbasin on its way downstream, and 0 for one that no
// description names. With 1 and 2 flowing into 3, and 3 into 5, entries 1, 2, 3 and 5 are all 5,
// while entry 4 is 0. A negative count gives the single unused entry 0.
std::vector<int> OutletOfSubbasins(const std::vector<RoutingDescription>& d, int subbasin_count) {
  const std::size_t n = static_cast<std::size_t>(std::max(subbasin_count, 0)) + 1;
  auto inside = [&](int index) { return index >= 1 && index <= subbasin_count; };
  std::vector<int> receiver(n, 0);
  std::vector<char> routed(n, 0);
  for (const RoutingDescription& r : d) {
    if (!inside(r.tg_index)) continue;
    routed[static_cast<std::size_t>(r.tg_index)] = 1;
    for (int up : r.upstream)
      if (inside(up)) {
        receiver[static_cast<std::size_t>(up)] = r.tg_index;
        // A tributary needs no description of its own to have an outlet; being named as upstream
        // is enough.
        routed[static_cast<std::size_t>(up)] = 1;
      }
  }
  std::vector<int> outlet(n, 0);
  for (int i = 1; i <= subbasin_count; ++i) {
    if (!routed[static_cast<std::size_t>(i)]) continue;
    int at = i;
    // Without a cycle a chain has at most subbasin_count links; the bound keeps a cycle
    // from hanging the search all the same.
    for (int k = 0; k < subbasin_count && receiver[static_cast<std::size_t>(at)] != 0; ++k)
      at = receiver[static_cast<std::size_t>(at)];
    outlet[static_cast<std::size_t>(i)] = at;
  }
  return outlet;
}

// Returns positions in d, from 0, such that a description comes after those of its tributaries.
// With TG 5 fed by 3, TG 3 fed by 1 and 2, and TG 8 alone, the order is 1, 0, 2. Tributaries
// without a description cause no waiting.
std::vector<std::size_t> UpstreamFirstOrder(DiagnosticLog& log, const std::vector<RoutingDescription>& d) {
  const std::size_t n = d.size();
  // Description j waits for every description whose routing subbasin flows into it.
  std::vector<std::vector<std::size_t>> receivers(n);
  std::vector<int> waiting(n, 0);
  for (std::size_t j = 0; j < n; ++j)
    for (int up : d[j].upstream)
      for (std::size_t i = 0; i < n; ++i)
        if (i != j && d[i].tg_index == up) {
          // The two lines go together: one entry here for each unit of waiting, so that the count
          // comes down to exactly 0.
          receivers[i].push_back(j);
          ++waiting[j];
        }
  // With std::greater the smallest position is on top, so among descriptions that are ready the
  // earlier one in the file goes first and the order is reproducible.
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<std::size_t>> ready;
  for (std::size_t j = 0; j < n; ++j)
    if (waiting[j] == 0) ready.push(j);
  std::vector<std::size_t> order;
  while (!ready.empty()) {
    const std::size_t i = ready.top();
    ready.pop();
    order.push_back(i);
    for (std::size_t j : receivers[i])
      if (--waiting[j] == 0) ready.push(j);
  }
  // Descriptions on a cycle wait for each other, never reach 0 and are missing from the order.
  // Those downstream of the cycle keep waiting as well, so the message can name their codes too.
  if (order.size() != n) {
    std::string codes;
    for (std::size_t j = 0; j < n; ++j)
      if (waiting[j] > 0) codes += " " + std::to_string(d[j].tg_code);
    Fatal(log, ExitCode::kRoutingCycle, "FATAL: the routing descriptions form a cycle: the water of subbasins", codes,
          " would flow back into itself. Each subbasin may only drain downstream.");
  }
  return order;
}
