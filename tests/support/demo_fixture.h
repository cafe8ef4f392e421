#pragma once
// What the demo host holds; shared by the demo program and the test that keeps it working:
// a MariaDB server with a small panel database, PHP utilities, a daily maintenance script,
// an installer, a configuration sample, log files, and an HTTPS update source offering two
// newer versions with their pre-upgrade checkers.
#include <memory>
#include <string>
#include <vector>

#include "support/fakehost.h"
#include "support/mariadb.h"
#include "support/update_server.h"

namespace kvrtest {

class DemoHost {
 public:
  explicit DemoHost(FakeHost& host);
  // kavri as the host sees it.
  std::string kavri() const { return kavri_; }
  // A bash start-up file: PATH with kavri, the completion script, a prompt.
  std::string rcfile() const { return rcfile_; }
  // The commands of the tour, without the leading "kavri", and the status each ends with.
  struct TourStep {
    std::vector<std::string> args;
    int status = 0;
  };
  std::vector<TourStep> tour() const;
  // Why a part could not be set up (empty when everything runs).
  const std::vector<std::string>& missing() const { return missing_; }

 private:
  FakeHost& host_;
  std::string kavri_, rcfile_;
  std::vector<std::string> missing_;
  MariaDbServer db_;
  std::unique_ptr<UpdateServer> source_;
  void panelFiles();
  void database();
  void updateSource();
};

}  // namespace kvrtest
