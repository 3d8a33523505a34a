/*
 * Implements the window extender's window-free decisions on plain strings and flags: WPF
 * class-name trimming, the classes and hosts left unsubclassed, part-text splitting, the
 * alive-check steps, the timer id seed and window classification. Every function reads only its
 * arguments, except NextAliveStep, which advances the caller's AliveState.
 */
#include "hooklib/framework/extender_rules.h"

#include "hooklib/framework/param_text.h"
#include "hooklib/framework/text_case.h"

namespace vm::framework {
namespace {

// Each entry is framed by semicolons, so a class matches only as a whole entry: ";Flash10;" is
// found, while "Flash" gives ";Flash;", which is not.
constexpr std::wstring_view kNoninvasiveClasses =
    L";Flash9;Flash10;Flash11;Flash11.5;indesign;_macr_dreamweaver_frame_window_;DeviceCentral;"
    L"illustrator;SnagIt5UI;SurfcamClass;Premiere Pro;EmEditorMainFrame3;";
constexpr std::wstring_view kPtcFolders[] = {L"\\ptc\\",     L"\\creo",    L"\\windchill",
                                             L"\\arbortext", L"\\mathcad", L"\\integrity"};

bool Contains(std::wstring_view text, std::wstring_view part) {
  return text.find(part) != std::wstring_view::npos;
}

std::wstring FileNameLower(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  // A path with no separator is kept whole, and a trailing separator gives an empty name. The text
  // is not lower-cased here.
  return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool IsWrapperClassName(std::wstring_view name) {
  // Only names longer than 50 count, so a short "HwndWrapper[x]" stays as it is.
  return name.size() > 50 && name.substr(0, 12) == L"HwndWrapper[" && name.back() == L']';
}

std::wstring TrimWrapperClassName(std::wstring_view name) {
  if (!IsWrapperClassName(name)) return std::wstring(name);
  // Longer than 50, so 37 characters (36 and the "]") are always there.
  std::wstring out(name.substr(0, name.size() - 37));
  out.push_back(L']');
  return out;
}

bool StaysNoninvasive(const SubclassFacts& facts) {
  if (!facts.class_name.empty() && Contains(kNoninvasiveClasses, L";" + facts.class_name + L";")) {
    return true;
  }
  if (Contains(facts.class_name, L"HwndWrapper[Jing.exe;;] - WindowsForms10")) return true;
  if (Contains(facts.host_path_lower, L"\\winbox.exe")) return true;
  // The PTC folders are checked only for the plain "Dialog" class, and may appear anywhere in the
  // host path.
  if (facts.class_name == L"Dialog") {
    for (std::wstring_view folder : kPtcFolders) {
      if (Contains(facts.host_path_lower, folder)) return true;
    }
  }
  // A host with the smart-maximize module loaded stays noninvasive whatever its class.
  return facts.smart_maximize_loaded;
}

PartText SplitPartText(std::wstring_view value) {
  const auto split = SplitClassText<wchar_t>(value);
  PartText part{std::wstring(split.class_name), std::wstring(split.params), {}};
  bool found = false;
  ForEachParam<wchar_t>(split.params, [&](const ParamEntry& entry) {
    // Only the first "name" entry counts; any later ones are ignored.
    if (!found && EqualsIgnoreCase(entry.name, L"name")) {
      part.name.assign(entry.value);
      found = true;
    }
  });
  return part;
}

AliveStep NextAliveStep(AliveState& state, bool intact) noexcept {
  if (intact) {
    ++state.answered;
    // Ten intact answers stop the checks. Because a rehook resets the count to zero, a window that
    // recovers after a rehook needs ten more.
    return state.answered >= kAliveChecksBeforeRest ? AliveStep::StopChecking
                                                    : AliveStep::KeepChecking;
  }
  if (state.rehooks < kMaxRehooks) {
    ++state.rehooks;
    state.answered = 0;
    return AliveStep::Rehook;
  }
  // A failure with four rehooks already spent gives up and leaves the state unchanged.
  return AliveStep::GiveUp;
}

int TimerIdSeed(std::wstring_view host_path_lower) {
  // The file name must equal "winproj.exe" exactly, while "\maxqda" matches any path component
  // starting with it.
  if (FileNameLower(host_path_lower) == L"winproj.exe") return 100;
  return Contains(host_path_lower, L"\\maxqda") ? 100 : 0;
}

WindowKind ClassifyWindow(const WindowKindFacts& facts) {
  WindowKind kind;
  kind.dialog_in_explorer =
      facts.host_name_lower == L"explorer.exe" && facts.class_name == L"#32770";
  // An MDI child says so, or looks like one: a captioned child that is no popup.
  kind.mdi = (facts.ex_style & kExStyleMdiChild) != 0 ||
             ((facts.style & kStyleChild) != 0 && (facts.style & kStyleCaption) == kStyleCaption &&
              (facts.style & kStylePopup) == 0);
  kind.metro_frame = facts.sibling_app_frame_class;
  kind.app_frame = facts.windows10_or_later && facts.application_frame_class &&
                   (facts.host_name_lower == L"applicationframehost.exe" ||
                    facts.host_name_lower == L"explorer.exe");
  kind.container = facts.container_class;
  kind.chrome = Contains(facts.class_name, L"Chrome_WidgetWin_") ||
                Contains(facts.class_name, L"YandexBrowser_WidgetWin_");
  return kind;
}

}  // namespace vm::framework
