// The built launcher's manifest, version and dialog resources. Wine shows task dialogs and the
// new common controls without a manifest, so only reading the resources catches a wrong one.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "testbed.h"

namespace {

// Opens the built launcher as data, without running it, and compares its manifest, version block
// and dialog 101 with fixed expected values. The manifest and dialog helpers reach the executable
// through Module and copy what they need before it is released; the version test asks the version
// API by path instead. The manifest is searched as plain text, while the dialog's bytes are
// decoded in order by TemplateReader. A helper that fails returns an empty string, a marker in
// angle brackets or a template with ok false, so the test's own comparison reports it.
std::wstring launcher_path() { return testbed::from_build(VKMR_LAUNCHER_EXE).wstring(); }

// Owns the handle for one scope. Pointers from LockResource point into this mapping, so they must
// not be used after the Module is gone.
struct Module {
  // The data file flags map the executable without running its code or loading the libraries it
  // imports.
  HMODULE h = LoadLibraryExW(launcher_path().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~Module() {
    if (h) FreeLibrary(h);
  }
};

// The text is copied while the module is still loaded. Its length comes from SizeofResource
// because resource data has no terminating zero. A failed step gives an empty string.
std::string manifest() {
  Module m;
  if (!m.h) return {};
  HRSRC res = FindResourceW(m.h, MAKEINTRESOURCEW(1), RT_MANIFEST);
  if (!res) return {};
  HGLOBAL data = LoadResource(m.h, res);
  const char* p = static_cast<const char*>(LockResource(data));
  return p ? std::string(p, SizeofResource(m.h, res)) : std::string();
}

// The value of attribute `attr` in the first element named `element` (after `from`).
std::string attribute(const std::string& xml, const std::string& element, const std::string& attr,
                      std::size_t from = 0) {
  // This is a plain text search, not an XML parse: the first tag whose name begins with `element`
  // is taken.
  std::size_t start = xml.find("<" + element, from);
  if (start == std::string::npos) return "<no " + element + ">";
  std::size_t end = xml.find('>', start);
  std::string tag = xml.substr(start, end - start);
  // The leading blank keeps `attr` from matching the end of a longer attribute name. The value
  // must follow in double quotes with no blanks around the equals sign.
  std::size_t a = tag.find(" " + attr + "=\"");
  if (a == std::string::npos) return "<no " + attr + ">";
  // Skips the blank, the name, the equals sign and the opening quote: for "name" that is 4 + 3 = 7
  // characters.
  a += attr.size() + 3;
  return tag.substr(a, tag.find('"', a) - a);
}

std::string element_text(const std::string& xml, const std::string& element) {
  std::size_t start = xml.find("<" + element);
  if (start == std::string::npos) return "<no " + element + ">";
  // Moves past the whole opening tag, so attributes such as xmlns are not part of the text. Blanks
  // and entities come back as they are written.
  start = xml.find('>', start) + 1;
  return xml.substr(start, xml.find("</" + element, start) - start);
}

TEST(Resources, ManifestHasEveryAttributeStartUpReliesOn) {
  std::string xml = manifest();
  ASSERT_FALSE(xml.empty()) << "no manifest resource 1";
  EXPECT_EQ(attribute(xml, "assemblyIdentity", "name"), "VKMR.Port.Launcher");
  EXPECT_EQ(attribute(xml, "assemblyIdentity", "version"), "1.0.0.0");
  EXPECT_EQ(attribute(xml, "assemblyIdentity", "processorArchitecture"), "amd64");
  EXPECT_EQ(attribute(xml, "assemblyIdentity", "type"), "win32");
  EXPECT_EQ(element_text(xml, "description"), "VORANTH: KESSMARE PC port launcher");

  // The manifest has two assemblyIdentity elements. The checks above take the first, the
  // launcher's own; those below search from here to reach the one inside the dependency.
  std::size_t dep = xml.find("<dependentAssembly");
  ASSERT_NE(dep, std::string::npos);
  EXPECT_EQ(attribute(xml, "assemblyIdentity", "name", dep), "Microsoft.Windows.Common-Controls");
  EXPECT_EQ(attribute(xml, "assemblyIdentity", "version", dep), "6.0.0.0");
  EXPECT_EQ(attribute(xml, "assemblyIdentity", "processorArchitecture", dep), "*");
  EXPECT_EQ(attribute(xml, "assemblyIdentity", "publicKeyToken", dep), "6595b64144ccf1df");

  EXPECT_EQ(attribute(xml, "requestedExecutionLevel", "level"), "asInvoker");
  EXPECT_EQ(attribute(xml, "requestedExecutionLevel", "uiAccess"), "false");
  EXPECT_EQ(attribute(xml, "supportedOS", "Id"), "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}");
  EXPECT_EQ(element_text(xml, "dpiAwareness"), "PerMonitorV2");
  EXPECT_EQ(attribute(xml, "dpiAwareness", "xmlns"), "http://schemas.microsoft.com/SMI/2016/WindowsSettings");
  EXPECT_EQ(element_text(xml, "activeCodePage"), "UTF-8");
  EXPECT_EQ(attribute(xml, "activeCodePage", "xmlns"), "http://schemas.microsoft.com/SMI/2019/WindowsSettings");
}

// Strings are looked up in the block for language 0409 and code page 04b0. For a string value, n
// counts characters with the terminating zero, hence n - 1. A missing name gives a marker that
// shows up in the failed comparison.
std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  void* p = nullptr;
  UINT n = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), &p, &n) || !p) return L"<missing>";
  return std::wstring(static_cast<const wchar_t*>(p), n ? n - 1 : 0);
}

