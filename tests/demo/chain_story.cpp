/*
 * Runs the whole product as a user would: the control program, its hook host, the hook library
 * arriving in the explorer.exe fixture, folder windows becoming tabs, tabs switched off and on,
 * then everything closed. Run calls seven steps in a fixed order, and each step needs what the
 * earlier ones left in the shared fields. Every step prints what it saw and checks conditions
 * through Require. A failed check throws Failure out of Run. RunChainStory prints the failure, and
 * the destructor then ends whatever is still running.
 */
#include "tests/demo/chain_story.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/endtoend/chain_harness.h"
#include "tests/support/screen_image.h"

namespace vm::demo {
namespace {

using namespace vm::test;

// The bound passed to every wait of the story, whether for a process, a window state or a pumped
// condition.
constexpr DWORD kBound = 30000;
// Not derived from std::exception, so RunChainStory catches it in its own handler.
struct Failure {
  std::string what;
};

void Require(bool condition, const std::string& what) {
  if (!condition) throw Failure{what};
}

class ChainStory {
 public:
  // An empty path means the screen is still captured but no file is written.
  explicit ChainStory(std::wstring screenshot) : screenshot_(std::move(screenshot)) {}

  // Ends what the story started, also after a failed step: the container
  // program (it would otherwise release its windows one by one), the
  // fixture, then our control program, which waits for its hook host.
  ~ChainStory() {
    if (container_.Running()) std::printf("  cleaning up: container program ended\n");
    container_.Kill();
    container_.Reset();
    if (explorer_ != nullptr) std::printf("  cleaning up: explorer.exe fixture told to quit\n");
    explorer_.reset();
    if (control_ != nullptr && control_->process().Running()) {
      std::printf("  cleaning up: control program closed\n");
    }
    control_.reset();
  }

  void Run() {
    StartControlProgram();
    StartExplorer();
    OpenFolders();
    TakeScreenshot();
    TabsOff();
    TabsOn();
    EndAll();
  }

 private:
  // Unchecked index into windows_. Entry i belongs to kFolders[i], so it is valid only after
  // StartExplorer and OpenFolders have filled it.
  HWND W(int i) const { return windows_[i]; }

  void PrintTabs() const {
    // The container is looked up from the first window. OpenFolders has checked that every tab
    // shares it.
    HWND container = ContainerProgram::ContainerOf(W(0));
    std::printf("    container %p: %d tabs, caption \"%s\"\n", P(container), TabCount(container),
                Narrow(TextOf(container)).c_str());
  }

  void StartControlProgram() {
    std::printf("1. Our control program VellmarkFoliantCenter.exe (no tray icon)\n");
    // Checked before anything starts, so the story fails at once rather than mixing with a foreign
    // container.
    Require(FindWindowW(names::kMainWindowClass, L"") == nullptr,
            "a container program already runs in this Wine prefix (end it: wineserver -k with "
            "this WINEPREFIX)");
    control_ = std::make_unique<ControlProgram>();
    Require(control_->process().started(), "the control program did not start");
    // The story goes on only once the hook host has announced itself, because step 2 waits for the
    // hook library to reach explorer.exe.
    Require(control_->WaitUntilHooked(),
            "the control program's hook host did not announce itself:\n" + control_->Log());
    std::printf(
        "    process %lu; its hook host VellmarkFoliantCenter64.exe installed the global "
        "hooks\n",
        control_->process().id());
  }

  void StartExplorer() {
    std::printf("2. explorer.exe (the test fixture standing in for Explorer) starts\n");
    {
      // The fixture reports its windows on the standard output it inherits;
      // the demo tells the story itself.
      const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
      // The handle is missing only while the fixture starts, so the child inherits none. It is
      // restored immediately afterwards.
      SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
      // The fixture opens only the first folder. OpenFolders opens the rest one by one.
      explorer_ = ExplorerFixture::Start({kFolders[0]}, kBound);
      SetStdHandle(STD_OUTPUT_HANDLE, out);
    }
    Require(explorer_ != nullptr, "the explorer.exe fixture did not start");
    Require(PumpUntil([&] { return LibraryIn(explorer_->process_id()); }, kBound),
            "the hook library never came into explorer.exe");
    std::printf("    process %lu; the hook library vfoemb64.dll came into it by the hooks\n",
                explorer_->process_id());
    windows_.push_back(explorer_->Window(0));
  }

