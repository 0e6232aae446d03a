/*
 * Checks the table of accepted input files and the lookups over it. Module names are looked up
 * without their .prx ending, and the records must stand in the same order as the names, since the
 * tests pair them by index. A second table holds digests of modules from another system version,
 * so that such a file can be recognised. In builds with the testbed's table, the compiled rows are
 * also compared with the rows the testbed generates.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "known_inputs.h"
#include "testbed.h"

namespace {

namespace in = vkx::inputs;

// A name has to match whole and in exact case. A trailing blank, an added .prx or the mere
// beginning of a name, such as libspurs for libspurs_jq, gives null.
TEST(KnownInputs, ModuleLookup) {
  struct Case {
    const char* name;
    int index;  // into kModules, -1 for null
  } cases[] = {
      {"libsre", 0},    {"libsail", 1},          {"libspurs_jq", 10}, {"libsre.prx", -1},
      {"LIBSRE", -1},   {"Libsre", -1},          {"libsre ", -1},     {"", -1},
      {"libspurs", -1}, {"libspurs_jq.prx", -1},
  };
  for (const Case& c : cases) {
    const in::Known* k = in::module(c.name);
    if (c.index < 0) {
      EXPECT_EQ(k, nullptr) << c.name;
    } else {
      ASSERT_NE(k, nullptr) << c.name;
      // Comparing addresses shows that the lookup returns the table's own record, not just one
      // with equal content.
      EXPECT_EQ(k, &in::kModuleFiles[c.index]) << c.name;
      EXPECT_EQ(std::string(k->name), std::string(c.name) + ".prx");
    }
  }
  EXPECT_EQ(in::module("libspurs_jq"), &in::kModuleFiles.back());
}

TEST(KnownInputs, RecordsFollowModuleOrder) {
  ASSERT_EQ(in::kModules.size(), in::kModuleCount);
  EXPECT_STREQ(in::kModules.front(), "libsre");
  EXPECT_STREQ(in::kModules.back(), "libspurs_jq");
  for (std::size_t i = 0; i < in::kModuleCount; ++i)
    EXPECT_EQ(std::string(in::kModuleFiles[i].name), std::string(in::kModules[i]) + ".prx") << i;
  EXPECT_STREQ(in::kEbootElf.name, "EBOOT.elf");
  EXPECT_STREQ(in::kFlashAtrac.name, "flashATRAC.pic");
  EXPECT_STREQ(in::kFlashMp3.name, "flashMP3.pic");
}

TEST(KnownInputs, OtherVersionLookup) {
  // Digests are taken from the compiled table instead of being written out here, so the test fits
  // whichever table the build uses. A module without a row gives an empty string, which the length
  // checks below catch.
  auto other_digest = [](const std::string& module) -> std::string {
    for (const in::OtherVersion& row : in::kOtherVersions)
      if (module == row.module) return row.sha256;
    return {};
  };
  const std::string sre489 = other_digest("libsre"), sail489 = other_digest("libsail");
  ASSERT_EQ(sre489.size(), 64u);
  ASSERT_EQ(sail489.size(), 64u);
  std::string sail_upper = sail489;
  for (char& c : sail_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(sail_upper, sail489);  // the digest holds letters, so upper case is another text

  EXPECT_EQ(in::module_other_version("libsail", sail489), "4.89");
  EXPECT_EQ(in::module_other_version("libsre", sre489), "4.89");
  EXPECT_EQ(in::module_other_version("libadec", other_digest("libadec")), "4.89");
  EXPECT_EQ(in::module_other_version("libsail", sre489), "");  // right digest, wrong module
  EXPECT_EQ(in::module_other_version("libsail", in::module("libsail")->sha256), "");  // 4.93's
  EXPECT_EQ(in::module_other_version("libsail", sail_upper), "");  // upper case matches nothing
  EXPECT_EQ(in::module_other_version("libsail.prx", sail489), "");
  EXPECT_EQ(in::module_other_version("libpamf", in::module("libpamf")->sha256), "");
  EXPECT_EQ(in::module_other_version("libsail", ""), "");
}

// Test and demo builds compile in the testbed's small table with the default seed: the files
// that the testbed writes are exactly the accepted ones.
TEST(KnownInputs, CompiledTableIsTheTestbeds) {
#ifndef VKMR_INPUTS_TESTBED
  GTEST_SKIP() << "this build compiles in the release table";
#else
  const testbed::Table t = testbed::known_table(testbed::Sizes::small(), testbed::kDefaultSeed);
  // The 3 are EBOOT.elf and the two flash files; the rest is one row for each module.
  ASSERT_EQ(t.files.size(), 3 + in::kModuleCount);
  // Rows are found by name, so their order in the testbed does not matter. A name without a row is
  // reported as a failure instead of passing silently.
  auto expect_row = [&](const in::Known& k) {
    for (const testbed::FileRow& row : t.files)
      if (row.name == k.name) {
        EXPECT_EQ(k.size, row.size) << k.name;
        EXPECT_EQ(k.sha256, row.sha256) << k.name;
        return;
      }
    ADD_FAILURE() << "no testbed row for " << k.name;
  };
  expect_row(in::kEbootElf);
  expect_row(in::kFlashAtrac);
  expect_row(in::kFlashMp3);
  for (const in::Known& k : in::kModuleFiles) expect_row(k);

  // Equal sizes have to be certain before the loop, which uses one index for both tables and so
  // also checks their order.
  ASSERT_EQ(in::kOtherVersions.size(), t.others.size());
  for (std::size_t i = 0; i < t.others.size(); ++i) {
    EXPECT_EQ(in::kOtherVersions[i].module, t.others[i].module) << i;
    EXPECT_EQ(in::kOtherVersions[i].version, t.others[i].version) << i;
    EXPECT_EQ(in::kOtherVersions[i].sha256, t.others[i].sha256) << i;
  }
#endif
}

}  // namespace
