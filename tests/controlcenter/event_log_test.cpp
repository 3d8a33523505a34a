// The event-log writer against real files and registry values: where the
// lines go for each "ConfigFilesLocation", the "Enabled" switch, the error
// text of a failure, and two processes writing at once. Every registry value
// a case changes is put back as it was.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "common/names.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/paths.h"

namespace vm::test {
namespace {

constexpr DWORD kBound = 60000;

// Saves a value under HKCU and puts it back (or deletes it) on the way out.
class SavedValue {
 public:
  // Reads the value twice, first for its size and then for its bytes. existed_ becomes true only
  // if the second read succeeds. If the key or value is missing, existed_ stays false and the
  // destructor deletes the value instead of restoring it.
  SavedValue(const wchar_t* key, const wchar_t* value) : key_(key), value_(value) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) == ERROR_SUCCESS) {
      DWORD size = 0;
      if (RegQueryValueExW(k, value, nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
        data_.resize(size);
        existed_ =
            RegQueryValueExW(k, value, nullptr, &type_, data_.data(), &size) == ERROR_SUCCESS;
      }
      RegCloseKey(k);
    }
  }
  // Creates the key if a case removed it, then writes back the saved type and bytes, or deletes a
  // value that did not exist before. If the key cannot be opened, nothing is restored.
  ~SavedValue() {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key_, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
      return;
    if (existed_) {
      RegSetValueExW(k, value_, 0, type_, data_.data(), static_cast<DWORD>(data_.size()));
    } else {
      RegDeleteValueW(k, value_);
    }
    RegCloseKey(k);
  }
  // The size counts the terminating null. For example, L"1" is stored as (1 + 1) * 2 = 4 bytes.
  void SetString(const std::wstring& text) const {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, value_, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }
  void SetDword(DWORD v) const {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, value_, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    RegCloseKey(k);
  }
  // Opens the key rather than creating it, so a key that is not there is left missing and the call
  // does nothing.
  void Delete() const {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key_, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    RegDeleteValueW(k, value_);
    RegCloseKey(k);
  }

 private:
  // Only the pointers are stored, so the strings passed in must live as long as the object.
  const wchar_t* key_;
  const wchar_t* value_;
  bool existed_ = false;
  DWORD type_ = REG_NONE;
  std::vector<BYTE> data_;
};

// True when the value exists under the HKLM product key, whatever its type. The location test
// skips itself in that case.
bool MachineHasLocation() {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, names::kProductKey, 0, KEY_READ, &k) != ERROR_SUCCESS)
    return false;
  const bool has = RegQueryValueExW(k, names::kConfigFilesLocationValue, nullptr, nullptr, nullptr,
                                    nullptr) == ERROR_SUCCESS;
  RegCloseKey(k);
  return has;
}

