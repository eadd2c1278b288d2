#include "batch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "cli.h"
#include "image_source.h"
#include "safe_output.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// Exit statuses of a batch's job processes.
constexpr int kJobConverted = 0;
constexpr int kJobFailed = 1;
constexpr int kJobDamaged = 2;  // refused: the input decodes only with parts filled in

struct Job {
  std::string input, output;  // output: page 0's, when every page gets a file of its own
  std::string problem;  // found while planning: the job fails without running
  std::string stem;     // for a name pattern's %s
};

struct Plan {
  std::vector<Job> jobs;
};

// %s of a name pattern: the name without its ending, or with it under --keep-ext.
std::string stem_of(const fs::path& input, const BatchOptions& o) {
  return (o.keep_ext ? input.filename() : input.stem()).string();
}

// "a/b.png" -> "a/b" + ".tif" (or "a/b.png.tif" under --keep-ext); the relative path is kept
// under the output directory. With a name pattern, the pattern's name for page 0.
Job job_for(const fs::path& input, const fs::path& relative, const BatchOptions& o) {
  Job job{input.string(), "", "", stem_of(input, o)};
  if (o.use_pattern) {
    job.output = expand_name(o.pattern, job.stem, 0);
    return job;
  }
  fs::path out = fs::path(o.out_dir) / relative;
  if (o.keep_ext) out += "." + o.ending;
  else out.replace_extension("." + o.ending);
  job.output = out.string();
  return job;
}

// The part of an input named on the command line kept under the output directory: its own
// relative path when that stays inside, else its name.
fs::path kept_path(const std::string& input) {
  // The path is tidied as text, without looking at the disk: "a/../b.png" becomes "b.png", while
  // "../x/b.png" still has its ".." and is cut to "b.png".
  fs::path p = fs::path(input).lexically_normal();
  bool inside = p.is_relative() && std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
  return inside ? p : p.filename();
}

// Whole path components are compared after links are resolved, so "out2" does not count as inside
// "out". The directory itself does count as inside.
bool is_inside(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(path, ec), b = fs::weakly_canonical(dir, ec);
  auto mismatch = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return mismatch.first == b.end();
}

void plan_directory(const std::string& dir, const BatchOptions& o, Plan* plan) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !is_inside(it->path(), o.out_dir)) files.push_back(it->path());
  }
  if (ec) {
    plan->jobs.push_back(Job{dir, "", ec.message(), ""});
    return;
  }
  std::sort(files.begin(), files.end());
  // Every file found is converted or named as failed with its reason: a file the library cannot
  // read may be an image the user expected to get, so none is passed over in silence.
  for (const fs::path& f : files) plan->jobs.push_back(job_for(f, fs::relative(f, dir), o));
}

Plan make_plan(const BatchOptions& o) {
  Plan plan;
  for (const std::string& input : o.inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      if (o.recursive) plan_directory(input, o, &plan);
      else plan.jobs.push_back(Job{input, "", "Is a directory (-r converts what it holds)", ""});
    } else {
      plan.jobs.push_back(job_for(input, kept_path(input), o));
    }
  }
  // Two inputs that would write one file: the later one fails instead of overwriting.
  std::map<std::string, std::string> first_of;
  for (Job& job : plan.jobs) {
    if (!job.problem.empty()) continue;
    auto [it, fresh] = first_of.emplace(job.output, job.input);
    if (!fresh) {
      job.problem = "same output as " + it->second + " (" + job.output + ")";
      if (!o.keep_ext && !o.use_pattern) job.problem += "; --keep-ext keeps the inputs' endings in the names";
    }
  }
  return plan;
}

bool make_parent_directory(const std::string& output, std::string* problem) {
  std::error_code ec;
  fs::path parent = fs::path(output).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) *problem = parent.string() + ": " + ec.message();
  return !ec;
}

// Runs in the job's own process.
int run_job(const Job& job, const BatchOptions& o) {
  std::string problem;
  ImageSource input;
  if (!make_parent_directory(job.output, &problem)) {
    std::fprintf(stderr, "imgkit: %s\n", problem.c_str());
    return kJobFailed;
  }
  if (problem = input.open(job.input, false); !problem.empty()) {
    report_failure(ConvertOutcome{IMG_ERR_OPEN, job.input, problem});
    return kJobFailed;
  }
  int save_code = output_save_code(o.settings, job.output);
  int failed = 0, damaged = 0;
  if (o.use_pattern && o.pattern.has_page) {
    failed = convert_all_pages(
        input, [&](int p) { return expand_name(o.pattern, job.stem, p); }, save_code, o.settings, &damaged);
  } else if (o.all_pages) {
    failed = convert_all_pages(
        input, [&](int p) { return page_file_name(job.output, p); }, save_code, o.settings, &damaged);
  } else {
    ConvertOutcome outcome = convert_input(input, job.output, save_code, o.settings);
    if (outcome.code) report_failure(outcome);
    damaged = outcome.code == kDamaged;
    failed = outcome.code != 0 && !damaged;
  }
  if (!failed && !damaged && g_verbosity == Verbosity::Verbose)
    std::printf("%s -> %s\n", job.input.c_str(), job.output.c_str());
  return failed ? kJobFailed : damaged ? kJobDamaged : kJobConverted;
}

