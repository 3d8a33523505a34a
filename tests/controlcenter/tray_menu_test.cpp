// The notification-area menu: its items for each state, and what its
// commands do when the control program's window gets them, as scripts and
// the menu send them (WM_COMMAND with the item's id); when it offers the
// previous tabs, and the option that brings them back at log-on. Restoring
// itself, through the menu and at start, runs with the whole product in
// tab_restore_test. The control program
// runs in this process so the shell's "open" can be recorded through its
// seam instead of starting the machine's text editor.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/event_log.h"
#include "common/names.h"
#include "controlcenter/control_center.h"
#include "controlcenter/handler_commands.h"
#include "controlcenter/hook_host_control.h"
#include "container/tab_file_store.h"
#include "controlcenter/log_queue.h"
#include "controlcenter/previous_tabs.h"
#include "controlcenter/rules_file_source.h"
#include "controlcenter/start_at_logon.h"
#include "controlcenter/tray_icon.h"
#include "tests/support/files.h"
#include "tests/support/message_pump.h"

namespace vm::test {
namespace {

using namespace vm::controlcenter;

constexpr DWORD kBound = 10000;

struct MenuItem {
  unsigned id;
  std::wstring text;
  bool checked;
  bool grayed;
  bool separator;
};

std::vector<MenuItem> Items(HMENU menu) {
  std::vector<MenuItem> items;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 63;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    items.push_back({info.wID, text, (info.fState & MFS_CHECKED) != 0,
                     (info.fState & MFS_GRAYED) != 0, (info.fType & MFT_SEPARATOR) != 0});
  }
  return items;
}

TEST(TrayMenu, ItemsFollowTheState) {
  struct Case {
    const char* name;
    TrayMenuState state;
  };
  const Case cases[] = {
      {"all off", {false, false, true, false, false}},
      {"tabs on", {true, false, true, false, false}},
      {"start at log-on", {false, true, true, false, false}},
      {"both, no rules file", {true, true, false, false, false}},
      {"previous tabs to restore", {true, false, true, true, false}},
      {"reopen tabs at log-on", {true, false, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMENU menu = BuildTrayMenu(c.state);
    ASSERT_NE(menu, nullptr);
    const std::vector<MenuItem> items = Items(menu);
    DestroyMenu(menu);
    std::vector<MenuItem> commands;
    for (const MenuItem& item : items) {
      if (!item.separator) commands.push_back(item);
    }
    ASSERT_EQ(commands.size(), 7u);
    EXPECT_EQ(commands[0].id, kCommandOpenRulesFile);
    EXPECT_EQ(commands[0].text, L"Open rules file");
    EXPECT_EQ(commands[0].grayed, !c.state.has_rules_file);
    EXPECT_EQ(commands[1].id, kCommandOpenEventLog);
    EXPECT_EQ(commands[1].text, L"Open event log");
    EXPECT_EQ(commands[2].id, kCommandRestoreTabs);
    EXPECT_EQ(commands[2].text, L"Restore previous tabs");
    EXPECT_EQ(commands[2].grayed, !c.state.can_restore_tabs);
    EXPECT_FALSE(commands[2].checked);
    EXPECT_EQ(commands[3].id, kCommandStartAtLogon);
    EXPECT_EQ(commands[3].text, L"Start at log-on");
    EXPECT_EQ(commands[3].checked, c.state.start_at_logon);
    EXPECT_EQ(commands[4].id, kCommandReopenTabsAtLogon);
    EXPECT_EQ(commands[4].text, L"Reopen tabs at log-on");
    EXPECT_EQ(commands[4].checked, c.state.reopen_tabs_at_logon);
    EXPECT_EQ(commands[5].id, kCommandTabsOn);
    EXPECT_EQ(commands[5].text, L"Tabs on");
    EXPECT_EQ(commands[5].checked, c.state.tabs_on);
    EXPECT_EQ(commands[6].id, kCommandExit);
    EXPECT_EQ(commands[6].text, L"Exit");
  }
}

// Records what would have been opened.
struct OpenedFiles {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::wstring> paths;

  bool WaitFor(size_t count) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(kBound),
                            [&] { return paths.size() >= count; });
  }
};

class RecordingOpener final : public ShellOpener {
 public:
  explicit RecordingOpener(std::shared_ptr<OpenedFiles> files) : files_(std::move(files)) {}
  void Open(const std::wstring& path) override {
    std::lock_guard hold(files_->lock);
    files_->paths.push_back(path);
    files_->changed.notify_all();
  }

 private:
  std::shared_ptr<OpenedFiles> files_;
};

// Keeps the user's Run entry as it was before the test.
class SavedRunEntry {
 public:
  SavedRunEntry() {
    wchar_t value[1024] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    existed_ = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ | RRF_NOEXPAND,
                            nullptr, value, &size) == ERROR_SUCCESS;
    value_ = value;
  }
  ~SavedRunEntry() {
    if (existed_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, REG_SZ, value_.c_str(),
                      static_cast<DWORD>((value_.size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
    }
  }

 private:
  bool existed_ = false;
  std::wstring value_;
};

std::wstring RunEntry() {
  wchar_t value[1024] = {};
  DWORD size = sizeof(value) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr,
                   value, &size) != ERROR_SUCCESS) {
    return L"<none>";
  }
  return value;
}

