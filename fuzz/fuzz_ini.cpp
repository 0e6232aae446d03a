// libFuzzer target for the INI document: any text parses, its text() parses back to the same
// lines, lookups agree with the lines, and edits read back the same from the document and from
// its written text. Names, values and lines are made of characters the format is touchy about
// ("#", ";", "=", brackets, quotes, spaces and tabs at either end, line breaks): what set,
// set_exact and add_line accept reads back exactly, what they refuse changes nothing, and
// ordinary names and values are never refused. The first four input bytes steer the edits, the
// rest is the document.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ini.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool same_line(const vkx::Ini::Line& a, const vkx::Ini::Line& b) {
  return a.raw == b.raw && a.section == b.section && a.key == b.key && a.value == b.value &&
         a.is_key == b.is_key && a.is_header == b.is_header;
}

bool same_lines(const vkx::Ini& a, const vkx::Ini& b) {
  if (a.lines().size() != b.lines().size()) return false;
  for (std::size_t i = 0; i < a.lines().size(); ++i)
    if (!same_line(a.lines()[i], b.lines()[i])) return false;
  return true;
}

// What the document holds in memory is exactly what a reader of its text finds.
void check_round_trip(const vkx::Ini& ini) {
  const std::string text = ini.text();
  const vkx::Ini again = vkx::Ini::parse(text);
  check(same_lines(ini, again));
  check(again.text() == text);
}

using Values = std::map<std::pair<std::string, std::string>, std::string>;

// The value that counts for each (section, key): the last one in file order.
Values last_values(const vkx::Ini& ini) {
  Values out;
  for (const vkx::Ini::Line& l : ini.lines())
    if (l.is_key) out[{l.section, l.key}] = l.value;
  return out;
}

void check_lookups(const vkx::Ini& ini) {
  const Values values = last_values(ini);
  std::map<std::string, std::size_t> keys_per_section;
  for (const vkx::Ini::Line& l : ini.lines()) {
    check(l.raw.find('\n') == std::string::npos);
    if (l.is_key) ++keys_per_section[l.section];
    if (l.is_header) check(ini.has_section(l.section));
    check(!(l.is_key && l.is_header));
  }
  for (const auto& [where, value] : values) check(ini.get(where.first, where.second) == value);
  for (const auto& [section, count] : keys_per_section) check(ini.entries(section).size() == count);
  check(ini.has_section(""));
}

