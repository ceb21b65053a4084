// Load and save against reading and writing the same bytes with plain streams, on synthetic
// mods of 100 KB to 100 MB. Prints time per MB, the ratio to the baseline and peak memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "caps/file_io.h"
#include "caps/file_stamp.h"
#include "caps/load_caps.h"
#include "caps/save_caps.h"
#include "caps/memory_fields.h"
#include "caps/tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSizes[] = {100 << 10, 1 << 20, 10 << 20, 100 << 20};

// Memory-backed by default, so the figures compare the work of the code, not the disk;
// MUSTERLY_BENCH_DIR picks another place. Removed with the generated mods at exit.
const fs::path& BenchRoot() {
  static const caps::testing::ScratchFolder root("musterly-bench", std::getenv("MUSTERLY_BENCH_DIR"));
  return root.path();
}

// Writes generated text to a file in chunks, so making a 100 MB mod does not count towards
// the process's peak memory.
class ChunkedFile {
 public:
  explicit ChunkedFile(const fs::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  ~ChunkedFile() { out_ << chunk_; }
  ChunkedFile& operator<<(const std::string& text) {
    chunk_ += text;
    written_ += static_cast<std::int64_t>(text.size());
    if (chunk_.size() > (1 << 20)) {
      out_ << chunk_;
      chunk_.clear();
    }
    return *this;
  }
  std::int64_t written() const { return written_; }

 private:
  std::ofstream out_;
  std::string chunk_;
  std::int64_t written_ = 0;
};

void WriteBlock(ChunkedFile& out, int first) {
  out << "\t\t<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n";
  for (int players = 1; players <= 8; ++players) {
    out << "\t\t\t" + std::to_string(players) + ", " + std::to_string(first - players) + ",\r\n";
  }
  out << "\t\t</Land_Skirmish_Unit_Cap_By_Player_Count>\r\n";
}

// A factions file of about `size` bytes: the named factions with skirmish blocks, then as many
// other factions as fit, each with its own space cap and a few ordinary lines.
void WriteFactionsFile(const fs::path& path, std::int64_t size, bool expansion) {
  ChunkedFile out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Factions>\r\n";
  const int named = expansion ? 1 : 2;
  for (int i = 0; i < named; ++i) {
    out << "\t<Faction Name=\"Named" + std::to_string(i) + "\">\r\n";
    out << "\t\t<Space_Tactical_Unit_Cap>" + std::to_string(40 + i) + "</Space_Tactical_Unit_Cap>\r\n";
    WriteBlock(out, 30);
    out << "\t</Faction>\r\n";
  }
  for (int i = 0; out.written() < size - 20; ++i) {
    out << "\t<Faction Name=\"Minor_" + std::to_string(i) + "\">\r\n";
    out << "\t\t<Is_Playable>No</Is_Playable>\r\n";
    out << "\t\t<Home_Planet>World_" + std::to_string(i % 977) + "</Home_Planet>\r\n";
    out << "\t\t<Big_Color>" + std::to_string(i % 256) + ", 90, 120, 255</Big_Color>\r\n";
    out << "\t\t<Space_Tactical_Unit_Cap>25</Space_Tactical_Unit_Cap>\r\n";
    out << "\t\t<!-- tuning notes for this faction go here -->\r\n";
    // The many ordinary properties a faction entry carries.
    for (int property = 0; property < 24; ++property) {
      out << "\t\t<Property_" + std::to_string(property) + ">" + std::to_string((i + property) % 500) +
                 ".25, " + std::to_string(property * 3) + "</Property_" + std::to_string(property) + ">\r\n";
    }
    out << "\t</Faction>\r\n";
  }
  out << "</Factions>\r\n";
}

void WriteConstantsFile(const fs::path& path, std::int64_t size) {
  ChunkedFile out(path);
  out << "<?xml version=\"1.0\"?>\r\n<GameConstants>\r\n";
  out << "\t<Max_Ground_Forces_On_Planet>12</Max_Ground_Forces_On_Planet>\r\n";
  for (int i = 0; out.written() < size - 20; ++i) {
    out << "\t<Tuning_Value_" + std::to_string(i) + ">" + std::to_string(i * 7 % 1000) + ".5</Tuning_Value_" +
               std::to_string(i) + ">\r\n";
  }
  out << "</GameConstants>\r\n";
}

struct Mod {
  fs::path folder;
  fs::path files[3];
};

// A mod of about `total` bytes in `folder`.
Mod WriteMod(const fs::path& folder, std::int64_t total) {
  Mod mod;
  mod.folder = folder;
  const fs::path xml = mod.folder / "data" / "xml";
  fs::create_directories(xml);
  mod.files[0] = xml / caps::kConstantsFileName;
  mod.files[1] = xml / caps::kFactionsFileName;
  mod.files[2] = xml / caps::kExpansionFileName;
  WriteConstantsFile(mod.files[0], total / 5);
  WriteFactionsFile(mod.files[1], total / 2, false);
  WriteFactionsFile(mod.files[2], total - total / 5 - total / 2, true);
  return mod;
}

const Mod& ModOfSize(std::int64_t total) {
  static std::map<std::int64_t, Mod> made;
  auto found = made.find(total);
  if (found != made.end()) return found->second;
  return made.emplace(total, WriteMod(BenchRoot() / std::to_string(total), total)).first->second;
}

std::int64_t ModBytes(const Mod& mod) {
  std::int64_t total = 0;
  for (const auto& file : mod.files) total += static_cast<std::int64_t>(fs::file_size(file));
  return total;
}

void BM_Load(benchmark::State& state) {
  const Mod& mod = ModOfSize(state.range(0));
  caps::CapState caps_state;
  caps::MemoryFields fields;
  for (auto _ : state) {
    caps::LoadCaps(caps_state, fields, mod.folder);
    if (!caps_state.Loaded) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(state.iterations() * ModBytes(mod));
}

void BM_Save(benchmark::State& state) {
  const Mod& mod = ModOfSize(state.range(0));
  caps::CapState caps_state;
  caps::MemoryFields fields;
  caps::LoadCaps(caps_state, fields, mod.folder);
  int round = 0;
  for (auto _ : state) {
    // Values change length every round, so every save really rewrites its lines.
    const std::string value = (++round % 2) ? "1234" : "56";
    for (caps::CapField field : caps::kAllCapFields) fields[field] = value;
    if (caps::SaveCaps(caps_state, fields).kind != caps::Outcome::Kind::kSaved) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * ModBytes(mod));
}

// A save of the planetary cap alone: gameconstants.xml is written, both factions files are left
// as they are (their time stamps are checked once at the end).
void BM_SavePlanet(benchmark::State& state) {
  const Mod& mod = ModOfSize(state.range(0));
  caps::CapState caps_state;
  caps::MemoryFields fields;
  caps::LoadCaps(caps_state, fields, mod.folder);
  for (caps::CapField field : caps::kAllCapFields) fields.enabled[static_cast<std::size_t>(field)] = false;
  fields.enabled[static_cast<std::size_t>(caps::CapField::kPlanetCap)] = true;
  const fs::file_time_type factions_time = fs::last_write_time(mod.files[1]);
  const fs::file_time_type expansion_time = fs::last_write_time(mod.files[2]);
  int round = 0;
  for (auto _ : state) {
    fields[caps::CapField::kPlanetCap] = (++round % 2) ? "1234" : "56";
    if (caps::SaveCaps(caps_state, fields).kind != caps::Outcome::Kind::kSaved) state.SkipWithError("save failed");
  }
  if (fs::last_write_time(mod.files[1]) != factions_time || fs::last_write_time(mod.files[2]) != expansion_time) {
    state.SkipWithError("a factions file was written");
  }
  state.SetBytesProcessed(state.iterations() * ModBytes(mod));
}

// The save's check that no other program changed the files: hashing them as they are read again
// (what the save does), against comparing them with a kept copy of what was last written (the
// other way, which would hold every file twice in memory).
void BM_CheckByHash(benchmark::State& state) {
  const Mod& mod = ModOfSize(state.range(0));
  for (auto _ : state) {
    for (const auto& file : mod.files) benchmark::DoNotOptimize(caps::StampOnDisk(file));
  }
  state.SetBytesProcessed(state.iterations() * ModBytes(mod));
}

void BM_CheckByBytes(benchmark::State& state) {
  const Mod& mod = ModOfSize(state.range(0));
  std::vector<caps::FileBytes> kept;
  for (const auto& file : mod.files) kept.push_back(caps::ReadFileBytes(file));
  for (auto _ : state) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      benchmark::DoNotOptimize(caps::ReadFileBytes(mod.files[i]).view() == kept[i].view());
    }
  }
  state.SetBytesProcessed(state.iterations() * ModBytes(mod));
}

