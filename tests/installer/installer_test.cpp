// The product as a Windows user gets it: the MSI installed with Wine's
// msiexec, the installed control program docking a folder window of the
// explorer.exe fixture, an upgrade in place to the next version while the
// old copy runs, and a removal that leaves nothing of ours but the user's
// configuration folder. Two halves with a new session between them (every
// process ended, as at log-off and log-on again): installer_test.sh runs
// them in a Wine prefix of their own. Each half is a story of steps that
// need the one before.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/names.h"
#include "common/product_version.h"
#include "controlcenter/handler_commands.h"
#include "controlcenter/start_at_logon.h"
#include "tests/endtoend/chain_harness.h"
#include "tests/support/control_center_window.h"

namespace vm::test {
namespace {

constexpr DWORD kMsiexecBound = 180000;
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kInstallerKey[] = L"Software\\Vellmark Tools\\Vellmark Foliant\\Installer";
const wchar_t* const kFiles[] = {L"VellmarkFoliantCenter.exe", L"VellmarkFoliantCenter64.exe",
                                 L"vfoemb64.dll", L"VellmarkToolsTabbedContainer64.exe",
                                 L"pcre64.dll"};

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c > 0 && c < 128 ? static_cast<char>(c) : '?';
  return out;
}

std::wstring BuildDir() {
  const std::wstring bin = BinDir();
  return bin.substr(0, bin.find_last_of(L"\\/"));
}
std::wstring Package() {
  return BuildDir() + L"\\VellmarkFoliant-" VM_EXPECTED_VERSION L"-x64.msi";
}
std::wstring UpgradePackage() {
  return BuildDir() + L"\\upgrade\\VellmarkFoliant-" VM_EXPECTED_UPGRADE_VERSION L"-x64.msi";
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) out = path;
  CoTaskMemFree(path);
  return out;
}
std::wstring InstallDir() {
  return KnownFolder(FOLDERID_ProgramFiles) + L"\\Vellmark Tools\\Vellmark Foliant";
}
std::wstring VendorDir() { return KnownFolder(FOLDERID_ProgramFiles) + L"\\Vellmark Tools"; }
// The Start-menu entry of every user. Wine's msi resolves ProgramMenuFolder
// to the installing user's Start menu even in a per-machine install (Windows
// uses the all-users one), so that one counts as well.
std::wstring Shortcut() {
  const std::wstring common = KnownFolder(FOLDERID_CommonPrograms) + L"\\Vellmark Foliant.lnk";
  const std::wstring user = KnownFolder(FOLDERID_Programs) + L"\\Vellmark Foliant.lnk";
  return GetFileAttributesW(common.c_str()) == INVALID_FILE_ATTRIBUTES &&
                 GetFileAttributesW(user.c_str()) != INVALID_FILE_ATTRIBUTES
             ? user
             : common;
}
std::wstring StagedLibrary() {
  wchar_t path[MAX_PATH] = {};
  ExpandEnvironmentStringsW(names::kStagedLibraryPath, path, MAX_PATH);
  return path;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring VersionOf(const std::wstring& path) {
  HMODULE image = LoadLibraryExW(path.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr) return L"<unreadable>";
  std::wstring version = ModuleVersionText(image);
  FreeLibrary(image);
  return version;
}

// msiexec's exit code; 0 is success.
DWORD Msiexec(const std::wstring& arguments) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  ChildProcess msiexec(std::wstring(system) + L"\\msiexec.exe", arguments);
  if (!msiexec.started()) return msiexec.start_error();
  return msiexec.WaitExit(kMsiexecBound);
}

struct UninstallEntry {
  std::wstring key, display_version, publisher, uninstall_string;
};

std::wstring ReadText(HKEY key, const wchar_t* value) {
  wchar_t text[1024] = {};
  DWORD size = sizeof(text) - sizeof(wchar_t);
  if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                   nullptr, text, &size) != ERROR_SUCCESS) {
    return {};
  }
  return text;
}