std::wstring OwnPath() {
  wchar_t path[MAX_PATH * 2] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  return path;
}

// The control program's window thread, in this process, without the hook
// host and without the notification-area icon.
class InProcessCenter {
 public:
  InProcessCenter() : files_(std::make_shared<OpenedFiles>()) {
    folder_ = NewTempFolder(L"vm_tray_menu") + L"\\";
    rules_path_ = folder_ + L"WindowRules.txt";
    eventlog::SetConfigFolder(folder_);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] {
      Options options;
      options.no_tray = true;
      ControlCenter center(
          options,
          std::make_unique<RulesFileTableSource>(rules_path_, L"\"C:\\container.exe\" -",
                                                 [](const std::wstring&, bool) {}),
          std::make_unique<DoNothingHookHost>(), std::make_unique<RecordingOpener>(files_));
      if (center.Start(GetModuleHandleW(nullptr), folder_)) {
        window_ = FindWindowW(names::kControlCenterHandlerClass, names::kControlCenterHandlerTitle);
        center_ = &center;
        SetEvent(ready);
        center.Run();
      } else {
        SetEvent(ready);
      }
    });
    WaitForSingleObject(ready, kBound);
    CloseHandle(ready);
  }
  ~InProcessCenter() {
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    eventlog::SetConfigFolder({});
  }
  void Command(unsigned id) { PostMessageW(window_, WM_COMMAND, id, 0); }
  // What the menu would show if it opened now.
  TrayMenuState MenuState() const { return center_->MenuState(); }
  std::string Log() const { return ReadWholeFile(folder_ + names::kEventLogFile); }
  HWND window_ = nullptr;
  ControlCenter* center_ = nullptr;
  std::wstring folder_;
  std::wstring rules_path_;
  std::shared_ptr<OpenedFiles> files_;
  std::thread thread_;
};

TEST(TrayMenuCommands, OpenTheRulesFileAndTheEventLogWithTheShell) {
  InProcessCenter center;
  ASSERT_NE(center.window_, nullptr);
  center.Command(kCommandOpenRulesFile);
  ASSERT_TRUE(center.files_->WaitFor(1));
  center.Command(kCommandOpenEventLog);
  ASSERT_TRUE(center.files_->WaitFor(2));
  std::lock_guard hold(center.files_->lock);
  EXPECT_EQ(center.files_->paths[0], center.rules_path_);
  EXPECT_EQ(center.files_->paths[1], center.folder_ + names::kEventLogFile);
  // Both exist, so the shell has something to open.
  EXPECT_NE(GetFileAttributesW(center.rules_path_.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(TrayMenuCommands, StartAtLogonWritesAndRemovesTheRunEntry) {
  SavedRunEntry saved;
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
  InProcessCenter center;
  ASSERT_NE(center.window_, nullptr);
  EXPECT_FALSE(StartsAtLogon(OwnPath()));

  // Each command is posted, as the menu and scripts do: its effect is waited for.
  const std::wstring entry = L"\"" + OwnPath() + L"\"";
  center.Command(kCommandStartAtLogon);
  EXPECT_TRUE(PumpUntil([&] { return RunEntry() == entry; }, kBound));
  EXPECT_TRUE(StartsAtLogon(OwnPath()));

  center.Command(kCommandStartAtLogon);
  EXPECT_TRUE(PumpUntil([&] { return RunEntry() == L"<none>"; }, kBound));
  EXPECT_FALSE(StartsAtLogon(OwnPath()));

  // An entry of another copy (an older install elsewhere) reads as off, and
  // switching on points it at this program.
  ASSERT_TRUE(SetStartAtLogon(true, L"C:\\Elsewhere\\VellmarkFoliantCenter.exe"));
  EXPECT_FALSE(StartsAtLogon(OwnPath()));
  center.Command(kCommandStartAtLogon);
  EXPECT_TRUE(PumpUntil([&] { return RunEntry() == entry; }, kBound));
}

// Keeps the user's value of an option under the product's key as it was.
class SavedOption {
 public:
  explicit SavedOption(const wchar_t* name) : name_(name) {
    DWORD size = sizeof(value_);
    existed_ = RegGetValueW(HKEY_CURRENT_USER, names::kProductKey, name_, RRF_RT_REG_DWORD, nullptr,
                            &value_, &size) == ERROR_SUCCESS;
  }
  ~SavedOption() {
    if (existed_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, names::kProductKey, name_, REG_DWORD, &value_,
                      sizeof(value_));
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, names::kProductKey, name_);
    }
  }

 private:
  const wchar_t* name_;
  DWORD value_ = 0;
  bool existed_ = false;
};

// The option's value as stored; -1 when there is none.
long StoredOption(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, names::kProductKey, name, RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS) {
    return -1;
  }
  return static_cast<long>(value);
}