// Reading and writing the same three files' bytes with plain streams.
void BM_Baseline(benchmark::State& state) {
  const Mod& mod = ModOfSize(state.range(0));
  for (auto _ : state) {
    for (const auto& file : mod.files) {
      std::string bytes;
      {
        std::ifstream in(file, std::ios::binary);
        bytes.resize(static_cast<std::size_t>(fs::file_size(file)));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * ModBytes(mod));
}

void Sizes(benchmark::internal::Benchmark* bench) {
  for (std::int64_t size : kSizes) bench->Arg(size);
  bench->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(9)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Load)->Apply(Sizes);
BENCHMARK(BM_Save)->Apply(Sizes);
BENCHMARK(BM_Baseline)->Apply(Sizes);
BENCHMARK(BM_CheckByHash)->Apply(Sizes);
BENCHMARK(BM_SavePlanet)->Apply(Sizes);

// Collects the medians so the summary can set them side by side.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      const std::int64_t size = std::stoll(name.substr(slash + 1));
      medians[name.substr(0, slash)][size] = run.GetAdjustedRealTime();  // in ms
    }
  }
  std::map<std::string, std::map<std::int64_t, double>> medians;
};

// Awkward mods whose memory is measured apart: a load and a save of each, in a fresh process.
// `in_place`: every data file gets a second name (a hard link), so the save rewrites it in
// place, keeping its old bytes in memory to put back on a failure.
struct Shape {
  const char* name;
  void (*write)(const fs::path& xml);
  bool in_place = false;
};

