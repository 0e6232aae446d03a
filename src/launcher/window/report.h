// The support report: one zip of the logs, the settings and the install record, with the
// launcher's, Windows' and the processor's facts, every line rewritten so that it carries no
// personal data and no key. keys.txt, the player's game files and the rest of config\ are
// never read into it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "zip_writer.h"

namespace launcher {

// Where a report's files are read from.
struct ReportPlaces {
  std::filesystem::path data;    // the game data folder
  std::filesystem::path user;    // the player's folder (user_dir)
  std::filesystem::path record;  // installs.ini (record_path)
};

// One file of the report: its name in the zip and where it is read from.
struct ReportFile {
  std::string name;
  std::filesystem::path path;
};

// The name of the facts text inside the zip.
inline constexpr const char* kReportFacts = "system.txt";

// The files that exist, in this order: launcher.log, prepare-files.log, the newest run's
// vkmr.log (as "runs/<stamp>/vkmr.log"), settings.ini, installs.ini. Any thread.
std::vector<ReportFile> report_files(const ReportPlaces& places);

// The 32-digit key values of a keys.txt, in lower case; none when it is missing or unreadable.
std::vector<std::string> key_values(const std::filesystem::path& keys_txt);

// The text with every line passed through redact_personal, then every key value (in either
// letter case) and every run of exactly 32 hex digits reading "<key>". Line ends stay as they are.
std::string scrub(const std::string& text, const std::vector<std::string>& keys);

// The facts text: the launcher's version, Windows' version and the processor's features.
std::string facts_text(const std::string& launcher_version, const std::string& windows_version,
                       const std::string& processor);
// Windows' version as RtlGetVersion gives it ("Windows 10.0.19045"), with Wine's version when
// it runs under Wine; the processor's features from cpu_facts.
std::string windows_version();
std::string processor_text();

// The report's entries: the files (each scrubbed with the keys of the data folder's keys.txt),
// then the facts text, scrubbed too. A file that cannot be read is left out. Any thread.
std::vector<vkx::zip::Entry> report_entries(const std::vector<ReportFile>& files, const std::string& facts,
                                            const std::filesystem::path& data);

// Writes the zip whole: to "<zip>.tmp" first, then moved over the target. Empty on success,
// else a sentence for the player naming the file.
std::string save_report(const std::filesystem::path& zip, const std::vector<vkx::zip::Entry>& entries);

// The question before saving: the list of what the zip holds.
std::wstring report_question_text(const std::vector<ReportFile>& files);

// The More menu's "Save a support report...": the list, then a save chooser, then the file.
// Window thread.
void save_support_report();

}  // namespace launcher