std::wstring AppData() {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

// Ends with a backslash, the same form ResolveConfigFolder is expected to return.
std::wstring PerUserFolder() { return AppData() + L"\\Vellmark Tools\\Vellmark Foliant\\"; }

std::wstring TempPath() {
  wchar_t path[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, path);
  return path;
}

bool IsDirectory(const std::wstring& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Matches any substring of any line, so the unique text alone is enough to find the case's own
// line.
bool FileHasText(const std::wstring& path, const std::string& text) {
  for (const std::string& line : ReadLines(path)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Joins the stem, process id and tick count, giving text such as "off-4120-987654". A line left in
// the same log by an earlier run therefore cannot satisfy the search.
std::string Unique(const char* stem) {
  return std::string(stem) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

// Widens byte by byte, which holds for the ASCII stems and digits that Unique produces.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring NewFolder() { return NewTempFolder(L"vfo_log") + L"\\"; }

// The two SavedValue members are built before SetUp, so both values are saved before Enabled is
// deleted. Their destructors put everything back after each case.
class EventLog : public ::testing::Test {
 protected:
  SavedValue location_{names::kProductKey, names::kConfigFilesLocationValue};
  SavedValue enabled_{names::kEventLoggerKey, names::kEnabledValue};
  void SetUp() override {
    enabled_.Delete();
    eventlog::SetAlternativeConfigFolder(L"");
  }
};

TEST_F(EventLog, WhereTheLinesGoForEachConfigFilesLocation) {
  if (MachineHasLocation()) GTEST_SKIP() << "HKLM names a folder on this machine";

  // No value anywhere: the per-user folder, both levels created when missing.
  location_.Delete();
  // RemoveDirectoryW removes only an empty folder, so a user's existing files keep the folder in
  // place. The inner folder has to go first for the outer one to be removable.
  RemoveDirectoryW((AppData() + L"\\Vellmark Tools\\Vellmark Foliant").c_str());  // only if empty
  RemoveDirectoryW((AppData() + L"\\Vellmark Tools").c_str());
  EXPECT_EQ(eventlog::ResolveConfigFolder(), PerUserFolder());
  EXPECT_TRUE(IsDirectory(PerUserFolder()));
  const std::string first = Unique("per-user");
  eventlog::SetConfigFolder(PerUserFolder());
  eventlog::WriteEventLine(Wide(first));
  EXPECT_TRUE(FileHasText(PerUserFolder() + names::kEventLogFile, first));

  // "1": the alternative folder, which we never know: the temp folder's file.
  location_.SetString(L"1");
  // The value "1" resolves to an empty folder. LogFilePathFor then points at the init-errors file
  // in the temp folder, whose path already ends with a backslash.
  EXPECT_EQ(eventlog::ResolveConfigFolder(), L"");
  EXPECT_EQ(eventlog::LogFilePathFor(L""), TempPath() + names::kInitErrorsLogFile);
  const std::string second = Unique("init-errors");
  eventlog::SetConfigFolder(L"");
  eventlog::WriteEventLine(Wide(second));
  EXPECT_TRUE(FileHasText(TempPath() + names::kInitErrorsLogFile, second));

  // A folder that does not exist: the per-user folder again.
  location_.SetString(L"C:\\no\\such\\folder\\" + UniqueName(L"x"));
  EXPECT_EQ(eventlog::ResolveConfigFolder(), PerUserFolder());

  // An existing folder, named without its backslash.
  std::wstring own = NewFolder();
  // The trailing backslash is cut off so the check proves the resolver adds it back.
  location_.SetString(own.substr(0, own.size() - 1));
  EXPECT_EQ(eventlog::ResolveConfigFolder(), own);
}

TEST_F(EventLog, EnabledZeroWritesNothingAndDeletingItTurnsTheLogOn) {
  const std::wstring folder = NewFolder();
  eventlog::SetConfigFolder(folder);
  const std::wstring file = folder + names::kEventLogFile;

  enabled_.SetDword(0);
  const std::string off = Unique("off");
  eventlog::LogEvent(L"Test", L"TCase", L"Op", Wide(off), true);
  EXPECT_FALSE(FileHasText(file, off));

  enabled_.Delete();
  const std::string on = Unique("on");
  eventlog::LogEvent(L"Test", L"TCase", L"Op", Wide(on), true);
  // Each written line holds component, case, "Succeeded", operation and detail, separated by
  // semicolons.
  EXPECT_TRUE(FileHasText(file, "Test;TCase;Succeeded;Op;" + on));
}

TEST_F(EventLog, AFailureEndsWithTheCodeAndTheSystemTextWithoutAFullStop) {
  const std::wstring folder = NewFolder();
  eventlog::SetConfigFolder(folder);
  const std::string detail = Unique("failed");
  eventlog::LogEvent(L"Test", L"TCase", L"LoadLibrary", Wide(detail), false, 0x7E);
  const auto lines = ReadLines(folder + names::kEventLogFile);
  ASSERT_FALSE(lines.empty());
  const std::string& line = lines.back();
  // After the detail comes "$", the code as eight hex digits, "-" and the text. For example, 0x7E
  // becomes "$0000007E-".
  const std::string marker = ";Failed;LoadLibrary;" + detail + ";$0000007E-";
  const std::size_t at = line.find(marker);
  ASSERT_NE(at, std::string::npos) << line;
  const std::string text = line.substr(at + marker.size());
  // The system's own text for the code, trimmed.
  char system[512] = {};
  // Language 0 lets the system choose, as the writer presumably does. The loop strips trailing
  // whitespace and dots repeatedly, so "text.\r\n" becomes "text".
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0x7E, 0,
                 system, sizeof(system), nullptr);
  std::string expected = system;
  while (!expected.empty() &&
         (static_cast<unsigned char>(expected.back()) <= ' ' || expected.back() == '.'))
    expected.pop_back();
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(text, expected);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
}

TEST_F(EventLog, TwoProcessesWritingAThousandLinesEachNeverInterleaveOrLoseOne) {
  const std::wstring folder = NewFolder();
  const std::wstring go_name = UniqueName(L"vfo_log_go");
  // A manual-reset event stays signalled, so both children see it. It is named so the children can
  // open it from its name on their command line.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, go_name.c_str());
  ASSERT_NE(go, nullptr);
  constexpr int kLines = 1000;
  // Each command line passes the folder, the tag, the line count and the event's name, such as
  // "\"C:\\...\\vfo_log_x\" A 1000 name".
  auto command = [&](const wchar_t* tag) {
    // Without its backslash: "\\\"" would escape the closing quote.
    return L"\"" + folder.substr(0, folder.size() - 1) + L"\" " + tag + L" " +
           std::to_wstring(kLines) + L" " + go_name;
  };
  ChildProcess a(TestPath(L"vm_event_log_writer.exe"), command(L"A"));
  ChildProcess b(TestPath(L"vm_event_log_writer.exe"), command(L"B"));
  ASSERT_TRUE(a.started() && b.started());
  // Timing starts just before the go signal, so process start-up is not counted.
  const ULONGLONG start = GetTickCount64();
  SetEvent(go);
  EXPECT_EQ(a.WaitExit(kBound), 0u);
  EXPECT_EQ(b.WaitExit(kBound), 0u);
  std::printf("2 x %d lines in %llu ms\n", kLines, GetTickCount64() - start);
  CloseHandle(go);

  // The writer has no version resource of its own: it writes the build's.
  const std::regex format(
      R"(\d{4}-\d\d-\d\d \d\d.\d\d.\d\d\.\d{3};vfo;)" +
      std::regex_replace(std::string(VM_EXPECTED_VERSION), std::regex(R"(\.)"), R"(\.)") +
      R"(;([AB]);(\d+))");
  std::map<std::string, int> next;
  const auto lines = ReadLines(folder + names::kEventLogFile);
  // Counts neighbouring lines whose ";A;" positions differ and whose last characters differ. The
  // number is only printed, never asserted.
  int switches = 0;  // how often the file changes writer: shows the two really ran at once
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].back() != lines[i - 1].back() && lines[i].find(";A;") != lines[i - 1].find(";A;"))
      ++switches;
  }
  std::printf("the writers took turns %d times\n", switches);
  // Exactly 2 x 1000 lines must be present, so a lost or doubled line fails here.
  EXPECT_EQ(lines.size(), 2u * kLines);
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, format)) << line;
    // The map gives each new tag 0, so each writer's numbers must run 0, 1, 2 and so on. A gap, a
    // repeat or a line out of order breaks the sequence.
    EXPECT_EQ(std::stoi(m[2]), next[m[1]]++) << line;  // each writer's lines in order, none lost
  }
  EXPECT_EQ(next["A"], kLines);
  EXPECT_EQ(next["B"], kLines);
}

}  // namespace
}  // namespace vm::test
