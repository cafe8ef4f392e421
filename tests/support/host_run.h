#pragma once
// One run of a program on the fake host. Everything the child does between fork and exec is
// planned in the parent first, so that the child only makes system calls on what the plan
// holds: nothing may allocate in the child of a process that may have other threads.
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "support/argv.h"
#include "support/fakehost.h"

namespace kvrtest {

// One step of making the run's private mount namespace.
struct MountStep {
  enum Kind { kUnshare, kMakePrivate, kBind, kTmpfs, kMkdir, kSymlink, kRemove };
  Kind kind;
  std::string from;  // kBind: what is bound; kSymlink: the link's target
  std::string to;    // where the step acts
  bool mayFail = false;
};

// Replaces hostDir by a tmpfs holding links to its real entries and to the fixture's: the
// real directory is first bound aside at `side`, where the links reach it. The fixture wins;
// directories present in both are merged, level by level. A fixture directory holding
// ".opaque" hides the real entries beside it; `hidden` names real entries left out.
void PlanOverlay(const std::string& hostDir, const std::string& fixture, const std::string& side,
                 const std::set<std::string>& hidden, std::vector<MountStep>& steps);

// What the child becomes.
struct ChildPlan {
  std::string binary;             // the path exec is given
  Argv argv, env;                 // env as NAME=VALUE
  std::vector<MountStep> mounts;  // none outside a private namespace
  bool linux32 = false;           // under the 32-bit personality
  uid_t uid = 0;                  // the account to drop to (its group has the same number)
  std::string workDir;
};

// Starts the plan with the streams opts asks for, drives them, and waits for the end.
// A child that fails before its exec throws, with the step and the system's reason.
RunResult RunOnHost(const ChildPlan& plan, const RunOptions& opts);

}  // namespace kvrtest
