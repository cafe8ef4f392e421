// The installer's JSON answer read for completion, against nlohmann's whole-document parse of
// the same text (the reading it replaced built an ordered object, whose key look-up is linear):
//   one option with N members, and N options,  for N and 2N
// The reader must stay linear (2N takes at most 3 times N, where a quadratic one takes 4) and no
// slower than the plain whole-document parse, which builds a tree the reader never makes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kavri/installer_completion.h"

namespace {

double bestMs(const std::function<void()>& work, int runs) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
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

int main() {
  struct Shape {
    const char* name;
    std::string (*make)(int);
    int n;
  } shapes[] = {{"one option, members", wideOption, 100000}, {"options", manyOptions, 5000}};
  bool ok = true;
  std::printf("%-24s %8s %12s %12s %10s\n", "installer JSON", "N", "reader ms", "DOM ms", "ratio");
  for (const Shape& s : shapes) {
    double at[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      int n = s.n << k;
      std::string text = s.make(n);
      double reader = bestMs([&] { (void)kavri::decodeAiCompletion(text); }, 5);
      double dom = bestMs([&] { nlohmann::json doc = nlohmann::json::parse(text); }, 5);
      at[k] = reader;
      bool fine = reader <= dom;
      ok &= fine;
      std::printf("%-24s %8d %12.2f %12.2f %10.2f  %s\n", s.name, n, reader, dom, reader / dom,
                  fine ? "ok" : "OVER BUDGET");
    }
    double growth = at[1] / at[0];
    bool linear = growth <= 3.0;
    ok &= linear;
    std::printf("%-24s growth from N to 2N %.2f (budget <= 3.00): %s\n", s.name, growth,
                linear ? "ok" : "OVER BUDGET");
  }
  return ok ? 0 : 1;
}
