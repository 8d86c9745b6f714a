// A repair of a built package in a private temp folder of the test's own, packed beside it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "port/temp_path.h"
#include "port/text.h"
#include "repair/repair_package.h"
#include "tests/support/package_writer.h"

namespace testsupport {

class PackageRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((m_dir / "tmp").c_str(), 0700);
    port::SetTempPathOverride(Wide((m_dir / "tmp").string()));
  }
  void TearDown() override { port::SetTempPathOverride(u""); }

  // Repairs `pkg` saved as `name` and returns the path of the repaired package.
  std::string Repair(const BuiltPackage& pkg, const std::string& name) {
    std::string damaged = (m_dir / name).string();
    EXPECT_TRUE(WriteFile(damaged, pkg.bytes));
    RepairRun run = RepairPackage(Wide(damaged));
    m_outcome = run.outcome;
    EXPECT_EQ(m_outcome.result, RepairResult::Repaired) << m_outcome.lost;
    std::string repaired = (m_dir / ("repaired-" + name)).string();
    if (run.file) {
      EXPECT_TRUE(PackRepairedPackage(*run.file, repaired));
    }
    return repaired;
  }

  // What salvage reported of `part`, if anything.
  const PartSalvage* Reported(const std::string& part) {
    for (const PartSalvage& p : m_outcome.salvage)
      if (port::ToUtf8(p.part) == part) return &p;
    return nullptr;
  }

  TempDir m_dir{"package-repair"};
  RepairOutcome m_outcome;
};

}  // namespace testsupport
