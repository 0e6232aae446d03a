#include "keys_text.h"

#include <algorithm>
#include <istream>
#include <string_view>

namespace vkx::inputs {

namespace {

// Overwrites bytes in a way the compiler keeps: for buffers that held a key's characters.
void wipe(void* p, std::size_t n) {
  volatile char* c = static_cast<volatile char*>(p);
  while (n--) *c++ = 0;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Judges keys.txt as it streams past, one character at a time.
class KeysJudge {
 public:
  KeysJudge() = default;
  KeysJudge(const KeysJudge&) = delete;
  KeysJudge& operator=(const KeysJudge&) = delete;
  ~KeysJudge() { wipe(name_.data(), name_.size()); }

  void feed(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (bom_ < kBom.size()) {
        if (data[i] == kBom[bom_]) {
          ++bom_;
          continue;
        }
        end_bom();
      }
      take(data[i]);
    }
  }

  // Ends the last line (it needs no line break) and judges everything fed.
  KeyStates finish() {
    end_bom();
    end_line();
    KeyStates out;
    for (std::size_t k = 0; k < out.size(); ++k)
      out[k] = good_[k] ? KeyState::Good : bad_[k] ? KeyState::Malformed : KeyState::Missing;
    return out;
  }

 private:
  // Before the "=": blanks, the name, trailing blanks. Anything else makes the name unusable.
  enum class Part { Lead, Name, Trail, Value };

  void take(char c) {
    if (c == '\n') return end_line();
    if (comment_) return;
    if (c == '#') {
      comment_ = true;
      return;
    }
    const bool blank = c == ' ' || c == '\t';
    switch (part_) {
      case Part::Lead:
        if (blank) return;
        part_ = Part::Name;
        [[fallthrough]];
      case Part::Name:
        if (c == '=') return start_value();
        if (blank || c == '\r') {
          part_ = Part::Trail;
        } else if (len_ < name_.size()) {
          name_[len_++] = c;
        } else {
          unusable_ = true;
        }
        return;
      case Part::Trail:
        if (c == '=') return start_value();
        if (!blank && c != '\r') unusable_ = true;
        return;
      case Part::Value:
        if (key_ < 0) return;
        if (is_hex(c)) {
          ++digits_;
        } else if (!blank && c != '\r') {
          malformed_ = true;
        }
        return;
    }
  }

  // The start of the file was not a whole byte order mark after all: what matched of it is text.
  void end_bom() {
    const std::size_t held = bom_ < kBom.size() ? bom_ : 0;
    bom_ = kBom.size();
    for (std::size_t i = 0; i < held; ++i) take(kBom[i]);
  }

  void start_value() {
    part_ = Part::Value;
    if (unusable_) return;
    const std::string_view name(name_.data(), len_);
    for (std::size_t k = 0; k < kKeyNames.size(); ++k)
      if (name == kKeyNames[k]) key_ = static_cast<int>(k);
  }

  void end_line() {
    if (key_ >= 0) {
      const auto k = static_cast<std::size_t>(key_);
      if (digits_ == 32 && !malformed_) {
        good_[k] = true;
        bad_[k] = false;
      } else if (!good_[k]) {
        bad_[k] = true;
      }
    }
    wipe(name_.data(), name_.size());
    len_ = 0;
    part_ = Part::Lead;
    comment_ = unusable_ = malformed_ = false;
    key_ = -1;
    digits_ = 0;
  }

  static constexpr std::string_view kBom = "\xEF\xBB\xBF";  // UTF-8 byte order mark

  std::size_t bom_ = 0;          // bytes of a leading byte order mark seen; kBom.size(): done
  std::array<char, 10> name_{};  // the longest key name's length
  std::size_t len_ = 0;
  Part part_ = Part::Lead;
  bool comment_ = false, unusable_ = false, malformed_ = false;
  int key_ = -1;  // the index in kKeyNames of this line's name, -1 for none
  std::size_t digits_ = 0;
  std::array<bool, kKeyNames.size()> good_{}, bad_{};
};

// The read buffer, wiped on every way out (a reader may throw).
struct WipedBuffer {
  std::array<char, 4096> bytes;
  ~WipedBuffer() { wipe(bytes.data(), bytes.size()); }
};

}  // namespace

std::optional<KeyStates> judge_keys(const ReadChunk& read) {
  KeysJudge judge;
  WipedBuffer buf;
  for (;;) {
    const std::optional<std::size_t> got = read(buf.bytes.data(), buf.bytes.size());
    if (!got) return std::nullopt;
    if (*got == 0) return judge.finish();
    judge.feed(buf.bytes.data(), std::min(*got, buf.bytes.size()));
  }
}

std::optional<KeyStates> judge_keys(std::istream& in) {
  if (!in.good()) return std::nullopt;
  return judge_keys([&in](char* buf, std::size_t size) -> std::optional<std::size_t> {
    if (in.eof()) return 0;
    in.read(buf, static_cast<std::streamsize>(size));
    // The end of the stream sets eofbit and failbit; only badbit tells of a failed read.
    if (in.bad()) return std::nullopt;
    return static_cast<std::size_t>(in.gcount());
  });
}

bool keys_ok(const KeyStates& keys) {
  return std::all_of(keys.begin(), keys.end(), [](KeyState s) { return s == KeyState::Good; });
}

std::string keys_text(const KeyStates& keys) {
  std::string missing, malformed;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (keys[k] == KeyState::Good) continue;
    std::string& list = keys[k] == KeyState::Malformed ? malformed : missing;
    if (!list.empty()) list += ", ";
    list += kKeyNames[k];
  }
  if (missing.empty() && malformed.empty()) return "keys.txt is in place";
  std::string text = "keys.txt:";
  if (!missing.empty()) text += " no line for " + missing + ".";
  if (!malformed.empty()) text += " " + malformed + " is not 32 hex digits.";
  return text;
}

}  // namespace vkx::inputs
