// Runs the benchmarks and ends with the ratios that matter: fast path over
// the straightforward code, one thread over all threads, and the fast
// transforms over FFTW's (all on one thread).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "parallel.h"

namespace {

using Args = std::vector<int64_t>;

// Seconds per iteration of every run, by family name and arguments.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints through the base class first, then keeps one time per family and argument list for the
  // table that Finalize builds.
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregates such as mean or median would be filed under the same key as the real runs, and
      // zero iterations would divide by zero below.
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      // A name such as FFT2D/256/4/real_time splits into the family FFT2D and the arguments {256,
      // 4}.
      std::string family = name.substr(0, name.find('/'));
      Args args;
      size_t at = name.find('/');
      while (at != std::string::npos) {
        const size_t next = name.find('/', at + 1);
        const std::string part = name.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        // Only parts made of digits are arguments; this drops the real_time suffix that
        // UseRealTime adds to the name.
        if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
          args.push_back(std::strtoll(part.c_str(), nullptr, 10));
        }
        at = next;
      }
      // With repetitions the fastest one counts: other work on the machine only adds time.
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      const auto known = seconds_[family].find(args);
      if (known == seconds_[family].end() || seconds < known->second) seconds_[family][args] = seconds;
    }
  }

  // The ratios have to wait until here because the two forms of an operation are separate families
  // that finish at different times.
  void Finalize() override {
    benchmark::ConsoleReporter::Finalize();
    const int all = velkaro::fast::thread_count();
    std::printf("\nRatios (wall time; %d threads available)\n", all);
    std::printf("%-16s %6s %12s %12s %12s %9s %9s %8s %9s\n", "operation", "side", "straight ms", "fast 1t ms",
                "fast Nt ms", "str/fast", "speed-up", "effic.", "fast/FFTW");
    for (const auto& [family, runs] : seconds_) {
      // Families without a straightforward partner get no row, which also skips the
      // straightforward and FFTW families themselves.
      const auto straight = seconds_.find(family + "_straightforward");
      if (straight == seconds_.end()) continue;
      const auto fftw = seconds_.find(family == "FFT" ? "FFTW_1D" : family == "FFT2D" ? "FFTW_2D" : "");
      for (const auto& [args, straight_s] : straight->second) {
        const int64_t side = args.empty() ? 0 : args[0];
        // Families registered with thread counts are found under {side, 1}; those without, such as
        // FFT, fall back to {side}. A missing time becomes 0 and prints as 0.00 or a dash.
        const double one = lookup(runs, {side, 1}, lookup(runs, {side}, 0.0));
        const double many = lookup(runs, {side, all}, 0.0);
        const double yardstick = fftw == seconds_.end() ? 0.0 : lookup(fftw->second, {side}, 0.0);
        // With 12 ms straightforward, 4 ms on one thread and 1 ms on 8 threads, the row shows
        // str/fast 3.00, speed-up 4.00 and efficiency 50%. The last column is our time over
        // FFTW's, so above 1 means slower than FFTW.
        std::printf("%-16s %6lld %12.3f %12.3f %12s %9.2f %9s %8s %9s\n", family.c_str(),
                    static_cast<long long>(side), straight_s * 1e3, one * 1e3,
                    many > 0 ? format("%.3f", many * 1e3).c_str() : "-", one > 0 ? straight_s / one : 0.0,
                    many > 0 ? format("%.2f", one / many).c_str() : "-",
                    many > 0 ? format("%.0f%%", 100.0 * one / many / all).c_str() : "-",
                    yardstick > 0 ? format("%.2f", one / yardstick).c_str() : "-");
      }
    }
  }

 private:
  static double lookup(const std::map<Args, double>& runs, const Args& args, double otherwise) {
    const auto it = runs.find(args);
    return it == runs.end() ? otherwise : it->second;
  }
  static std::string format(const char* pattern, double value) {
    // The pattern must consume exactly one double; snprintf cuts longer text to 31 characters.
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
  }

  // Ordered maps sort the rows by family and then by numeric arguments, so side 256 comes before
  // 1024.
  std::map<std::string, std::map<Args, double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // An unknown flag ends the program with status 1 before a benchmark has run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
