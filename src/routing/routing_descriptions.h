#pragma once
// The block of routing descriptions of [routing_model]: the lines of each description,
// their keywords and the elements they define, and the routing topology. Keywords are
// plain, case-sensitive substrings; a value is the number (or word) after the next "=".
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "framework/diagnostic_log.h"
#include "framework/zones.h"
#include "routing/routing_limits.h"

enum class ChannelKind { kTributary, kSumTributary, kInflow };  // OL, SUMTRIB, ZL
enum class InflowMode : int { kNone = 0, kConstant = 1, kIntern = 3, kExtern = 4 };

constexpr int kMaxSumMembers = 9;
constexpr std::size_t kMaxDescriptionLength = 12000;
constexpr std::size_t kMaxDescriptionLine = 1199;
constexpr std::size_t kMaxModeWord = 19;
constexpr std::size_t kMaxInflowFile = 299;

struct ChannelElement {
  ChannelKind kind = ChannelKind::kTributary;
  int code = 0;              // tributary code, SUMTRIB code, or inflow number
  std::vector<int> members;  // SUMTRIB member codes
  int slot = 0;              // flow slot: subbasin index, or subbasins + inflow number
  std::vector<int> member_slots;
  double values[10] = {};  // as read; defaults are applied with the channel
  InflowMode mode = InflowMode::kNone;
  std::string inflow_file;
  int start_row = 0;
  int column = 0;
  double constant = 0;
};

// Abstractions and reservoirs are read only as far as their number and kind.
struct AbstractionElement {
  int number = 0;            // also the internal inflow it feeds, for the internal kinds
  int mode = 0;              // 3..8
  std::size_t position = 0;  // in the description text, after the number
  bool IsInternal() const { return mode == 3 || mode == 6 || mode == 8; }
};

struct RoutingDescription {
  int number = 0;  // 1.. in reading order
  int tg_code = 0;
  int tg_index = 0;
  double area = 0;  // km2
  double area_factor = 0;
  // Keyword counts of the text: OL, SUMTRIB, '&', ZL, AL, SP.
  std::array<int, 6> counts{};
  std::vector<ChannelElement> channels;  // OL, then SUMTRIB, then ZL
  std::vector<AbstractionElement> abstractions;
  std::vector<int> reservoirs;                   // reservoir numbers
  std::vector<std::size_t> reservoir_positions;  // after each number in the text
  std::string text;                              // the description's lines joined
  std::vector<int> upstream;                     // subbasin indices of the tributaries and members
  std::vector<int> upstream_codes;               // their codes
};

// Counts the occurrences of pattern in text, overlapping ones included.
int CountSubstring(const std::string& text, const std::string& pattern);

struct DescriptionContext {
  DiagnosticLog* log = nullptr;
  const ZoneCodeMap* code_map = nullptr;
  int subbasin_count = 0;
  int highest_code = 0;
  std::string module_name;
};

// Reads the block that starts at `start` of the control-file text: the first pass counts
// and logs the keywords, the second assembles and reads every description.
std::vector<RoutingDescription> ReadRoutingDescriptions(const DescriptionContext& ctx, const std::string& text,
                                                        std::size_t start);

// Reads one assembled description text (its number given); total_inflows bounds the
// inflow numbers.
RoutingDescription ReadOneDescription(const DescriptionContext& ctx, const std::string& text, int number,
                                      int total_inflows);

// Per subbasin index 0..subbasin_count the index of the routing subbasin whose outlet its
// water leaves the network at (the end of its chain of receivers), 0 for a subbasin that
// no description routes or takes as a tributary or member. The descriptions must form
// no cycle (UpstreamFirstOrder).
std::vector<int> OutletOfSubbasins(const std::vector<RoutingDescription>& d, int subbasin_count);

// Upstream-first order of the descriptions (indices into the vector, file order where
// the topology leaves the choice); a cycle is a FATAL message and code 83.
std::vector<std::size_t> UpstreamFirstOrder(DiagnosticLog& log, const std::vector<RoutingDescription>& d);