const std::string kBlock =
    "\t<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n\t\t1, 31,\r\n\t\t2, 32,\r\n\t\t3, 33,\r\n"
    "\t</Land_Skirmish_Unit_Cap_By_Player_Count>\r\n";
std::string SpaceCap(int value) {
  return "\t<Space_Tactical_Unit_Cap>" + std::to_string(value) + "</Space_Tactical_Unit_Cap>\r\n";
}
const std::string kConstants =
    "<?xml version=\"1.0\"?>\r\n<Constants>\r\n\t<Max_Ground_Forces_On_Planet>10</Max_Ground_Forces_On_Planet>\r\n";
const std::string kFactions = "<Factions>\r\n" + SpaceCap(20) + kBlock + SpaceCap(21) + kBlock + SpaceCap(22);
const std::string kExpansion = "<Factions>\r\n" + SpaceCap(23) + kBlock + SpaceCap(24);

void OtherFactions(ChunkedFile& out, int count) {
  for (int i = 0; i < count; ++i)
    out << "\t<Faction Name=\"F" + std::to_string(i) + "\">\r\n" + SpaceCap(25) + "\t</Faction>\r\n";
}

// Other factions' cap lines as short as they come, with LF breaks, which become CR LF: every
// byte of the mod is in a line the save changes.
void ShortestOthers(const fs::path& xml) {
  ChunkedFile(xml / caps::kConstantsFileName) << kConstants + "</Constants>\r\n";
  ChunkedFile factions(xml / caps::kFactionsFileName);
  factions << kFactions;
  for (int i = 0; i < 2'000'000; ++i)
    factions << "<Space_Tactical_Unit_Cap>" + std::to_string(i % 10) + "</Space_Tactical_Unit_Cap>\n";
  ChunkedFile(xml / caps::kExpansionFileName) << kExpansion + "</Factions>\r\n";
}

// A gameconstants.xml of 100 MB on one line, its cap at the start, no comma anywhere: the line
// the save changes is the whole file.
void ConstantsOnOneLine(const fs::path& xml) {
  ChunkedFile constants(xml / caps::kConstantsFileName);
  constants << "<?xml version=\"1.0\"?><Constants><Max_Ground_Forces_On_Planet>10</Max_Ground_Forces_On_Planet>";
  while (constants.written() < (100 << 20)) constants << "<Tuning_Value>5</Tuning_Value>";
  constants << "</Constants>\r\n";
  ChunkedFile(xml / caps::kFactionsFileName) << kFactions + "</Factions>\r\n";
  ChunkedFile(xml / caps::kExpansionFileName) << kExpansion + "</Factions>\r\n";
}

