#include "window/rules.h"

#include "base/resource.h"
#include "base/text.h"
#include "bytes.h"

namespace launcher {

std::wstring size_text(std::uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (bytes >= (1ull << 30)) return widen(vkx::strprintf("%.1f GB", b / (1ull << 30)));
  if (bytes >= (1ull << 20)) return widen(vkx::strprintf("%.0f MB", b / (1ull << 20)));
  return widen(vkx::strprintf("%.0f KB", b / 1024));
}

ButtonView button_view(const ButtonFacts& f) {
  const bool busy = f.setup_running || f.prep_running || f.removing;
  const bool prep = !busy && f.files_missing;
  ButtonView v;
  v.prep_shown = prep;
  v.prep_enabled = !f.playing;
  v.setup_shown = !busy && !f.ready && !prep;
  v.setup_enabled = !f.playing && f.inputs_ok && f.data_ok && f.data_usable;
  v.cancel_shown = f.setup_running || f.prep_running;
  v.progress_shown = f.setup_running;
  v.play_enabled = !busy && !f.playing && f.ready && f.inputs_ok;
  v.folders_enabled = !busy && !f.playing;
  v.display_enabled = !f.playing && f.data_set;
  v.resolution_enabled = v.display_enabled && !f.borderless;
  v.idle = !f.setup_running && !f.prep_running;
  return v;
}

std::wstring idle_text(const IdleFacts& f) {
  if (!f.note.empty()) return f.note;
  if (f.removing) return L"Removing the game data...";
  if (f.ready) return {};
  if (!f.data_ok)
    return L"The game data cannot go into a game folder: Change... beside Game data chooses another place.";
  if (!f.unusable.empty()) return f.unusable;
  if (f.free < f.needed)
    return L"Not enough space: Set up needs " + size_text(f.needed) + L", the drive has " + size_text(f.free) +
           L". Change... beside Game data chooses another place.";
  if (!f.disc_set) return L"Choose the game's folder: the copy of your disc, the folder with PS3_GAME in it.";
  if (f.files_missing)
    return L"Prepare files makes the decrypted files with your RPCS3 (rpcs3.net) and the PS3 update file "
           L"PS3UPDAT.PUP 4.93 (playstation.com); or Browse... chooses files you decrypted yourself.";
  if (!f.inputs_ok) return {};
  if (f.has_build) return L"Set up updates the game to version " VKMR_VERSION_WSTRING L" (it rebuilds only what changed).";
  return L"Set up builds the game once (a few minutes).";
}

bool data_row_bad(bool data_ok, bool usable, Risk risk, bool place_kept) {
  return !data_ok || !usable || (risk != Risk::None && !place_kept);
}

std::wstring data_row_text(const DataRowFacts& f) {
  if (!f.data_ok) return L"Inside a game folder: Change... chooses another place.";
  if (!f.unusable.empty()) return f.unusable;
  if (f.risk != Risk::None && !f.place_kept) {
    switch (f.risk) {
      case Risk::Downloads: return L"In Downloads: Windows' cleanup can delete files there (Change...).";
      case Risk::Cloud: return L"In a cloud-synced folder (OneDrive): gigabytes to upload (Change...).";
      case Risk::Temp: return L"In a temporary folder, which Windows empties (Change...).";
      case Risk::None: break;
    }
  }
  if (f.has_install)
    return (f.counted ? L"Holds " + size_text(f.bytes) + L"; " : std::wstring()) + size_text(f.free) +
           L" free on that drive.";
  return L"Set up puts about " + size_text(f.needed) + L" here; " + size_text(f.free) + L" free on that drive.";
}

namespace {

// The rows' texts for a refused box.
constexpr const char* kNotAbsolute = "Not a full path: type it from the drive on, such as D:\\Games.";
constexpr const char* kTooLong = "Not a folder path: longer than any path Windows allows.";

bool blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

std::wstring_view trimmed(std::wstring_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A drive and its root (C:\...), or a network or device path (\\server\share, \\?\C:\...).
// "C:x" (the current folder of drive C:) and "\x" (the current drive's root) are relative.
bool absolute(std::wstring_view s) {
  if (s.size() >= 3 && ((s[0] >= L'A' && s[0] <= L'Z') || (s[0] >= L'a' && s[0] <= L'z')) && s[1] == L':' &&
      separator(s[2]))
    return true;
  return s.size() >= 2 && separator(s[0]) && separator(s[1]);
}

}  // namespace

TypedPath typed_path(std::wstring_view text) {
  std::wstring_view s = trimmed(text);
  // No Windows path holds a quote: one at either end is left over from copying.
  if (!s.empty() && s.front() == L'"') s.remove_prefix(1);
  if (!s.empty() && s.back() == L'"') s.remove_suffix(1);
  s = trimmed(s);
  TypedPath t;
  if (s.size() > kLongestPath) {
    t.refusal = kTooLong;
    return t;
  }
  t.text = std::wstring(s);
  if (s.empty()) return t;
  if (!absolute(s))
    t.refusal = kNotAbsolute;
  else
    t.folder = std::filesystem::path(t.text);
  return t;
}

bool is_refusal(const Status& row) {
  return row.verdict == Verdict::Bad && (row.text == kNotAbsolute || row.text == kTooLong);
}

bool box_changed(const TypedPath& typed, const std::filesystem::path& held, const Status& row) {
  if (typed.folder.native() != held.native()) return true;
  // The same folder, or none for both: only what the row says about a refused text can change.
  if (!typed.refusal.empty()) return row.text != typed.refusal;
  // An overlong text was taken out of the box: the empty box is what it left.
  if (typed.text.empty() && row.verdict == Verdict::Bad && row.text == kTooLong) return false;
  return is_refusal(row);
}

namespace {

// The end of a note that a shortened note keeps.
std::size_t kept_end(const std::wstring& text) {
  const std::wstring hint = L" (More > Open the setup log)";
  if (text.size() > hint.size() && text.ends_with(hint)) return hint.size();
  constexpr std::size_t kShortSentence = 60;
  const std::size_t dot = text.rfind(L". ");
  if (dot == std::wstring::npos || dot == 0) return 0;
  const std::size_t tail = text.size() - (dot + 1);  // the blank and the last sentence
  return tail <= kShortSentence ? tail : 0;
}

}  // namespace

std::wstring fitted_text(const std::wstring& text, const std::function<bool(const std::wstring&)>& fits) {
  if (fits(text)) return text;
  const std::size_t keep = kept_end(text);
  const std::wstring body = text.substr(0, text.size() - keep), tail = text.substr(text.size() - keep);
  auto shortened = [&](std::size_t n) {
    if (n > 0 && n < body.size() && body[n - 1] >= 0xD800 && body[n - 1] <= 0xDBFF) --n;  // a whole pair
    std::wstring s = body.substr(0, n);
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.pop_back();
    return s + L"..." + tail;
  };
  // The longest beginning that fits: fitting grows no longer as the beginning grows.
  std::size_t lo = 0, hi = body.size();
  if (!fits(shortened(0))) return shortened(0);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (fits(shortened(mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  // Cut at the end of a word when one ends a little before.
  constexpr std::size_t kWordBack = 12;
  for (std::size_t at = lo; at > 0 && lo - at <= kWordBack; --at)
    if (at < body.size() && body[at] == L' ') return shortened(at);
  return shortened(lo);
}

COLORREF verdict_colour(Verdict v) {
  switch (v) {
    case Verdict::Ok: return RGB(0, 120, 40);
    case Verdict::Warn: return RGB(176, 96, 0);
    case Verdict::Bad: return RGB(190, 30, 30);
    case Verdict::Empty: break;
  }
  return GetSysColor(COLOR_GRAYTEXT);
}

}  // namespace launcher
