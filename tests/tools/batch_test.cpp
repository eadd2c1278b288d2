// `imgkit convert` batches: a hundred files other programs wrote, some broken and some not
// images at all, converted recursively in parallel with a summary that counts them right.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/conformance.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::run_in;
using testsupport::ToolResult;

// Writes in/: 100 good files (ten of each of ten kinds, in ten subdirectories), 6 broken ones,
// 4 that hold no image and a JPEG cut after its first rows.
const char* kMakeTree = R"sh(set -e
mkdir -p in src
$IM src.ppm src/a.png; $IM src.ppm src/b.gif; $IM src.ppm src/c.bmp; $IM src.ppm -quality 90 src/d.jpg
pnmtopng src.ppm > src/e.png; ppmtobmp src.ppm > src/f.bmp 2>/dev/null; ppmtopgm src.ppm > src/g.pgm
$IM src.ppm -monochrome src/h.pbm; $IM src.ppm -colors 16 src/i.bmp; $IM src.ppm src/j.tga
i=0
for f in src/*; do
  for n in 0 1 2 3 4 5 6 7 8 9; do
    mkdir -p in/d$n; cp "$f" "in/d$n/f$i-$(basename "$f")"
  done
  i=$((i+1))
done
head -c 100 src/c.bmp > in/d0/cut.bmp; head -c 100 src/c.bmp > in/d1/cut.bmp
head -c 60 src/a.png > in/d2/cut.png;  head -c 60 src/a.png > in/d3/cut.png
head -c 40 src/b.gif > in/d4/cut.gif;  head -c 40 src/b.gif > in/cut.gif
echo "not an image" > in/readme.txt; : > in/d0/empty.dat; printf 'P7 junk' > in/d1/odd.pam
printf '%s' 'just some text' > in/d2/notes.md
head -c $(( $(wc -c < src/d.jpg) - 60 )) src/d.jpg > in/d5/cut.jpg
)sh";

// Gives each file and directory under root as one line, relative to root. The iterator visits
// entries in no fixed order, so the names are sorted to let two trees be compared as strings.
// Directories get lines of their own, which is why expected listings hold entries such as "sub"
// before "sub/p.bmp". A root that does not exist makes the iterator throw, which fails the test.
std::string listing(const fs::path& root) {
  std::string out;
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) names.push_back(fs::relative(e.path(), root).string());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) out += n + "\n";
  return out;
}

// Runs the same tree twice, with four jobs and then without -j, and holds the second result
// against the first. In between, the first result is checked for its summary, its messages, its
// file names and a sample of its pixels.
TEST(ToolBatch, AHundredMixedFilesConvertInParallelWithACorrectSummary) {
  if (!conformance::have_tools("{im} pnmtopng ppmtobmp ppmtopgm")) GTEST_SKIP() << "ImageMagick or netpbm missing";
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run"));
  ASSERT_TRUE(conformance::write_ppm(dir.file("run/src.ppm"), conformance::make_picture(23, 17, 0)));
  // The script reads $IM, so the variable is set in the same shell just ahead of it. Its set -e
  // turns a failure of a plain step into a non-zero status here.
  ToolResult made = run_in("IM='" + conformance::imagemagick() + "' && " + kMakeTree, dir);
  ASSERT_EQ(made.status, 0) << made.err;

  ToolResult parallel = run_in("$IMGKIT convert -r in -o out4 --to png -j 4", dir);
  EXPECT_EQ(parallel.status, 1) << "a failed file fails the batch";
  // 111 files go in. The ten failures are the six cut bitmaps, PNGs and GIFs plus the four files
  // that hold no image. The cut JPEG is counted apart as damaged, because its first rows still
  // decode.
  EXPECT_NE(parallel.err.find("converted 100, damaged 1, failed 10\n"), std::string::npos) << parallel.err;
  // Files that are no image are named too: nothing found is passed over in silence.
  for (const char* broken : {"in/d0/cut.bmp", "in/d1/cut.bmp", "in/d2/cut.png", "in/d3/cut.png", "in/d4/cut.gif",
                             "in/cut.gif", "in/readme.txt", "in/d0/empty.dat", "in/d1/odd.pam", "in/d2/notes.md"}) {
    EXPECT_NE(parallel.err.find(std::string("imgkit: ") + broken + ": "), std::string::npos) << broken;
  }
  EXPECT_NE(parallel.err.find("imgkit: in/d5/cut.jpg: damaged: the JPEG data end early (row"), std::string::npos)
      << parallel.err;
  fs::path out4 = dir.file("run/out4");
  for (int n = 0; n < 10; ++n) {
    for (int i = 0; i < 10; ++i) {
      // The tree names its copies f0-a.png, f1-b.gif and so on, so the number up to the hyphen
      // identifies the source whatever ending the output has. Counting to exactly one catches a
      // lost output as well as a doubled one.
      int found = 0;
      for (const auto& e : fs::directory_iterator(out4 / ("d" + std::to_string(n))))
        found += e.path().filename().string().rfind("f" + std::to_string(i) + "-", 0) == 0;
      EXPECT_EQ(found, 1) << "d" << n << "/f" << i;
    }
  }
  std::string files = listing(out4);
  // This covers the damaged JPEG too: without --allow-damaged it leaves no output either.
  EXPECT_EQ(files.find("cut"), std::string::npos) << "no output for a broken input:\n" << files;
  EXPECT_EQ(files.find("/."), std::string::npos) << "no temporary file left:\n" << files;

  // Lossless inputs come out with the same pixels, as ImageMagick reads both. (Not its own
  // Targa files: it writes them top row first under a bottom-up origin, and reads them alike.)
  for (const char* name : {"d3/f0-a", "d7/f2-c", "d1/f5-f", "d9/f8-i"}) {
    SCOPED_TRACE(name);
    std::string in;
    // The sample names carry no ending, since it differs between input and output. For "d3/f0-a"
    // the first two characters pick the directory in/d3, and the stem "f0-a" then finds f0-a.png
    // there.
    for (const auto& e : fs::directory_iterator(dir.file("run/in/") + std::string(name).substr(0, 2)))
      if (e.path().stem() == fs::path(name).filename()) in = e.path().string();
    testsupport::Picture theirs, ours;
    ASSERT_TRUE(conformance::tool_decode("{im} {in} -depth 8 ppm:{out}", in, &theirs));
    ASSERT_TRUE(conformance::tool_decode("{im} {in} -depth 8 ppm:{out}", (out4 / name).string() + ".png", &ours));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, name));
  }

  // One job at a time writes the same bytes.
  ToolResult serial = run_in("$IMGKIT convert -q -r in -o out1 --to png", dir);
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(serial.err.find("converted"), std::string::npos) << "-q drops the summary";
  // Names are compared before contents, so a missing or extra file shows up as a readable listing
  // rather than as a bare status from diff.
  EXPECT_EQ(listing(dir.file("run/out1")), files);
  EXPECT_EQ(testsupport::run("diff -r '" + dir.file("run/out1") + "' '" + out4.string() + "'"), 0);
}

TEST(ToolBatch, NamedFilesKeepTheirPathsAndEveryPageGetsAFile) {
  if (!conformance::have_tools("tiffcp pnmtotiff")) GTEST_SKIP() << "libtiff tools or netpbm missing";
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run/sub"));
  // Lies in a subdirectory so that the cases can tell a kept path from a bare file name.
  ASSERT_TRUE(conformance::write_ppm(dir.file("run/sub/p.ppm"), conformance::make_picture(9, 5, 16)));
  ToolResult made = run_in("pnmtotiff sub/p.ppm > p.tif 2>/dev/null && tiffcp p.tif p.tif p.tif sub/three.tif", dir);
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* command;
    int status;
    const char* files;  // what the output directory holds afterwards
  } cases[] = {
      {"$IMGKIT convert sub/p.ppm sub/three.tif -o o1 --to=bmp", 0, "sub\nsub/p.bmp\nsub/three.bmp\n"},
      {"$IMGKIT convert --pages all -o o2 --to gif sub/three.tif p.tif", 0,
       "p-000.gif\nsub\nsub/three-000.gif\nsub/three-001.gif\nsub/three-002.gif\n"},
      {"$IMGKIT convert -o o3 --to bmp sub p.tif missing.tif", 1, "p.bmp\n"},
      {"$IMGKIT convert -o o4 --to bmp p.tif sub/../p.tif", 1, "p.bmp\n"},
  };
  // Each case writes to a directory of its own, so its listing shows what that one command
  // produced. In the first, three.tif gives a single three.bmp, as --pages all is not given; in
  // the second, even the one-page p.tif gets a page number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ToolResult r = run_in(c.command, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Takes the two characters after "-o " as the directory, "o1" for the first case. A new case
    // therefore needs an output name of exactly two characters.
    std::string out_dir = std::string(c.command).substr(std::string(c.command).find("-o ") + 3, 2);
    // The failing cases expect p.bmp as well: one bad argument must not stop the others from being
    // converted.
    EXPECT_EQ(listing(dir.file("run/" + out_dir)), c.files);
  }
  // Repeats a case from the table to look at its messages. o3 already holds p.bmp by now, and the
  // file still counts as converted, so an existing output is no failure.
  ToolResult skipped = run_in("$IMGKIT convert -o o3 --to bmp sub p.tif missing.tif", dir);
  EXPECT_NE(skipped.err.find("imgkit: sub: Is a directory (-r converts what it holds)"), std::string::npos) << skipped.err;
  EXPECT_NE(skipped.err.find("imgkit: missing.tif: No such file or directory"), std::string::npos) << skipped.err;
  EXPECT_NE(skipped.err.find("converted 1, damaged 0, failed 2"), std::string::npos) << skipped.err;
  ToolResult same = run_in("$IMGKIT convert -o o4 --to bmp p.tif sub/../p.tif", dir);
  // sub/../p.tif and p.tif both lead to p.bmp. The second is refused, and the message names the
  // input that claimed the output first.
  EXPECT_NE(same.err.find("same output as p.tif"), std::string::npos) << same.err;
}

TEST(ToolBatch, TheScaleOutScriptCoversEveryLineOnceAcrossShards) {
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run/pics/a b"));
  std::string list;
  for (int i = 0; i < 7; ++i) {
    // Odd numbers go into a directory with a space in its name, so a script that splits lines at
    // blanks would fail here. File i is also line i of the list, counted from 0, which makes the
    // shard of each file easy to work out.
    std::string name = (i % 2 ? "pics/a b/" : "pics/") + std::to_string(i) + ".ppm";
    ASSERT_TRUE(conformance::write_ppm(dir.file("run/" + name), conformance::make_picture(6 + i, 4, 0)));
    list += name + "\n";
  }
  list += "pics/missing.ppm\n";
  testsupport::write_file(dir.file("run/list.txt"), std::vector<uint8_t>(list.begin(), list.end()));
  std::string script = std::string(IMGKIT_SOURCE_DIR) + "/tools/scale/convert_list.sh";
  std::string summaries;
  int failed_shards = 0;
  // The three shards write into the same output directory, one after another, as parts of one job.
  for (int shard = 0; shard < 3; ++shard) {
    ToolResult r = run_in("'" + script + "' list.txt out bmp " + std::to_string(shard) + " 3 2", dir);
    failed_shards += r.status != 0;
    summaries += r.err;
  }
  EXPECT_EQ(failed_shards, 1) << "the shard holding the missing file fails:\n" << summaries;
  EXPECT_EQ(listing(dir.file("run/out")),
            "pics\npics/0.bmp\npics/2.bmp\npics/4.bmp\npics/6.bmp\npics/a b\npics/a b/1.bmp\npics/a b/3.bmp\n"
            "pics/a b/5.bmp\n");
  ToolResult indexed = run_in("JOB_COMPLETION_INDEX=2 SHARD_COUNT=3 '" + script + "' list.txt out2 bmp", dir);
  EXPECT_EQ(indexed.status, 0) << indexed.err;
  EXPECT_EQ(listing(dir.file("run/out2")), "pics\npics/2.bmp\npics/a b\npics/a b/5.bmp\n");
  // Shards count from 0, so with three of them the last is 2, and 3 is refused as a usage error.
  EXPECT_EQ(run_in("'" + script + "' list.txt out bmp 3 3", dir).status, 2);
}

}  // namespace

namespace {

TEST(ToolBatch, OneProgressBarForTheWholeBatchOnATerminal) {
  if (!testsupport::have_program("script")) GTEST_SKIP() << "script(1) is needed for a terminal";
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run/in"));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(conformance::write_ppm(dir.file("run/in/" + std::to_string(i) + ".ppm"), conformance::make_picture(5, 3, 0)));
  // script runs the batch on a pseudo-terminal and copies what it shows to its output.
  ToolResult shown = run_in("script -qec \"$IMGKIT convert -r in -o out --to bmp -j 2\" /dev/null", dir);
  // The bar must reach the full count of five files and must not run past it, which a count kept
  // wrongly between the two jobs could do.
  EXPECT_NE(shown.out.find("] 5/5"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("] 6/"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("converted 5, damaged 0, failed 0"), std::string::npos) << shown.out;
  ToolResult piped = run_in("$IMGKIT convert -r in -o out2 --to bmp -j 2", dir);
  EXPECT_EQ(piped.status, 0);
  // Compared whole, not searched, so a stray piece of the bar would fail the test.
  EXPECT_EQ(piped.err, "converted 5, damaged 0, failed 0\n") << "no bar when standard error is no terminal";
  // Here -q has to silence both the bar and the summary, even on a terminal.
  EXPECT_EQ(run_in("script -qec \"$IMGKIT -q convert -r in -o out3 --to bmp\" /dev/null", dir).out, "");
}

}  // namespace
