// paired_runs: times a set of commands in paired rounds, each round running every command once
// (in a rotated order), so that drift of the machine falls on all of them alike. Reports medians,
// the median of the per-round ratios to a baseline, the spread of the wall times (standard
// deviation over mean) and the peak resident set of each command; --rounds appends every round's
// times, so that any two commands can be compared round by round afterwards.
//
// A command file has one command per line, fields separated by tabs: a name, the file standard
// output goes to, then the words of the command; leading words NAME=VALUE are set in its
// environment. Standard input is /dev/null; standard error is kept and shown when not empty.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Command {
  std::string name, output;
  std::vector<std::string> words, environment;
  std::vector<double> wall_ms, user_ms, system_ms;
  long peak_kb = 0;
  int first_status = -1;
  bool status_varies = false;
  std::string errors;  // the first words of standard error, once
};

std::vector<std::string> split_tabs(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool is_assignment(const std::string &word) {
  size_t eq = word.find('=');
  if (eq == 0 || eq == std::string::npos) return false;
  for (size_t i = 0; i < eq; i++) {
    char c = word[i];
    if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
          (i > 0 && c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

double now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "paired_runs: %s\n", what.c_str());
  std::exit(2);
}

// Runs the command once; returns its wall time, or fails when it could not run or died.
void run_once(Command &c, int error_fd, bool record) {
  std::vector<char *> argv, envp;
  for (auto &w : c.words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  for (char **e = environ; *e != nullptr; e++) envp.push_back(*e);
  for (auto &e : c.environment) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  if (ftruncate(error_fd, 0) != 0 || lseek(error_fd, 0, SEEK_SET) != 0) fail("error file");
  // The last round's output is let go of before the clock starts: freeing a few megabytes of a
  // file takes milliseconds, which are the file system's and would fall on whichever command
  // wrote that file last, not on the command timed.
  struct stat before;
  if (stat(c.output.c_str(), &before) == 0 && S_ISREG(before.st_mode) && before.st_size > 0 &&
      truncate(c.output.c_str(), 0) != 0)
    fail(c.output + ": " + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, c.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, error_fd, 2);

  double start = now_ms();
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) fail(c.name + ": " + c.words[0] + ": " + std::strerror(spawned));
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) fail(c.name + ": wait: " + std::strerror(errno));
  double wall = now_ms() - start;

  if (WIFSIGNALED(status)) fail(c.name + ": killed by signal " + std::to_string(WTERMSIG(status)));
  int code = WEXITSTATUS(status);
  if (c.first_status < 0) c.first_status = code;
  if (code != c.first_status) c.status_varies = true;
  if (c.errors.empty()) {
    char text[400];
    ssize_t got = pread(error_fd, text, sizeof text - 1, 0);
    if (got > 0) c.errors.assign(text, static_cast<size_t>(got));
  }
  if (!record) return;
  c.wall_ms.push_back(wall);
  c.user_ms.push_back(usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3);
  c.system_ms.push_back(usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3);
  c.peak_kb = std::max(c.peak_kb, usage.ru_maxrss);
}

// The median over the rounds of A's time divided by B's, or a negative number without B.
double paired_ratio(const Command &a, const Command *b) {
  if (b == nullptr) return -1;
  std::vector<double> ratios;
  for (size_t i = 0; i < a.wall_ms.size() && i < b->wall_ms.size(); i++)
    ratios.push_back(a.wall_ms[i] / b->wall_ms[i]);
  return median(ratios);
}

// Standard deviation over mean of the wall times.
double spread(const std::vector<double> &v) {
  if (v.size() < 2) return 0;
  double sum = 0, squares = 0;
  for (double x : v) sum += x;
  double mean = sum / static_cast<double>(v.size());
  for (double x : v) squares += (x - mean) * (x - mean);
  return mean > 0 ? std::sqrt(squares / static_cast<double>(v.size() - 1)) / mean : 0;
}

std::string ratio_text(double r) {
  if (r < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", r);
  return text;
}

[[noreturn]] void usage() {
  std::fprintf(
      stderr,
      "usage: paired_runs [--warmup N] [--runs N] [--baseline NAME] [--versus NAME]\n"
      "                   [--scenario TEXT] [--results FILE] [--rounds FILE] COMMANDFILE\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  int warmup = 2, runs = 10;
  std::string baseline, versus, scenario, results, rounds, file;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--warmup" && has_value)
      warmup = std::atoi(argv[++i]);
    else if (arg == "--runs" && has_value)
      runs = std::atoi(argv[++i]);
    else if (arg == "--baseline" && has_value)
      baseline = argv[++i];
    else if (arg == "--versus" && has_value)
      versus = argv[++i];
    else if (arg == "--scenario" && has_value)
      scenario = argv[++i];
    else if (arg == "--results" && has_value)
      results = argv[++i];
    else if (arg == "--rounds" && has_value)
      rounds = argv[++i];
    else if (arg[0] == '-' || !file.empty())
      usage();
    else
      file = arg;
  }
  if (file.empty() || runs < 1 || warmup < 0) usage();

  std::vector<Command> commands;
  std::ifstream in(file);
  if (!in) fail(file + ": cannot read");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = split_tabs(line);
    if (fields.size() < 3) fail(file + ": a line needs a name, an output and a command");
    Command c;
    c.name = fields[0];
    c.output = fields[1];
    size_t at = 2;
    for (; at < fields.size() && is_assignment(fields[at]); at++)
      c.environment.push_back(fields[at]);
    c.words.assign(fields.begin() + static_cast<long>(at), fields.end());
    if (c.words.empty()) fail(c.name + ": no command");
    commands.push_back(c);
  }
  if (commands.empty()) fail(file + ": no commands");

  int error_fd = memfd_create("paired_runs-stderr", MFD_CLOEXEC);
  if (error_fd < 0) fail(std::string("memfd: ") + std::strerror(errno));
  size_t n = commands.size();
  for (int round = 0; round < warmup + runs; round++)
    for (size_t k = 0; k < n; k++)
      run_once(commands[(k + static_cast<size_t>(round)) % n], error_fd, round >= warmup);

  const Command *base = nullptr, *other = nullptr;
  for (auto &c : commands) {
    if (c.name == baseline) base = &c;
    if (c.name == versus) other = &c;
  }
  std::FILE *out = results.empty() ? nullptr : std::fopen(results.c_str(), "a");
  if (!results.empty() && out == nullptr) fail(results + ": cannot append");
  if (!scenario.empty())
    std::printf("\n%s  (%d paired rounds after %d warm-up)\n", scenario.c_str(), runs, warmup);
  std::printf("  %-22s %10s %7s %9s %9s %9s %9s %9s %5s\n", "command", "median ms", "spread",
              "user ms", "sys ms",
              ("x " + (baseline.empty() ? std::string("-") : baseline)).c_str(),
              ("x " + (versus.empty() ? std::string("-") : versus)).c_str(), "peak MiB", "exit");
  for (auto &c : commands) {
    double wall = median(c.wall_ms), user = median(c.user_ms), system = median(c.system_ms);
    std::string to_base = ratio_text(paired_ratio(c, base)),
                to_other = ratio_text(paired_ratio(c, other));
    std::printf("  %-22s %10.2f %6.1f%% %9.2f %9.2f %9s %9s %9.1f %4d%s\n", c.name.c_str(), wall,
                spread(c.wall_ms) * 100, user, system, to_base.c_str(), to_other.c_str(),
                static_cast<double>(c.peak_kb) / 1024.0, c.first_status,
                c.status_varies ? "!" : "");
    if (out != nullptr)
      std::fprintf(out, "%s\t%s\t%.3f\t%s\t%s\t%ld\t%d\n", scenario.c_str(), c.name.c_str(), wall,
                   to_base.c_str(), to_other.c_str(), c.peak_kb, c.first_status);
  }
  for (auto &c : commands)
    if (!c.errors.empty()) {
      std::string first = c.errors.substr(0, c.errors.find('\n'));
      std::printf("  note: %s wrote to standard error: %s\n", c.name.c_str(), first.c_str());
    }
  if (out != nullptr) std::fclose(out);
  if (!rounds.empty()) {
    std::FILE *raw = std::fopen(rounds.c_str(), "a");
    if (raw == nullptr) fail(rounds + ": cannot append");
    for (auto &c : commands)
      for (size_t i = 0; i < c.wall_ms.size(); i++)
        std::fprintf(raw, "%s\t%s\t%zu\t%.3f\t%.3f\t%.3f\t%ld\t%d\n", scenario.c_str(),
                     c.name.c_str(), i, c.wall_ms[i], c.user_ms[i], c.system_ms[i], c.peak_kb,
                     c.first_status);
    std::fclose(raw);
  }
  return 0;
}