// Our entries in the list of installed programs.
std::vector<UninstallEntry> UninstallEntries() {
  std::vector<UninstallEntry> found;
  HKEY list = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &list) != ERROR_SUCCESS) {
    return found;
  }
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    HKEY entry = nullptr;
    if (RegOpenKeyExW(list, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
    if (ReadText(entry, L"DisplayName") == L"Vellmark Foliant") {
      found.push_back({name, ReadText(entry, L"DisplayVersion"), ReadText(entry, L"Publisher"),
                       ReadText(entry, L"UninstallString")});
    }
    RegCloseKey(entry);
  }
  RegCloseKey(list);
  return found;
}

std::wstring ShortcutTarget(const std::wstring& link) {
  Microsoft::WRL::ComPtr<IShellLinkW> shell_link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&shell_link)))) {
    return L"<no shell link object>";
  }
  Microsoft::WRL::ComPtr<IPersistFile> file;
  if (FAILED(shell_link.As(&file)) || FAILED(file->Load(link.c_str(), STGM_READ))) {
    return L"<cannot load>";
  }
  wchar_t target[MAX_PATH] = {};
  if (FAILED(shell_link->GetPath(target, MAX_PATH, nullptr, 0))) return L"<no path>";
  return target;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring ImageOf(DWORD pid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  wchar_t path[MAX_PATH * 2] = {};
  DWORD size = MAX_PATH * 2;
  if (!process || !QueryFullProcessImageNameW(process.get(), 0, path, &size)) return {};
  return path;
}

std::wstring RunEntry() {
  wchar_t value[1024] = {};
  DWORD size = sizeof(value) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, controlcenter::kRunKey, controlcenter::kRunValue,
                   RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr, value, &size) != ERROR_SUCCESS) {
    return L"<none>";
  }
  return value;
}

// The installed control program, started as a user would (with the tray
// icon left out and a log folder of this test's).
class InstalledProgram {
 public:
  explicit InstalledProgram(const std::wstring& folder) : folder_(folder) {
    process_ = ChildProcess(InstallDir() + L"\\" + names::kControlProgramExe,
                            L"--no-tray --config-folder \"" + folder_ + L"\"");
  }
  ~InstalledProgram() {
    if (process_.Running()) {
      if (HWND h = Handler()) PostMessageW(h, WM_CLOSE, 0, 0);
      process_.WaitExit(10000);
    }
    process_.Stop();
  }
  ChildProcess& process() { return process_; }
  std::string Log() const { return ReadWholeFile(folder_ + L"\\" + names::kEventLogFile); }
  bool WaitForLog(const std::string& needle, DWORD timeout = kChainBound) const {
    return PumpUntil([&] { return Log().find(needle) != std::string::npos; }, timeout);
  }
  HWND Handler() const { return vm::test::ControlCenterWindowOf(process_.id()); }

