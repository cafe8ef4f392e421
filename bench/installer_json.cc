// The installer's JSON answer read for completion, against nlohmann's whole-document parse of
// the same text (the reading it replaced built an ordered object, whose key look-up is linear):
//   one option with N members, and N options,  for N and 2N
// The reader must stay linear (2N takes at most 3 times N, where a quadratic one takes 4) and no
// slower than the plain whole-document parse, which builds a tree the reader never makes.
// Each round times the four (reader and parse, at N and 2N) once, in a fresh random order; every
// ratio is the median of the rounds' ratios.
//   installer_json [--quick]   --quick: two rounds, the figures printed, the budgets not judged
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "kavri/installer_completion.h"

namespace {

double timeMs(const std::function<void()>& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string wideOption(int members) {
  std::string json = R"({"--a": {)";
  for (int i = 0; i < members; ++i)
    json += "\"m" + std::to_string(i) + "\": [" + std::to_string(i) + "], ";
  return json + R"("flag": true}})";
}

std::string manyOptions(int options) {
  std::string json = "{";
  for (int i = 0; i < options; ++i) {
    json += (i ? ", \"--o" : "\"--o") + std::to_string(i) + "\": {\"flag\": true}";
  }
  return json + "}";
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  int rounds = quick ? 2 : 15;
  struct Shape {
    const char* name;
    std::string (*make)(int);
    int n;
  } shapes[] = {{"one option, members", wideOption, 100000}, {"options", manyOptions, 5000}};
  bool ok = true;
  std::mt19937 shuffle(std::random_device{}());
  std::printf("%-24s %8s %12s %12s %10s%s\n", "installer JSON", "N", "reader ms", "DOM ms", "ratio",
              quick ? "  (quick run: budgets not judged)" : "");
  for (const Shape& s : shapes) {
    std::string text[2] = {s.make(s.n), s.make(s.n << 1)};
    // Times per round of: reader at N, parse at N, reader at 2N, parse at 2N.
    std::vector<std::function<void()>> work = {
        [&] { (void)kavri::decodeAiCompletion(text[0]); },
        [&] { nlohmann::json doc = nlohmann::json::parse(text[0]); },
        [&] { (void)kavri::decodeAiCompletion(text[1]); },
        [&] { nlohmann::json doc = nlohmann::json::parse(text[1]); },
    };
    std::vector<double> times[4], vsDom[2], growth;
    std::vector<size_t> order = {0, 1, 2, 3};
    for (int r = -1; r < rounds; ++r) {  // round -1 warms up
      std::shuffle(order.begin(), order.end(), shuffle);
      double t[4];
      for (size_t i : order) t[i] = timeMs(work[i]);
      if (r < 0) continue;
      for (size_t i = 0; i < 4; ++i) times[i].push_back(t[i]);
      vsDom[0].push_back(t[0] / t[1]);
      vsDom[1].push_back(t[2] / t[3]);
      growth.push_back(t[2] / t[0]);
    }
    for (int k = 0; k < 2; ++k) {
      double ratio = median(vsDom[k]);
      bool fine = ratio <= 1.0;
      ok &= fine;
      std::printf("%-24s %8d %12.2f %12.2f %10.2f  %s\n", s.name, s.n << k, median(times[2 * k]),
                  median(times[2 * k + 1]), ratio,
                  quick  ? "not judged"
                  : fine ? "ok"
                         : "OVER BUDGET");
    }
    double g = median(growth);
    bool linear = g <= 3.0;
    ok &= linear;
    std::printf("%-24s growth from N to 2N %.2f (budget <= 3.00): %s\n", s.name, g,
                quick    ? "not judged"
                : linear ? "ok"
                         : "OVER BUDGET");
  }
  return ok || quick ? 0 : 1;
}