struct Tally {
  int converted = 0, damaged = 0, failed = 0;
  int done() const { return converted + damaged + failed; }
};

void show_batch_progress(const Tally& t, size_t total) {
  constexpr int kWidth = 40;
  // With 13 of 50 jobs done the bar gets 13 x 40 / 50 = 10 marks and 30 blanks. An empty batch
  // shows a full bar and avoids dividing by zero.
  int filled = total ? static_cast<int>(t.done() * kWidth / total) : kWidth;
  // The carriage return redraws the bar in place. The string of marks must be at least kWidth
  // long, since the precision only cuts it.
  std::fprintf(stderr, "\r[%.*s%*s] %d/%zu", filled, "########################################", kWidth - filled, "",
               t.done(), total);
  std::fflush(stderr);
}

}  // namespace

void report_failure(const ConvertOutcome& outcome) {
  std::fprintf(stderr, "imgkit: %s: %s\n", outcome.subject.c_str(), outcome.message.c_str());
}

std::string page_file_name(const std::string& output, int page) {
  fs::path out(output);
  char number[16];
  std::snprintf(number, sizeof number, "-%03d", page);
  return (out.parent_path() / out.stem()).string() + number + out.extension().string();
}

int convert_all_pages(const ImageSource& input, const std::function<std::string(int)>& name_of, int save_code,
                      const ConvertSettings& settings, int* damaged) {
  int pages = input.pages();
  if (pages < 0) {
    report_failure(ConvertOutcome{pages, input.name(), input.explain(pages)});
    return 1;
  }
  int failed = 0;
  for (int p = 0; p < pages; ++p) {
    const std::string name = name_of(p);
    if (std::string problem; !make_parent_directory(name, &problem)) {
      std::fprintf(stderr, "imgkit: %s\n", problem.c_str());
      ++failed;
      continue;
    }
    ConvertOutcome outcome = convert_page(input, p, name, save_code, settings);
    if (outcome.code) report_failure(outcome);
    if (outcome.code == kDamaged && damaged) ++*damaged;
    else if (outcome.code) ++failed;
  }
  return failed;
}

int run_batch(const BatchOptions& o) {
  install_interrupt_cleanup();
  Plan plan = make_plan(o);
  bool bar = isatty(STDERR_FILENO) && g_verbosity != Verbosity::Quiet;
  Tally tally;
  size_t next = 0;
  int running = 0;
  std::fflush(nullptr);  // children must not inherit buffered output
  while (next < plan.jobs.size() || running > 0) {
    while (running < o.jobs && next < plan.jobs.size()) {
      const Job& job = plan.jobs[next++];
      if (!job.problem.empty()) {
        report_failure(ConvertOutcome{IMG_ERR_OPEN, job.input, job.problem});
        ++tally.failed;
        continue;
      }
      pid_t pid = fork();
      if (pid == 0) {
        int status = run_job(job, o);
        std::fflush(nullptr);
        _exit(status);
      }
      if (pid < 0) {
        report_failure(ConvertOutcome{IMG_ERR_MEMORY, job.input, "cannot start a job process"});
        ++tally.failed;
        continue;
      }
      track_child(pid);
      ++running;
    }
    if (running == 0) continue;
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) break;
    untrack_child(pid);
    --running;
    const int job_status = WIFEXITED(status) ? WEXITSTATUS(status) : kJobFailed;
    ++(job_status == kJobConverted ? tally.converted : job_status == kJobDamaged ? tally.damaged : tally.failed);
    if (bar) show_batch_progress(tally, plan.jobs.size());
  }
  if (bar) std::fputc('\n', stderr);
  if (g_verbosity != Verbosity::Quiet)
    std::fprintf(stderr, "converted %d, damaged %d, failed %d\n", tally.converted, tally.damaged, tally.failed);
  return tally.failed || tally.damaged ? kExitFailure : kExitOk;
}

}  // namespace cli