 private:
  std::wstring folder_;
  ChildProcess process_;
};

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSharedNames(Deliverable::HookLibrary);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(Exists(Package())) << Narrow(Package());
    ASSERT_TRUE(Exists(UpgradePackage())) << Narrow(UpgradePackage());
  }
  void TearDown() override {
    container_.Kill();
    container_.Reset();
    explorer_.reset();
    program_.reset();
    CoUninitialize();
  }
  // What a failed run may have left: either version installed.
  static void RemoveLeftovers() {
    if (!UninstallEntries().empty() || Exists(InstallDir())) {
      Msiexec(L"/x \"" + UpgradePackage() + L"\" /qn");
      Msiexec(L"/x \"" + Package() + L"\" /qn");
    }
  }

  // The fixture with one folder window, docked by the installed programs.
  void DockAFolderWindow(const wchar_t* caption) {
    explorer_ = ExplorerFixture::Start({caption}, kChainBound);
    ASSERT_NE(explorer_, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return LibraryIn(explorer_->process_id()); }, kChainBound))
        << "the hook library never came into explorer.exe";
    HWND w = explorer_->Window(0);
    ASSERT_TRUE(container_.WaitForStart()) << "no container program started";
    EXPECT_TRUE(PumpUntil([&] { return IsDocked(w); }, kChainBound)) << Describe(w);
    const std::wstring image = ImageOf(container_.id());
    EXPECT_TRUE(SamePath(image, InstallDir() + L"\\" + names::kContainerExe))
        << "the container program ran from " << Narrow(image);
  }

  void ExpectInstalled(const wchar_t* version) {
    for (const wchar_t* file : kFiles) {
      const std::wstring path = InstallDir() + L"\\" + file;
      EXPECT_TRUE(Exists(path)) << Narrow(path);
      EXPECT_EQ(VersionOf(path), version) << Narrow(path);
    }
    EXPECT_TRUE(Exists(Shortcut())) << Narrow(Shortcut());
    EXPECT_TRUE(SamePath(ShortcutTarget(Shortcut()), InstallDir() + L"\\VellmarkFoliantCenter.exe"))
        << Narrow(ShortcutTarget(Shortcut()));
    const std::vector<UninstallEntry> entries = UninstallEntries();
    ASSERT_EQ(entries.size(), 1u) << "one entry in the list of installed programs";
    EXPECT_EQ(entries[0].display_version, version);
    EXPECT_EQ(entries[0].publisher, L"Vellmark Tools");
    EXPECT_FALSE(entries[0].uninstall_string.empty());
  }

  std::unique_ptr<InstalledProgram> program_;
  StartedContainer container_;
  std::unique_ptr<ExplorerFixture> explorer_;
};

TEST_F(Installer, InstallsRunsAndUpgradesInPlace) {
  RemoveLeftovers();
  ASSERT_FALSE(Exists(InstallDir())) << "a copy is installed already";
  const std::wstring config = NewTempFolder(L"vfo_installed");

  // Install.
  ASSERT_EQ(Msiexec(L"/i \"" + Package() + L"\" /qn"), 0u);
  ASSERT_NO_FATAL_FAILURE(ExpectInstalled(VM_EXPECTED_VERSION));

  // The installed control program: hooks, a folder window as a tab.
  program_ = std::make_unique<InstalledProgram>(config);
  ASSERT_TRUE(program_->WaitForLog(";Succeeded;HookHostAnnounced;")) << program_->Log();
  EXPECT_TRUE(program_->WaitForLog(";vfo;" + Narrow(VM_EXPECTED_VERSION) + ";ControlCenter;"));
  ASSERT_NO_FATAL_FAILURE(DockAFolderWindow(L"Before the upgrade"));
  HWND old_window = explorer_->Window(0);
  EXPECT_EQ(VersionOf(StagedLibrary()), VM_EXPECTED_VERSION) << "the staged library copy";

  // Upgrade while it runs: the old version's removal ends the running copy
  // first (which hands the window back), then the new files go in.
  ASSERT_EQ(Msiexec(L"/i \"" + UpgradePackage() + L"\" /qn"), 0u);
  EXPECT_NE(program_->process().WaitExit(kChainBound), STILL_ACTIVE)
      << "the old control program still runs";
  EXPECT_TRUE(PumpUntil([&] { return IsReleased(old_window); }, kChainBound))
      << Describe(old_window);
  EXPECT_TRUE(container_.WaitEnd()) << "the old container program still runs";
  container_.Reset();
  ASSERT_NO_FATAL_FAILURE(ExpectInstalled(VM_EXPECTED_UPGRADE_VERSION));

  // The new version starts while the old explorer.exe still holds the old
  // staged copy of the library: under Wine a hooked process keeps the
  // library mapped until it ends (Windows unloads it once the hooks are
  // gone), so the new hook host can neither replace nor delete that copy.
  program_ = std::make_unique<InstalledProgram>(NewTempFolder(L"vfo_upgraded"));
  EXPECT_TRUE(
      program_->WaitForLog(";vfo;" + Narrow(VM_EXPECTED_UPGRADE_VERSION) + ";ControlCenter;"))
      << "the event log carries the new version\n"
      << program_->Log();
  const bool relogin = PumpUntil(
      [&] {
        const std::string log = program_->Log();
        return log.find("only after the next logon") != std::string::npos ||
               log.find(";Succeeded;HookHostAnnounced;") != std::string::npos;
      },
      kChainBound);
  ASSERT_TRUE(relogin) << program_->Log();
  const bool held = program_->Log().find("only after the next logon") != std::string::npos;
  std::printf(
      "upgrade while the old explorer.exe (library still mapped: %s) holds the staged copy %s: "
      "the copy stays version %s, and the new hook host %s\n",
      LibraryIn(explorer_->process_id()) ? "yes" : "no", Narrow(StagedLibrary()).c_str(),
      Narrow(VersionOf(StagedLibrary())).c_str(),
      held ? "asks for a new logon (no hooks until then)" : "installed its hooks");
}

