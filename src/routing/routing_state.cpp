// The routing model's section of the storage-content file: the channel storages and
// sub-channel states at the end of a run, read back at the start of a warm run in
// place of what the initialization routing computed.
#include <cmath>
#include <string>

#include "framework/open_failure.h"
#include "framework/fatal.h"
#include "framework/storage_content_file.h"
#include "routing/abfluss.h"
#include "routing/routing_limits.h"
#include "routing/routingclass.h"

namespace {
constexpr const char* kSection = "routing_model";

// The storage elements 1..E of a slot, ten to a line.
void WriteElements(StorageSectionWriter& w, const std::vector<double>& e) {
  for (std::size_t k = 1; k < e.size(); ++k) w.Value(e[k], k % 10 == 0 || k + 1 == e.size() ? " \n" : " ");
  if (e.size() <= 1) w.Text("\n");
}
}  // namespace

void routingclass::WriteChannelState(StorageSectionWriter& w, int label, const Channel& c) const {
  for (std::size_t s = 1; s < c.sub.size(); ++s) {
    const SubChannelState& st = c.sub[s];
    for (int k = 1; k <= K_; ++k) w.Value(st.outflow[k]);
    w.Text(" (wqtab[local tributary " + std::to_string(label) + "].Qaus[subchannel " + std::to_string(s) + "][1.." +
           std::to_string(K_) + "])\n");
    // The element the last translation filled belongs to the state as well: without it
    // the first step of a warm run would fill a different gap. The flood plain's part of
    // the outflows ends the line (a file without it splits Qaus by qvzuq).
    w.Value(st.previous_share);
    w.Integer(st.last_filled, "");
    for (int k = 1; k <= K_; ++k) {
      w.Text(" ");
      w.Value(st.flood_outflow[k], "");
    }
    w.Text(" (wqtab[local tributary " + std::to_string(label) + "].qvzuq[subchannel " + std::to_string(s) +
           "], last filled element and flood-plain part of Qaus[1.." + std::to_string(K_) + "])\n");
  }
}

void routingclass::ReadChannelState(StorageSectionReader& r, Channel& c) {
  const int G = K_ + c.table.max_delay;
  for (std::size_t s = 1; s < c.sub.size(); ++s) {
    SubChannelState& st = c.sub[s];
    // An outflow is water leaving a store: never negative.
    for (int k = 1; k <= K_; ++k) {
      st.outflow[k] = r.Amount("a sub-channel outflow");
      if (!std::isfinite(st.outflow[k]))
        Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error reading a sub-channel outflow in file ", r.Path(),
              " (line ", r.LineNumber(), ")");
    }
    r.SkipRestOfLine();
    st.previous_share = r.Number("a flood-plain share");
    if (!(st.previous_share >= 0 && st.previous_share <= 1))
      Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error reading a flood-plain share in file ", r.Path(),
            " (line ", r.LineNumber(), ")");
    // A file without the last filled element keeps the one of the set-up.
    if (r.NumberFollowsOnLine()) {
      const int last = r.Integer("the last filled element");
      // The element lies within the sub-channel's own segment of the storage elements.
      const int base = static_cast<int>(s - 1) * G;
      if (last < base || last > base + G)
        Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error reading the last filled element in file ", r.Path(),
              " (line ", r.LineNumber(), ")");
      st.last_filled = last;
    }
    // The flood plain's part of each outflow; a file of an earlier layout has none, and
    // its outflows part as its retention parted them, by the share of the step before.
    const bool parts = r.NumberFollowsOnLine();
    for (int k = 1; k <= K_; ++k) {
      const double f = parts ? r.Amount("a flood-plain outflow") : st.previous_share * st.outflow[k];
      if (!std::isfinite(f))
        Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error reading a flood-plain outflow in file ", r.Path(),
              " (line ", r.LineNumber(), ")");
      st.flood_outflow[k] = f;
    }
    r.SkipRestOfLine();
  }
}

void routingclass::WriteStorageContent(StorageSectionWriter& w) const {
  w.Text(std::to_string(tg_code_) + " (routing subbasin with tributaries");
  const int C = static_cast<int>(channels_.size()) - 1;
  for (int i = 1; i <= C; ++i)
    if (channels_[static_cast<std::size_t>(i)].kind == ChannelKind::kTributary)
      w.Text(" " + std::to_string(channels_[static_cast<std::size_t>(i)].code));
  w.Text("\n");
  const auto slot_lines = [&](int slot, const char* what) {
    w.Text("0 " + std::to_string(slot) + " (tracer/flow index and " + what + ")\n");
    WriteElements(w, flows_->storage[static_cast<std::size_t>(slot)]);
  };
  for (int i = 1; i <= C; ++i) {
    const Channel& c = channels_[static_cast<std::size_t>(i)];
    if (c.kind == ChannelKind::kInflow) continue;
    for (int m : c.member_slots) {
      slot_lines(m, "tributary subbasin");
      WriteChannelState(w, i, c);
    }
    slot_lines(c.slot, "tributary subbasin");
    WriteChannelState(w, i, c);
  }
  for (int i = 1; i <= C; ++i) {
    const Channel& c = channels_[static_cast<std::size_t>(i)];
    if (c.kind != ChannelKind::kInflow) continue;
    // The inflow channel's own sub-channel values, so that its retention continues.
    slot_lines(c.slot, "external inflow");
    WriteChannelState(w, i, c);
  }
  // Each reservoir's volume (and no substance concentration: none is transported).
  w.Text(std::to_string(reservoirs_.size()) + " (number of reservoirs)\n");
  for (std::size_t r = 0; r < reservoirs_.size(); ++r) {
    w.Value(reservoirs_[r]->Volume());
    w.Text(" (reservoir " + std::to_string(r + 1) + ")\n");
  }
  w.Text("\n\n");
}

