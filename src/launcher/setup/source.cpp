#include "setup/source.h"

#include <windows.h>

#include "base/resource.h"

namespace launcher {

bool has_embedded_source() {
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_SOURCES), RT_RCDATA);
  if (!res) return false;
  HGLOBAL loaded = LoadResource(nullptr, res);  // module resources need no release
  return loaded && LockResource(loaded) && SizeofResource(nullptr, res) != 0;
}

}  // namespace launcher