// After the next logon (installer_test.sh ends every process of the first
// half's session), the new version docks windows of a new explorer.exe, and
// its removal leaves nothing of ours but the user's configuration folder.
TEST_F(Installer, AfterTheNextLogonTheNewVersionRunsAndRemovesItselfCleanly) {
  ASSERT_EQ(UninstallEntries().size(), 1u) << "run after InstallsRunsAndUpgradesInPlace";
  ASSERT_EQ(VersionOf(InstallDir() + L"\\VellmarkFoliantCenter.exe"), VM_EXPECTED_UPGRADE_VERSION);
  const std::wstring config = NewTempFolder(L"vfo_installed");
  program_ = std::make_unique<InstalledProgram>(config);
  ASSERT_TRUE(program_->WaitForLog(";Succeeded;HookHostAnnounced;")) << program_->Log();
  EXPECT_TRUE(
      program_->WaitForLog(";vfo;" + Narrow(VM_EXPECTED_UPGRADE_VERSION) + ";ControlCenter;"));
  EXPECT_EQ(VersionOf(StagedLibrary()), VM_EXPECTED_UPGRADE_VERSION)
      << "the new hook host runs a copy of the new library";
  ASSERT_NO_FATAL_FAILURE(DockAFolderWindow(L"After the upgrade"));

  // "Start at log-on", then removal.
  PostMessageW(program_->Handler(), WM_COMMAND, controlcenter::kCommandStartAtLogon, 0);
  const std::wstring installed_program = InstallDir() + L"\\VellmarkFoliantCenter.exe";
  EXPECT_TRUE(PumpUntil([&] { return RunEntry() == L"\"" + installed_program + L"\""; }))
      << Narrow(RunEntry());
  // Under Windows the library leaves Explorer once the hooks are gone; under
  // Wine a hooked process keeps it mapped until it ends (and so keeps the
  // staged copy in use), so the fixture ends first.
  container_.Kill();
  container_.Reset();
  explorer_.reset();
  ASSERT_EQ(Msiexec(L"/x \"" + UpgradePackage() + L"\" /qn"), 0u);
  EXPECT_NE(program_->process().WaitExit(kChainBound), STILL_ACTIVE)
      << "the control program still runs";
  EXPECT_EQ(RunEntry(), L"<none>");
  EXPECT_FALSE(Exists(InstallDir())) << Narrow(InstallDir());
  EXPECT_FALSE(Exists(VendorDir())) << Narrow(VendorDir());
  EXPECT_FALSE(Exists(Shortcut()));
  EXPECT_TRUE(UninstallEntries().empty());
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  if (key != nullptr) RegCloseKey(key);
  // The removal deletes the staged copy unless a process still holds it:
  // under Wine every process that took the hooks keeps the library mapped
  // until it ends (Windows unloads it once the hooks are gone), and this
  // test took them.
  std::printf("staged copy %s after the removal: %s\n", Narrow(StagedLibrary()).c_str(),
              Exists(StagedLibrary()) ? "still there, held by a hooked process" : "deleted");
  // The user's configuration stays.
  EXPECT_TRUE(Exists(config + L"\\" + names::kEventLogFile));
}

}  // namespace
}  // namespace vm::test