void routingclass::ReadStorageContent(StorageSectionReader& r) {
  const auto refuse = [&](const char* what) {
    Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error reading ", what, " in file ", r.Path(), " (line ",
          r.LineNumber(), ")");
  };
  if (r.Integer("the routing subbasin code") != tg_code_) refuse("subbasin code");
  r.SkipRestOfLine();
  const auto slot_lines = [&](int slot) {
    if (r.Integer("a tracer code") != 0) refuse("tracer code");
    if (r.Integer("a tributary index") != slot) refuse("tributary index");
    r.SkipRestOfLine();
    std::vector<double>& e = flows_->storage[static_cast<std::size_t>(slot)];
    for (std::size_t k = 1; k < e.size(); ++k) {
      e[k] = r.Amount("a storage element");
      if (!std::isfinite(e[k])) refuse("storage element");
    }
    r.SkipRestOfLine();
  };
  const int C = static_cast<int>(channels_.size()) - 1;
  for (int i = 1; i <= C; ++i) {
    Channel& c = channels_[static_cast<std::size_t>(i)];
    if (c.kind == ChannelKind::kInflow) continue;
    for (int m : c.member_slots) {
      slot_lines(m);
      ReadChannelState(r, c);
    }
    slot_lines(c.slot);
    ReadChannelState(r, c);
  }
  for (int i = 1, j = 0; i <= C; ++i) {
    Channel& c = channels_[static_cast<std::size_t>(i)];
    if (c.kind != ChannelKind::kInflow) continue;
    ++j;
    slot_lines(c.slot);
    // The inflow channel's own sub-channel values are labelled with its channel number. A
    // file without them carries, in their place, the values of the j-th channel of the
    // description, labelled j: they go back into that channel, and the inflow channel
    // keeps the state of the set-up.
    if (r.NextLineHas("[local tributary " + std::to_string(i) + "]"))
      ReadChannelState(r, c);
    else if (j <= C && r.NextLineHas("[local tributary " + std::to_string(j) + "]"))
      ReadChannelState(r, channels_[static_cast<std::size_t>(j)]);
  }
  if (r.Integer("the number of reservoirs") != static_cast<int>(reservoirs_.size())) refuse("reservoir code");
  r.SkipRestOfLine();
  for (const auto& sp : reservoirs_) {
    const double V = r.Amount("a reservoir volume", kMaxVolume);
    if (!(V >= 0) || !std::isfinite(V)) refuse("reservoir volume");
    r.SkipRestOfLine();
    // A lake's ponds follow the restored volume, so the next step takes it back from them.
    sp->RestoreVolume(V);
  }
}

void abflussmodellklasse::ReadStorageContent(const std::string& file, int mode) {
  storage_file_ = file;
  start_mode_ = mode;
  StorageContentFile rules{file, mode};
  if (!rules.Named() || !rules.RoutingReadsItsSection()) return;
  std::string path = file;
  PrefixPath(run_.input_directory, path);
  StorageSectionReader r(log_, path, kSection);
  if (!r.Open())
    Fatal(log_, ExitCode::kStorageFileOpen, "FATAL: error opening storage content file ", path, OpenFailureText(path));
  if (!r.FindSection())
    Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error looking for the section ", kSection, " in ", path);
  for (const auto& d : descriptions_)
    if (d->Prepared()) d->ReadStorageContent(r);
}

void abflussmodellklasse::WriteStorageContent() {
  // Channels that were never set up have no state to save.
  for (const auto& d : descriptions_)
    if (!d->Prepared()) return;
  const bool named = !storage_file_.empty();
  std::string path = named ? storage_file_ : StorageContentFile::kDefaultName;
  PrefixPath(run_.output_directory, path);
  StorageSectionWriter w(path);
  if (w.IsOpen()) {
    w.Text("[routing_model]\n");
    for (const auto& d : descriptions_) d->WriteStorageContent(w);
    w.Text("\n");
  }
  if (w.Close()) return;
  if (named)
    LogEntry(log_, "ERROR: couldn\xB4t open file \"", path,
             "\" \n(model version doesn\xB4t support this feature or write access error)", w.Refusal());
  else
    LogEntry(log_, "ERROR: couldn\xB4t open file ", path,
             " \n(no filename was given or model version \ndoesn\xB4t support this feature or the current user has no "
             "write access)",
             w.Refusal());
}
