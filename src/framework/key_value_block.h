#pragma once
// The "key = value;" reader of the control file's blocks: the parameter tables (pairs
// between braces, searched from the first "{" on, whole key names), the
// [special_output] entities (the whole text, keys found anywhere in it) and the entity
// blocks of the regional superposition (keys read one after the other, each "=" right
// after its key and each value closed by its ";"). Free text between the pairs is
// ignored; "=" and ";" cannot stand inside a value.
#include <cstddef>
#include <string>
#include <vector>

class KeyValueBlock {
 public:
  // block: the joined lines of one entry; keys are searched from its first "{" on
  // (the whole text when it has none).
  enum class Scope { kFromBrace, kWholeText };
  // A key as a whole key name ("ksat" is not found inside "ksat_topmodel"), or as any
  // occurrence of its text ("ID" is found inside "myID").
  enum class KeyMatch { kWholeName, kAnyText };
  // A ";" between the key and its "=": the value runs from the "=" to the end of the
  // text, or the value is empty.
  enum class EarlySemicolon { kValueToEnd, kEmptyValue };
  // The "=" of a key: the first one anywhere after it, or only after blanks (a word
  // between the key and its "=" is a key without "=").
  enum class Equals { kAnywhereAfter, kAfterBlanks };
  // A value without a ";" after its "=": it runs to the end of the text, or it is no
  // value (kNoSemicolon).
  enum class ClosingSemicolon { kOptional, kRequired };
  // The value as it stands, or with the blanks around it removed.
  enum class Blanks { kKept, kTrimmed };
  struct Rules {
    Scope scope = Scope::kFromBrace;
    KeyMatch key = KeyMatch::kWholeName;
    EarlySemicolon early_semicolon = EarlySemicolon::kValueToEnd;
    Equals equals = Equals::kAnywhereAfter;
    ClosingSemicolon closing = ClosingSemicolon::kOptional;
    Blanks blanks = Blanks::kKept;
  };
  // The rules of the [special_output] entities (the defaults are the parameter tables').
  static Rules SpecialOutputRules() {
    return Rules{Scope::kWholeText, KeyMatch::kAnyText, EarlySemicolon::kEmptyValue};
  }
  // The rules of a superposition entity block, read in order with ValueAfter.
  static Rules SuperpositionRules() {
    return Rules{Scope::kWholeText,    KeyMatch::kAnyText,          EarlySemicolon::kValueToEnd,
                 Equals::kAfterBlanks, ClosingSemicolon::kRequired, Blanks::kTrimmed};
  }

  explicit KeyValueBlock(const std::string& block, Scope scope = Scope::kFromBrace);
  KeyValueBlock(const std::string& block, const Rules& rules);

  // The searched text (from the first "{" on) and whether the block had a "{".
  const std::string& BlockText() const { return text_; }
  bool HasBrace() const { return has_brace_; }

  enum class Lookup { kMissing, kFound, kNoEquals, kNoSemicolon };
  // The value of the first (or last) occurrence of the key, matched by the rules. The
  // value runs from the first "=" after the occurrence to the first ";" after it (to
  // the end of the text when there is none; an early ";" as the rules say).
  Lookup Value(const std::string& key, std::string& value, bool last_occurrence = false) const;
  // Keys read in order: the first occurrence of the key at or after `pos` (a position of
  // BlockText()); a value found moves pos past its ";" (or to the end of the text).
  Lookup ValueAfter(const std::string& key, std::size_t& pos, std::string& value) const;
  bool Has(const std::string& key) const { return Find(key, false) != std::string::npos; }

 private:
  std::size_t Find(const std::string& key, bool last, std::size_t from = 0) const;
  Lookup ValueAt(std::size_t at, const std::string& key, std::string& value, std::size_t& end) const;
  bool WholeKeyAt(std::size_t pos, std::size_t length) const;

  std::string text_;
  bool has_brace_ = false;
  Rules rules_;
};

// The value's items: split at blanks, tabs, line ends, "," and ";" (one separator
// set for counting and for reading, so a list may span several lines).
std::vector<std::string> ListItems(const std::string& value);
// A whole item as a finite number or as an integer; false when any character is
// left over or the number does not fit.
bool ItemAsNumber(const std::string& item, double& v);
bool ItemAsInteger(const std::string& item, int& v);
// Scalar conversions of a value: leading white space skipped, reading stops at the
// first character that cannot continue the number, 0 when nothing can be read.
// false for a number that is not finite or does not fit.
bool LeadingNumber(const std::string& value, double& v);
bool LeadingInteger(const std::string& value, int& v);

// A value of a block that cannot be read. The reader of an entry catches it and
// reports the entry with its general message ("... some values could not be read").
struct BlockFailure {};

// The one reader of "key = value;" blocks (land-use, soil and multilayer entries, and
// every block section): typed values, defaults for missing keys, lists. Every failure
// (a key without "=", a value that is not a number, a short list) throws BlockFailure.
class BlockReader {
 public:
  explicit BlockReader(const KeyValueBlock& block) : block_(block) {}

  // The value text of the key's first (or last) occurrence; false when the key is missing.
  bool Find(const std::string& key, std::string& value, bool last_occurrence = false) const;
  // A required number, a number with a default (found tells whether the key was there).
  double Number(const std::string& key) const;
  double NumberOr(const std::string& key, double fallback, bool* found = nullptr) const;
  int IntegerOr(const std::string& key, int fallback) const;
  // count numbers into elements 1..count, element 0 = element count.
  void FixPointValues(const std::string& key, std::vector<double>& list, int count) const;
  // The same, or count + 1 times the fallback when the key is missing.
  void FixPointValuesOr(const std::string& key, std::vector<double>& list, int count, double fallback) const;
  // A list of days: element 0 = element count - 366; at least one day; false when missing.
  bool Days(const std::string& key, std::vector<int>& days) const;
  // Leading-number conversions of a value text.
  static double AsNumber(const std::string& value);
  static int AsInteger(const std::string& value);

 private:
  const KeyValueBlock& block_;
};