TEST(Resources, VersionInformation) {
  std::wstring path = launcher_path();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  // VerQueryValueW hands out pointers into `info`, so this one and `lang` below are valid only
  // while that buffer lives unchanged.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &n));
  // MAKELONG takes the low word first, but the major part of a version is in the high word: (1, 0)
  // is 0x00000001, read as 0.1, and (0, 1) is 0x00010000, read as 1.0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 1));  // .1.0
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 1));

  // Has the layout of one Translation entry, two 16-bit words, because the returned pointer is
  // read through it directly.
  struct Lang {
    WORD language, code_page;
  }* lang = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&lang), &n));
  ASSERT_GE(n, sizeof(Lang));
  EXPECT_EQ(lang->language, 0x0409);
  // 1200 is 0x04B0: together with 0x0409 it names the string block that version_string reads.
  EXPECT_EQ(lang->code_page, 1200);

  EXPECT_EQ(version_string(info, L"FileDescription"), L"VORANTH: KESSMARE PC port launcher");
  EXPECT_EQ(version_string(info, L"ProductName"), L"VORANTH: KESSMARE PC port (unofficial)");
  EXPECT_EQ(version_string(info, L"FileVersion"), L"0.1.1");
  EXPECT_EQ(version_string(info, L"ProductVersion"), L"0.1.1");
  EXPECT_EQ(version_string(info, L"OriginalFilename"), L"VKMR-Launcher.exe");
}

// ---- The shortcut question (dialog 101) ------------------------------------------------------

// A DLGTEMPLATEEX and its DLGITEMTEMPLATEEX entries as the resource holds them.
struct DialogItem {
  DWORD style = 0;
  // Position and size are in dialog units, which scale with the dialog's font, not in pixels.
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  WORD cls = 0;  // the predefined class's ordinal (0x80 button, 0x82 static); 0 for a name
  std::wstring text;
};
// Starts with ok false, so every early return in shortcut_dialog fails the test's first assertion.
// The font fields keep their zero values when the style has no DS_SETFONT.
struct DialogTemplate {
  bool ok = false;
  DWORD ex_style = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  // True when the template names a menu or a window class of its own, by ordinal or by name.
  bool menu = false, cls = false;
  std::wstring title, face;
  WORD points = 0, weight = 0;
  BYTE italic = 0;
  std::vector<DialogItem> items;
};