// A load of 80,000 other factions whose caps hold distinct texts that are no numbers (arg 1) or
// numbers (arg 0): the others field's note counts the distinct ones, which must stay linear.
void BM_LoadDistinctOthers(benchmark::State& state) {
  const bool texts = state.range(0) != 0;
  const fs::path mod = BenchRoot() / (texts ? "distinct-texts" : "distinct-numbers");
  const fs::path xml = mod / "data" / "xml";
  fs::create_directories(xml);
  ChunkedFile(xml / caps::kConstantsFileName) << kConstants + "</Constants>\r\n";
  {
    ChunkedFile factions(xml / caps::kFactionsFileName);
    factions << kFactions;
    for (int i = 0; i < 80'000; ++i) {
      factions << std::string("\t<Space_Tactical_Unit_Cap>") + (texts ? "v" : "") + std::to_string(i) +
                      "</Space_Tactical_Unit_Cap>\r\n";
    }
    factions << "</Factions>\r\n";
  }
  ChunkedFile(xml / caps::kExpansionFileName) << kExpansion + "</Factions>\r\n";
  for (auto _ : state) {
    caps::CapState caps_state;
    caps::MemoryFields fields;
    if (caps::LoadCaps(caps_state, fields, mod).kind != caps::Outcome::Kind::kLoaded)
      state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_LoadDistinctOthers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

const Shape kShapes[] = {
    {"20 million empty LF lines after the caps",
     [](const fs::path& xml) {
       ChunkedFile constants(xml / caps::kConstantsFileName);
       constants << kConstants;
       for (int i = 0; i < 20'000'000 / 1000; ++i) constants << std::string(1000, '\n');
       ChunkedFile(xml / caps::kFactionsFileName) << kFactions + "</Factions>\r\n";
       ChunkedFile(xml / caps::kExpansionFileName) << kExpansion + "</Factions>\r\n";
     }},
    {"a skirmish block of 10 million value lines, never closed",
     [](const fs::path& xml) {
       ChunkedFile(xml / caps::kConstantsFileName) << kConstants + "</Constants>\r\n";
       ChunkedFile(xml / caps::kFactionsFileName) << kFactions + "</Factions>\r\n";
       ChunkedFile expansion(xml / caps::kExpansionFileName);
       expansion << kExpansion + "\t<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n";
       for (int i = 0; i < 10'000'000; ++i) expansion << "\t\t3, 14,\r\n";
     }},
    {"300,000 other factions, others_space set",
     [](const fs::path& xml) {
       ChunkedFile(xml / caps::kConstantsFileName) << kConstants + "</Constants>\r\n";
       ChunkedFile factions(xml / caps::kFactionsFileName);
       factions << kFactions;
       OtherFactions(factions, 150'000);
       factions << "</Factions>\r\n";
       ChunkedFile expansion(xml / caps::kExpansionFileName);
       expansion << kExpansion;
       OtherFactions(expansion, 150'000);
       expansion << "</Factions>\r\n";
     }},
    {"2 million shortest other-faction lines, others_space set", ShortestOthers},
    {"the same, rewritten in place", ShortestOthers, true},
    {"a 100 MB gameconstants.xml on one line, its cap set", ConstantsOnOneLine},
    {"the same, rewritten in place", ConstantsOnOneLine, true},
};

// In the process of its own: loads the mod, sets the planetary and the others' cap, saves, and
// prints the peak memory of the process in kB.
int MeasureShape(const fs::path& mod) {
  caps::CapState state;
  caps::MemoryFields fields;
  caps::LoadCaps(state, fields, mod);
  if (!state.Loaded) return 1;
  fields[caps::CapField::kPlanetCap] = "11";
  fields[caps::CapField::kOthersSpace] = "26";
  if (caps::SaveCaps(state, fields).kind != caps::Outcome::Kind::kSaved) return 1;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

// Writes `shape` as the mod `mod`; returns the bytes of its data files.
double WriteShape(const Shape& shape, const fs::path& mod) {
  fs::remove_all(mod);
  fs::create_directories(mod / "data" / "xml");
  shape.write(mod / "data" / "xml");
  double bytes = 0;
  for (const auto& entry : fs::directory_iterator(mod / "data" / "xml")) {
    bytes += static_cast<double>(entry.file_size());
  }
  if (shape.in_place) {
    fs::create_directories(mod / "links");
    for (const auto& entry : fs::directory_iterator(mod / "data" / "xml")) {
      fs::create_hard_link(entry.path(), mod / "links" / entry.path().filename());
    }
  }
  return bytes;
}

void ReportShapes(const char* self) {
  std::printf("\nPeak memory of a load and a save, each shape in a process of its own:\n");
  std::printf("%-58s %10s %10s %8s\n", "shape", "mod MB", "peak MB", "ratio");
  for (const Shape& shape : kShapes) {
    const fs::path mod = BenchRoot() / "shape";
    const double bytes = WriteShape(shape, mod);
    const std::string command = std::string("'") + self + "' --measure-shape '" + mod.string() + "'";
    FILE* child = ::popen(command.c_str(), "r");
    long peak_kb = 0;
    const bool measured = child && std::fscanf(child, "%ld", &peak_kb) == 1;
    if (child) ::pclose(child);
    const double mb = bytes / (1 << 20);
    if (!measured) {
      std::printf("%-58s %10.1f %10s\n", shape.name, mb, "failed");
      continue;
    }
    const double peak_mb = static_cast<double>(peak_kb) / 1024.0;
    std::printf("%-58s %10.1f %10.1f %8.2f\n", shape.name, mb, peak_mb, peak_mb / mb);
    fs::remove_all(mod);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--measure-shape") return MeasureShape(argv[2]);
  // "--shapes" measures only the awkward mods' memory.
  if (argc == 2 && std::string(argv[1]) == "--shapes") {
    ReportShapes(argv[0]);
    return 0;
  }
  // "--make-shape N FOLDER" only writes the Nth awkward mod (from 0), to measure a program on it.
  if (argc == 4 && std::string(argv[1]) == "--make-shape") {
    WriteShape(kShapes[std::stoul(argv[2]) % std::size(kShapes)], argv[3]);
    return 0;
  }
  // "--make-mod FOLDER BYTES" only writes one synthetic mod, for the command-line benchmark.
  if (argc == 4 && std::string(argv[1]) == "--make-mod") {
    WriteMod(argv[2], std::stoll(argv[3]));
    return 0;
  }
  // Repetitions of load, save and baseline take turns in random order, so a slow spell of a
  // shared machine hits all three alike instead of skewing their ratio.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // The kept copy it compares with would count towards the peak memory reported below.
  if (std::getenv("MUSTERLY_BENCH_KEPT_BYTES")) BENCHMARK(BM_CheckByBytes)->Apply(Sizes);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nMedians, time per MB of the three files (MB = 2^20 bytes):\n");
  std::printf("%10s %12s %12s %12s %18s\n", "size", "load ms/MB", "save ms/MB", "base ms/MB", "(load+save)/base");
  std::map<std::int64_t, double> per_mb;
  for (std::int64_t size : kSizes) {
    const double mb = static_cast<double>(ModBytes(ModOfSize(size))) / (1 << 20);
    const double load = reporter.medians["BM_Load"][size];
    const double save = reporter.medians["BM_Save"][size];
    const double base = reporter.medians["BM_Baseline"][size];
    if (base <= 0) continue;
    per_mb[size] = (load + save) / mb;
    std::printf("%9.1fM %12.3f %12.3f %12.3f %18.2f\n", mb, load / mb, save / mb, base / mb, (load + save) / base);
  }
  std::printf("\nThe save's check for changes by other programs, ms/MB:\n%10s %12s %12s\n", "size", "hashing",
              "kept bytes");
  for (std::int64_t size : kSizes) {
    const double mb = static_cast<double>(ModBytes(ModOfSize(size))) / (1 << 20);
    std::printf("%9.1fM %12.3f %12.3f\n", mb, reporter.medians["BM_CheckByHash"][size] / mb,
                reporter.medians["BM_CheckByBytes"][size] / mb);  // 0 unless MUSTERLY_BENCH_KEPT_BYTES
  }
  std::printf("\nSave of the planetary cap alone (gameconstants.xml written, the factions files untouched):\n");
  std::printf("%10s %12s %12s %18s\n", "size", "ms", "all caps ms", "constants file MB");
  for (std::int64_t size : kSizes) {
    const Mod& mod = ModOfSize(size);
    std::printf("%9.1fM %12.2f %12.2f %18.1f\n", static_cast<double>(ModBytes(mod)) / (1 << 20),
                reporter.medians["BM_SavePlanet"][size], reporter.medians["BM_Save"][size],
                static_cast<double>(fs::file_size(mod.files[0])) / (1 << 20));
  }
  if (per_mb.count(1 << 20) && per_mb.count(100 << 20)) {
    std::printf("load+save time per MB, 100 MB against 1 MB: %.2f\n", per_mb[100 << 20] / per_mb[1 << 20]);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::printf("peak memory of the process: %.1f MB (%.2f times the largest mod)\n", peak_mb,
              peak_mb * (1 << 20) / static_cast<double>(ModBytes(ModOfSize(kSizes[3]))));
  ReportShapes(argv[0]);
  return 0;
}