  void OpenFolders() {
    std::printf("3. Folder windows open; nobody asks for tabs: they become tabs by themselves\n");
    // Starts at 1 because window 0 came from Start. Appending keeps windows_ in kFolders order.
    for (std::size_t i = 1; i < kFolders.size(); ++i) {
      HWND w = explorer_->Open(kFolders[i], kBound);
      Require(w != nullptr, "the fixture did not open " + Narrow(kFolders[i]));
      windows_.push_back(w);
    }
    // The story never starts the container program; the hook library does. container_ only waits
    // for that start.
    Require(container_.WaitForStart(kBound), "the container program never started");
    std::printf("    the hook library started the container program (process %lu)\n",
                container_.id());
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      Require(PumpUntil([&] { return IsDocked(W(static_cast<int>(i))); }, kBound),
              "\"" + Narrow(kFolders[i]) +
                  "\" did not become a tab: " + Describe(W(static_cast<int>(i))));
      std::printf("  \"%s\" %p: a tab, child of sheet %p\n", Narrow(kFolders[i]).c_str(),
                  P(W(static_cast<int>(i))), P(ContainerProgram::SheetOf(W(static_cast<int>(i)))));
    }
    HWND container = ContainerProgram::ContainerOf(W(0));
    for (HWND w : windows_) {
      Require(ContainerProgram::ContainerOf(w) == container, "the tabs are in two containers");
    }
    // No bound is given here, so PumpUntil's own default applies. The count must equal
    // kFolders.size(), which is four.
    Require(PumpUntil([&] { return TabCount(container) == static_cast<int>(kFolders.size()); }),
            "the container does not count four tabs");
    // Gives the container a fixed place and size for the screenshot, without changing its z-order
    // or activating it.
    SetWindowPos(container, nullptr, 120, 80, 1040, 720, SWP_NOZORDER | SWP_NOACTIVATE);
    PrintTabs();
  }

  void TakeScreenshot() {
    std::printf("4. Screenshot\n");
    HWND container = ContainerProgram::ContainerOf(W(0));
    RedrawWindow(container, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    // The WM_NULL round trip proves the container's thread is processing messages again. An empty
    // update region means no paint is still pending.
    Require(PumpUntil([&] {
              DWORD_PTR answer = 0;
              return SendMessageTimeoutW(container, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000,
                                         &answer) != 0 &&
                     !GetUpdateRect(container, nullptr, FALSE);
            }),
            "the container did not repaint");
    ScreenImage image = ScreenImage::Capture();
    Require(image.ok(), "the screen could not be copied");
    std::printf("    screen %dx%d\n", image.width(), image.height());
    // Returns here after the capture, so the capture is still checked even when nothing is
    // written.
    if (screenshot_.empty()) return;
    Require(image.WriteBmp(screenshot_), "the screenshot could not be written to " +
                                             Narrow(screenshot_) + " (error " +
                                             std::to_string(GetLastError()) + ")");
    std::printf("    written to %s\n", Narrow(screenshot_).c_str());
  }

  void TabsOff() {
    std::printf("5. \"Tabs on\" switched off in the control program\n");
    Require(control_->SwitchTabs(false), "the control program did not switch tabs off");
    Require(PumpUntil([&] { return AllOf(windows_, IsReleased); }, kBound),
            "not every window came back:" + DescribeAll(windows_));
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      std::printf("  \"%s\": an ordinary framed window again\n", Narrow(kFolders[i]).c_str());
    }
    // The container program must end once its last tab leaves. Reset lets TabsOn wait for a fresh
    // start.
    Require(container_.WaitEnd(kBound), "the container program outlived its last tab");
    container_.Reset();
    std::printf("    the container program ended with its last tab\n");
  }

  void TabsOn() {
    std::printf("6. \"Tabs on\" switched on again\n");
    Require(control_->SwitchTabs(true), "the control program did not switch tabs on");
    // Switching tabs on must start a new container program process, which the story again only
    // waits for.
    Require(container_.WaitForStart(kBound), "no container program started again");
    Require(PumpUntil([&] { return AllOf(windows_, IsDocked); }, kBound),
            "not every window became a tab again:" + DescribeAll(windows_));
    std::printf("    every folder window is a tab again\n");
    PrintTabs();
  }

  void EndAll() {
    std::printf("7. The control program is closed: the windows come back, everything ends\n");
    // Closing the control program must end it with exit code 0, then end its hook host, release
    // every window and end the container, in that order.
    PostMessageW(control_->Handler(), WM_CLOSE, 0, 0);
    Require(control_->process().WaitExit(kBound) == 0, "the control program did not end");
    Require(ProcessEnds(control_->host(), kBound), "the hook host outlived the control program");
    Require(PumpUntil([&] { return AllOf(windows_, IsReleased); }, kBound),
            "not every window came back:" + DescribeAll(windows_));
    Require(container_.WaitEnd(kBound), "the container program outlived its last tab");
    std::printf(
        "    control program, hook host and container program ended; the folder windows "
        "are ordinary windows\n");
    explorer_->Command(L"quit");
    // The fixture's process handle is polled with a zero timeout while messages keep being pumped.
    Require(PumpUntil([&] { return WaitForSingleObject(explorer_->process(), 0) == WAIT_OBJECT_0; },
                      kBound),
            "the fixture did not end when told to");
    // Resetting here means the destructor does not print its cleanup line for a fixture that has
    // already ended.
    explorer_.reset();
    std::printf("    explorer.exe fixture ended\n");
  }

  std::wstring screenshot_;
  std::unique_ptr<ControlProgram> control_;
  StartedContainer container_;
  std::unique_ptr<ExplorerFixture> explorer_;
  // The fixture's folder windows, in kFolders order.
  std::vector<HWND> windows_;
};

}  // namespace

int RunChainStory(const std::wstring& screenshot) {
  // The story is declared outside the try block, so its destructor cleans up only after the
  // failure has been printed.
  ChainStory story(screenshot);
  // Returns 0 when every step worked and 1 after a Failure or std::exception. Any other exception
  // propagates.
  try {
    story.Run();
  } catch (const Failure& failure) {
    std::printf("demo FAILED: %s\n", failure.what.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::printf("demo FAILED: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace vm::demo