// Reads the template; ok stays false when it is not a DLGTEMPLATEEX or runs past its end.
class TemplateReader {
 public:
  // Borrows the bytes without copying them, so the module they lie in must stay loaded while the
  // reader is used.
  TemplateReader(const BYTE* p, std::size_t n) : p_(p), n_(n) {}
  template <typename T>
  T get() {
    T v{};
    // A read past the end sets bad_, leaves the position alone and returns zero. Callers can
    // therefore read on and ask bad() once at the end.
    if (at_ + sizeof(T) > n_) {
      bad_ = true;
      return v;
    }
    // Copied with memcpy because a field can lie at an address that is not aligned for its type.
    std::memcpy(&v, p_ + at_, sizeof(T));
    at_ += sizeof(T);
    return v;
  }
  std::wstring text() {
    std::wstring s;
    // Ends at the terminating zero, which is read but not added. A failed read also returns zero,
    // so a string without an end cannot loop on.
    for (wchar_t c; !bad_ && (c = get<wchar_t>()) != 0;) s += c;
    return s;
  }
  // A name or ordinal field: an ordinal's value, or 0 with the name in *name.
  WORD name_or_ordinal(std::wstring* name = nullptr) {
    // The first word decides: 0 is an empty field, 0xFFFF says that an ordinal follows, and
    // anything else is already the first character of a name, so the position goes back before the
    // text is read.
    const std::size_t start = at_;
    const WORD first = get<WORD>();
    if (first == 0) return 0;
    if (first == 0xFFFF) return get<WORD>();
    at_ = start;
    std::wstring s = text();
    if (name) *name = s;
    return 0;
  }
  // Rounds the position up to a multiple of 4, counted from the template's start: 33 becomes 36,
  // and 36 stays.
  void align() { at_ = (at_ + 3) & ~std::size_t(3); }
  bool bad() const { return bad_; }

 private:
  const BYTE* p_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool bad_ = false;
};

// The reads follow the template's layout, so their order matters and unused fields must still be
// read to step over them. Everything is copied into the result before the module is released.
DialogTemplate shortcut_dialog() {
  DialogTemplate d;
  Module m;
  if (!m.h) return d;
  HRSRC res = FindResourceW(m.h, MAKEINTRESOURCEW(101), RT_DIALOG);
  if (!res) return d;
  const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(m.h, res)));
  if (!p) return d;
  TemplateReader r(p, SizeofResource(m.h, res));
  if (r.get<WORD>() != 1 || r.get<WORD>() != 0xFFFF) return d;  // dlgVer, signature
  r.get<DWORD>();                                                 // helpID
  d.ex_style = r.get<DWORD>();
  d.style = r.get<DWORD>();
  const WORD count = r.get<WORD>();
  // The comma operator evaluates from left to right, which keeps the four reads in the order of
  // the fields.
  d.x = r.get<short>(), d.y = r.get<short>(), d.cx = r.get<short>(), d.cy = r.get<short>();
  std::wstring name;
  d.menu = r.name_or_ordinal(&name) != 0 || !name.empty();
  // name_or_ordinal leaves the string untouched for an empty field or an ordinal, so a menu name
  // left in it would count as a class.
  name.clear();
  d.cls = r.name_or_ordinal(&name) != 0 || !name.empty();
  d.title = r.text();
  // The template holds the font fields only with this style bit; reading them without it would
  // take the first control's bytes for a font.
  if (d.style & DS_SETFONT) {
    d.points = r.get<WORD>();
    d.weight = r.get<WORD>();
    d.italic = r.get<BYTE>();
    r.get<BYTE>();  // charset
    d.face = r.text();
  }
  for (WORD i = 0; i < count && !r.bad(); ++i) {
    // Every control starts on a 4-byte boundary, while the strings before it can end between two.
    r.align();
    DialogItem item;
    r.get<DWORD>();  // helpID
    r.get<DWORD>();  // exStyle
    item.style = r.get<DWORD>();
    item.x = r.get<short>(), item.y = r.get<short>(), item.cx = r.get<short>(), item.cy = r.get<short>();
    item.id = r.get<DWORD>();
    item.cls = r.name_or_ordinal();
    r.name_or_ordinal(&item.text);
    // Creation data of this many bytes ends each control and must be skipped to reach the next
    // one.
    const WORD extra = r.get<WORD>();
    for (WORD b = 0; b < extra; ++b) r.get<BYTE>();
    d.items.push_back(item);
  }
  d.ok = !r.bad();
  return d;
}