// A small generator of names and values from the steering bytes: ordinary ones, and touchy
// ones that may hold anything the format treats specially.
struct Gen {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  }
  std::string word(const char* alphabet, std::size_t alphabet_len, std::size_t max_len) {
    std::string out;
    const std::size_t len = next() % (max_len + 1);
    for (std::size_t i = 0; i < len; ++i) out += alphabet[next() % alphabet_len];
    return out;
  }
  std::string name() {
    static const char kChars[] = "aBcDe_1";
    std::string n = word(kChars, sizeof kChars - 1, 4);
    return n.empty() ? "k" : n;
  }
  // Values may hold inner spaces but no leading or trailing ones and no '#'.
  std::string value() {
    static const char kChars[] = "xY0 .-=[";
    std::string v = word(kChars, sizeof kChars - 1, 6);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  }
  std::string touchy() {
    static const char kChars[] = "aB1 #;=[]\"\t\r\n\\";
    return word(kChars, sizeof kChars - 1, 8);
  }
  // Half the time an ordinary name, else a touchy one.
  std::string name_or_touchy() { return next() % 2 ? name() : touchy(); }
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Whether set takes these names (with a value it always takes).
bool names_taken(const std::string& section, const std::string& key) {
  try {
    vkx::Ini probe;
    probe.set(section, key, "");
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

const char* const kNotes[] = {"# first note", "; second note", ""};

// How often the three notes stand one below the other as plain lines of the section.
std::size_t runs_of_notes(const vkx::Ini& ini, const std::string& section) {
  const std::vector<vkx::Ini::Line>& l = ini.lines();
  std::size_t runs = 0;
  for (std::size_t i = 0; i + 2 < l.size(); ++i) {
    bool run = true;
    for (std::size_t j = 0; j < 3; ++j)
      run = run && l[i + j].raw == kNotes[j] && l[i + j].section == section && !l[i + j].is_key &&
            !l[i + j].is_header;
    runs += run;
  }
  return runs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t steer = 0;
  const std::size_t head = size < 4 ? size : 4;
  for (std::size_t i = 0; i < head; ++i) steer = (steer << 8) | data[i];
  const std::string text(reinterpret_cast<const char*>(data) + head, size - head);

  vkx::Ini ini = vkx::Ini::parse(text);
  std::size_t newlines = 0;
  for (char c : text) newlines += c == '\n';
  check(ini.lines().size() == newlines + (!text.empty() && text.back() != '\n'));
  check(ini.empty() == text.empty());
  check_lookups(ini);
  check_round_trip(ini);

  Gen gen{steer};
  // The section and key to edit: an existing key line's, or new ordinary names.
  std::string section, key;
  std::vector<const vkx::Ini::Line*> keys;
  for (const vkx::Ini::Line& l : ini.lines())
    if (l.is_key) keys.push_back(&l);
  bool picked = false;
  if (!keys.empty() && gen.next() % 2) {
    const vkx::Ini::Line* l = keys[gen.next() % keys.size()];
    section = l->section;
    key = l->key;
    // A file may hold names that set refuses to write ("[a=b]", "[x = 1"): ordinary ones then.
    picked = names_taken(section, key);
  }
  if (!picked) {
    section = gen.next() % 4 ? gen.name() : "";
    key = gen.name();
  }
  const std::string value = gen.value();

  // Touchy edits first, on a copy: accepted means it reads back exactly, refused means
  // nothing changed.
  {
    vkx::Ini touched = ini;
    const bool use_existing = gen.next() % 2;
    const std::string t_section = use_existing ? section : gen.name_or_touchy();
    const std::string t_key = use_existing ? key : gen.name_or_touchy();
    const bool ordinary_value = gen.next() % 2;
    const std::string t_value = ordinary_value ? gen.value() : gen.touchy();
    const bool exact = gen.next() % 2;
    const std::string before = touched.text();
    Values others = last_values(touched);
    others.erase({lower(t_section), lower(t_key)});
    bool accepted = true;
    try {
      if (exact)
        touched.set_exact(t_section, t_key, t_value);
      else
        touched.set(t_section, t_key, t_value);
    } catch (const std::runtime_error&) {
      accepted = false;
    }
    if (!accepted) {
      check(touched.text() == before);
    } else {
      const vkx::Ini again = vkx::Ini::parse(touched.text());
      check(same_lines(touched, again));
      check((exact ? again.get_exact(t_section, t_key) : again.get(t_section, t_key)) == t_value);
      check((exact ? touched.get_exact(t_section, t_key) : touched.get(t_section, t_key)) == t_value);
      Values after = last_values(again);
      after.erase({lower(t_section), lower(t_key)});
      check(after == others);
      vkx::Ini twice = again;  // the same value again changes no byte
      if (exact)
        twice.set_exact(t_section, t_key, t_value);
      else
        twice.set(t_section, t_key, t_value);
      check(twice.text() == touched.text());
    }
    // set_exact takes every value without a line break, and set every ordinary one, under
    // names that set takes.
    const bool breaks = t_value.find_first_of("\r\n") != std::string::npos;
    if (exact && !breaks) check(accepted == names_taken(t_section, t_key));
    if (ordinary_value) check(accepted == names_taken(t_section, t_key));

    const std::string line = gen.touchy();
    const std::string line_section = gen.next() % 2 ? t_section : gen.name();
    const std::string before_line = touched.text();
    const std::size_t count = touched.lines().size();
    try {
      touched.add_line(line_section, line);
      const vkx::Ini again = vkx::Ini::parse(touched.text());
      check(same_lines(touched, again));
      check(last_values(again) == last_values(vkx::Ini::parse(before_line)));
      check(touched.lines().size() > count);
    } catch (const std::runtime_error&) {
      check(touched.text() == before_line);
    }
  }

  // set: the value reads back, nothing else changes meaning.
  Values before = last_values(ini);
  const std::size_t lines_before = ini.lines().size();
  const bool had = ini.get(section, key).has_value();
  ini.set(section, key, value);
  check(ini.get(section, key) == value);
  if (had) check(ini.lines().size() == lines_before);
  before[{lower(section), lower(key)}] = value;
  check(last_values(ini) == before);
  check_round_trip(ini);
  check_lookups(ini);
  const std::string after_set = ini.text();
  ini.set(section, key, value);  // the same value again changes no byte
  check(ini.text() == after_set);
  check(vkx::Ini::parse(after_set).get(section, key) == value);

  // add_line: a run of lines keeps its order, directly one below the other, so exactly one
  // more run of the three lines stands in the document (the text may hold such runs already).
  const std::string note_section = gen.next() % 2 ? section : gen.name();
  const bool created = !ini.has_section(note_section);
  const bool separated = created && !ini.empty() && !ini.lines().back().raw.empty() &&
                         ini.lines().back().raw.find_first_not_of(" \t\n\v\f\r") != std::string::npos;
  const std::size_t runs_before = runs_of_notes(ini, lower(note_section));
  const std::size_t count_before = ini.lines().size();
  ini.add_line(note_section, kNotes[0]);
  ini.add_line(note_section, kNotes[1]);
  ini.add_line(note_section, kNotes[2]);
  check(runs_of_notes(ini, lower(note_section)) == runs_before + 1);
  check(ini.lines().size() == count_before + 3 + (created ? 1 : 0) + (separated ? 1 : 0));
  check(ini.has_section(note_section));
  check(ini.get(section, key) == value);
  check_round_trip(ini);

  // remove: every occurrence goes, and only those.
  check(ini.remove(section, key));
  check(!ini.get(section, key));
  check(!ini.remove(section, key));
  before.erase({lower(section), lower(key)});
  check(last_values(ini) == before);
  check_round_trip(ini);
  check_lookups(ini);
  return 0;
}
