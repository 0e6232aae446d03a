// The built launcher's manifest and version resources. Wine shows task dialogs and the new
// common controls without a manifest, so only reading the resources catches a wrong one.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "testbed.h"

namespace {

std::wstring launcher_path() { return testbed::from_build(VKMR_LAUNCHER_EXE).wstring(); }

struct Module {
  HMODULE h = LoadLibraryExW(launcher_path().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~Module() {
    if (h) FreeLibrary(h);
  }
};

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
  std::size_t start = xml.find("<" + element, from);
  if (start == std::string::npos) return "<no " + element + ">";
  std::size_t end = xml.find('>', start);
  std::string tag = xml.substr(start, end - start);
  std::size_t a = tag.find(" " + attr + "=\"");
  if (a == std::string::npos) return "<no " + attr + ">";
  a += attr.size() + 3;
  return tag.substr(a, tag.find('"', a) - a);
}

std::string element_text(const std::string& xml, const std::string& element) {
  std::size_t start = xml.find("<" + element);
  if (start == std::string::npos) return "<no " + element + ">";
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

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &n));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 1));  // .1.0
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 1));

  struct Lang {
    WORD language, code_page;
  }* lang = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&lang), &n));
  ASSERT_GE(n, sizeof(Lang));
  EXPECT_EQ(lang->language, 0x0409);
  EXPECT_EQ(lang->code_page, 1200);

  EXPECT_EQ(version_string(info, L"FileDescription"), L"VORANTH: KESSMARE PC port launcher");
  EXPECT_EQ(version_string(info, L"ProductName"), L"VORANTH: KESSMARE PC port (unofficial)");
  EXPECT_EQ(version_string(info, L"FileVersion"), L"0.1.1");
  EXPECT_EQ(version_string(info, L"ProductVersion"), L"0.1.1");
  EXPECT_EQ(version_string(info, L"OriginalFilename"), L"VKMR-Launcher.exe");
}

}  // namespace
