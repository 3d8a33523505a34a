// What the detach test and its fixture process share: the window the
// fixture offers the library, the steps it reports, and the record of the
// calls the library made under the loader lock (a named mapping the test
// makes and reads once the fixture has ended).
#pragma once
#include <windows.h>

namespace vm::test::detach {

inline constexpr wchar_t kRecordName[] = L"Local\\vm_hooklib_detach_record";

// The fixture's windows: their captions hold only by a regular expression,
// so matching them loads "pcre64.dll"; their rule has parameters, so they
// carry the rule checksum properties.
inline constexpr wchar_t kWindowClass[] = L"vm_hooklib_detach_window";
inline constexpr char kWindowClassA[] = "vm_hooklib_detach_window";
inline constexpr wchar_t kHiddenCaption[] = L"Detach 4711";
inline constexpr wchar_t kShownCaption[] = L"Detach 4712";
inline constexpr char kCaptionPattern[] = "^Detach [0-9]+$";

// Where the fixture has got to (Record::stage).
enum Stage : LONG {
  kStarting = 0,
  kReady = 1,     // the library serves the windows: pcre64.dll loaded, checksums set
  kReleased = 2,  // reload mode: all gone again while the library is still loaded
  kReloaded = 3,  // reload mode: back (for the shown window) with a new control program
  kReleasedAgain = 4,
  kDone = 5,  // the fixture let the library go and looked at what was left
};

// Set-up failures (Record::failures): the test fails on any of them.
enum Failure : LONG {
  kNoProbe = 1,
  kNoCanary = 2,
  kNothingPatched = 4,
  kBlindRecorder = 8,  // the canary's user32 call in its detach went unseen
  kNotReady = 16,
  kNoWindow = 32,
  kLibraryStayed = 64,
  kNotReleased = 128,
  kNotReloaded = 256,
};

inline constexpr int kMaxNames = 32;
inline constexpr int kNameChars = 40;

struct Record {
  volatile LONG stage;
  volatile LONG failures;
  // Set by the test once the fixture's client has registered: the unload
  // and exit modes go on from kReady only then.
  volatile LONG proceed;
  volatile LONG patched;  // import slots of the library sent through the recorder
  // Calls the canary library made under the loader lock (it makes one in
  // its detach notification: the recorder's own proof that it sees them).
  volatile LONG canary_under_lock;
  // Calls of the hook library into user32 or the loader made under the
  // loader lock, and the names of the first kMaxNames.
  volatile LONG under_lock;
  char names[kMaxNames][kNameChars];
  volatile LONG hooked;  // ProbeHookThisThread's answer (3: message and per-thread hooks)
  // When the fixture gave up waiting to be served: 1 pcre64.dll was loaded,
  // 2 the hidden window carried its checksum, 4 the shown one.
  volatile LONG seen_when_not_ready;
  // What was left once the library had gone (unload and reload modes).
  volatile LONG pcre_loaded_at_end;
  volatile LONG crc_prop_at_end;
  // When the library stayed: the count of running library calls, the
  // messenger client's state, and whether the shown window kept its
  // extender (-1: no dispatcher).
  volatile LONG stayed_calls;
  volatile LONG stayed_messenger_state;
  volatile LONG stayed_shown_extended;
};

}  // namespace vm::test::detach
