// The table's values come from known_inputs_table.inc, which cmake/known_inputs_table.cmake
// makes from a text table: one VKX_FILE(name, size, sha256) per accepted file and one
// VKX_OTHER(module, version, sha256) per other-version row. That script has checked the
// table's form and that every file is there once; the lookups below also refuse, at compile
// time, a table without a row for a file.
#include "known_inputs.h"

#include <utility>

namespace vkx::inputs {

namespace {

struct FileRow {
  const char* name;
  u64 size;
  const char* sha256;
};

constexpr FileRow kFileRows[] = {
#define VKX_FILE(name, size, sha256) {name, size, sha256},
#define VKX_OTHER(module, version, sha256)
#include "known_inputs_table.inc"
#undef VKX_FILE
#undef VKX_OTHER
};

constexpr OtherVersion kOtherRows[] = {
#define VKX_FILE(name, size, sha256)
#define VKX_OTHER(module, version, sha256) {module, sha256, version},
#include "known_inputs_table.inc"
#undef VKX_FILE
#undef VKX_OTHER
};

// True when `name` is `base` followed by `ext`.
constexpr bool names(const char* name, const char* base, const char* ext) {
  while (*base)
    if (*name++ != *base++) return false;
  while (*ext)
    if (*name++ != *ext++) return false;
  return *name == '\0';
}

consteval Known record(const char* base, const char* ext) {
  for (const FileRow& row : kFileRows)
    if (names(row.name, base, ext)) return Known{row.name, row.sha256, row.size};
  throw "the known-inputs table has no row for this file";
}

template <std::size_t... I>
consteval std::array<Known, kModuleCount> module_records(std::index_sequence<I...>) {
  return {record(kModules[I], ".prx")...};
}

}  // namespace

const std::array<Known, kModuleCount> kModuleFiles =
    module_records(std::make_index_sequence<kModuleCount>{});
const Known kEbootElf = record("EBOOT.elf", "");
const Known kFlashAtrac = record("flashATRAC.pic", "");
const Known kFlashMp3 = record("flashMP3.pic", "");
const std::span<const OtherVersion> kOtherVersions(kOtherRows);

const Known* module(const std::string& name) {
  for (std::size_t i = 0; i < kModuleCount; ++i)
    if (name == kModules[i]) return &kModuleFiles[i];
  return nullptr;
}

std::string module_other_version(const std::string& name, const std::string& sha256) {
  for (const OtherVersion& row : kOtherVersions)
    if (name == row.module && sha256 == row.sha256) return row.version;
  return {};
}

}  // namespace vkx::inputs