TEST(Resources, ShortcutQuestion) {
  const DialogTemplate d = shortcut_dialog();
  ASSERT_TRUE(d.ok) << "no DIALOGEX resource 101";
  EXPECT_EQ(d.style, static_cast<DWORD>(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU));
  EXPECT_EQ(d.ex_style, 0u);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.cx, 212);
  EXPECT_EQ(d.cy, 92);
  EXPECT_FALSE(d.menu);
  EXPECT_FALSE(d.cls);
  EXPECT_EQ(d.title, L"VORANTH: KESSMARE");
  EXPECT_EQ(d.face, L"Segoe UI");
  EXPECT_EQ(d.points, 9);
  EXPECT_EQ(d.weight, 400);
  EXPECT_EQ(d.italic, 0);

  constexpr WORD kButton = 0x80, kStatic = 0x82;
  // The rows stand in the template's order, which is also the order of the Tab key.
  struct Want {
    WORD cls;
    DWORD kind;  // BS_ or SS_ type bits
    bool tab_stop;
    DWORD id;
    std::wstring text;
    short x, y, cx, cy;
  };
  const Want want[] = {
      {kStatic, SS_LEFT, false, 0xFFFFFFFF, L"Set up is done.", 12, 10, 190, 10},
      {kButton, BS_AUTOCHECKBOX, true, 1001, L"Add a &desktop shortcut", 12, 26, 190, 10},
      {kButton, BS_AUTOCHECKBOX, true, 1002, L"Add a &Start menu entry", 12, 39, 190, 10},
      {kStatic, SS_LEFT, false, 0xFFFFFFFF,
       L"They open the launcher; PLAY starts the game. More... adds or removes them later.", 12, 54, 190, 18},
      {kButton, BS_DEFPUSHBUTTON, true, IDOK, L"OK", 150, 72, 50, 14},
  };
  // Stops the test on a different count, since the loop indexes `want` by the dialog's own items.
  ASSERT_EQ(d.items.size(), std::size(want));
  for (std::size_t i = 0; i < d.items.size(); ++i) {
    SCOPED_TRACE("control " + std::to_string(i));
    const DialogItem& got = d.items[i];
    EXPECT_EQ(got.cls, want[i].cls);
    // Buttons and statics use the same low style bits for different things, so the mask depends on
    // the class.
    EXPECT_EQ(got.style & (want[i].cls == kButton ? BS_TYPEMASK : SS_TYPEMASK), want[i].kind);
    EXPECT_EQ((got.style & WS_TABSTOP) != 0, want[i].tab_stop);
    // Three bits are masked and two expected: the control must be a visible child and must not be
    // disabled.
    EXPECT_EQ(got.style & (WS_CHILD | WS_VISIBLE | WS_DISABLED), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
    EXPECT_EQ(got.id, want[i].id);
    EXPECT_EQ(got.text, want[i].text);
    EXPECT_EQ(got.x, want[i].x);
    EXPECT_EQ(got.y, want[i].y);
    EXPECT_EQ(got.cx, want[i].cx);
    EXPECT_EQ(got.cy, want[i].cy);
  }
}

}  // namespace
