// Fuzzes the number reader of ASCII grids against the C library: every number and
// word it reads must match what fscanf("%lf") and fscanf("%*s") read from the same
// text, up to the first failure or the first number where this C library strays from
// the C standard (below); and a reader with a buffer just above the longest
// token must read exactly what a reader holding the whole text reads (refills at any
// point of a token change nothing). Byte 0 moves the small buffer's size, the bits of
// byte 1 choose number (0) or word (1) reads, the rest is the text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/grid_files.h"

namespace {
struct Item {
  bool ok;
  double value;
  bool comparable = true;  // false: the comparison with fscanf ends here
};

// The reader follows the C standard where this C library does not: it takes "1e+" as 1
// (the standard: a matching failure), "nan(" as nan, "0x.p1" as 0. Numbers whose text
// has an exponent sign, hex digits or the words inf and nan are left to the other checks.
bool StandardAndLibraryAgree(const std::string& token) {
  for (char c : token)
    if (std::strchr("eEpPxXnNiI(", c)) return false;
  return true;
}

bool SameValue(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<Item> ReadAll(const std::string& text, std::size_t buffer, unsigned ops) {
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!f) std::abort();
  std::vector<Item> items;
  {
    AsciiNumberReader r(f, buffer);
    for (unsigned k = 0; k < 4096; ++k) {
      Item it{false, 0};
      if ((ops >> (k % 8)) & 1u) {
        it.ok = r.SkipWord();
      } else {
        it.ok = r.Next(it.value);
      }
      items.push_back(it);
      if (!it.ok) break;
    }
  }
  std::fclose(f);
  return items;
}

std::vector<Item> ScanfAll(const std::string& text, unsigned ops) {
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!f) std::abort();
  std::vector<Item> items;
  for (unsigned k = 0; k < 4096; ++k) {
    Item it{false, 0};
    if ((ops >> (k % 8)) & 1u) {
      it.ok = std::fscanf(f, "%*s") != EOF;
    } else {
      const long before = std::ftell(f);
      it.ok = std::fscanf(f, "%lf", &it.value) == 1;
      const long after = std::ftell(f);
      if (before >= 0 && after >= before)
        it.comparable = StandardAndLibraryAgree(
            text.substr(static_cast<std::size_t>(before), static_cast<std::size_t>(after - before)));
      if (!it.comparable) {
        items.push_back(it);
        break;
      }
    }
    items.push_back(it);
    if (!it.ok) break;
  }
  std::fclose(f);
  return items;
}

void Compare(const std::vector<Item>& a, const std::vector<Item>& b) {
  for (std::size_t k = 0; k < a.size() || k < b.size(); ++k) {
    if (k >= a.size() || k >= b.size()) std::abort();
    if (!a[k].comparable || !b[k].comparable) return;
    if (a[k].ok != b[k].ok || (a[k].ok && !SameValue(a[k].value, b[k].value))) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (text.empty()) return 0;
  const unsigned ops = data[1];
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = std::strchr(" \t\n\r\v\f", c) && c != '\0' ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  const std::vector<Item> whole = ReadAll(text, text.size() + 1, ops);
  Compare(whole, ScanfAll(text, ops));
  Compare(whole, ReadAll(text, longest + 1 + data[0] % 8, ops));
  return 0;
}
