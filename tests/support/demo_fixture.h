#pragma once
// What the demo host holds; shared by the demo program and the test that keeps it working.
#include <string>
#include <vector>

#include "support/fakehost.h"

namespace kvrtest {

class DemoHost {
 public:
  explicit DemoHost(FakeHost& host);
  // kavri as the host sees it.
  std::string kavri() const { return kavri_; }
  // A bash start-up file: PATH with kavri, the completion script, a prompt.
  std::string rcfile() const { return rcfile_; }
  // The commands of the tour, without the leading "kavri".
  std::vector<std::vector<std::string>> tour() const;

 private:
  FakeHost& host_;
  std::string kavri_, rcfile_;
};

}  // namespace kvrtest
