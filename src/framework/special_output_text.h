#pragma once
// The keyword syntax of [special_output] blocks: "key = value;" pairs found by plain
// substring search, brace-delimited entities, and the nesting rule that ends a block.
#include <string>
#include <vector>

namespace special_output_text {

enum class Occurrence { first, last };

// The value text of key: after the first '=' following the key, up to the next ';'
// after the key (or the end of the text). False when the key or its '=' is absent.
bool FindValue(const std::string& text, const std::string& key, Occurrence which, std::string& value);

// The first white-space delimited word of a value text (empty when there is none).
std::string FirstWord(const std::string& value);

// A list value split at tab, blank, ';' and ','; empty tokens are dropped. Each token
// must be a whole number (reals for coordinates, integers for levels); false names the
// first token that is not.
bool ParseReals(const std::string& value, std::vector<double>& out, std::string& bad_token);
bool ParseIntegers(const std::string& value, std::vector<int>& out, std::string& bad_token);

// Nesting depth of a block after one more line: +1 when the line holds '{', -1 when it
// holds '}', at most once each.
int DepthAfterLine(int depth, const std::string& line);

// Cuts the next entity text from rest while rest still holds "entity": from the first
// '{' of rest up to and including the first '}' after it; rest becomes what follows the
// first '}' of rest. Returns false when rest holds no "entity"; sets broken when it
// does but has no '{' with a '}' after it.
bool NextEntity(std::string& rest, std::string& entity, bool& broken);

}  // namespace special_output_text
