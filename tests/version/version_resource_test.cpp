// Reads the version resources of the deliverables with the version API, as
// Explorer's Properties -> Details and Windows Installer do, and checks that
// the event log's version field is the writing binary's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "common/product_version.h"
#include "tests/support/paths.h"

namespace vm::test {
namespace {

const wchar_t* const kDeliverables[] = {
    L"VellmarkFoliantCenter.exe",
    L"VellmarkFoliantCenter64.exe",
    L"vfoemb64.dll",
    L"VellmarkToolsTabbedContainer64.exe",
    L"pcre64.dll",
};

// Holds what ReadVersion found; read stays false when any step fails, and String looks its names
// up in block, so block must be kept as long as strings are read.
struct VersionInfo {
  bool read = false;
  DWORD file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
  std::vector<BYTE> block;

  std::wstring String(const wchar_t* name) {
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    // The query fails or gives no value when the resource has no string of that name, so a missing
    // entry compares as "<missing>" rather than as an empty text.
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
        !value) {
      return L"<missing>";
    }
    // length counts characters, so wcsnlen keeps the copy inside the returned value and stops at
    // its terminator.
    return std::wstring(value, wcsnlen(value, length));
  }
};

VersionInfo ReadVersion(const std::wstring& path) {
  VersionInfo info;
  DWORD ignored = 0;
  // A size of zero means the file is missing or has no version resource; info is returned with
  // read false.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return info;
  info.block.resize(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, info.block.data())) return info;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query "\\" gives the fixed block; a shorter length is treated as no version read.
  if (!VerQueryValueW(info.block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return info;
  }
  info.read = true;
  info.file_ms = fixed->dwFileVersionMS;
  info.file_ls = fixed->dwFileVersionLS;
  info.product_ms = fixed->dwProductVersionMS;
  info.product_ls = fixed->dwProductVersionLS;
  return info;
}

// "1.0.1" as the fixed fields hold it: 1.0.1.0.
std::pair<DWORD, DWORD> Fields(const std::wstring& text) {
  // Parts swscanf cannot parse stay 0, so "2.1" becomes 2.1.0.0.
  unsigned a = 0, b = 0, c = 0;
  swscanf(text.c_str(), L"%u.%u.%u", &a, &b, &c);
  // Each field packs two 16-bit parts, the first in the high word: "1.0.1" gives ms 0x00010000
  // (1.0) and ls 0x00010000 (1 high, 0 low), and the fourth part is always 0.
  return {MAKELONG(b, a), MAKELONG(0, c)};
}

void ExpectVersion(const std::wstring& folder, const std::wstring& expected) {
  const auto [ms, ls] = Fields(expected);
  // An ASSERT fails out of ExpectVersion, so files after the first without a resource or image are
  // not checked.
  for (const wchar_t* name : kDeliverables) {
    SCOPED_TRACE(testing::Message() << "file " << std::string(name, name + wcslen(name)) << " in "
                                    << std::string(folder.begin(), folder.end()));
    const std::wstring path = folder + L"\\" + name;
    VersionInfo info = ReadVersion(path);
    ASSERT_TRUE(info.read) << "no version resource";
    // File and product version fields must both equal the expected text's fields.
    EXPECT_EQ(info.file_ms, ms);
    EXPECT_EQ(info.file_ls, ls);
    EXPECT_EQ(info.product_ms, ms);
    EXPECT_EQ(info.product_ls, ls);
    EXPECT_EQ(info.String(L"CompanyName"), L"Vellmark Tools");
    EXPECT_EQ(info.String(L"ProductName"), L"Vellmark Foliant");
    EXPECT_EQ(info.String(L"ProductVersion"), expected);
    EXPECT_EQ(info.String(L"FileVersion"), expected);
    EXPECT_EQ(info.String(L"OriginalFilename"), name);
    // What the event log of that binary will say.
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // Loading as a data file and image resource maps the binary without running its code, so the
    // 32-bit executable loads too, and ModuleVersionText reads the resource from that handle.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ModuleVersionText(image), expected);
    FreeLibrary(image);
  }
}

TEST(VersionResource, EveryDeliverableCarriesTheBuildsVersion) {
  ExpectVersion(BinDir(), VM_EXPECTED_VERSION);
}

// The installer's upgrade test installs these: the same code, the next version.
TEST(VersionResource, TheUpgradeTwinsCarryTheNextVersion) {
  const std::wstring bin = BinDir();
  const std::wstring upgrade = bin.substr(0, bin.find_last_of(L"\\/")) + L"\\upgrade\\bin";
  ExpectVersion(upgrade, VM_EXPECTED_UPGRADE_VERSION);
}

TEST(VersionResource, ModuleVersionTextReadsTheModulesOwnResource) {
  EXPECT_EQ(ModuleVersionText(nullptr), VM_OWN_TEST_VERSION);  // this program
  // A test program of ours without a version resource.
  HMODULE image = LoadLibraryExW(TestPath(L"vm_desktop_keeper.exe").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  // A module without a version resource yields empty text.
  EXPECT_EQ(ModuleVersionText(image), L"");
  FreeLibrary(image);
}

TEST(VersionResource, TheEventLogWritesTheWritingBinarysVersion) {
  EXPECT_EQ(ProductVersionText(), VM_OWN_TEST_VERSION);
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The process id in the folder name keeps runs at the same time from sharing one log.
  const std::wstring folder =
      std::wstring(temp) + L"vm_version_test_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  eventlog::SetConfigFolder(folder);
  eventlog::WriteEventLine(L"probe;line");
  const std::wstring path = eventlog::LogFilePathFor(folder);
  std::ifstream file(std::string(path.begin(), path.end()), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  file.close();
  // The written line must carry the test program's own version field ahead of the probe text,
  // ending in CR LF.
  EXPECT_NE(text.str().find(";vfo;7.8.9;probe;line\r\n"), std::string::npos) << text.str();
  DeleteFileW(path.c_str());
  RemoveDirectoryW(folder.c_str());
  // Resetting the folder keeps later writers from using the removed directory.
  eventlog::SetConfigFolder({});
}

}  // namespace
}  // namespace vm::test
