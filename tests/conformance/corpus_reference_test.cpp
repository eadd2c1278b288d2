// Every file of the shared corpus, and every input the fuzz targets keep (their seeds and the
// findings kept beside them as named files, regress-<what it caught>), decoded and the outcome
// compared with a checked-in table of (file, status, width, height, bits, hash of the packed
// DIB): a change in what any reader makes of any file shows as a one-line difference naming it.
//
// After a deliberate change (a new reader, a fixed fault), write the tables anew with
//   IMGKIT_UPDATE_REFERENCE=1 build/tests/test_conformance --gtest_filter='CorpusReference.*'
// and read their diff before committing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "support/decoder_checks.h"
#include "support/test_support.h"

namespace {

const std::string kSourceDir = IMGKIT_SOURCE_DIR;
constexpr const char* kTableHeader = "file,status,width,height,bits,hash";

// Corpus files by path below the corpus folder, in a fixed order; its notes left out.
std::vector<std::string> corpus_files(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    std::string ext = entry.path().extension().string();
    if (name == "README.md" || ext == ".html" || ext == ".txt" || name.rfind("LICENSE", 0) == 0) continue;
    files.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string table_line(const std::string& file, const testsupport::DecodeSummary& s) {
  char text[96];
  std::snprintf(text, sizeof text, ",%d,%d,%d,%d,%016llx", s.status, s.width, s.height, s.bits,
                static_cast<unsigned long long>(s.hash));
  return file + text;
}

// Lines of the table by file name.
std::map<std::string, std::string> read_table(const std::string& path) {
  std::map<std::string, std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line == kTableHeader) continue;
    lines[line.substr(0, line.find(','))] = line;
  }
  return lines;
}

// One table line per decode; `lines` in the order the files were listed.
struct Decodes {
  std::vector<std::string> lines;
  void add(const std::string& name, const std::vector<uint8_t>& file, int page = 0) {
    lines.push_back(table_line(name, testsupport::decode_summary(file, page)));
  }
};

// The decodes against the table at `path`, or the table written anew from them.
void compare_with_table(const Decodes& decodes, const std::string& path) {
  const std::vector<std::string>& lines = decodes.lines;
  if (const char* update = std::getenv("IMGKIT_UPDATE_REFERENCE"); update && *update == '1') {
    std::ofstream out(path);
    out << kTableHeader << '\n';
    for (const std::string& line : lines) out << line << '\n';
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    GTEST_SKIP() << "wrote " << lines.size() << " lines to " << path;
  }

  std::map<std::string, std::string> expected = read_table(path);
  ASSERT_FALSE(expected.empty()) << "no table at " << path;
  std::ostringstream changes;
  int changed = 0;
  for (const std::string& line : lines) {
    std::string file = line.substr(0, line.find(','));
    auto it = expected.find(file);
    if (it == expected.end()) {
      changes << "+ " << line << '\n';
      ++changed;
    } else {
      if (it->second != line) {
        changes << "- " << it->second << "\n+ " << line << '\n';
        ++changed;
      }
      expected.erase(it);
    }
  }
  for (const auto& [file, line] : expected) {
    changes << "- " << line << '\n';
    ++changed;
  }
  EXPECT_EQ(changed, 0) << "decoded output differs from " << path << ":\n" << changes.str();
}

TEST(CorpusReference, EveryCorpusFileDecodesAsTheTableSays) {
  const std::string root = testsupport::corpus_dir();
  if (root.empty()) GTEST_SKIP() << "the shared corpus is not beside the project";
  imgkit::settings_reset();
  Decodes decodes;
  for (const std::string& file : corpus_files(root)) decodes.add(file, testsupport::read_file(root + "/" + file));
  compare_with_table(decodes, kSourceDir + "/tests/conformance/corpus_results.csv");
}

// The inputs of the targets that decode (the others take parameter records, not files), each
// as its first two pages: a finding on a later page of a TIFF or GIF is kept too.
TEST(CorpusReference, EveryKeptFuzzInputDecodesAsTheTableSays) {
  imgkit::settings_reset();
  Decodes decodes;
  const std::string seeds = kSourceDir + "/fuzz/seeds";
  for (const char* target : {"fuzz_decode_mem", "fuzz_filetype", "fuzz_gif", "fuzz_jpeg", "fuzz_png", "fuzz_tiff"}) {
    for (const std::string& file : corpus_files(seeds + "/" + target)) {
      std::vector<uint8_t> bytes = testsupport::read_file(seeds + "/" + target + "/" + file);
      std::string name = std::string(target) + "/" + file;
      long blocks = testsupport::live_blocks();
      decodes.add(name, bytes, 0);
      decodes.add(name + "#1", bytes, 1);
      EXPECT_EQ(testsupport::live_blocks(), blocks) << name << " left memory behind";
    }
  }
  compare_with_table(decodes, kSourceDir + "/tests/conformance/fuzz_results.csv");
}

}  // namespace