TEST(TrayMenuCommands, ReopenTabsAtLogonIsAPerUserOptionOffByDefault) {
  SavedOption saved(kReopenTabsAtLogonValue);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, names::kProductKey, kReopenTabsAtLogonValue);
  InProcessCenter center;
  ASSERT_NE(center.window_, nullptr);
  EXPECT_FALSE(center.MenuState().reopen_tabs_at_logon) << "on before anyone chose it";

  center.Command(kCommandReopenTabsAtLogon);
  EXPECT_TRUE(PumpUntil([&] { return StoredOption(kReopenTabsAtLogonValue) == 1; }, kBound));
  EXPECT_TRUE(center.MenuState().reopen_tabs_at_logon);

  center.Command(kCommandReopenTabsAtLogon);
  EXPECT_TRUE(PumpUntil([&] { return StoredOption(kReopenTabsAtLogonValue) == 0; }, kBound));
  EXPECT_FALSE(center.MenuState().reopen_tabs_at_logon);
}

// Keeps the container program's tab file (and its previous version) as they
// were before the test.
class SavedTabFile {
 public:
  explicit SavedTabFile(std::wstring path) : path_(std::move(path)) {
    for (const std::wstring& p : {path_, path_ + L".previous"}) {
      saved_.push_back({p, GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES
                               ? std::optional<std::string>(ReadWholeFile(p))
                               : std::nullopt});
    }
  }
  ~SavedTabFile() {
    for (const auto& [p, bytes] : saved_) {
      DeleteFileW(p.c_str());
      if (bytes) WriteWholeFile(p, *bytes);
    }
  }
  void Remove() const {
    DeleteFileW(path_.c_str());
    DeleteFileW((path_ + L".previous").c_str());
  }

 private:
  std::wstring path_;
  std::vector<std::pair<std::wstring, std::optional<std::string>>> saved_;
};

// A window standing for one of the container program's windows: its main
// window (class and empty title), or a container window that holds tabs.
class StandInWindow {
 public:
  explicit StandInWindow(const wchar_t* class_name) : class_name_(class_name) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name_;
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(0, class_name_, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            wc.hInstance, nullptr);
  }
  ~StandInWindow() {
    DestroyWindow(hwnd_);
    UnregisterClassW(class_name_, GetModuleHandleW(nullptr));
  }
  HWND hwnd() const { return hwnd_; }

 private:
  const wchar_t* class_name_;
  HWND hwnd_ = nullptr;
};

TEST(TrayMenuCommands, RestorePreviousTabsIsOfferedOnlyWhileTheRememberedTabsAreNotOpen) {
  const std::wstring path = ContainerTabFilePath();
  ASSERT_FALSE(path.empty());
  SavedTabFile saved(path);
  InProcessCenter center;
  ASSERT_NE(center.window_, nullptr);

  container::RememberedContainer one;
  one.placement = {10, 20, 810, 620, container::kPlacementNormal};
  one.tabs = {{{0, 0}, L"C:\\windows"}};  // the desktop's empty list will do
  one.active = 0;
  container::TabFileContent remembered;
  remembered.containers = {one};
  container::RememberedContainer emptied = one;
  emptied.tabs.clear();
  emptied.active = -1;
  container::TabFileContent only_closed;
  only_closed.containers = {emptied};

  struct Case {
    const char* name;
    std::optional<container::TabFileContent> file;  // none: no tab file at all
    const wchar_t* running;  // the class of the container program's window that runs
    bool offered;
  };
  const Case cases[] = {
      {"no tab file", std::nullopt, nullptr, false},
      {"remembered tabs, no container program", remembered, nullptr, true},
      {"remembered tabs open in a running container program", remembered,
       names::kContainerWindowClass, false},
      // Started ahead of the first folder window, it shows no tab and keeps
      // the remembered ones until asked.
      {"remembered tabs, a container program with no container", remembered,
       names::kMainWindowClass, true},
      {"a container without tabs", only_closed, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saved.Remove();
    if (c.file) {
      ASSERT_TRUE(container::TabFileStore(path).Save(*c.file));
    }
    std::optional<StandInWindow> running;
    if (c.running != nullptr) {
      running.emplace(c.running);
      ASSERT_NE(running->hwnd(), nullptr);
    }
    EXPECT_EQ(center.MenuState().can_restore_tabs, c.offered);
  }

  // A damaged file offers nothing either.
  saved.Remove();
  ASSERT_TRUE(WriteWholeFile(path, "VellmarkFoliantTabs, but cut short"));
  EXPECT_FALSE(center.MenuState().can_restore_tabs);

  // Asked for all the same (a script, a menu opened before the tabs came
  // back), it refuses with its reason and starts nothing.
  center.Command(kCommandRestoreTabs);
  EXPECT_TRUE(PumpUntil(
      [&] {
        return center.Log().find(";Failed;RestoreTabs;menu: no previous tabs") != std::string::npos;
      },
      kBound))
      << center.Log();
  EXPECT_EQ(center.Log().find("WatchContainer"), std::string::npos) << center.Log();
}

}  // namespace
}  // namespace vm::test
